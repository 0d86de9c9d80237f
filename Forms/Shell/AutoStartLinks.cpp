/*
 * Keeps one link file on the public desktop in step with what it should start: the program itself,
 * or the system's schtasks tool running a task. Both creating functions fill a LinkTarget and hand
 * it to EnsureLink, which finds the file's path, sets up COM for the thread, leaves a link with
 * the right path and arguments untouched, and otherwise deletes the file and writes a new one.
 * Deleting the link for good needs no COM and goes straight to the file. Details go to the log,
 * while callers get only true or false.
 */
#include "Forms/Shell/AutoStart.h"
#include "Forms/Shell/AutoStartParts.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

#define LINK_LOG(...) XLOG(LogLevelError, L"CreateOrvelVistaLink", __VA_ARGS__)

// The task name has to match the one SetStartTask registers, otherwise the link finds no task to
// run.
const wchar_t kTaskArguments[] = L"/run /tn OrvelBackupTask";

// What a link starts.
struct LinkTarget {
    std::wstring path;
    std::wstring arguments;
    int showCommand = SW_SHOWNORMAL;
};

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (p_ != nullptr)
            p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    // Hands out the slot without releasing what it holds, so a pointer may be filled only while it
    // is still null.
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// COM for the call on this thread, undone only when this call did it.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        // S_FALSE (COM already initialised on this thread) also counts as success and needs its
        // own CoUninitialize; RPC_E_CHANGED_MODE is a failure and must not be balanced.
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

std::wstring SchtasksPath()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length written. The empty path makes
    // EnsureLink give up before it touches an existing link.
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(folder, length) + L"\\schtasks.exe";
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// True when the link file exists and starts `target` as asked.
bool LinkStarts(const std::wstring& file, const LinkTarget& target)
{
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, persist.OutVoid())))
        return false;
    if (FAILED(persist->Load(file.c_str(), STGM_READ))) {
        LINK_LOG(L"Failed to Load Existing Shortcut.\n");
        return false;
    }
    LINK_LOG(L"Loaded Existing Shortcut.\n");
    wchar_t path[MAX_PATH] = {};
    wchar_t arguments[261] = {};
    if (FAILED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)) || FAILED(link->GetArguments(arguments, 261))) {
        LINK_LOG(L"GetArguments Failed.\n");
        return false;
    }
    LINK_LOG(L"GetArguments Success. (%s)\n", arguments);
    // Paths compare without regard to case, as Windows file names usually do, but arguments must
    // match exactly. Show command, icon and working directory are not compared, so a link
    // differing only there is kept.
    return SameText(path, target.path) && std::wstring(arguments) == target.arguments;
}

void DeleteLinkFile(const std::wstring& file)
{
    if (DeleteFileW(file.c_str()))
        LINK_LOG(L"DeleteFile Success.\n");
    else if (GetLastError() == ERROR_FILE_NOT_FOUND)
        LINK_LOG(L"DeleteFile Failed (File Not Found).\n");
    else if (GetLastError() == ERROR_ACCESS_DENIED)
        LINK_LOG(L"DeleteFile Failed (Access Denied).\n");
    SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, file.c_str(), nullptr);
}

bool Logged(HRESULT hr, const wchar_t* success, const wchar_t* failure)
{
    LINK_LOG(L"%s", SUCCEEDED(hr) ? success : failure);
    return SUCCEEDED(hr);
}

bool WriteLink(const std::wstring& file, const LinkTarget& target)
{
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())))
        return false;
    if (!Logged(link->QueryInterface(IID_IPersistFile, persist.OutVoid()), L"QueryInterface Success.\n",
                L"QueryInterface Failed.\n"))
        return false;
    const std::wstring program = ExecutablePathForEntries();
    // Logged stands left of && below so that each setter runs and logs even after a failure: if
    // SetPath fails, SetArguments is still called, true && false keeps set false, and nothing is
    // saved.
    bool set = Logged(link->SetPath(target.path.c_str()), L"Setpath Success.\n", L"Setpath Failed.\n");
    set = Logged(link->SetArguments(target.arguments.c_str()), L"Setarguments Success.\n", L"Setarguments Failed.\n") &&
          set;
    set = Logged(link->SetDescription(L"Orvel Backup"), L"Setdescription Success.\n", L"Setdescription Failed.\n") &&
          set;
    set = Logged(link->SetShowCmd(target.showCommand), L"Setshowcmd Success.\n", L"Setshowcmd Failed.\n") && set;
    set = Logged(link->SetWorkingDirectory(g_Environment.startDirectory.c_str()), L"Setworkingdir Success.\n",
                 L"Setworkingdir Failed.\n") &&
          set;
    // The icon comes from the program even when the target is schtasks.exe, whose own icon would
    // show otherwise.
    set = Logged(link->SetIconLocation(program.c_str(), 0), L"Seticon Success.\n", L"Seticon Failed.\n") && set;
    if (!set)
        return false;
    const bool saved = Logged(persist->Save(file.c_str(), TRUE), L"Save VistaLink Success.\n", L"Save VistaLink Failed.\n");
    SHChangeNotify(0x2000, SHCNF_PATHW, file.c_str(), nullptr);
    return saved;
}

bool EnsureLink(const LinkTarget& target)
{
    const std::wstring file = PublicDesktopLinkPath();
    if (file.empty() || target.path.empty()) {
        LINK_LOG(L"The public desktop or the link's program is unknown.\n");
        return false;
    }
    // Has to outlive the interface pointers inside LinkStarts and WriteLink, which must be
    // released before CoUninitialize.
    ComScope com;
    if (LinkStarts(file, target)) {
        LINK_LOG(L"VistaLink Exists.\n");
        return true;
    }
    DeleteLinkFile(file);
    return WriteLink(file, target);
}

} // namespace

std::wstring PublicDesktopLinkPath()
{
    PWSTR folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_PublicDesktop, KF_FLAG_CREATE, nullptr, &folder))) {
        // The shell requires this buffer to be freed after a failure too; CoTaskMemFree accepts
        // null.
        CoTaskMemFree(folder);
        return std::wstring();
    }
    const std::wstring path = std::wstring(folder) + L"\\Orvel Backup.lnk";
    CoTaskMemFree(folder);
    return path;
}

bool CreateDirectLink()
{
    return EnsureLink(LinkTarget{ExecutablePathForEntries(), L"", SW_SHOWNORMAL});
}

bool CreateOrvelVistaLink()
{
    const std::wstring schtasks = SchtasksPath();
    // Minimised and without focus, so the console window of schtasks doesn't get in the user's
    // way.
    return EnsureLink(LinkTarget{schtasks, kTaskArguments, SW_SHOWMINNOACTIVE});
}

bool DeleteDesktopLink()
{
    const std::wstring file = PublicDesktopLinkPath();
    if (file.empty())
        return false;
    // A missing file or folder counts as deleted, so repeating the call succeeds.
    if (DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
        SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, file.c_str(), nullptr);
        return true;
    }
    XLOG(LogLevelError, L"SetAutoStart", L"The desktop link %s can't be deleted: error %lu\n", file.c_str(),
         GetLastError());
    return false;
}
