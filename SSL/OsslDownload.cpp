#include "SSL/OSSL.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/TempFolder.h"
#include "Class/XLog.h"
#include "SSL/InputChecks.h"
#include "SSL/ReplyRules.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

// What a user file from a local repository adds to the counter: a fixed amount, not its size.
constexpr uint64_t kLocalDownloadCount = 100000000;

void CountDownloaded(int destination, uint64_t bytes)
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr || destination < 0)
        return;
    // The listing extends the counters before it downloads; others are left alone here, since the
    // progress page reads them without a lock.
    std::vector<uint64_t>& done = inventory->statistics.dataBytesDone;
    if (static_cast<size_t>(destination) < done.size())
        done[destination] += bytes;
}

// A downloaded file (an inventory on its way into a history folder, an update package) is made for
// SYSTEM and the Administrators alone: an inventory carries every backed-up file's name and access
// list, and a move keeps a file's own list wherever it goes. An earlier file of that name goes
// first (a file opened again keeps the list it has); the Temp folder is the program's own, so no
// one else can have put a link there.
ScopedHandle CreateDownloadTarget(const std::wstring& path)
{
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return ScopedHandle();
    SECURITY_ATTRIBUTES attributes = AdminOnlyAttributes(path);
    if (attributes.lpSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return ScopedHandle();
    }
    return ScopedHandle(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes the whole payload to a new file; false (and no file left) when any of it failed.
bool WriteWhole(const std::wstring& path, const uint8_t* bytes, size_t length)
{
    ScopedHandle file = CreateDownloadTarget(path);
    bool written = file.Valid();
    while (written && length > 0) {
        const DWORD step = static_cast<DWORD>(std::min<size_t>(length, 1 << 24));
        DWORD done = 0;
        written = WriteFile(file.Get(), bytes, step, &done, nullptr) && done == step;
        bytes += done;
        length -= done;
    }
    written = file.Close() && written;
    if (!written)
        DeleteFileW(path.c_str());
    return written;
}

// Copies a local repository's file into a new download target; false (and no file left) when any
// of it failed, with the system's error of the first failure.
bool CopyWhole(const std::wstring& from, const std::wstring& to)
{
    ScopedHandle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source)
        return false;
    ScopedHandle target = CreateDownloadTarget(to);
    bool copied = target.Valid();
    std::vector<uint8_t> buffer(copied ? 1 << 20 : 0);
    while (copied) {
        DWORD got = 0;
        if (!ReadFile(source.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            copied = false;
            break;
        }
        if (got == 0)
            break;
        DWORD done = 0;
        copied = WriteFile(target.Get(), buffer.data(), got, &done, nullptr) && done == got;
    }
    const DWORD error = GetLastError();
    copied = target.Close() && copied;
    if (!copied) {
        DeleteFileW(to.c_str());
        SetLastError(error);
    }
    return copied;
}

// 1 when the file is longer than 20 bytes: a shorter one is no user file.
int LongerThan20(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (data.nFileSizeHigh != 0 || data.nFileSizeLow > 20) ? 1 : 0;
}

} // namespace

int OSSL::DownloadLocal(const std::string& name, const std::wstring& target, const wchar_t* function, bool count)
{
    const std::wstring source = userFolder_ + L"\\" + ToWide(name);
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
        XLOG(LogLevelError, function, L"LOCAL REPOSITORY missing %s\r\n", ToWide(name).c_str());
        return 0;
    }
    if (!CopyWhole(source, target)) {
        XLOG(LogLevelError, function, L"Copy of %s failed: error %u\n", source.c_str(), static_cast<unsigned>(GetLastError()));
        return 0;
    }
    if (count)
        CountDownloaded(DestinationIndex(), kLocalDownloadCount);
    return 1;
}

int OSSL::DownloadTls(const std::string& name, const std::wstring& target, const wchar_t* function, bool count)
{
    // A user file may be near the limit: its memory goes with the transfer, however it ends.
    const PayloadTransfer transfer(handOff_, false);
    DeleteFileW(target.c_str());
    if (!SendCMD("DOWNLOAD USERDATA " + name + " -1\r\n", 1000)) {
        XLOG(LogLevelError, function, L"Failed Download\r\n");
        return 0;
    }
    const std::vector<std::string> tokens = SplitTokens(reply_);
    if ((tokens.size() != 3 && tokens.size() != 4) || tokens[0].rfind("Receive", 0) != 0) {
        XLOG(LogLevelError, function, L"Failed Download\r\n");
        return 0;
    }
    int32_t announced = 0;
    if (!ParseCount(tokens[2], announced)) {
        // Not a count we can hold: what follows can't be framed, so the session can't go on.
        XLOG(LogLevelError, function, L"Failed Download\r\n");
        EndSession(L"the announced count is not a number of bytes");
        return 0;
    }
    if (announced > kMaxUserFileBytes) {
        // Refused before "OK": the server never starts the payload, but its count can't be skipped.
        XLOG(LogLevelError, function, L"Refused user file %s of %i bytes\r\n", ToWide(name).c_str(), announced);
        EndSession(L"the announced user file is too large");
        return 0;
    }
    if (announced > 0) {
        if (!ReceivePayload(announced)) {
            XLOG(LogLevelError, function, L"Length Received Mismatch\n");
            return 0;
        }
        // The closing acknowledgement; the payload is whole whatever its answer.
        SendCMD("OK\r\n", timeout);
    }
    if (!WriteWhole(target, handOff_.Payload(), static_cast<size_t>(announced))) {
        XLOG(LogLevelError, function, L"Writing %s failed\n", target.c_str());
        return 0;
    }
    if (count)
        CountDownloaded(DestinationIndex(), static_cast<uint64_t>(announced));
    return 1;
}

int OSSL::Download(const std::string& name, const wchar_t* function, bool count)
{
    if (!LoggedIn())
        return 0;
    // The name becomes a file name in the Temp folder of this elevated process.
    if (!IsSafeServerName(name)) {
        XLOG(LogLevelError, function, L"Refused file name %s\n", ToWide(name).c_str());
        return 0;
    }
    const std::wstring target = g_Environment.tempFolder + ToWide(name);
    if (!KeepTempFolder(g_Environment.tempFolder)) {
        XLOG(LogLevelError, function, L"Nothing downloaded: the temporary folder %s can't be used\n",
             g_Environment.tempFolder.c_str());
        return 0;
    }
    const int fetched = local_ ? DownloadLocal(name, target, function, count) : DownloadTls(name, target, function, count);
    return fetched ? LongerThan20(target) : 0;
}

int OSSL::DownloadFile(const std::string& name)
{
    return Download(name, L"OSSL::DownloadFile", true);
}

int OSSL::DownloadUpdate(const std::string& name)
{
    return Download(name, L"OSSL::DownloadUpdate", false);
}

int OSSL::ListUpdates(std::string& text)
{
    if (local_)
        return 1;
    // A reply that never came is no list: the caller must not read it as "nothing newer".
    const bool answered = SendCMD("LISTUPDATES2\r\n", timeout);
    text = reply_;
    return answered ? 1 : 0;
}
