#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Controls/Webform/BrowserFactory.h"
#include "Controls/Webform/TWebf.h"
#include "Controls/Webform/Webform.h"
#include "Forms/Shell/ShellGlobals.h"
#include "tests/Controls/Webform/FakeBrowser.h"

// What the web form host's tests share: a parent window that records the notifications posted to
// it, a host window made on it, the stand-in browser handed to the next host, a thread with OLE for
// the system's browser, and the temporary folder pointed at a folder of the test's own.

constexpr int kHostId = 0x67;

struct Notification {
    int id;
    int code;
    HWND from;
};

// A hidden top-level window that keeps every WM_COMMAND it gets; it and its children go with it.
class NotifiedParent {
public:
    NotifiedParent()
    {
        static const ATOM registered = [] {
            WNDCLASSW windowClass = {};
            windowClass.lpfnWndProc = Proc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"WebformTestParent";
            return RegisterClassW(&windowClass);
        }();
        (void)registered;
        window = CreateWindowExW(0, L"WebformTestParent", L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 50, 50, 500, 400,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), this);
    }
    ~NotifiedParent() { DestroyWindow(window); }
    NotifiedParent(const NotifiedParent&) = delete;
    NotifiedParent& operator=(const NotifiedParent&) = delete;

    // Makes a host window (id 0x67, the size of the parent's client area).
    HWND MakeHost(const wchar_t* name = L"", DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL)
    {
        // The class is registered where the windows that hold a web form are made, as here.
        if (RegisterWebformClass() == 0)
            return nullptr;
        return CreateWindowExW(0, kWebformClassName, name, style, 0, 0, 400, 300, window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHostId)), GetModuleHandleW(nullptr),
                               nullptr);
    }
    // Handles what is queued for this thread, then counts the notifications with `code`.
    int Count(int code)
    {
        Pump();
        int count = 0;
        for (const Notification& notification : notifications)
            count += notification.code == code ? 1 : 0;
        return count;
    }
    static void Pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    HWND window = nullptr;
    std::vector<Notification> notifications;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<NotifiedParent*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COMMAND && self != nullptr)
            self->notifications.push_back(
                Notification{LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

// The host object of a host window (null when it has none).
inline TWebf* HostObject(HWND host)
{
    return reinterpret_cast<TWebf*>(GetWindowLongPtrW(host, GWLP_USERDATA));
}

// The stand-in browser that the next host gets (null: the system's browser).
inline FakeBrowser*& NextFake()
{
    static FakeBrowser* fake = nullptr;
    return fake;
}
inline HRESULT MakeFake(IUnknown** browser)
{
    FakeBrowser* fake = NextFake();
    if (fake == nullptr || fake->failAt == FakeStep::Create)
        return E_FAIL;
    fake->AddRef();
    *browser = static_cast<IWebBrowser2*>(fake);
    return S_OK;
}
// Hosts made while this lives get `fake` (which the test keeps a reference to).
class FakeBrowserScope {
public:
    explicit FakeBrowserScope(FakeBrowser* fake)
    {
        NextFake() = fake;
        InstallBrowserMaker(MakeFake);
    }
    ~FakeBrowserScope()
    {
        InstallBrowserMaker(nullptr);
        NextFake() = nullptr;
    }
    FakeBrowserScope(const FakeBrowserScope&) = delete;
    FakeBrowserScope& operator=(const FakeBrowserScope&) = delete;
};

// Runs `body` on a new thread in a single-threaded apartment with OLE, as the help window's thread
// runs (the tests' main thread is in the multi-threaded apartment the program's start-up makes).
inline void OnOleThread(const std::function<void()>& body)
{
    std::thread thread([&] {
        const HRESULT ole = OleInitialize(nullptr);
        body();
        if (SUCCEEDED(ole))
            OleUninitialize();
    });
    thread.join();
}

// The temporary folder is `folder` (made empty first; TMP and TEMP both) while this lives.
class TemporaryFolderScope {
public:
    explicit TemporaryFolderScope(const std::wstring& folder, bool make = true) : folder_(folder)
    {
        Save(L"TMP", tmp_);
        Save(L"TEMP", temp_);
        if (make) {
            for (const std::wstring& page : Pages())
                DeleteFileW((folder_ + L"\\" + page).c_str());
            CreateDirectoryW(folder_.c_str(), nullptr);
        }
        SetEnvironmentVariableW(L"TMP", folder_.c_str());
        SetEnvironmentVariableW(L"TEMP", folder_.c_str());
    }
    ~TemporaryFolderScope()
    {
        SetEnvironmentVariableW(L"TMP", tmp_.empty() ? nullptr : tmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.empty() ? nullptr : temp_.c_str());
    }
    TemporaryFolderScope(const TemporaryFolderScope&) = delete;
    TemporaryFolderScope& operator=(const TemporaryFolderScope&) = delete;

    // The names of the pages ("wbf*.html") in the folder.
    std::vector<std::wstring> Pages() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE listing = FindFirstFileW((folder_ + L"\\wbf*.html").c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(found.cFileName);
        while (FindNextFileW(listing, &found));
        FindClose(listing);
        return names;
    }
    const std::wstring& Folder() const { return folder_; }

private:
    static void Save(const wchar_t* name, std::wstring& value)
    {
        wchar_t buffer[1024] = {};
        const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
        value.assign(buffer, length < 1024 ? length : 0);
    }
    std::wstring folder_;
    std::wstring tmp_;
    std::wstring temp_;
};

// The bytes of a file, or "<unreadable>".
inline std::string FileBytes(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// UTF-16 text as the bytes a page holds.
inline std::string Utf16Bytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The working folder with a name under it.
inline std::wstring WorkPath(const std::wstring& name)
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    return std::wstring(folder) + L"\\" + name;
}
