/*
 * Gives control tests real windows, readable pixels and bounded waits. TestParent and StatusFrame
 * own windows whose procedures append what arrives to file-wide lists, so the tests read results
 * from those lists after pumping messages. The pump functions dispatch the calling thread's queue,
 * and the waiting ones build on them with a deadline. Pointer and screenshot helpers start Linux
 * programs through Wine and then poll for the effect, because the process itself can't be waited
 * for.
 */
#include "tests/support/ControlHarness.h"

#include <gtest/gtest.h>

#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelProgressBar.h"
#include "Controls/OrvelSplit.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

PixelCanvas::PixelCanvas(int w, int h) : width(w), height(h)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    context_ = CreateCompatibleDC(nullptr);
    previous_ = SelectObject(context_, bitmap_);
    Fill(0);
}

PixelCanvas::~PixelCanvas()
{
    // GDI does not delete a bitmap that is still selected into a context, so the earlier one goes
    // back first.
    SelectObject(context_, previous_);
    DeleteDC(context_);
    DeleteObject(bitmap_);
}

uint32_t PixelCanvas::Pixel(int x, int y) const
{
    if (bits_ == nullptr || x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    // GDI may hold drawing calls back in a batch, so they are flushed before the memory is read
    // directly. Rows follow each other without padding at 32 bits a pixel: with width 10, (3, 2)
    // is element 23. The mask drops the unused top byte, which drawing calls may leave at
    // different values.
    GdiFlush();
    return bits_[static_cast<size_t>(y) * width + x] & 0xFFFFFFu;
}

void PixelCanvas::Fill(uint32_t rgb)
{
    // Drawing still in the batch would otherwise land on top of the fill.
    GdiFlush();
    if (bits_ != nullptr)
        std::fill(bits_, bits_ + static_cast<size_t>(width) * height, rgb);
}

SharedContextScope::SharedContextScope(HDC context) : previous_(g_SharedDrawingContext)
{
    // The earlier context is kept and put back at the end, so scopes may nest as long as they end
    // in reverse order.
    g_SharedDrawingContext = context;
}

SharedContextScope::~SharedContextScope()
{
    g_SharedDrawingContext = previous_;
}

void RegisterControlClasses()
{
    RegisterOrvelButton();
    RegisterOrvelLabel();
    RegisterOrvelOrb();
    // The pages' templates hold bars, and the restore explorer's its tree, list and split.
    RegisterOrvelProgressBar();
    RegisterOrvelTree();
    RegisterOrvelList();
    RegisterOrvelSplit();
}

namespace {

// File-wide because a window procedure has no test object to write to. TestParent instances
// therefore share one record, emptied at both ends of each one's life.
std::vector<Command> g_commands;
std::vector<std::wstring> g_statusTexts;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        g_commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return 0;
    }
    // The harness class has no background brush, so the erasing is done here. Black gives each
    // test the same known ground under its controls.
    if (message == WM_ERASEBKGND) {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_STATUS_TEXT) {
        // The message carries ownership of an array made with new[], so it is copied into the
        // record and released here. A null pointer is recorded as an empty text.
        auto* text = reinterpret_cast<wchar_t*>(wParam);
        g_statusTexts.push_back(text != nullptr ? text : L"");
        delete[] text;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void RegisterHarnessClass(const wchar_t* name, WNDPROC procedure)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    // Registering a name again fails and leaves the first class in place, so the result is not
    // checked and StatusFrame can call this for each instance.
    RegisterClassW(&windowClass);
}

// One window for the whole program: under Wine without a window manager, hiding or destroying a
// shown top-level window waits two seconds for the manager's answer.
TestParent::TestParent(RECT place)
{
    static HWND shared = nullptr;
    if (shared == nullptr) {
        RegisterHarnessClass(L"ControlTestParent", ParentProc);
        // The right and bottom fields go in as width and height, not as edges: the default place
        // starts at x 100, is 640 wide and so ends at x 740.
        shared = CreateWindowExW(WS_EX_TOPMOST, L"ControlTestParent", L"Controls",
                                 WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, place.left, place.top, place.right,
                                 place.bottom, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    } else {
        SetWindowPos(shared, HWND_TOPMOST, place.left, place.top, place.right, place.bottom, SWP_SHOWWINDOW);
        SetWindowTextW(shared, L"Controls");
    }
    window = shared;
    if (window != nullptr) {
        SetForegroundWindow(window);
        // Erasing too wipes what an earlier test's controls left in the shared window, and
        // UpdateWindow paints it at once instead of when the queue runs dry.
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
    }
    g_commands.clear();
    Pump();
}

TestParent::~TestParent()
{
    // A test may end in the middle of a press; the capture is given up before the controls go.
    if (GetCapture() != nullptr)
        ReleaseCapture();
    // The first child is asked for afresh each time, since the one just destroyed has left the
    // list. Children must belong to the calling thread, because DestroyWindow refuses the windows
    // of another.
    while (HWND child = GetWindow(window, GW_CHILD))
        DestroyWindow(child);
    // Pumped before the list is cleared, so commands still queued are dropped here and don't count
    // for the next test.
    Pump();
    g_commands.clear();
}

std::vector<Command>& TestParent::Commands()
{
    return g_commands;
}

int TestParent::CountCommands(int code) const
{
    return static_cast<int>(std::count_if(g_commands.begin(), g_commands.end(),
                                          [code](const Command& command) { return command.code == code; }));
}

StatusFrame::StatusFrame()
{
    RegisterHarnessClass(L"ControlTestFrame", FrameProc);
    window = CreateWindowExW(0, L"ControlTestFrame", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    // Emptied before the window is announced in g_FrameWindow, so the list holds only texts meant
    // for this frame.
    g_statusTexts.clear();
    g_FrameWindow = window;
}

StatusFrame::~StatusFrame()
{
    // Cleared before the window is destroyed, so that the global never names a dead window.
    g_FrameWindow = nullptr;
    if (window != nullptr)
        DestroyWindow(window);
    Pump();
}

std::vector<std::wstring>& StatusFrame::Texts()
{
    return g_statusTexts;
}

void Pump()
{
    MSG msg;
    // The null window takes messages for every window of this thread as well as those posted to
    // the thread itself. The loop ends only when the queue is empty.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Dispatches what is queued until the time is up (other threads may post without end).
static void PumpUntilTime(ULONGLONG end)
{
    MSG msg;
    // The time is checked before each message is taken, so at the deadline the rest stays queued.
    while (GetTickCount64() < end && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void PumpFor(DWORD milliseconds)
{
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        PumpUntilTime(end);
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            break;
        // Sleeps until new input or the deadline, then goes round to dispatch. The subtraction
        // can't wrap, because now is known to be below end.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        // Pumping and asking come before the time check, so even a timeout of 0 gives the
        // condition one chance.
        Pump();
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        // The wait is cut to 20 ms because the condition may change without any message, such as
        // through a file or another thread. With 5 ms left it waits only 5.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20)),
                                  QS_ALLINPUT);
    }
}

uint32_t WindowPixel(HWND window, int x, int y)
{
    HDC context = GetDC(window);
    const COLORREF colour = GetPixel(context, x, y);
    ReleaseDC(window, context);
    // This value lies outside the 24-bit colours, so a failed read can't pass for a real colour.
    if (colour == CLR_INVALID)
        return 0xFFFFFFFFu;
    // A COLORREF keeps red in its lowest byte, so the order is turned round: 0x000080FF, which is
    // red 255 and green 128, comes back as 0xFF8000.
    return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

POINT ScreenPointOf(HWND window, int x, int y)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    return point;
}

void ExpectWindowShape(HWND window, const std::vector<ShapeProbe>& probes)
{
    // GetWindowRgn copies into a region that already exists, so an empty one is made first. The
    // checks after the ASSERT don't leave the function, so the region is always deleted once made.
    const HRGN shape = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(shape, nullptr);
    EXPECT_NE(GetWindowRgn(window, shape), ERROR) << "the window has no shape";
    for (const ShapeProbe& probe : probes)
        EXPECT_EQ(PtInRegion(shape, probe.x, probe.y) != FALSE, probe.inside) << probe.what;
    DeleteObject(shape);
}

bool StartLinuxProgram(const std::wstring& program, const std::wstring& arguments)
{
    // Wine starts a Linux program named by its Unix path behind this prefix.
    const std::wstring path = L"\\\\?\\unix" + program;
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool MovePointerTo(POINT at, DWORD timeoutMs)
{
    if (!StartLinuxProgram(L"/usr/bin/xdotool", L"mousemove " + std::to_wstring(at.x) + L" " + std::to_wstring(at.y)))
        return false;
    // Not pumped: the caller may be a thread of its own that owns no window.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        POINT now = {};
        // The position is read before the time is checked, so a pointer already in place succeeds
        // even with a timeout of 0.
        if (GetCursorPos(&now) && now.x == at.x && now.y == at.y)
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(10);
    }
}

namespace {

// The Unix name of a Windows path, which Wine tells its programs.
std::wstring UnixNameOf(const std::wstring& path)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Looked up at run time because only Wine's kernel32 exports it. Elsewhere the lookup gives
    // null and the result is an empty name, which the callers take as failure.
    const auto toUnix =
        reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (unix == nullptr)
        return std::wstring();
    const std::string narrow(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    // Each byte becomes one wide character, which keeps ASCII paths unchanged.
    return std::wstring(narrow.begin(), narrow.end());
}

LONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. A missing file gives
    // -1, which differs from an empty one.
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The X window the display finds under its pointer (0 when it could not be read): the one a press
// there goes to, whatever the program's windows say of themselves.
unsigned long XWindowUnderPointer()
{
    static std::atomic<unsigned> serial{0};
    // Process id and serial together keep the names apart when several threads or test processes
    // ask at once.
    const std::wstring path = CurrentDirectory() + L"\\pointer-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial) + L".txt";
    const std::wstring unix = UnixNameOf(path);
    if (unix.empty())
        return 0;
    // Written aside and moved: the file is read only when whole.
    if (!StartLinuxProgram(L"/bin/sh", L"-c \"/usr/bin/xdotool getmouselocation --shell > '" + unix +
                                           L".part' && mv '" + unix + L".part' '" + unix + L"'\""))
        return 0;
    const ULONGLONG end = GetTickCount64() + 10000;
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() >= end)
            return 0;
        Sleep(20);
    }
    char text[256] = {};
    DWORD read = 0;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
        CloseHandle(file);
    }
    DeleteFileW(path.c_str());
    // The output is read as NAME=value text, and 7 is the length of "WINDOW=", so "WINDOW=4194311"
    // gives 4194311. The zeroed buffer, read one byte short, keeps its terminator for strstr.
    const char* window = strstr(text, "WINDOW=");
    return window != nullptr ? strtoul(window + 7, nullptr, 10) : 0;
}

} // namespace

bool PointerReaches(HWND control, DWORD timeoutMs)
{
    // Wine names the X window of each top-level window in this property.
    const HWND top = GetAncestor(control, GA_ROOT);
    const auto own = reinterpret_cast<ULONG_PTR>(GetPropW(top, L"__wine_x11_whole_window"));
    // Without an X window of its own the answer could never become true. It also keeps the 0 of a
    // failed look from matching below.
    if (own == 0)
        return false;
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        // Each look starts a shell and may itself wait up to 10 seconds, so the call can outlast
        // timeoutMs. Nothing is pumped meanwhile: windows of the calling thread don't paint during
        // the wait.
        if (XWindowUnderPointer() == own)
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
}

bool SaveScreenshot(const std::wstring& fileName, DWORD timeoutMs)
{
    const std::wstring path = CurrentDirectory() + L"\\" + fileName;
    // A picture left by an earlier run would otherwise be taken for the new one.
    DeleteFileW(path.c_str());
    const std::wstring target = UnixNameOf(path);
    if (target.empty() || !StartLinuxProgram(L"/usr/bin/import", L"-window root \"" + target + L"\""))
        return false;
    // Written when its size holds still for a while.
    LONGLONG lastSize = -1;
    return PumpUntil(
        [&] {
            // Two looks 250 ms apart must find the same size above zero: sizes of -1, 4000, 9000
            // and 9000 settle at the fourth look. Pumping in between keeps this thread's windows
            // painting while the picture is taken.
            PumpFor(250);
            const LONGLONG size = FileSize(path);
            const bool settled = size > 0 && size == lastSize;
            lastSize = size;
            return settled;
        },
        timeoutMs);
}
