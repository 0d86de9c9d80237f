/*
 * Carries a page from text to browser through a temporary file. Ready creates the file, Set
 * appends to it, and Go closes it, lists it for deletion and navigates to it, so the calls must
 * come in that order; a Go to a URL needs no page. Listed files are deleted at the next Go or when
 * the host is destroyed, and those that cannot be deleted yet are tried again.
 */
#include "Controls/Webform/TWebf.h"

#include "Class/XLog.h"
#include "Controls/Notifications.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Names "wbf0.html" to "wbf99999.html": each is tried at most once before giving up.
constexpr unsigned long kPageNames = 100000;

struct BstrFree {
    void operator()(BSTR text) const { SysFreeString(text); }
};
using ScopedBstr = std::unique_ptr<OLECHAR, BstrFree>;

// The temporary folder with its final backslash; empty (and a log line) when there is none.
std::wstring TemporaryFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // On success the length excludes the final null, so it is at most MAX_PATH; a larger value is
    // the size needed, and the buffer then holds no path.
    if (length == 0 || length > MAX_PATH) {
        XLOG(LogLevelError, L"TWebf::Ready", L"No temporary folder (error %u).\n",
             static_cast<unsigned>(GetLastError()));
        return std::wstring();
    }
    return std::wstring(folder, length);
}

} // namespace

HANDLE TWebf::Ready()
{
    if (file_) {
        OutputDebugStringW(L"Webform error: asked for Ready(), but something already is.");
        return file_.Get();
    }
    const std::wstring folder = TemporaryFolder();
    if (folder.empty())
        return nullptr;
    // The start moves on every tenth of a second, so names used recently are seldom tried first:
    // at 12345678 ms, n is 123456 and the name is wbf23456.html.
    unsigned long n = GetTickCount() / 100;
    for (unsigned long tries = 0; tries < kPageNames; ++tries, ++n) {
        std::wstring path = folder + L"wbf" + std::to_wstring(n % kPageNames) + L".html";
        if (path.size() > MAX_PATH) {
            XLOG(LogLevelError, L"TWebf::Ready", L"The page's name is too long: %s\n", path.c_str());
            return nullptr;
        }
        // CREATE_NEW refuses an existing file, so another page is never overwritten and two
        // processes cannot get the same name. Share mode 0 keeps others from opening the page
        // while it is written.
        ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                                      nullptr));
        if (file) {
            file_ = std::move(file);
            path_ = std::move(path);
            return file_.Get();
        }
        const DWORD error = GetLastError();
        // Only a taken name is worth another try; an error such as a missing folder would repeat
        // for every number.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            XLOG(LogLevelError, L"TWebf::Ready", L"The page %s could not be made (error %u).\n", path.c_str(),
                 static_cast<unsigned>(error));
            return nullptr;
        }
    }
    XLOG(LogLevelError, L"TWebf::Ready", L"Every page name in %s is taken.\n", folder.c_str());
    return nullptr;
}

size_t TWebf::Set(const wchar_t* text)
{
    if (!file_) {
        OutputDebugStringW(L"Webform error: tried to Set, but haven't Ready()ed");
        return 0;
    }
    if (text == nullptr)
        return 0;
    const size_t bytes = wcslen(text) * sizeof(wchar_t);
    size_t written = 0;
    while (written < bytes) {
        // WriteFile counts in a DWORD, so longer text goes out in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file_.Get(), reinterpret_cast<const char*>(text) + written, chunk, &done, nullptr) ||
            done == 0) {
            XLOG(LogLevelError, L"TWebf::Set", L"Writing the page %s failed (error %u).\n", path_.c_str(),
                 static_cast<unsigned>(GetLastError()));
            break;
        }
        written += done;
    }
    return written;
}

void TWebf::Go(const wchar_t* target)
{
    // Runs before the current page is listed; otherwise the file would be deleted before the
    // browser could load it.
    DeleteTempFiles();
    const bool page = target == nullptr || *target == L'\0';
    if (page && !file_) {
        OutputDebugStringW(L"Webform error: tried to Go, but haven't yet Ready/Set");
        return;
    }
    // The whole target, however long: a cut one would lead elsewhere.
    ScopedBstr url(SysAllocString(page ? path_.c_str() : target));
    if (!url)
        throw std::bad_alloc();
    // Closed before navigating, because the browser cannot open the file while this unshared
    // handle exists. This also happens when the target is a URL: the unfinished page is then
    // dropped.
    if (file_) {
        tempFiles_.push_back(path_);
        file_.Close();
    }
    if (browser_ == nullptr)
        return;
    flags_ = kLetNextThrough | kLoadAwaited | kGoUnderWay;
    VARIANT flags;
    VariantInit(&flags);
    flags.vt = VT_I4;
    flags.lVal = 0;
    VARIANT none;
    VariantInit(&none);
    browser_->Navigate(url.get(), &flags, &none, &none, &none);
    // The load already completed inside Navigate, where DocumentComplete held its notification
    // back. If the bit is still set, DocumentComplete posts it later.
    if ((flags_ & kLoadAwaited) == 0)
        Notify(WFN_DOCCOMPLETE);
    flags_ &= ~kGoUnderWay;
}

void TWebf::DeleteTempFiles()
{
    std::vector<std::wstring> kept;
    // A file that is already gone counts as deleted; any other failure keeps the path listed.
    for (const std::wstring& path : tempFiles_)
        if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            kept.push_back(path);
    tempFiles_ = std::move(kept);
}
