/*
 * Shows the help page in a window that runs on a thread of its own. StartHelpThread starts
 * HelpThread, which either brings the existing window forward and ends, or makes a window and runs
 * its messages until it is destroyed. g_HelpWindow is how the threads find the window, and
 * g_HelpFindOrCreate keeps two of them from making one each. The thread handles are kept so that
 * EndHelpThreads can close the window and wait for its thread.
 */
#include "Forms/Shell/HelpWindow.h"

#include "Class/XLog.h"
#include "Controls/Webform/Webform.h"
#include "Controls/WindowGuard.h"
#include "Forms/Shell/HelpPage.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Base/SEException.h"

#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kHelpClass[] = L"OrvelHelp";
constexpr int kHelpWidth = 700;
constexpr int kHelpHeight = 600;

// Set by the help thread that makes the window and cleared in its WM_DESTROY; other threads read
// it at any time.
std::atomic<HWND> g_HelpWindow{nullptr};
// Finding the help window and making one are one step: two quick requests make one window.
std::mutex g_HelpFindOrCreate;

HWND BrowserOf(HWND window)
{
    return GetDlgItem(window, kHelpBrowserId);
}

void FitBrowser(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    if (const HWND browser = BrowserOf(window))
        MoveWindow(browser, 0, 0, client.right, client.bottom, TRUE);
}

// Writes the page of the current help text into the browser's temporary page.
void WriteHelpPage(HWND browser)
{
    // A zero answer leaves the browser without a page. SendMessageW returns only after the message
    // is handled, so the local string outlives its use.
    if (SendMessageW(browser, WM_WEBF_READY, 0, 0) == 0)
        return;
    const std::wstring page = HelpPageHtml(CurrentHelpText());
    SendMessageW(browser, WM_WEBF_SET, 0, reinterpret_cast<LPARAM>(page.c_str()));
}

void OnMinMaxInfo(MINMAXINFO& limits)
{
    // The maximised size equals the smallest size, so maximising gives 700 by 600, while dragging
    // the border may go up to 3500 by 3200.
    limits.ptMaxSize = POINT{kHelpWidth, kHelpHeight};
    limits.ptMinTrackSize = POINT{kHelpWidth, kHelpHeight};
    limits.ptMaxTrackSize = POINT{3500, 3200};
}

// The sender must allocate the text with new[]. It is taken over before the browser is looked up,
// so it is freed even when there is no browser.
void OnHelpText(HWND window, WPARAM wParam)
{
    // The text is the receiver's to free.
    const std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(wParam));
    if (const HWND browser = BrowserOf(window))
        SetWindowTextW(browser, text != nullptr ? text.get() : L"");
}

LRESULT HelpMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        FitBrowser(window);
        return 0;
    case WM_PAINT:
        // The browser covers the whole client area.
        ValidateRect(window, nullptr);
        return 0;
    // 1 tells Windows the background is done, which avoids a flash before the browser paints.
    case WM_ERASEBKGND:
    case WM_INITDIALOG:
        return 1;
    case WM_GETMINMAXINFO:
        OnMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_DESTROY: {
        HWND expected = window;
        // Clears the handle only if it still names this window, so a newer window's handle is not
        // wiped. The quit message then ends the loop in RunHelpWindow.
        g_HelpWindow.compare_exchange_strong(expected, nullptr);
        PostQuitMessage(0);
        return 0;
    }
    case WM_HELP_TEXT:
        OnHelpText(window, wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void BringForward(HWND window)
{
    // Asynchronous: the window's own thread does the restoring.
    if (IsIconic(window))
        ShowWindowAsync(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void RunHelpWindow()
{
    // The result is not checked: when an earlier help thread has registered the class, registering
    // it again fails, yet the class is there to use.
    RegisterHelpClass();
    HWND existing = nullptr;
    {
        // The lock covers only the search and the creation. Held during the message loop, it would
        // block the next help request until the window closed.
        std::lock_guard<std::mutex> hold(g_HelpFindOrCreate);
        existing = g_HelpWindow.load();
        if (existing == nullptr && !CreateHelpWindow())
            return;
    }
    if (existing != nullptr) {
        BringForward(existing);
        return;
    }
    MSG message;
    // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Call this only from a catch block: the bare throw raises the current exception again to find its
// type, and with none active it would end the program.
void ShowThreadFailure()
{
    std::wstring text = L"Unknown";
    try {
        throw;
    } catch (const WinException& e) {
        text = std::wstring(e.text != nullptr ? e.text : L"") + L", Error " +
               std::to_wstring(static_cast<int>(e.error));
    } catch (...) {
    }
    XLOG(LogLevelError, L"HelpThread", L"%s\n", text.c_str());
    MessageBoxW(nullptr, text.c_str(), L"Exception", MB_OK | MB_ICONWARNING);
}

// The help threads started and not yet known to have ended; the main window's thread.
struct HelpThreads {
    std::mutex lock;
    std::vector<HANDLE> handles;
};
HelpThreads& KeptThreads()
{
    // Made on first use, so it does not depend on the order in which global objects are
    // constructed.
    static HelpThreads threads;
    return threads;
}

// Waits for `thread` until `deadline`, answering messages other threads send meanwhile (a window
// closing on the help thread may send to this one) and asking any help window that appeared to close.
bool WaitForHelpThread(HANDLE thread, ULONGLONG deadline)
{
    HWND asked = nullptr;
    for (;;) {
        // A thread may still be making its window when the wait begins, so each round looks again.
        // The window already asked is remembered and gets one WM_CLOSE, not one per round.
        if (const HWND help = g_HelpWindow.load(); help != nullptr && help != asked) {
            PostMessageW(help, WM_CLOSE, 0, 0);
            asked = help;
        }
        const ULONGLONG now = GetTickCount64();
        // Past the deadline the thread still gets one test without waiting, so a thread that has
        // already ended counts as ended.
        if (now >= deadline)
            return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
        // At most 100 ms at a time: with 250 ms left and nothing happening, the waits are 100, 100
        // and 50.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100));
        const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, slice, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0)
            return true;
        if (woke == WAIT_OBJECT_0 + 1) {
            MSG message;
            // Peeking delivers the messages sent by other threads; posted messages stay in the
            // queue.
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (woke == WAIT_FAILED) {
            return false;
        }
    }
}

} // namespace

// OLE is initialised for this thread before the window and its browser are made, and released
// after the message loop, only if the start succeeded. The inner try keeps a failure while
// reporting from leaving the thread function.
DWORD WINAPI HelpThread(LPVOID)
{
    InstallSeTranslator();
    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole))
        XLOG(LogLevelError, L"HelpThread", L"OLE could not be initialised (0x%08X).\n", static_cast<unsigned>(ole));
    try {
        RunHelpWindow();
    } catch (...) {
        try {
            ShowThreadFailure();
        } catch (...) {
        }
    }
    if (SUCCEEDED(ole))
        OleUninitialize();
    return 0;
}

bool RegisterHelpClass()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = HelpProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_PROGRAM));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kHelpClass;
    // The window holds a web form.
    RegisterWebformClass();
    return RegisterClassExW(&windowClass) != 0;
}

// The caller holds g_HelpFindOrCreate. The window is centred on the desktop: on 1920 by 1080 it
// opens at 610, 240. A missing browser is only logged, and the result is still true because the
// window exists.
bool CreateHelpWindow()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    const HWND window = CreateWindowExW(0, kHelpClass, L"Orvel Backup Help", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                        (desktop.right - kHelpWidth) / 2, (desktop.bottom - kHelpHeight) / 2,
                                        kHelpWidth, kHelpHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        XLOG(LogLevelError, L"CreateHelpWindow", L"The help window could not be made (error %u).\n",
             static_cast<unsigned>(GetLastError()));
        return false;
    }
    g_HelpWindow = window;
    // No name: a host navigates to the name it is created with.
    const HWND browser = CreateWindowExW(0, kWebformClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL,
                                         0, 0, 100, 100, window,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHelpBrowserId)), instance,
                                         nullptr);
    if (browser != nullptr) {
        WriteHelpPage(browser);
        // An empty address shows the page just written.
        SetWindowTextW(browser, g_HelpWindowText.c_str());
        // Replaces the 100 by 100 size the browser was created with.
        FitBrowser(window);
    } else {
        XLOG(LogLevelError, L"CreateHelpWindow", L"The help window's browser could not be made (error %u).\n",
             static_cast<unsigned>(GetLastError()));
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return true;
}

LRESULT CALLBACK HelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"HelpProc"), window, message, wParam, lParam,
                           [&] { return HelpMessage(window, message, wParam, lParam); });
}

// The answer may be out of date at once, since the window can close on its own thread.
HWND CurrentHelpWindow()
{
    return g_HelpWindow.load();
}

void StartHelpThread()
{
    HANDLE thread = CreateThread(nullptr, 0, HelpThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        XLOG(LogLevelError, L"StartHelpThread", L"The help thread could not be started (error %u).\n",
             static_cast<unsigned>(GetLastError()));
        return;
    }
    HelpThreads& kept = KeptThreads();
    std::lock_guard<std::mutex> hold(kept.lock);
    std::vector<HANDLE> running;
    // Each start also closes the handles of help threads that have ended, so they do not pile up
    // while the program runs.
    for (HANDLE old : kept.handles) {
        if (WaitForSingleObject(old, 0) == WAIT_OBJECT_0)
            CloseHandle(old);
        else
            running.push_back(old);
    }
    running.push_back(thread);
    kept.handles = std::move(running);
}

size_t RunningHelpThreads()
{
    HelpThreads& kept = KeptThreads();
    std::lock_guard<std::mutex> hold(kept.lock);
    size_t running = 0;
    // A wait of 0 ms only tests the thread; the handles stay open and in the list.
    for (HANDLE thread : kept.handles)
        running += WaitForSingleObject(thread, 0) == WAIT_OBJECT_0 ? 0 : 1;
    return running;
}

void EndHelpThreads(DWORD timeoutMs)
{
    std::vector<HANDLE> threads;
    {
        HelpThreads& kept = KeptThreads();
        std::lock_guard<std::mutex> hold(kept.lock);
        // The list is taken over under the lock and waited for outside it, so StartHelpThread is
        // not held up meanwhile.
        threads.swap(kept.handles);
    }
    // With no thread to wait for, the loop below would never ask an open window to close, so it is
    // asked here.
    if (const HWND help = g_HelpWindow.load(); help != nullptr && threads.empty())
        PostMessageW(help, WM_CLOSE, 0, 0);
    // One deadline serves all the threads: with 5000 ms and three threads the whole wait is about
    // 5000 ms, not 15000.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (HANDLE thread : threads) {
        if (!WaitForHelpThread(thread, deadline))
            XLOG(LogLevelError, L"EndHelpThreads", L"A help thread did not end within %u ms.\n",
                 static_cast<unsigned>(timeoutMs));
        // Closing the handle does not stop a thread that is still running.
        CloseHandle(thread);
    }
}
