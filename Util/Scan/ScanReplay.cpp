#include "Util/Scan/ScanReplay.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Base/ElapsedTime.h"
#include "Base/PausedTime.h"
#include "Base/Progress.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "Base/ThreadGuard.h"

#include <winioctl.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <utility>
#include <vector>

std::atomic<int32_t> g_ScanDirsEntered{0};
std::atomic<int32_t> g_ScanFilesCompared{0};
ReparseQueryFunction g_ReparseQuery = QueryReparseData;

namespace {

constexpr DWORD kReparseBufferSize = 16384;

uint64_t SizeOf(const WIN32_FIND_DATAW& record)
{
    return (static_cast<uint64_t>(record.nFileSizeHigh) << 32) | record.nFileSizeLow;
}

void UnlinkDir(XDir* parent, XDir* dir)
{
    (dir->previous ? dir->previous->next : parent->firstDir) = dir->next;
    (dir->next ? dir->next->previous : parent->lastDir) = dir->previous;
    dir->previous = dir->next = nullptr;
}

void UnlinkFile(XDir* parent, XFile* file)
{
    (file->previous ? file->previous->next : parent->firstFile) = file->next;
    (file->next ? file->next->previous : parent->lastFile) = file->previous;
    file->previous = file->next = nullptr;
}

struct SubtreeTotals {
    int64_t dirs = 0;
    int64_t files = 0;
    uint64_t bytes = 0;
};

// The low 32 bits of a record's address, as the drive lines of the log show it.
unsigned LowBits(const void* node)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(node));
}

// The directories below a directory (itself included), their files and the files' bytes.
SubtreeTotals CountSubtree(const XDir* top)
{
    SubtreeTotals totals;
    // Iterative, so a deep tree can't exhaust the stack.
    std::vector<const XDir*> pending{top};
    while (!pending.empty()) {
        const XDir* dir = pending.back();
        pending.pop_back();
        ++totals.dirs;
        for (const XFile* file = dir->firstFile; file != nullptr; file = file->next) {
            ++totals.files;
            totals.bytes += (static_cast<uint64_t>(file->sizeHigh) << 32) | file->sizeLow;
        }
        for (const XDir* child = dir->firstDir; child != nullptr; child = child->next)
            pending.push_back(child);
    }
    return totals;
}

// A file this backup no longer holds lets go of its chunks: the chunk index still names it, and
// the repository's upload and validation would otherwise ask for chunks that only a gone file held
// and that nothing can send again. Earlier backups keep their own record of the file.
void ReleaseGoneFile(XFile* file, const std::wstring& path)
{
    file->chunks.first = file->chunks.last = nullptr;
    XLOG(LogLevelError, L"ScanWork", L"ScanWork: %s is gone; this backup needs none of its chunks\n", path.c_str());
}

// The files of a gone folder, at any depth.
void ReleaseGoneSubtree(XDir* top, const std::wstring& topPath)
{
    // Iterative, so a deep tree can't exhaust the stack.
    std::vector<std::pair<XDir*, std::wstring>> pending{{top, topPath}};
    while (!pending.empty()) {
        auto [dir, path] = std::move(pending.back());
        pending.pop_back();
        for (XFile* file = dir->firstFile; file != nullptr; file = file->next)
            ReleaseGoneFile(file, path + L"\\" + XWString(file->name));
        for (XDir* child = dir->firstDir; child != nullptr; child = child->next)
            pending.emplace_back(child, path + L"\\" + XWString(child->name));
    }
}

void SetFailed(XInventory& inventory)
{
    inventory.statistics.Fail(JOB_READ_ERROR);
}

// The replay of one stream.
class Replay {
public:
    Replay(XInventory& inventory, XStreambuffer& stream)
        : inventory_(inventory), stream_(stream), backup_(inventory.backupRunning != 0)
    {
    }

    // One volume; false when the stream is over (or broke off) before a volume began or ended.
    bool Volume(bool& finished);

private:
    bool Begin(const WIN32_FIND_DATAW& root);
    void EndDirectory(bool listed);
    void CollectUnseen();
    void KeepUnseen();
    void Unlisted();
    void File(const WIN32_FIND_DATAW& record);
    void Junction(const WIN32_FIND_DATAW& record);
    void Directory(const WIN32_FIND_DATAW& record);
    XDir*& Suggestion()
    {
        if (dirSuggestion_.size() <= static_cast<size_t>(depth_))
            dirSuggestion_.resize(static_cast<size_t>(depth_) + 1, nullptr);
        return dirSuggestion_[static_cast<size_t>(depth_)];
    }
    void MatchExclusions()
    {
        inventory_.exclusions.MatchDirectory(path_);
        inventory_.builtinPatterns.Match(path_);
    }

    XInventory& inventory_;
    XStreambuffer& stream_;
    const bool backup_;
    XDir* current_ = nullptr;
    XDrive* drive_ = nullptr;
    std::wstring path_;
    int depth_ = 0;
    // Grows with the depth: no fixed number of levels.
    std::vector<XDir*> dirSuggestion_;
    XFile* fileSuggestion_ = nullptr;
    // Depth of records being skipped for a volume that has no node to replay against.
    bool skipping_ = false;
};

bool Replay::Begin(const WIN32_FIND_DATAW& root)
{
    dirSuggestion_.clear();
    ClearLookupCaches();
    fileSuggestion_ = nullptr;
    depth_ = 0;
    skipping_ = false;
    std::wstring rootName;
    if (!stream_.TakeRootName(rootName))
        rootName = root.cFileName;
    XLOG(LogLevelError, L"ScanWork", L"ScanWork Drive: %s\n", rootName.c_str());
    const bool driveRestore = inventory_.restoreFlags[0] != 0 || inventory_.restoreFlags[1] != 0;
    if (!backup_)
        XLOG(LogLevelDetail, L"ScanWork", L"ScanWork R Path: %s \n", rootName.c_str());
    if (backup_ || driveRestore) {
        drive_ = backup_ ? FindXDrive(inventory_.firstVolume, rootName.c_str())
                         : FindRestoreVolume(inventory_.firstVolume, rootName);
        if (drive_ == nullptr || drive_->root == nullptr) {
            // The walker writes only volumes of the list; a stray one is passed over, not guessed at.
            XLOG(LogLevelError, L"ScanWork", L"XDR NULL: %x\n", 0u);
            skipping_ = true;
            return true;
        }
        if (backup_)
            XLOG(LogLevelError, L"ScanWork", L"XDR GOOD: %x\n", LowBits(drive_));
        current_ = drive_->root;
        current_->parent = drive_;
        path_ = rootName.empty() ? rootName : rootName.substr(0, rootName.size() - 1);
        if (backup_) {
            XLOG(LogLevelError, L"ScanWork", L"XDR XD->PXDIR: %x\n", LowBits(current_));
            XLOG(LogLevelError, L"ScanWork", L"ScanWork Drive: %s - %i\n", rootName.c_str(),
                 static_cast<int>(rootName.size()) - 1);
            XLOG(LogLevelError, L"ScanWork", L"ScanWork SS: %s\n", path_.c_str());
            XLOG(LogLevelDetail, L"ScanWork", L"ScanWorkB Drive: %s - %s \n", path_.c_str(), rootName.c_str());
        } else {
            XLOG(LogLevelDetail, L"ScanWork", L"ScanWorkR Drive: %s - %s \n", path_.c_str(), rootName.c_str());
        }
    } else {
        current_ = static_cast<XDir*>(inventory_.restoreRoot);
        path_ = rootName;
        if (current_ == nullptr) {
            XLOG(LogLevelError, L"ScanWork", L"ScanWork R Path without a folder: %s\n", rootName.c_str());
            skipping_ = true;
            return true;
        }
    }
    if (!backup_) {
        // What the destination should hold: the bar's measure of a restore.
        const SubtreeTotals expected = CountSubtree(current_);
        XLOG(LogLevelLifecycle, L"ScanWork", L"Expected Directories %i\n", static_cast<int>(expected.dirs));
        XLOG(LogLevelLifecycle, L"ScanWork", L"Expected Files %i\n", static_cast<int>(expected.files));
        inventory_.statistics.estimatedBytes = expected.bytes;
    }
    // The starting directory is there on both sides. A "new" mark an earlier scan left on it (a
    // folder chosen for a restore may have been new in the scan that built the tree) would make the
    // rules skip every lookup below it and report the whole destination as new.
    if (current_->state == NodeNew)
        current_->state = NodeSame;
    // A folder restore's chosen folder is its destination folder, met here rather than in a listing.
    if (!backup_ && !driveRestore)
        inventory_.foundDirs.push_back(current_);
    PostBarMessage(ProgressBar::Scan, BarCommand::SetMax, static_cast<uint64_t>(inventory_.statistics.estimatedBytes >> 20));
    PostBarMessage(ProgressBar::Scan, BarCommand::SetBase, 0);
    PostProgressText(path_.c_str(), 0);
    MatchExclusions();
    MarkChildrenUnseen(current_);
    return true;
}

void Replay::EndDirectory(bool listed)
{
    Suggestion() = nullptr;
    ClearLookupCaches();
    --depth_;
    if (skipping_)
        return;
    if (listed)
        CollectUnseen();
    else
        Unlisted();
    if (depth_ < 0)
        return;
    const size_t cut = path_.rfind(L'\\');
    if (cut != std::wstring::npos)
        path_.resize(cut);
    if (!current_->isRoot && current_->parent != nullptr)
        current_ = static_cast<XDir*>(current_->parent);
    fileSuggestion_ = nullptr;
    MatchExclusions();
}

// What the listing did not return is gone: a backup drops it from the tree, a restore lists it
// (and everything below it) to be brought back.
void Replay::CollectUnseen()
{
    for (XDir* dir = current_->firstDir; dir != nullptr;) {
        XDir* next = dir->next;
        if (dir->state == NodeUnseen) {
            inventory_.deletedDirs.push_back(dir);
            if (backup_) {
                UnlinkDir(current_, dir);
                ReleaseGoneSubtree(dir, path_ + L"\\" + XWString(dir->name));
            } else {
                ListDeletedSubtree(inventory_, dir);
            }
        }
        dir = next;
    }
    for (XFile* file = current_->firstFile; file != nullptr;) {
        XFile* next = file->next;
        if (file->state == NodeUnseen) {
            inventory_.deletedFiles.push_back(file);
            if (backup_) {
                UnlinkFile(current_, file);
                ReleaseGoneFile(file, path_ + L"\\" + XWString(file->name));
            }
        }
        file = next;
    }
}

// What the listing did not return is kept as the previous backup recorded it.
void Replay::KeepUnseen()
{
    for (XDir* dir = current_->firstDir; dir != nullptr; dir = dir->next) {
        if (dir->state == NodeUnseen) {
            dir->state = NodeSame;
            MarkSubtreeSame(dir);
        }
    }
    for (XFile* file = current_->firstFile; file != nullptr; file = file->next) {
        if (file->state == NodeUnseen)
            file->state = NodeSame;
    }
}

// A directory whose listing failed: what it holds now is not known, and must be taken neither for
// deleted nor for unchanged.
void Replay::Unlisted()
{
    if (depth_ < 0) {
        // The walk's root: nothing of the volume or destination was compared.
        XLOG(LogLevelError, L"ScanWork", L" Error on ScanWork: %s could not be listed \n", path_.c_str());
        KeepUnseen();
        SetFailed(inventory_);
    } else if (backup_) {
        // Its previous contents stay in the new backup; the run tells of it.
        XLOG(LogLevelError, L"ScanWork", L"ScanWork: %s could not be listed; its previous contents are kept\n",
             path_.c_str());
        ++inventory_.statistics.warnings;
        KeepUnseen();
    } else {
        // Nothing below it can be vouched for: all of it is restored.
        XLOG(LogLevelError, L"ScanWork", L"ScanWork: %s could not be listed; everything below it is restored\n",
             path_.c_str());
        CollectUnseen();
    }
}

void Replay::File(const WIN32_FIND_DATAW& record)
{
    if (g_Options.deleteSafeRestoreFiles)
        CollectSafeRestoreCopy(inventory_, path_, record.cFileName);
    if (inventory_.exclusions.wholeDirectory) {
        if (g_Options.debugLogging)
            inventory_.excludedPaths.push_back(path_ + L"\\" + record.cFileName);
        inventory_.statistics.excludedBytes += SizeOf(record);
        return;
    }
    if (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const std::wstring text = std::wstring(L"HARD LINK FILE: ") + record.cFileName + L"\n";
        OutputDebugStringW(text.c_str());
        return;
    }
    fileSuggestion_ = CompareFile(inventory_, current_, record, fileSuggestion_);
    ++g_ScanFilesCompared;
}

void Replay::Junction(const WIN32_FIND_DATAW& record)
{
    PostProgressText(path_.c_str(), 0);
    const std::wstring path = path_ + L"\\" + record.cFileName;
    std::vector<uint8_t> data;
    DWORD error = 0;
    std::wstring text;
    bool known = g_ReparseQuery(path, data, error) && BuildReparseText(data.data(), data.size(), text);
    if (!known) {
        XLOG(LogLevelError, L"ScanWork", L"ScanWork: can't read the reparse data of %s (error %lu); kept as it was\n",
             path.c_str(), static_cast<unsigned long>(error));
        text.clear();
    }
    CompareJunction(inventory_, current_, record, text, known);
}

void Replay::Directory(const WIN32_FIND_DATAW& record)
{
    path_ += L"\\";
    path_ += record.cFileName;
    if (!skipping_) {
        PostProgressText(path_.c_str(), 0);
        XDir*& suggestion = Suggestion();
        current_ = CompareDir(inventory_, current_, record, suggestion);
        suggestion = current_;
        fileSuggestion_ = nullptr;
        MatchExclusions();
        ++g_ScanDirsEntered;
    }
    ++depth_;
}

bool Replay::Volume(bool& finished)
{
    finished = false;
    int32_t length = 0;
    const uint8_t* payload = nullptr;
    if (!stream_.Read(length, payload)) {
        finished = stream_.Finished();
        return finished;
    }
    WIN32_FIND_DATAW record;
    std::memcpy(&record, payload, sizeof(record));
    Begin(record);
    stream_.ReadCommit();
    for (;;) {
        WaitWhilePaused();
        if (stream_.JobFailed())
            return false;
        if (!stream_.Read(length, payload))
            return false; // the stream ended inside a volume: the producer failed or was cut off
        if (length == XStreambuffer::kEndRecordLength) {
            const bool listed = std::memcmp(payload, L"NL", 4) != 0;
            EndDirectory(listed);
            stream_.ReadCommit();
            if (depth_ < 0)
                return true;
            continue;
        }
        std::memcpy(&record, payload, sizeof(record));
        stream_.ReadCommit();
        const bool directory = (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!directory) {
            if (!skipping_)
                File(record);
        } else if (reparse) {
            if (!skipping_)
                Junction(record);
        } else {
            Directory(record);
        }
    }
}

} // namespace

bool QueryReparseData(const std::wstring& path, std::vector<uint8_t>& data, DWORD& error)
{
    data.clear();
    ScopedHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        error = GetLastError();
        return false;
    }
    std::vector<uint8_t> buffer(kReparseBufferSize);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(handle.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &returned, nullptr);
    error = ok ? 0 : GetLastError();
    if (!ok)
        return false;
    // Only the bytes the query returned are data; offsets are checked against this size.
    buffer.resize(returned < buffer.size() ? returned : buffer.size());
    data.swap(buffer);
    return true;
}

bool ScanWork(XInventory& inventory, XStreambuffer& stream)
{
    Replay replay(inventory, stream);
    for (;;) {
        bool finished = false;
        const bool ok = replay.Volume(finished);
        if (finished)
            return true;
        if (!ok)
            return false;
    }
}

bool WriteExcludedList(const XInventory& inventory, const std::wstring& folder)
{
    const std::wstring path = folder + L"\\" + inventory.runName + L"-EXC.log";
    // Binary: the line ends are written as they are, exactly CR LF.
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::app);
    if (!out)
        return false;
    for (const std::wstring& line : inventory.excludedPaths)
        out << ToNarrow(line) << "\r\n";
    return static_cast<bool>(out);
}

int StartWork(XInventory& inventory, XStreambuffer& stream, std::thread& producer)
{
    XLOG(LogLevelLifecycle, L"StartWork", L" Scan Work Started\n");
    GetLocalTime(&inventory.statistics.scanStart);
    bool completed = false;
    RunThreadGuarded(
        L"ScanWork", [&] { completed = ScanWork(inventory, stream); }, [&] { SetFailed(inventory); },
        ThreadFailureText::ErrorOn);
    // A replay that stopped early must not leave its results looking complete.
    if (!completed && !inventory.statistics.failed) {
        XLOG(LogLevelError, L"StartWork", L" Error on ScanWork: the record stream ended early\n");
        SetFailed(inventory);
    }
    // The producer's waits end once the consumer has gone.
    stream.Close();
    if (producer.joinable())
        producer.join();
    XLOG(LogLevelLifecycle, L"StartWork", L" Scan Work Ended\n");
    XLOG(LogLevelLifecycle, L"StartWork", L"%s", stream.StatisticsText().c_str());
    XLOG(LogLevelLifecycle, L"StartWork", L"Scan - Files=%i Directories=%i DirAnal=%i FileAnal=%i\r\n",
         g_ScanFilesListed.load(), g_ScanDirsListed.load(),
         static_cast<int>(inventory.changedDirs.size() + inventory.newDirs.size()),
         static_cast<int>(inventory.changedFiles.size() + inventory.newFiles.size()));
    XLOG(LogLevelLifecycle, L"StartWork", L"Suggest - SugTF=%i SugTD=%i SugHit=%i SugHitD=%i\r\n", SugTF.load(),
         SugTD.load(), SugHit.load(), SugHitD.load());
    XLOG(LogLevelError, L"StartWork", L"Scan %i New Files\n", static_cast<int>(inventory.newFiles.size()));
    XLOG(LogLevelError, L"StartWork", L"Scan %i Changed Files\n", static_cast<int>(inventory.changedFiles.size()));
    XLOG(LogLevelError, L"StartWork", L"Scan %i Deleted Files\n", static_cast<int>(inventory.deletedFiles.size()));
    // The bar shows full whatever its measure was.
    PostBarMessage(ProgressBar::Scan, BarCommand::SetMax, 1);
    PostBarMessage(ProgressBar::Scan, BarCommand::SetPos, 1);
    GetLocalTime(&inventory.statistics.scanEnd);
    const SYSTEMTIME& start = inventory.statistics.scanStart;
    const SYSTEMTIME& end = inventory.statistics.scanEnd;
    if (start.wYear != 0) {
        wchar_t caption[kElapsedTextMax + 1];
        FormatElapsedTime(caption, L"    Scan (Completed in %02i:%02i:%02i)", start, end, PausedSpans());
        SetBarCaption(ProgressBar::Scan, caption);
    }
    if (g_Options.debugLogging && !inventory.statistics.failed) {
        const auto& folders = g_Environment.historyFolders;
        const int32_t index = g_Environment.currentDestination;
        if (index >= 0 && static_cast<size_t>(index) < folders.size())
            WriteExcludedList(inventory, folders[static_cast<size_t>(index)]);
    }
    return 0;
}
