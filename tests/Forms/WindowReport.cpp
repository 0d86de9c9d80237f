// Reads the display's windows for the Linux-side test driver: one line per window, top-level
// windows and all their descendants, tab-separated:
//   handle parent owner id class left top right bottom visible style exstyle layered key alpha flags text
//   checked display
// "checked" is BM_GETCHECK's answer for a check box (0, 1 or 2) and empty for other windows;
// "display" is the X window that shows the window's top-level window (0 when unknown).
// "layered" is 1 when GetLayeredWindowAttributes answered; the text has tabs and line breaks
// escaped as \t, \r and \n; a password edit's text reads "(hidden)" (empty when it holds none).
// With "--hold <file> <seconds>" it instead opens the file without sharing, prints "held", keeps it
// open for the given time and exits. With "--command <class> <id>" it posts the top-level window of
// that class a WM_COMMAND as a click of the control `id` would; "#<handle>" in place of the class
// names one window (of several instances) by the handle this report printed.
// With "--rows <handle>" it prints the rows of an OrvelTree or OrvelList window of another process
// (below); with "--label <handle>" the text an OrvelLabel shows (kept in its record, not its window
// text), escaped the same way.
#include <windows.h>

#include <cstdio>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "Controls/List/OrvelList.h"
#include "Controls/OrvelLabel.h"
#include "Controls/Tree/OrvelTree.h"

namespace {

std::wstring Escaped(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\t')
            out += L"\\t";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\\')
            out += L"\\\\";
        else
            out += c;
    }
    return out;
}

std::wstring CheckState(HWND window, const wchar_t* className)
{
    if (_wcsicmp(className, L"Button") != 0)
        return L"";
    const LONG type = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
    if (type != BS_CHECKBOX && type != BS_AUTOCHECKBOX && type != BS_3STATE && type != BS_AUTO3STATE)
        return L"";
    DWORD_PTR state = 0;
    SendMessageTimeoutW(window, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
    return std::to_wstring(state);
}

// The display's own (X) window that shows `window`: Wine names it in a property of the top-level
// window; 0 when there is none. A driver compares it with the window the display finds under its
// pointer before it presses.
uintptr_t DisplayWindowOf(HWND window)
{
    const HWND top = GetAncestor(window, GA_ROOT);
    return reinterpret_cast<uintptr_t>(GetPropW(top != nullptr ? top : window, L"__wine_x11_whole_window"));
}

void Report(HWND window)
{
    wchar_t className[256] = {};
    GetClassNameW(window, className, 256);
    wchar_t text[512] = {};
    // A window of another process answers WM_GETTEXT through its own thread; one that hangs is
    // skipped rather than waited for.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &ignored);
    // What a password field holds never reaches a driver's output; only whether it holds anything.
    if (_wcsicmp(className, L"Edit") == 0 && (GetWindowLongW(window, GWL_STYLE) & ES_PASSWORD) != 0 &&
        text[0] != L'\0')
        wcscpy_s(text, L"(hidden)");
    RECT place = {};
    GetWindowRect(window, &place);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    const BOOL layered = GetLayeredWindowAttributes(window, &key, &alpha, &flags);
    const HWND parent = GetAncestor(window, GA_PARENT) == GetDesktopWindow() ? nullptr : GetParent(window);
    std::wstring line = std::to_wstring(reinterpret_cast<uintptr_t>(window)) + L"\t" +
                        std::to_wstring(reinterpret_cast<uintptr_t>(parent)) + L"\t" +
                        std::to_wstring(reinterpret_cast<uintptr_t>(GetWindow(window, GW_OWNER))) + L"\t" +
                        std::to_wstring(parent != nullptr ? GetDlgCtrlID(window) : 0) + L"\t" + className + L"\t" + std::to_wstring(place.left) + L"\t" + std::to_wstring(place.top) + L"\t" +
                        std::to_wstring(place.right) + L"\t" + std::to_wstring(place.bottom) + L"\t" +
                        (IsWindowVisible(window) ? L"1" : L"0") + L"\t" +
                        std::to_wstring(GetWindowLongW(window, GWL_STYLE) & 0xFFFFFFFFu) + L"\t" +
                        std::to_wstring(GetWindowLongW(window, GWL_EXSTYLE) & 0xFFFFFFFFu) + L"\t" +
                        (layered ? L"1" : L"0") + L"\t" + std::to_wstring(key) + L"\t" + std::to_wstring(alpha) +
                        L"\t" + std::to_wstring(flags) + L"\t" + Escaped(text) + L"\t" + CheckState(window, className) +
                        L"\t" + std::to_wstring(DisplayWindowOf(window)) + L"\n";
    char narrow[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    std::fputs(narrow, stdout);
}

BOOL CALLBACK OnChild(HWND window, LPARAM)
{
    Report(window);
    return TRUE;
}

BOOL CALLBACK OnTopLevel(HWND window, LPARAM)
{
    Report(window);
    EnumChildWindows(window, OnChild, 0);
    return TRUE;
}

int Hold(const wchar_t* file, int seconds)
{
    const HANDLE held = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("cannot hold: %lu\n", GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    CloseHandle(held);
    return 0;
}

int PostCommand(const wchar_t* className, int id)
{
    const HWND window = className[0] == L'#'
                            ? reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(className + 1, nullptr, 10)))
                            : FindWindowW(className, nullptr);
    if (window == nullptr || !PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0x0202), 0)) {
        std::puts("no such window");
        return 1;
    }
    return 0;
}

// The rows of a tree or list of another process, as the user sees them painted: its record, whose
// address the control keeps in its window's extra bytes, is read from that process's memory. This
// program is built from the same headers by the same compiler, so the record's layout is its own;
// a copy of the bytes is only ever read through, never used as an object. Prints one header line
// ("tree", first row, selected row, row count; or "list", first row, selected row, row count, detail
// text), then one line per row: level, flag word, text.
class RemoteProcess {
public:
    explicit RemoteProcess(HWND window)
    {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        process_ = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, id);
    }
    ~RemoteProcess()
    {
        if (process_ != nullptr)
            CloseHandle(process_);
    }
    RemoteProcess(const RemoteProcess&) = delete;
    RemoteProcess& operator=(const RemoteProcess&) = delete;
    bool Open() const { return process_ != nullptr; }

    // `size` bytes at the remote `address`, in storage aligned for any record; empty on failure.
    std::vector<std::max_align_t> Bytes(const void* address, size_t size) const
    {
        std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1);
        SIZE_T read = 0;
        if (size > 0 && !ReadProcessMemory(process_, address, buffer.data(), size, &read))
            return {};
        return read == size ? buffer : std::vector<std::max_align_t>{};
    }
    // A remote wide string, given a copy of its object.
    std::wstring Text(const std::wstring& copy) const
    {
        const size_t length = copy.size();
        if (length == 0 || length > 100000)
            return L"";
        const std::vector<std::max_align_t> bytes = Bytes(copy.data(), length * sizeof(wchar_t));
        if (bytes.empty())
            return L"<unreadable>";
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), length);
    }

private:
    HANDLE process_ = nullptr;
};

template <typename Row>
std::vector<std::vector<std::max_align_t>> RowCopies(const RemoteProcess& remote, const std::vector<Row>& rows)
{
    std::vector<std::vector<std::max_align_t>> copies;
    const size_t count = rows.size();
    if (count > 100000)
        return copies;
    const std::vector<std::max_align_t> bytes = remote.Bytes(rows.data(), count * sizeof(Row));
    if (bytes.empty())
        return copies;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < count; ++i) {
        std::vector<std::max_align_t> one(sizeof(Row) / sizeof(std::max_align_t) + 1);
        std::memcpy(one.data(), base + i * sizeof(Row), sizeof(Row));
        copies.push_back(std::move(one));
    }
    return copies;
}

void PrintLine(const std::wstring& line)
{
    const std::wstring full = line + L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    std::fputs(narrow.c_str(), stdout);
}

// The record could not be read: the reason goes out, so that a driver's failure says it.
int Unreadable()
{
    std::printf("record unreadable: error %lu\n", static_cast<unsigned long>(GetLastError()));
    std::fflush(stdout);
    return 1;
}

int PrintRows(HWND window)
{
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    const void* record = reinterpret_cast<const void*>(GetWindowLongPtrW(window, 0));
    RemoteProcess remote(window);
    if (record == nullptr || !remote.Open()) {
        std::puts("no record");
        return 1;
    }
    if (std::wcscmp(className, kOrvelTreeClass) == 0) {
        const std::vector<std::max_align_t> bytes = remote.Bytes(record, sizeof(OrvelTreeState));
        if (bytes.empty())
            return Unreadable();
        const auto* tree = reinterpret_cast<const OrvelTreeState*>(bytes.data());
        PrintLine(L"tree\t" + std::to_wstring(tree->firstRow) + L"\t" + std::to_wstring(tree->selectedRow) + L"\t" +
                  std::to_wstring(tree->rows.size()));
        for (const auto& copy : RowCopies(remote, tree->rows)) {
            const auto* row = reinterpret_cast<const TreeRow*>(copy.data());
            PrintLine(std::to_wstring(RowLevel(row->flags)) + L"\t" + std::to_wstring(row->flags) + L"\t" +
                      Escaped(remote.Text(row->text)));
        }
    } else if (std::wcscmp(className, kOrvelListClass) == 0) {
        const std::vector<std::max_align_t> bytes = remote.Bytes(record, sizeof(OrvelListState));
        if (bytes.empty())
            return Unreadable();
        const auto* list = reinterpret_cast<const OrvelListState*>(bytes.data());
        PrintLine(L"list\t" + std::to_wstring(list->firstRow) + L"\t" + std::to_wstring(list->selectedRow) + L"\t" +
                  std::to_wstring(list->rows.size()) + L"\t" + Escaped(remote.Text(list->detail)));
        for (const auto& copy : RowCopies(remote, list->rows)) {
            const auto* row = reinterpret_cast<const ListRow*>(copy.data());
            PrintLine(L"0\t" + std::to_wstring(row->flags) + L"\t" + Escaped(remote.Text(row->text)));
        }
    } else {
        std::puts("not a tree or list");
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

int PrintLabel(HWND window)
{
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    const void* record = reinterpret_cast<const void*>(GetWindowLongPtrW(window, 0));
    RemoteProcess remote(window);
    if (std::wcscmp(className, kOrvelLabelClass) != 0 || record == nullptr || !remote.Open()) {
        std::puts("no label");
        return 1;
    }
    const std::vector<std::max_align_t> bytes = remote.Bytes(record, sizeof(OrvelLabelState));
    if (bytes.empty())
        return 1;
    const auto* label = reinterpret_cast<const OrvelLabelState*>(bytes.data());
    if (label->text.size() > 65536) {
        std::puts("no label");
        return 1;
    }
    PrintLine(Escaped(remote.Text(label->text)));
    std::fflush(stdout);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 4 && std::wcscmp(argv[1], L"--hold") == 0)
        return Hold(argv[2], _wtoi(argv[3]));
    if (argc == 4 && std::wcscmp(argv[1], L"--command") == 0)
        return PostCommand(argv[2], _wtoi(argv[3]));
    if (argc == 3 && std::wcscmp(argv[1], L"--rows") == 0)
        return PrintRows(reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(argv[2], nullptr, 10))));
    if (argc == 3 && std::wcscmp(argv[1], L"--label") == 0)
        return PrintLabel(reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(argv[2], nullptr, 10))));
    EnumWindows(OnTopLevel, 0);
    std::fflush(stdout);
    return 0;
}
