// The folder scan that rebuilds a chunk index when its repository has no index file, or none that
// is whole: one thread walks the DATA tree into a record ring, another turns the chunk files'
// names into records.

#include "Class/XRep.h"
#include "Class/XRepWriterMarks.h"

#include "Base/DigestText.h"
#include "Class/JobResult.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XStreambuffer.h"
#include "Base/SEException.h"
#include "Base/ScanListing.h"
#include "Base/ScopedHandle.h"
#include "Base/ThreadGuard.h"
#include "Base/UtcClock.h"

#include <cstring>
#include <cwchar>
#include <system_error>

static_assert(sizeof(WIN32_FIND_DATAW) == XRep::kScanRecordSize, "a scan record is one WIN32_FIND_DATAW");

namespace {

// A chunk file's digest: its name is 32 hexadecimal digits (either case) and then "." ("HEX.zip",
// "HEX.TOKEN.CHEX"). Any other file of the tree is no chunk.
bool DigestFromName(const wchar_t* name, uint8_t* digest)
{
    for (int i = 0; i < 16; ++i) {
        const int high = HexDigitValue(name[2 * i]);
        const int low = high < 0 ? -1 : HexDigitValue(name[2 * i + 1]);
        if (low < 0)
            return false;
        digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return name[32] == L'.';
}

bool IsDotEntry(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Writes the entries of `folder` into the ring, each directory followed by its own entries, then
// the folder's end marker. The root must list: a chunk folder that can't be read is no empty one.
void RepScan(XStreambuffer& stream, const std::wstring& folder, bool root)
{
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(g_OpenListing(folder + L"\\*", &entry));
    if (!find.Valid()) {
        const DWORD error = GetLastError();
        if (root)
            throw WinException{error, L"Cannot list the chunk folder"};
        XLOG(LogLevelError, L"RepScan", L"Cannot list %s: error %u\n", folder.c_str(), static_cast<unsigned>(error));
        stream.WriteUp(false);
        return;
    }
    do {
        if (IsDotEntry(entry.cFileName))
            continue;
        uint8_t* record = stream.WriteInPlace();
        if (record == nullptr)
            return;
        std::memcpy(record, &entry, sizeof(entry));
        stream.Commit();
        const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (directory && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            RepScan(stream, folder + L"\\" + entry.cFileName, false);
    } while (FindNextFileW(find.Get(), &entry));
    stream.WriteUp(true);
}

// Reads the ring until the DATA folder's own end marker, adding a record for each chunk file.
// True when that marker arrived: the whole tree was read.
bool RepScanWork(XRep& rep, XStreambuffer& stream)
{
    int depth = 0;
    int skipped = 0;
    int32_t length = 0;
    const uint8_t* payload = nullptr;
    while (stream.Read(length, payload)) {
        if (length == XStreambuffer::kEndRecordLength) {
            stream.ReadCommit();
            if (--depth < 0)
                return true;
            continue;
        }
        WIN32_FIND_DATAW entry;
        std::memcpy(&entry, payload, sizeof(entry));
        stream.ReadCommit();
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A reparse point is listed but not entered: no marker of its own follows.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                ++depth;
            continue;
        }
        RepRecordBytes record = {};
        if (!DigestFromName(entry.cFileName, record.digest)) {
            ++skipped;
            XLOG(LogLevelDetail, L"RepScanWork", L"Not a chunk: %s\n", entry.cFileName);
            continue;
        }
        // A chunk that index files read before the scan hold keeps their stamp.
        if (rep.Knows(record.digest))
            continue;
        record.lastSeen = UtcNow();
        if (rep.AddRecord(record) == nullptr)
            throw WinException{ERROR_NOT_ENOUGH_MEMORY, L"Chunk index full"};
    }
    return false;
}

} // namespace

void RepStartScan(XRep& rep, XStreambuffer& stream)
{
    InstallSeTranslator();
    XLOG(LogLevelLifecycle, L"RepStartScan", L"Rep Scan Started\n");
    RunThreadGuarded(
        L"Scan", [&] { RepScan(stream, rep.Root(), true); }, [&] { rep.ScanFailed(); }, ThreadFailureText::ErrorOn);
    // On every way out: the consumer must learn that nothing more comes.
    XLOG(LogLevelDetail, L"RepStartScan", L"Rep SCAN EOS: \n");
    stream.SetEndOfStream();
    XLOG(LogLevelLifecycle, L"RepStartScan", L" Scan Ended\n");
}

void RepStartWork(XRep& rep, XStreambuffer& stream)
{
    InstallSeTranslator();
    XLOG(LogLevelLifecycle, L"RepStartWork", L" Rep Scan Work Started\n");
    bool completed = false;
    RunThreadGuarded(
        L"RepScanWork", [&] { completed = RepScanWork(rep, stream); }, [&] { rep.ScanFailed(); },
        ThreadFailureText::ErrorOn);
    // The instance going away stops the scan without failing it.
    const bool stopped = rep.scanStop_.load() != 0 && !rep.Failed();
    if (!completed && !stopped && !rep.Failed()) {
        XLOG(LogLevelError, L"RepStartWork", L" Error on RepScanWork: the record stream ended early\n");
        rep.ScanFailed();
    }
    if (completed)
        rep.ready_.store(true, std::memory_order_release);
    // The producer's waits end once the consumer has gone.
    stream.Close();
    XLOG(LogLevelLifecycle, L"RepStartWork", L" Rep Scan Work Ended\n");
    XLOG(LogLevelLifecycle, L"RepStartWork", L"Rep %s", stream.StatisticsText().c_str());
    rep.scanThread_.join();
    rep.scanStream_.reset();
    if (completed) {
        rep.WriteIndex();
        // The load's writes end here, whatever the job: a restore refreshes nothing, and a mark
        // left behind would make every later run sweep the chunk folders until it expired.
        ClearWriterMark(rep.Root());
    }
    // Cleared last: an instance that is not loading has finished with its files too.
    rep.loading_.store(false, std::memory_order_release);
}

void XRep::StartScan()
{
    scanStream_.reset(new XStreambuffer(kScanRecordSize, &scanStop_));
    XStreambuffer& stream = *scanStream_;
    try {
        scanThread_ = std::thread([this, &stream] { RepStartScan(*this, stream); });
        workThread_ = std::thread([this, &stream] { RepStartWork(*this, stream); });
    } catch (const std::system_error& e) {
        XLOG(LogLevelError, L"XRep::StartScan", L"Cannot start the chunk folder scan: %S\n", e.what());
        ScanFailed();
        if (scanThread_.joinable())
            scanThread_.join();
        scanStream_.reset();
        loading_.store(false, std::memory_order_release);
    }
}

void XRep::JoinScan()
{
    // The consumer joins the producer; the producer is joined here only when no consumer started.
    if (workThread_.joinable())
        workThread_.join();
    if (scanThread_.joinable())
        scanThread_.join();
}

void XRep::ScanFailed()
{
    failed_.store(true, std::memory_order_release);
    scanStop_.store(1);
    // A job waiting for the index fails with a read error; without a job there is none to fail.
    XInventory* inventory = g_Inventory;
    if (inventory != nullptr && (inventory->backupRunning != 0 || inventory->restoreRunning != 0)) {
        inventory->statistics.Fail(JOB_READ_ERROR);
    }
}
