/*
 * Runs the whole-computer restore against disk images, with scripted dialogs, recorded formats and
 * a job thread whose body just keeps its arguments. The fixture first copies clean images over the
 * working ones and installs its seams; a test then builds a Backup, hands it with a dialog script
 * to Run, and reads the outcome from the dialog calls, the log lines, the job record and the byte
 * ranges changed in the images. Inventory, volume cache, user, environment and fault hook are
 * process-wide, so they have to be set before Run and put back before the next test. Tests of pure
 * rules, such as the choice between rollback and manual selection, call the functions directly.
 * The last test puts the real job back and takes one volume through backup, loss and restore.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XString.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/DiskManifest.h"
#include "Platform/FormatLayer.h"
#include "Platform/RawDevice.h"
#include "Class/XGPTMBR.h"
#include "Util/ComputerRestore/BootRecordBackups.h"
#include "Util/Backup/BootRecordImages.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Jobs/JobPhases.h"
#include "Util/Restore/RestorePhases.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "SSL/OSSL.h"
#include "tests/support/RecordingPages.h"
#include "Util/ComputerRestore/ComputerRestore.h"
#include "Util/ComputerRestore/ComputerRestoreBootRecords.h"
#include "Util/ComputerRestore/ComputerRestoreCall.h"
#include "Util/ComputerRestore/ComputerRestoreChoice.h"
#include "Util/ComputerRestore/ComputerRestoreTargets.h"
#include "Class/FileHash.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/JobWait.h"
#include "Util/Restore/RestoreSummary.h"
#include "Base/TextConvert.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

// The whole-computer restore's set-up on the disk fixtures: disk 13 is the backed-up disk "A" (Y:,
// Z:), disk 14 "A0" the zeroed disk with a volume (D:) where A's first partition lies, disk 15 a disk
// too small for A, disk 3 a GPT disk "G" (O:, holding a local repository), disk 7 a GPT disk
// without volumes and disk 10 the scratch GPT disk holding a local repository (U:). The backups
// are inventories built with the catalogue's API whose boot-record images are the fixture disks'
// own first bytes, served through the image download seam. The job thread's body is replaced, so
// the parameter block it gets is kept and checked; the questions are answered by script.
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Full device paths, because ShowOnly looks up the path being opened in its set by exact match,
// and one test compares them with the path of a cached drive.
const wchar_t kDiskA[] = L"\\\\.\\PhysicalDrive13";
const wchar_t kDiskA0[] = L"\\\\.\\PhysicalDrive14";
const wchar_t kDiskSmall[] = L"\\\\.\\PhysicalDrive15";
const wchar_t kDiskG[] = L"\\\\.\\PhysicalDrive3";
// Dialog calls are recorded as the function's name, a colon and the text. This whole call is
// expected both for a backup without any disk and for a job thread that can't be started.
const wchar_t kNoIdea[] =
    L"ShowChooseMessage: We are sorry.\n Orvel Backup could not figure out what to do.\n You can still restore each "
    L"drive individually.";
const wchar_t kCanceled[] = L"ShowChooseMessage: Restore Computer Canceled";
// SetUp resets these images and Writes compares them. An image that a run may write to has to be
// listed here, or its changes would go unnoticed and stay for the next test.
const char* const kImages[] = {"computer-a.img", "computer-a0.img", "small-mbr.img", "gpt.img", "gpt-backup.img",
                               "scratch-gpt.img", "gpt-g2.img", "sector4k-vol.img"};

// The manifest's path without its file name: X:/fix/disks.txt gives X:\fix\. With the variable
// unset the string is empty, find_last_of returns npos, npos + 1 wraps to 0 and the result is
// empty.
std::wstring FixtureFolder()
{
    wchar_t manifest[MAX_PATH] = {};
    GetEnvironmentVariableW(kDiskManifestVariable, manifest, MAX_PATH);
    std::wstring folder = manifest;
    // The search for the last separator below knows backslashes alone, so forward slashes are
    // turned first.
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring ImagePath(const std::string& name)
{
    return FixtureFolder() + L"images\\" + ToWide(name);
}

// Loads the whole file and cuts the range out. A range that starts at or past the end reads as
// `count` zero bytes, while one that starts inside and runs over the end comes back short: from a
// 1000-byte image, offset 900 and count 200 give 100 bytes.
std::string ReadAt(const std::wstring& path, uint64_t offset, size_t count)
{
    const std::string whole = ReadFileBytes(path);
    if (offset >= whole.size())
        return std::string(count, '\0');
    return whole.substr(static_cast<size_t>(offset), count);
}

// Overwrites bytes in place and leaves the rest of the image as it is. The ASSERTs leave this
// helper and not the calling test, which goes on with the failure recorded.
void WriteAt(const std::wstring& path, uint64_t offset, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the length check, since a failing ASSERT returns at once and would leave the
    // handle open.
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

// The 16 raw digest bytes rather than hex text, because LinkHash takes them in that form.
std::string Md5(const std::string& bytes)
{
    Hashing::Md5Digest digest = {};
    Hashing::HashMem(digest, static_cast<uint32_t>(bytes.size()), bytes.data());
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Asks the manifest in use at the moment of the call, so the answer for D changes while a
// LetterOnDisk lives. The letter has to be one the manifest holds, as the result is dereferenced
// directly.
uint64_t Offset(wchar_t letter)
{
    return RawDevice::Manifest()->FindVolume(letter)->offset;
}

// The volume GUID path without its closing backslash, the form in which volume names are compared
// here. Where a root path is expected, the callers add the backslash again. A letter without a
// volume gives an empty string.
std::wstring Guid(wchar_t letter)
{
    wchar_t name[MAX_PATH] = {};
    const wchar_t root[] = {letter, L':', L'\\', 0};
    if (!GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH))
        return {};
    std::wstring guid(name);
    // The system returns the path with a trailing backslash.
    guid.pop_back();
    return guid;
}

// The byte ranges in which two images differ, merged.
Ranges Differences(const std::string& before, const std::string& after)
{
    // Ranges are half-open and ascending: "abcd" against "aXYd" gives {1, 3}. Since equal bytes
    // split a range, a block written over similar content shows up as several small ranges.
    Ranges ranges;
    const size_t size = std::max(before.size(), after.size());
    // Bytes past the end of the shorter image count as zero, so growing by zeros is no difference.
    auto byte = [](const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; };
    // The images are large, so whole blocks are compared first and just the differing ones are
    // walked byte by byte. A block that either image doesn't fully hold is walked too.
    for (size_t block = 0; block < size; block += 4096) {
        const size_t end = std::min(size, block + 4096);
        if (end <= before.size() && end <= after.size() &&
            memcmp(before.data() + block, after.data() + block, end - block) == 0)
            continue;
        for (size_t i = block; i < end; ++i) {
            if (byte(before, i) == byte(after, i))
                continue;
            // Extends the last range when this byte follows it directly. The list outlives the
            // block loop, so differences at 4095 and 4096 become one range {4095, 4097}.
            if (!ranges.empty() && ranges.back().second == i)
                ranges.back().second = i + 1;
            else
                ranges.push_back({i, i + 1});
        }
    }
    return ranges;
}

// Finds the part at any place in a call, so a test can name the dialog, its title or just the
// reason at the end of the text.
bool Has(const std::vector<std::wstring>& calls, const std::wstring& part)
{
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::wstring& call) { return call.find(part) != std::wstring::npos; });
}

// Counts calls that begin with `head`, which lets a test demand exactly one message and tells a
// dialog's own text from the same words quoted further on. A call shorter than `head` doesn't
// match.
size_t CountStarting(const std::vector<std::wstring>& calls, const std::wstring& head)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::wstring& call) {
        return call.compare(0, head.size(), head) == 0;
    }));
}

// ---- the letters of the computer restore's disks ----

// Wine's mount manager takes a drive definition as this record; a definition without a folder
// removes the letter (the layout of Platform/DiskManifestDrives.cpp).
struct WineUnixDrive {
    // The mount manager reads this record as raw bytes, so the order and width of the fields have
    // to stay as they are.
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    // The three offsets point to strings stored behind the record. Left at zero they mean that
    // there is no such string, and no folder is what makes the call remove the letter.
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
constexpr DWORD kWineDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// The letters of disks 13 and 14. Both the removal and the checks after it walk this list, so a
// further letter for those disks belongs here as well.
const wchar_t kOwnLetters[] = L"YZD";

// Other programs take these letters for drives that don't exist: they are shown only while this
// program runs.
void RemoveOwnLetters()
{
    // Without a mount manager nothing is removed. No error is returned for that: both callers look
    // at the system's drive mask afterwards and report what is still shown.
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE)
        return;
    for (const wchar_t* letter = kOwnLetters; *letter != 0; ++letter) {
        // Zeroed anew for each letter, which leaves the folder's offset empty.
        WineUnixDrive drive = {};
        drive.size = sizeof(drive);
        drive.type = DRIVE_NO_ROOT_DIR;
        // The mount manager expects the letter in lower case, so Y goes out as y.
        drive.letter = static_cast<WCHAR>(*letter - L'A' + L'a');
        DWORD returned = 0;
        DeviceIoControl(manager, kWineDefineUnixDrive, &drive, sizeof(drive), nullptr, 0, &returned, nullptr);
    }
    CloseHandle(manager);
}

// Run after the last of this program's parts, however they ended: a part killed at its time limit
// never reaches its own removal, and the letters would stay shown to the programs after it.
ORVEL_TEST_CHILD(RemoveComputerRestoreLetters)
{
    RemoveOwnLetters();
    const DWORD shown = GetLogicalDrives();
    int left = 0;
    for (const wchar_t* letter = kOwnLetters; *letter != 0; ++letter) {
        // Bit 0 of the mask is A, so D is bit 3 and Y is bit 24.
        if ((shown & (1u << (*letter - L'A'))) != 0) {
            fprintf(stderr, "RemoveComputerRestoreLetters: %c: still shown\n", static_cast<char>(*letter));
            ++left;
        }
    }
    // The exit code is the verdict of the child program, so a letter that stayed behind fails the
    // run.
    return left == 0 ? 0 : 1;
}

// ---- the formatting double ----

std::vector<std::wstring> g_formatted;
// The result the double reports. SetUp sets it to true again, and a test that needs a failing
// format clears it before Run.
bool g_formatSucceeds = true;

// Stands in for the system's format function, which returns nothing and reports success through
// its callback. The root is kept for the checks and no volume is touched.
void WINAPI FormatExDouble(PWCHAR root, DWORD, PWCHAR, PWCHAR, BOOL, DWORD, FormatCallback callback)
{
    g_formatted.push_back(root);
    // A local is enough for the result, because the callback runs and returns before this function
    // does.
    BOOLEAN ok = g_formatSucceeds ? 1 : 0;
    callback(kFormatDone, 0, &ok);
}

// ---- the job thread's body and the keep-awake request ----

struct JobRecord {
    // The body on the job thread writes the record and the test thread reads it, so both hold this
    // lock.
    std::mutex lock;
    bool ran = false;
    std::vector<void*> roots;
    std::vector<std::wstring> destinations;
    // Lets a test tell the keep-awake requests of the job thread from those of the thread that set
    // the restore up.
    DWORD thread = 0;
};
JobRecord g_job;

struct AwakeCall {
    DWORD thread;
    EXECUTION_STATE flags;
};
std::mutex g_awakeLock;
std::vector<AwakeCall> g_awake;

// Replaces the system call through a function pointer and can be entered from the set-up thread
// and the job thread, hence the lock. The non-zero return value reads as success, since the real
// function reports failure with zero.
EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE flags)
{
    std::lock_guard<std::mutex> hold(g_awakeLock);
    g_awake.push_back({GetCurrentThreadId(), flags});
    return ES_CONTINUOUS;
}

// A backed-up computer: volume records named like the fixture letters, with the images that a
// backup of those volumes carries.
class Backup {
public:
    // The inventory is shared, because Run makes it the current one while the test still holds the
    // Backup and reads its flags and statistics afterwards.
    Backup() : inventory_(std::make_shared<XInventory>()) {}

    // Adds the volume of `letter` on the disk image `image`, as a backup made now would see it.
    XDrive* Volume(wchar_t letter, const std::string& image)
    {
        const std::wstring name = std::wstring(1, letter) + L":\\";
        XDrive* drive = inventory_->FindOrAddVolume(name, name);
        std::wstring volumeName, key;
        // Name and key come from the volume that has the letter now, so the letter must be shown
        // when the Backup is built. A test that needs another identity overwrites volumeName
        // afterwards.
        FindVolume(name, volumeName, key);
        drive->volumeName = volumeName;
        drive->partitionKey = key;
        // The master boot record comes from the start of the image and the volume's boot record
        // from the letter's offset in the same image, so `image` has to be the disk on which the
        // letter lies. Two volumes of one disk thereby get equal MBR bytes and one MBR digest.
        Image(drive, L"MBR.Orvel.Bak", ReadAt(ImagePath(image), 0, kMbrImageBytes));
        Image(drive, L"VBR.Orvel.Bak", ReadAt(ImagePath(image), Offset(letter), kVbrImageBytes));
        return drive;
    }

    std::shared_ptr<XInventory> Inventory() const { return inventory_; }
    const std::map<XFile*, std::string>& Images() const { return images_; }

private:
    // Builds the record in the order size, place in the volume's root folder, digest, and keeps
    // the content beside it for the download seam.
    void Image(XDrive* drive, const wchar_t* name, const std::string& bytes)
    {
        XFile* file = inventory_->NewFile(drive->root, name);
        // The low half of the size is enough for images this small.
        file->sizeLow = static_cast<uint32_t>(bytes.size());
        AppendFile(drive->root, file);
        const std::string digest = Md5(bytes);
        inventory_->LinkHash(file, reinterpret_cast<const uint8_t*>(digest.data()), static_cast<uint32_t>(bytes.size()));
        // Keyed by the record's address, because the seam is handed the record itself. The
        // addresses stay good as long as the inventory is held.
        images_[file] = bytes;
    }

    std::shared_ptr<XInventory> inventory_;
    std::map<XFile*, std::string> images_;
};

class ComputerRestoreTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // A failure here is printed rather than asserted, so it stands in the output ahead of the
        // tests that then fail for lack of a letter.
        std::wstring error;
        if (RawDevice::Manifest() != nullptr && !DefineManifestDrives(*RawDevice::Manifest(), error))
            printf("The computer restore's letters could not be shown: %s\n", ToNarrow(error).c_str());
    }
    static void TearDownTestSuite()
    {
        // Checked against the drive mask after the removal, so a removal that had no effect fails
        // the suite instead of leaving drives to other programs.
        RemoveOwnLetters();
        const DWORD shown = GetLogicalDrives();
        for (const wchar_t* letter = kOwnLetters; *letter != 0; ++letter)
            EXPECT_EQ(shown & (1u << (*letter - L'A')), 0u) << "letter left defined: " << static_cast<char>(*letter);
    }

protected:
    void SetUp() override
    {
        // The helpers read the manifest without a check of their own, so a missing one has to end
        // the test here.
        ASSERT_NE(RawDevice::Manifest(), nullptr);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // One folder for each test name, so the log and the downloaded images of one test don't
        // meet those of another.
        scratch_ = MakeScratchDir(L"Computer-" + ToWide(test));
        for (const char* image : kImages) {
            const std::wstring pristine = FixtureFolder() + L"images\\pristine\\" + ToWide(image);
            // An image without a clean copy is left as it stands.
            if (FileExists(pristine)) {
                const BOOL copied = CopyFileW(pristine.c_str(), ImagePath(image).c_str(), FALSE);
                // Read right after the copy, before building the assertion's message can make
                // system calls that change it.
                const DWORD error = GetLastError();
                ASSERT_TRUE(copied) << image << ": error " << error;
            }
        }
        // Saved before anything is changed, for TearDown to put back.
        savedTemp_ = g_Environment.tempFolder;
        savedWorking_ = g_Environment.workingFolder;
        // The closing backslash is needed where a file name is joined to a folder string directly,
        // as the download seam does.
        g_Environment.tempFolder = scratch_ + L"\\";
        // The run's lines stay in the application log, where the capture reads them.
        g_Environment.historyFolders.clear();
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = RecordExecutionState;
        {
            std::lock_guard<std::mutex> hold(g_awakeLock);
            g_awake.clear();
        }
        {
            std::lock_guard<std::mutex> hold(g_job.lock);
            g_job.ran = false;
            g_job.roots.clear();
            g_job.destinations.clear();
        }
        g_formatted.clear();
        g_formatSucceeds = true;
        SetFormatExDouble(FormatExDouble);
        // These settings carry the fixture's seams. A test that wants one setting changed starts
        // from CurrentComputerRestoreSettings, so that the volume check and the recording body
        // stay in place.
        ComputerRestoreSettings settings;
        // No waiting for disks to settle, as the images are ready at once.
        settings.settleMs = 0;
        settings.retrySettleMs = 0;
        // Each volume is good unless the test listed it in badVolumes_. The function holds a
        // pointer to the fixture, so TearDown has to replace the settings before the fixture goes
        // away.
        settings.checkVolume = [this](const std::wstring& volume) {
            const auto answer = badVolumes_.find(volume);
            return answer == badVolumes_.end();
        };
        // The body owns the arguments and they are freed when it returns. The values are therefore
        // copied out under the lock.
        settings.jobBody = [](std::unique_ptr<RestoreDirArgs> args) {
            std::lock_guard<std::mutex> hold(g_job.lock);
            g_job.ran = true;
            g_job.roots = args->roots;
            g_job.destinations = args->destinations;
            g_job.thread = GetCurrentThreadId();
        };
        SetComputerRestoreSettings(settings);
        // An empty script drops any answers left from an earlier test.
        ScriptDialogs({});
        // Comes last, so the cache is read from the clean images.
        Rescan();
    }

    void TearDown() override
    {
        // The dialogs and log lines of the last run are what explains most failures, so they are
        // printed just then.
        if (HasFailure()) {
            for (const std::wstring& call : calls_)
                printf("dialog: %s\n", ToNarrow(call).c_str());
            for (const std::string& line : messages_)
                printf("log: %s\n", line.c_str());
        }
        // A started job thread frees the launch slot at its end.
        JobWait().IgnoreJob().Slice(10).Limit(10000).Until([] { return !JobLaunchActive(); });
        // Comes after the wait, because a job thread still at work would lose the seams it is
        // using.
        SetComputerRestoreSettings({});
        SetSavedImageDownload({});
        SetFormatExDouble(nullptr);
        // The hook has to go before the rescan below, or disks hidden by the test would be missing
        // from the cache that the next test starts with.
        RawDevice::SetFaultHook({});
        g_SetThreadExecutionState = savedExecution_;
        g_Environment.tempFolder = savedTemp_;
        g_Environment.workingFolder = savedWorking_;
        // Replaces the test's inventory, so the process no longer refers to it once the test's own
        // Backup is gone.
        ReplaceInventory(std::make_shared<XInventory>());
        Rescan();
    }

    static void Rescan()
    {
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
    }

    // Only these physical drives can be opened; the cache is refreshed.
    static void ShowOnly(std::set<std::wstring> visible)
    {
        // Opening a physical drive that isn't in the set fails as if it didn't exist. Volume paths
        // pass, so the letters keep working, and an empty set hides every physical drive. The set
        // is captured by value, because the hook stays in place after this call.
        RawDevice::SetFaultHook([visible](RawOperation operation, const std::wstring& device,
                                          DWORD) -> std::optional<RawFault> {
            if (operation == RawOperation::Open && device.find(L"PhysicalDrive") != std::wstring::npos &&
                visible.count(device) == 0)
                return RawFault{ERROR_FILE_NOT_FOUND, MAXDWORD};
            return std::nullopt;
        });
        // The restore takes its candidates from the cache, so hiding a drive shows no effect until
        // the scan.
        Rescan();
    }

    // Serves the backup's images and runs the restore on this thread; waits for a started job.
    void Run(const Backup& backup, const DialogScript& script)
    {
        // A test may call Run several times, so the counter and the job record start anew each
        // time. The disk images don't: what one run wrote is there for the next.
        downloads_ = 0;
        {
            std::lock_guard<std::mutex> hold(g_job.lock);
            g_job.ran = false;
            g_job.roots.clear();
            g_job.destinations.clear();
        }
        // Copied and captured by value, because the seam stays installed until TearDown and may
        // outlive the Backup, which one test passes as a temporary.
        const std::map<XFile*, std::string> images = backup.Images();
        SetSavedImageDownload([this, images](XFile* record, const std::wstring& folder) {
            ++downloads_;
            const auto image = images.find(record);
            // A record that isn't one of this backup's images makes the download fail.
            return image != images.end() && WriteFileBytes(folder + XWString(record->name), image->second);
        });
        ReplaceInventory(backup.Inventory());
        backup.Inventory()->restoreFlags[0] = 1;
        ScriptDialogs(script);
        // Taken just before the restore, so Writes leaves out the bytes a test planted with
        // WriteAt beforehand.
        before_ = Images();
        // The capture has to exist before the restore starts, to hold its first lines too.
        LogCapture capture(scratch_ + L"\\run.log");
        DoRestore(*backup.Inventory());
        // DoRestore may return while the job thread still works. That thread frees the launch slot
        // at its end, so a free slot means that its record is complete. The wait is limited to 10
        // seconds.
        JobWait().IgnoreJob().Slice(10).Limit(10000).Until([] { return !JobLaunchActive(); });
        // Collected after the wait, so what the job thread logged is included.
        messages_ = capture.Messages();
        calls_ = DialogCalls();
    }

    static std::map<std::string, std::string> Images()
    {
        std::map<std::string, std::string> images;
        for (const char* image : kImages)
            images[image] = ReadFileBytes(ImagePath(image));
        return images;
    }

    // What the run wrote to each image (only images with changes are listed).
    std::map<std::string, Ranges> Writes() const
    {
        // Compares contents, so a write of bytes that were there already doesn't count. The result
        // refers to the latest Run, and before the first one it is empty.
        std::map<std::string, Ranges> writes;
        const std::map<std::string, std::string> after = Images();
        for (const auto& image : before_) {
            // Both maps come from Images and hold the same keys, so the lookup finds each image.
            Ranges ranges = Differences(image.second, after.at(image.first));
            if (!ranges.empty())
                writes[image.first] = ranges;
        }
        return writes;
    }

    // This and the two functions after it take the lock and return copies, so a test can compare
    // at leisure without holding the job record.
    static bool JobRan()
    {
        std::lock_guard<std::mutex> hold(g_job.lock);
        return g_job.ran;
    }
    static std::vector<std::wstring> JobDestinations()
    {
        std::lock_guard<std::mutex> hold(g_job.lock);
        return g_job.destinations;
    }
    static std::vector<void*> JobRoots()
    {
        std::lock_guard<std::mutex> hold(g_job.lock);
        return g_job.roots;
    }

    // Searches the lines of the latest Run for the part, at any position in a line.
    bool Logged(const std::string& part) const
    {
        return std::any_of(messages_.begin(), messages_.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    std::wstring scratch_;
    std::wstring savedTemp_, savedWorking_;
    ExecutionStateCall savedExecution_ = nullptr;
    // Volumes the check calls bad, written as the restore names them, such as Y:\. The list holds
    // for each later Run of the test as well.
    std::set<std::wstring> badVolumes_;
    // Counts calls of the download seam in one Run. Zero shows that the restore reached its
    // decision without fetching an image. It is atomic so that a download on another thread counts
    // too.
    std::atomic<int> downloads_{0};
    // The images as the latest Run found them, the base for Writes.
    std::map<std::string, std::string> before_;
    std::vector<std::string> messages_;
    std::vector<std::wstring> calls_;
};

// Both volumes take their images from one disk, so this is a backup of one disk with two volumes.
Backup BackupOfA()
{
    Backup backup;
    backup.Volume(L'Y', "computer-a.img");
    backup.Volume(L'Z', "computer-a.img");
    return backup;
}

// A backup of A's first volume only, whose disk A0 can take.
Backup BackupOfA1()
{
    Backup backup;
    backup.Volume(L'Y', "computer-a.img");
    return backup;
}

Backup BackupOfG()
{
    Backup backup;
    backup.Volume(L'O', "gpt.img");
    return backup;
}

// The manual selection onto `drive`, for each answer given.
DialogScript ChooseDrives(std::vector<std::wstring> drives)
{
    // The three-way answer 2 picks the drives by hand at the first question, and each list shown
    // takes the next pick. A test that expects a second three-way question replaces the answers,
    // keeping 2 in front: {2, 1} agrees to the follow-up, {2, 2} declines it.
    DialogScript script;
    script.threeWay = {2};
    script.listPicks = std::move(drives);
    return script;
}

Ranges VbrRange(wchar_t letter)
{
    // Half-open like the ranges of Differences, so the two can be compared directly.
    return {{Offset(letter), Offset(letter) + kVbrImageBytes}};
}

// ---- the D-against-B decision ----

TEST(ComputerRestoreChoice, DrivesAgainstDisks)
{
    // Each row sets how many drives there are for how many backed-up disks, what was found, and
    // the scripted answers. Expected are the choice, the manual flag and the question asked. With
    // fewer drives than disks there is nothing to ask, just a message.
    const struct {
        const char* name;
        int drives, disks;
        bool matched, mapped;
        std::vector<bool> okCancel;
        std::vector<int> threeWay;
        RestoreChoice choice;
        bool manual;
        std::wstring asked; // the start of the one dialog call expected
    } cases[] = {
        {"D=B, drive unknown, OK", 1, 1, false, true, {true}, {}, RestoreChoice::Manual, true,
         L"AskOkCancel: Orvel Could not determine each physical drive"},
        {"D=B, drive unknown, CANCEL", 1, 1, false, true, {false}, {}, RestoreChoice::GiveUp, true,
         L"AskOkCancel: Orvel Could not determine each physical drive"},
        {"D=B, volume unknown, OK", 2, 2, true, false, {true}, {}, RestoreChoice::Manual, true,
         L"AskOkCancel: Orvel Could not determine where to restore each volume"},
        {"D=B, all found, OK", 1, 1, true, true, {true}, {}, RestoreChoice::Automatic, false,
         L"AskOkCancel: Orvel found each restore destination to perform a rollback restore."},
        {"D=B, all found, CANCEL", 1, 1, true, true, {false}, {}, RestoreChoice::GiveUp, false,
         L"AskOkCancel: Orvel found each restore destination to perform a rollback restore."},
        {"D<B", 1, 2, true, true, {true}, {}, RestoreChoice::GiveUp, false,
         L"ShowChooseMessage: Orvel could not find enough physical drives to\n Restore your computer."},
        {"D>B, volume unknown, OK", 3, 1, true, false, {true}, {}, RestoreChoice::Manual, true,
         L"AskOkCancel: There are multiple possible restore destinations."},
        {"D>B, drive unknown, CANCEL", 3, 1, false, true, {false}, {}, RestoreChoice::GiveUp, true,
         L"AskOkCancel: There are multiple possible restore destinations."},
        {"D>B, all found, close orb", 3, 1, true, true, {}, {0}, RestoreChoice::GiveUp, false,
         L"AskThreeWay: Restore Destination|Orvel found each restore destination to perform a safe rollback"},
        {"D>B, all found, rollback", 3, 1, true, true, {}, {1}, RestoreChoice::Automatic, false,
         L"AskThreeWay: Restore Destination|"},
        {"D>B, all found, choose", 3, 1, true, true, {}, {2}, RestoreChoice::Manual, true,
         L"AskThreeWay: Restore Destination|"},
    };
    for (const auto& c : cases) {
        DialogScript script;
        script.okCancel = c.okCancel;
        script.threeWay = c.threeWay;
        ScriptDialogs(script);
        ComputerRestoreFlags flags;
        flags.allDrivesMatched = c.matched;
        flags.allVolumesMapped = c.mapped;
        EXPECT_EQ(ChooseRestoreKind(c.drives, c.disks, flags), c.choice) << c.name;
        // A cancelled question leaves the flag set where a drive or volume was unknown. The flag
        // alone therefore doesn't say that the restore goes on; the returned choice does.
        EXPECT_EQ(flags.manualSelection, c.manual) << c.name;
        const std::vector<std::wstring> calls = DialogCalls();
        // Closing the three-way question is followed by a notice of the cancellation, a second
        // call. The cancelled OK questions show no notice at this level.
        const size_t expected = c.name == std::string("D>B, all found, close orb") ? 2u : 1u;
        ASSERT_EQ(calls.size(), expected) << c.name;
        // Just the start is compared, since the recorded text goes on after it.
        EXPECT_EQ(calls[0].compare(0, c.asked.size(), c.asked), 0) << c.name << ": " << ToNarrow(calls[0]);
        if (expected == 2) {
            EXPECT_EQ(calls[1], kCanceled) << c.name;
        }
    }
}

// ---- rules of the boot records ----

TEST(ComputerRestoreRules, VolumeBootRecordOverAKeptFileSystem)
{
    // Image and device get different filler bytes, 0x11 and 0x22, so each byte of the merged
    // record shows where it came from.
    std::string image(kVbrImageSize, '\x11');
    memcpy(&image[3], "NTFS    ", 8);
    image[510] = '\x55';
    image[511] = '\xAA';
    std::string ntfs(kVbrImageSize, '\x22');
    memcpy(&ntfs[3], "NTFS    ", 8);
    ntfs[510] = '\x55';
    ntfs[511] = '\xAA';
    // Differs from the NTFS record in the name at offset 3 alone, which makes that name the
    // deciding field for this row.
    std::string fat = ntfs;
    memcpy(&fat[3], "MSDOS5.0", 8);
    const std::string zeros(kVbrImageSize, '\0');

    std::string expectedOverNtfs = image;
    // 61 bytes from offset 11 reach to 71. They describe the file system that stays on the volume.
    // The serial number at 72 and the code behind it come from the image.
    memcpy(&expectedOverNtfs[11], &ntfs[11], 61);
    const struct {
        const char* name;
        std::string device;
        std::string written;
        bool foreign;
    } cases[] = {
        {"over NTFS: 11 to 71 kept", ntfs, expectedOverNtfs, false},
        {"over zeros: whole", zeros, image, false},
        {"over FAT: whole, but the volume counts as bad first", fat, image, true},
    };
    for (const auto& c : cases) {
        std::string device = c.device;
        // Asked before the merge, which overwrites the very bytes this decision reads.
        EXPECT_EQ(HoldsForeignFileSystem(reinterpret_cast<const uint8_t*>(device.data())), c.foreign) << c.name;
        MergeVolumeBootRecord(reinterpret_cast<const uint8_t*>(image.data()), reinterpret_cast<uint8_t*>(&device[0]));
        EXPECT_EQ(device, c.written) << c.name;
    }
}

// ---- the summary of a failed computer restore ----

TEST(ComputerRestoreSummary, AFailedComputerRestoreNeverOffersTheReboot)
{
    // A reboot is needed in each row, so the caption and the text can change just through the
    // failure and the kind of restore. The failed folder restore shows that a failure alone
    // doesn't take the reboot away.
    const struct {
        const char* name;
        bool failed, computer;
        std::wstring button;
        bool rebootText;
    } cases[] = {
        {"failed computer restore", true, true, L"Ok", false},
        {"failed folder restore", true, false, L"Reboot", true},
        {"successful computer restore", false, true, L"Reboot", true},
    };
    for (const auto& c : cases) {
        RestoreSummaryInput input;
        input.failed = c.failed;
        input.result = c.failed ? 2 : 0;
        input.computerRestore = c.computer;
        input.rebootNeeded = true;
        const RestoreSummaryView view = ComposeRestoreSummary(input);
        EXPECT_EQ(view.buttonCaption, c.button) << c.name;
        EXPECT_EQ(view.text.find(L"Requires a reboot") != std::wstring::npos, c.rebootText) << c.name;
    }
}

// ---- DoRestore before any disk is touched ----

TEST_F(ComputerRestoreTest, NothingWhileAnotherJobRuns)
{
    // The test holds the launch slot itself and calls DoRestore directly: Run would wait its full
    // limit for a slot that nobody frees.
    ASSERT_TRUE(ClaimJobLaunch());
    Backup backup = BackupOfA();
    ReplaceInventory(backup.Inventory());
    ScriptDialogs({});
    DoRestore(*backup.Inventory());
    EXPECT_TRUE(DialogCalls().empty());
    EXPECT_EQ(backup.Inventory()->restoreRunning, 0);
    // A refused restore has to leave the slot claimed, as it belongs to the other job.
    EXPECT_TRUE(JobLaunchActive());
    // Given back by hand, since otherwise TearDown would wait for it and later tests could not
    // start a restore.
    ReleaseJobLaunch();
}

// Four reasons to stop, each reached before a disk is written: volumes without boot-record images,
// an empty backup, no drive in sight, and one drive for two disks. Each run has to give back the
// launch slot, or the next would be refused without a dialog.
TEST_F(ComputerRestoreTest, GivesUpBeforeTheDisks)
{
    Backup old; // a volume without images
    XDrive* drive = old.Inventory()->FindOrAddVolume(L"Y:\\", L"Y:\\");
    XFile* file = old.Inventory()->NewFile(drive->root, L"boot.ini");
    AppendFile(drive->root, file);
    Backup a = BackupOfA();
    Backup two = BackupOfA();
    // A second disk in the backup, G beside A, so that one visible drive is too few.
    two.Volume(L'O', "gpt.img");
    Run(old, {});
    EXPECT_TRUE(Logged("ERROR: Version too old for computer restore."));
    EXPECT_EQ(calls_, (std::vector<std::wstring>{
                          L"ShowChooseMessage: We are sorry.\n Restore Computer only works with backups taken with \n "
                          L"version 2.05.000 or later.\n You can still restore each drive individually."}));
    EXPECT_EQ(old.Inventory()->restoreRunning, 0);
    EXPECT_FALSE(JobLaunchActive());

    Run(Backup(), {}); // B = 0
    EXPECT_EQ(calls_, (std::vector<std::wstring>{kNoIdea}));

    // With every physical drive hidden, a backup that is fine in itself still has nowhere to go.
    ShowOnly({});
    Run(a, {});
    EXPECT_EQ(calls_, (std::vector<std::wstring>{L"ShowChooseMessage: There aren't any hard drives to restore to."}));

    ShowOnly({kDiskA});
    Run(two, {});
    EXPECT_TRUE(Logged("Not enough Physical Drives to perform a full computer restore."));
    EXPECT_EQ(CountStarting(calls_, L"ShowChooseMessage: Orvel could not find enough physical drives"), 1u);
    EXPECT_FALSE(JobRan());
    EXPECT_TRUE(Writes().empty());
}

// D = B with everything found: one question; OK starts the job over the volumes by their names,
// CANCEL starts nothing. The run starts with the outcome of an earlier restore cleared, and the
// keep-awake request passes to the job thread.
TEST_F(ComputerRestoreTest, RollbackWithAsManyDrivesAsDisks)
{
    Backup a = BackupOfA();
    // One drive in sight for one backed-up disk gives the plain OK question instead of the
    // three-way one.
    ShowOnly({kDiskA});
    // Plants the outcome of a failed restore. If the run didn't clear it, the checks of `failed`
    // and `result` below would still find it.
    a.Inventory()->statistics.Fail(2);
    DialogScript ok;
    ok.okCancel = {true};
    Run(a, ok);
    ASSERT_TRUE(JobRan());
    EXPECT_EQ(JobDestinations(), (std::vector<std::wstring>{L"Y:\\", L"Z:\\"}));
    EXPECT_EQ(JobRoots().size(), 2u);
    EXPECT_EQ(a.Inventory()->statistics.failed, 0);
    EXPECT_EQ(a.Inventory()->statistics.result, 0);
    EXPECT_TRUE(Logged("Found Physical Drive Match \\\\.\\PhysicalDrive13"));
    // Disk 13 already holds the boot records of the backup, so a rollback onto it changes no byte.
    EXPECT_TRUE(Writes().empty());
    {
        std::lock_guard<std::mutex> hold(g_awakeLock);
        const DWORD ui = GetCurrentThreadId();
        ASSERT_FALSE(g_awake.empty());
        // The job thread asks to keep the computer awake; the set-up thread lets its own go.
        EXPECT_TRUE(std::any_of(g_awake.begin(), g_awake.end(), [&](const AwakeCall& call) {
            return call.thread == g_job.thread && (call.flags & ES_SYSTEM_REQUIRED) != 0;
        }));
        // Searched from the end, because what counts is the last request the set-up thread made.
        const auto lastOfUi = std::find_if(g_awake.rbegin(), g_awake.rend(),
                                           [&](const AwakeCall& call) { return call.thread == ui; });
        ASSERT_NE(lastOfUi, g_awake.rend());
        // ES_CONTINUOUS without further flags withdraws a thread's earlier lasting requests. Such
        // requests belong to the thread that made them, so the job thread has to make its own.
        EXPECT_EQ(lastOfUi->flags, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
    }
    // Two volumes on one disk give one line, as the match is made for each disk and not for each
    // volume.
    EXPECT_EQ(std::count_if(messages_.begin(), messages_.end(),
                            [](const std::string& line) { return line.find("Found Physical Drive Match") == 0; }),
              1);

    // A fresh backup with an empty script: a question without a scripted answer counts as
    // cancelled.
    Backup again = BackupOfA();
    Run(again, {});
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_FALSE(JobRan());
    EXPECT_FALSE(JobLaunchActive());
}

TEST_F(ComputerRestoreTest, AJobThreadThatCannotStartGivesUp)
{
    // Taken from the settings in force, so the fixture's volume check stays.
    ComputerRestoreSettings settings = CurrentComputerRestoreSettings();
    settings.settleMs = 0;
    // Reports that no thread was started, without calling the body.
    settings.startThread = [](unsigned(__stdcall*)(void*), void*) { return false; };
    SetComputerRestoreSettings(settings);
    Backup a = BackupOfA();
    ShowOnly({kDiskA});
    DialogScript ok;
    ok.okCancel = {true};
    Run(a, ok);
    EXPECT_FALSE(JobRan());
    // The question that was agreed to, then the message about the failed start.
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1], kNoIdea);
    // The slot is normally freed by the job thread. Without one, the set-up has to free it itself
    // and clear the running flag.
    EXPECT_FALSE(JobLaunchActive());
    EXPECT_EQ(a.Inventory()->restoreRunning, 0);
}

// ---- destinations ----

// Two records of one volume: the second is not mapped onto the volume the first took, and the
// restore goes to the manual selection; a volume named twice never reaches the job.
TEST_F(ComputerRestoreTest, TwoSourcesNeverGoOntoOneVolume)
{
    // The third record lies on another disk image but is given Y's volume name, so two sources
    // claim one volume. Y and Z share a disk and M has its own, which makes two disks for three
    // volumes.
    Backup twice = BackupOfA();
    XDrive* copy = twice.Volume(L'M', "mbr.img");
    copy->volumeName = Guid(L'Y');
    ComputerRestoreCall call;
    // A bare pointer, good as long as `twice` holds the inventory.
    call.inventory = twice.Inventory().get();
    ASSERT_EQ(FindBootRecordBackups(*call.inventory, call.drives, call.mbrHashes, call.vbrHashes, call.disks), 2);
    LogCapture capture(scratch_ + L"\\map.log");
    MapVolumesAutomatically(call);
    // The second claim on Y adds no destination, and the cleared flag is what sends the restore to
    // the manual selection.
    EXPECT_EQ(call.args->destinations, (std::vector<std::wstring>{L"Y:\\", L"Z:\\"}));
    EXPECT_FALSE(call.flags.allVolumesMapped);
    const std::vector<std::string> lines = capture.Messages();
    const std::string failed = "Auto Restore Failed to Match " + ToNarrow(Guid(L'Y'));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(failed) != std::string::npos; }));

    // One volume can be named by its letter or its GUID path and in either case. These rows show
    // that the comparison goes by the volume and not by the spelling.
    const struct {
        std::vector<std::wstring> destinations;
        bool distinct;
    } cases[] = {
        {{L"Y:\\", L"Z:\\"}, true},
        {{L"Y:\\", Guid(L'Y') + L"\\"}, false},
        {{L"Y:\\", L"y:\\"}, false},
        {{Guid(L'Z') + L"\\", Guid(L'Z') + L"\\"}, false},
    };
    for (const auto& c : cases) {
        RestoreDirArgs args;
        args.destinations = c.destinations;
        EXPECT_EQ(DestinationsDistinct(args), c.distinct) << ToNarrow(c.destinations[1]);
    }
    // A GUID path is turned into the letter's root where the volume has a letter.
    EXPECT_EQ(DestinationOfVolume(Guid(L'Y')), L"Y:\\");

    // A record without a volume GUID path matches no drive and no volume.
    Backup unnamed = BackupOfA1();
    ComputerRestoreCall blank;
    blank.inventory = unnamed.Inventory().get();
    ASSERT_EQ(FindBootRecordBackups(*blank.inventory, blank.drives, blank.mbrHashes, blank.vbrHashes, blank.disks), 1);
    // Cleared after the boot records were found, so the missing name is the one thing wrong with
    // the record. An empty name must not match another empty name.
    blank.drives[0]->volumeName.clear();
    MatchPhysicalDrives(blank);
    MapVolumesAutomatically(blank);
    EXPECT_FALSE(blank.flags.allDrivesMatched);
    EXPECT_FALSE(blank.flags.allVolumesMapped);
    EXPECT_TRUE(blank.args->destinations.empty());
}

// ---- the manual selection onto the fixture disks ----

TEST_F(ComputerRestoreTest, OntoItsOwnDiskNothingIsWritten)
{
    // No drive is hidden here, so there are more drives than disks and the three-way question
    // comes first. ChooseDrives answers it with the manual selection.
    Backup a = BackupOfA();
    Run(a, ChooseDrives({kDiskA}));
    ASSERT_TRUE(JobRan());
    EXPECT_EQ(JobDestinations(), (std::vector<std::wstring>{L"Y:\\", L"Z:\\"}));
    // The boot records were found equal without fetching an image.
    EXPECT_EQ(downloads_, 0);
    EXPECT_TRUE(g_formatted.empty());
    // Nothing on the disk would be lost, so there is no warning to agree to.
    EXPECT_FALSE(Has(calls_, L"AskOkCancel"));
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(Logged("(Mapping Source Volume (Matched Starting Offset) Y:\\"));
}

TEST_F(ComputerRestoreTest, AChangedSerialNumberIsAskedFor)
{
    const std::wstring image = ImagePath("computer-a.img");
    // NTFS keeps the volume's serial number in the eight bytes at offset 72 of the boot record.
    const uint64_t serial = Offset(L'Z') + 72;
    const std::string original = ReadAt(image, serial, 8);
    // Built before the number is changed, so the backup holds the earlier one.
    Backup a = BackupOfA();
    WriteAt(image, serial, "CHANGED!");

    DialogScript keep = ChooseDrives({kDiskA});
    // The first 2 chooses the drives and the second declines to put the serial number back.
    // Declining doesn't stop the restore: the job still runs.
    keep.threeWay = {2, 2};
    Run(a, keep);
    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Restore Volume Serial Number|"));
    EXPECT_TRUE(Writes().empty());
    ASSERT_TRUE(JobRan());

    DialogScript restore = ChooseDrives({kDiskA});
    restore.threeWay = {2, 1};
    Run(a, restore);
    // One range of eight bytes also needs each byte of the old number to differ from the one
    // planted, since an equal byte would split it.
    EXPECT_EQ(Writes(), (std::map<std::string, Ranges>{{"computer-a.img", {{serial, serial + 8}}}}));
    EXPECT_EQ(ReadAt(image, serial, 8), original);
}

TEST_F(ComputerRestoreTest, OntoTheZeroedDiskAfterTheWarning)
{
    Backup a = BackupOfA1();
    DialogScript script = ChooseDrives({kDiskA0});
    // Agrees to the warning that the disk's data will be lost.
    script.okCancel = {true};
    Run(a, script);
    ASSERT_TRUE(JobRan());
    EXPECT_EQ(JobDestinations(), (std::vector<std::wstring>{L"D:\\"}));
    // Formatted through the volume's GUID path, while the job gets its destination as a letter.
    EXPECT_EQ(g_formatted, (std::vector<std::wstring>{Guid(L'D') + L"\\"}));
    // The volume boot record was written without a question: the user agreed to lose the disk.
    EXPECT_EQ(CountStarting(calls_, L"AskThreeWay"), 1u);
    EXPECT_TRUE(Logged("Warned Restore the VBR"));
    // The places a write may touch: the first sector with the master boot record, and the boot
    // record at the start of D.
    const Ranges expected = {{0, 512}, VbrRange(L'D')[0]};
    const std::map<std::string, Ranges> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    // Only bytes the images hold are written, so each range lies within an expected one.
    for (const auto& range : writes.at("computer-a0.img")) {
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const std::pair<uint64_t, uint64_t>& e) {
            return range.first >= e.first && range.second <= e.second;
        })) << range.first;
    }
    const std::wstring a0 = ImagePath("computer-a0.img");
    const std::wstring source = ImagePath("computer-a.img");
    // The ranges above show that nothing else was touched. These two comparisons show that the
    // right bytes arrived.
    EXPECT_EQ(ReadAt(a0, 0, 512), ReadAt(source, 0, 512));
    EXPECT_EQ(ReadAt(a0, Offset(L'D'), kVbrImageBytes), ReadAt(source, Offset(L'Y'), kVbrImageBytes));
}

// A cancelled warning, a failed format and a refused refresh each give up: nothing is written
// after them, no job starts.
TEST_F(ComputerRestoreTest, GivesUpOnTheZeroedDisk)
{
    Backup a = BackupOfA1();
    // Without a scripted answer the warning counts as cancelled.
    Run(a, ChooseDrives({kDiskA0}));
    EXPECT_TRUE(Has(calls_, L"AskOkCancel: ALL DATA CURRENTLY ON \n\n\\\\.\\PhysicalDrive14 [ORVEL COMPUTER A0"));
    EXPECT_EQ(calls_.back(), kCanceled);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_FALSE(JobRan());

    g_formatSucceeds = false;
    DialogScript ok = ChooseDrives({kDiskA0});
    ok.okCancel = {true};
    Run(a, ok);
    EXPECT_EQ(g_formatted.size(), 1u);
    // The master boot record was written before the format failed; nothing after it.
    const std::map<std::string, Ranges> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    // Ranges are ascending, so the end of the last one bounds them all.
    EXPECT_LE(writes.at("computer-a0.img").back().second, 512u);
    EXPECT_EQ(CountStarting(calls_, L"ShowChooseMessage: Failed to format " + Guid(L'D') + L"\\!\nthe format failed"),
              1u);
    EXPECT_TRUE(Has(calls_, L"\n Restore Computer Canceled!"));
    EXPECT_FALSE(JobRan());

    g_formatted.clear();
    g_formatSucceeds = true;
    // The failed run left A's master boot record on the disk. A clean copy makes the next run
    // start from the zeroed disk again.
    CopyFileW((FixtureFolder() + L"images\\pristine\\computer-a0.img").c_str(), ImagePath("computer-a0.img").c_str(),
              FALSE);
    // The write itself goes through and the request to read the partition table again is refused.
    // The restore treats this as a failed write and doesn't format, as the system may still hold
    // the old partitions.
    RawDevice::SetFaultHook([](RawOperation operation, const std::wstring&, DWORD code) -> std::optional<RawFault> {
        if (operation == RawOperation::Control && code == IOCTL_DISK_UPDATE_PROPERTIES)
            return RawFault{ERROR_NOT_SUPPORTED, MAXDWORD};
        return std::nullopt;
    });
    Run(a, ok);
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_EQ(CountStarting(calls_, L"ShowChooseMessage: Failed to write the Master Boot Record to "
                                    L"\\\\.\\PhysicalDrive14!\n"),
              1u);
    // The progress box is closed before the message.
    ASSERT_GE(calls_.size(), 2u);
    // The message is the last call, so the closing of the box has to be the one before it.
    EXPECT_EQ(calls_[calls_.size() - 2], L"CloseProgressBox");
    EXPECT_FALSE(JobRan());
}

// Writes the safety checks refuse are given up before anything else happens, with the reason.
TEST_F(ComputerRestoreTest, RefusedWritesGiveUpWithTheReason)
{
    // Three refusals in turn: a partition that doesn't fit the disk, a disk with a local
    // repository, and a volume with the working folder. In each the user has agreed first, so the
    // refusal comes from the check and not from the answer.
    Backup a = BackupOfA();
    DialogScript small = ChooseDrives({kDiskSmall});
    small.okCancel = {true};
    Run(a, small);
    EXPECT_TRUE(Has(calls_, L"ShowChooseMessage: Failed to write the Master Boot Record to \\\\.\\PhysicalDrive15!\n"));
    EXPECT_TRUE(Has(calls_, L"ends beyond the disk\n Restore Computer Canceled!"));
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(JobRan());

    DialogScript repository = ChooseDrives({L"PhysicalDrive10"});
    repository.okCancel = {true};
    Run(a, repository);
    EXPECT_TRUE(Has(calls_, L"it holds a local repository\n Restore Computer Canceled!"));
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_TRUE(Writes().empty());

    // Puts the working folder on the volume that is then reported as bad, so agreeing to the
    // format meets the check. TearDown restores the folder.
    g_Environment.workingFolder = L"Y:\\Orvel";
    badVolumes_ = {L"Y:\\"};
    DialogScript format = ChooseDrives({kDiskA});
    format.threeWay = {2, 1};
    Run(a, format);
    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Format Volume|The volume Y:\\ needs to be formatted"));
    EXPECT_TRUE(Has(calls_, L"ShowChooseMessage: Failed to format Y:\\!\nit holds the working folder\n Restore "
                            L"Computer Canceled!"));
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(JobRan());
}

// A disk holding a local repository in a folder (a destination of the user's, or the one the
// connection in use reads) is never offered as a target.
TEST_F(ComputerRestoreTest, DisksOfLocalRepositoriesAreNotOffered)
{
    Backup a = BackupOfA1();
    // A disk can be ruled out by a destination in the user's list or by the repository that is
    // being read. The last row has an empty list, so the second way is shown to work by itself.
    const struct {
        const char* name;
        std::vector<std::string> destinations;
        std::wstring inUse;
        bool offered;
    } cases[] = {
        {"no repository on A0", {"127.0.0.9"}, L"", true},
        {"a destination's folder on A0", {"127.0.0.9", "D:\\Backups"}, L"", false},
        {"the connection in use reads from A0", {}, L"D:\\Backups\\VUVOZAVI\\DATA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_User.repositories = c.destinations;
        SetCurrentRep(c.inUse.empty() ? nullptr : std::make_shared<XRep>(c.inUse));
        // Without picks the selection ends at the list, which is all the test needs to see.
        Run(a, ChooseDrives({}));
        // Cleared before the assertions, because a failing ASSERT leaves the test at once and
        // would hand these settings to the next one.
        g_User.repositories.clear();
        SetCurrentRep(nullptr);
        const auto choice = std::find_if(calls_.begin(), calls_.end(), [](const std::wstring& call) {
            return call.compare(0, 14, L"ChooseFromList") == 0;
        });
        ASSERT_NE(choice, calls_.end());
        EXPECT_EQ(choice->find(L"PhysicalDrive14") != std::wstring::npos, c.offered) << ToNarrow(*choice);
        // A's own disk stays in the list, so just the repository's disk was taken out.
        EXPECT_NE(choice->find(L"PhysicalDrive13"), std::wstring::npos) << ToNarrow(*choice);
        EXPECT_TRUE(Writes().empty());
        EXPECT_FALSE(JobRan());
    }
}

// Consent is per disk, and chosen drives are kept by device path: after the MBR write onto A0 the
// rescan reads A0's identity differently, and A0 is still not offered for the next disk; the next
// disk's bad volume is asked about.
TEST_F(ComputerRestoreTest, ConsentAndChoiceBelongToOneDrive)
{
    Backup both = BackupOfA1();
    both.Volume(L'O', "gpt.img");
    // Shared and atomic, since the hook stays installed after this function ends and may be called
    // on another thread.
    auto written = std::make_shared<std::atomic<bool>>(false);
    RawDevice::SetFaultHook([written](RawOperation operation, const std::wstring& device,
                                      DWORD code) -> std::optional<RawFault> {
        if (device.find(L"PhysicalDrive14") == std::wstring::npos)
            return std::nullopt;
        // The write is noted and still allowed. From then on the queries that tell a disk's model
        // and serial number fail, so the next scan describes A0 differently.
        if (operation == RawOperation::Write)
            *written = true;
        if (*written && operation == RawOperation::Control &&
            (code == IOCTL_STORAGE_QUERY_PROPERTY || code == SMART_RCV_DRIVE_DATA || code == SMART_GET_VERSION))
            return RawFault{ERROR_NOT_SUPPORTED, MAXDWORD};
        return std::nullopt;
    });
    // Makes the second disk need a format, the point at which an agreement given for the first
    // disk must not count.
    badVolumes_ = {L"O:\\"};
    DialogScript script = ChooseDrives({kDiskA0, kDiskG});
    script.okCancel = {true};
    // The second answer declines to format O, so the restore ends there and no job runs.
    script.threeWay = {2, 2};
    Run(both, script);
    ASSERT_EQ(CountStarting(calls_, L"ChooseFromList"), 2u);
    // Searched from the end to get the list shown for the second disk.
    const auto second = std::find_if(calls_.rbegin(), calls_.rend(), [](const std::wstring& call) {
        return call.compare(0, 14, L"ChooseFromList") == 0;
    });
    EXPECT_EQ(second->find(L"PhysicalDrive14"), std::wstring::npos) << ToNarrow(*second);
    // The rescan after the write read A0 differently: its row text is not the one chosen.
    for (const XCacheDriveRef& drive : g_Cache.Snapshot()->drives) {
        if (drive->path == kDiskA0) {
            // Proves that the identity did change. Otherwise the list above would show nothing
            // about keeping the choice by path.
            EXPECT_EQ(DriveRow(*drive).find(L"OCPZ0014"), std::wstring::npos);
        }
    }
    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Format Volume|The volume O:\\ needs to be formatted"));
    EXPECT_EQ(g_formatted, (std::vector<std::wstring>{Guid(L'D') + L"\\"})); // A0's volume only
    EXPECT_FALSE(JobRan());
}

// A GPT image's table is never written: only a drive whose own partitions take the volumes is
// written to, and only after the warning.
TEST_F(ComputerRestoreTest, GptDisks)
{
    Backup g = BackupOfG();
    Run(g, ChooseDrives({kDiskG}));
    ASSERT_TRUE(JobRan());
    EXPECT_EQ(JobDestinations(), (std::vector<std::wstring>{L"O:\\"}));
    EXPECT_TRUE(Writes().empty());

    // A disk without volumes has nothing that could take the backup's volume, so it is refused
    // before the user is asked to give up its data.
    Run(g, ChooseDrives({L"PhysicalDrive7"}));
    EXPECT_FALSE(Has(calls_, L"AskOkCancel"));
    EXPECT_TRUE(Has(calls_, L"ShowChooseMessage: This drive can not take the volumes of the backed-up disk.\n Restore "
                            L"Computer Canceled!"));
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(JobRan());

    // Here the user agrees first and the refusal comes from the check of the boot record: a
    // protective one may not go onto a disk that has no GPT.
    DialogScript a0 = ChooseDrives({kDiskA0});
    a0.okCancel = {true};
    Run(g, a0);
    EXPECT_TRUE(Has(calls_, L"is protective and the disk has no GPT\n Restore Computer Canceled!"));
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(JobRan());
}

// Disks 16 and 17 are in no manifest: while one of these lives, the raw-device layer knows its disk
// and D: lies on its volume instead of on A0.
class LetterOnDisk {
public:
    // Swaps in an edited copy of the manifest, since the one in use is shared and read-only, and
    // scans again so the cache follows. Backups of D and offsets of D have to be taken while the
    // object lives.
    LetterOnDisk(const ManifestDisk& disk, uint64_t offset, uint64_t length) : saved_(RawDevice::Manifest())
    {
        auto manifest = std::make_shared<DiskManifest>(*saved_);
        manifest->disks.push_back(disk);
        // Just D moves. The other letters keep their disks, so a second disk can be the source at
        // the same time.
        for (ManifestVolume& volume : manifest->volumes) {
            if (volume.letter == L'D') {
                volume.disk = disk.number;
                volume.offset = offset;
                volume.length = length;
            }
        }
        RawDevice::UseManifest(manifest);
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
    }
    ~LetterOnDisk()
    {
        // The manifest goes back before the scan, which reads it. As a local of the test, the
        // object is gone before TearDown does its own scan.
        RawDevice::UseManifest(saved_);
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
    }
    // Not to be copied, as each copy would put the saved manifest back at its own end.
    LetterOnDisk(const LetterOnDisk&) = delete;
    LetterOnDisk& operator=(const LetterOnDisk&) = delete;

private:
    // Keeps the earlier manifest alive while another one is in use.
    std::shared_ptr<const DiskManifest> saved_;
};

// Smart support is switched off, which leaves the given model and serial number as the disk's
// identity.
ManifestDisk FixtureDisk(int number, const char* model, const char* serial, uint32_t sectorSize)
{
    ManifestDisk disk;
    disk.number = number;
    disk.model = model;
    disk.serial = serial;
    disk.smart = SmartSupport::None;
    disk.sectorSize = sectorSize;
    return disk;
}

// G's partition on a disk with another disk GUID: after the warning only the protective MBR is
// written (G's GPT, which names G's disk GUID, never), the volume is formatted and restored to.
TEST_F(ComputerRestoreTest, GptImageOntoAnotherGptDisk)
{
    Backup g = BackupOfG();
    // D is laid at the same offset and length as G's partition, so the place fits and the
    // difference lies in the disk's own table.
    const uint64_t start = Offset(L'O');
    const uint64_t length = RawDevice::Manifest()->FindVolume(L'O')->length;
    LetterOnDisk g2(FixtureDisk(16, "ORVEL GPT G2", "OGG20016", 512), start, length);
    const std::wstring image = ImagePath("gpt-g2.img");
    // The bytes behind the first sector, where the disk's GPT begins, kept to show that they stay
    // unchanged.
    const std::string tableBefore = ReadAt(image, 512, 16384);
    DialogScript script = ChooseDrives({L"PhysicalDrive16"});
    script.okCancel = {true};
    Run(g, script);
    EXPECT_TRUE(Has(calls_, L"AskOkCancel: ALL DATA CURRENTLY ON \n\n\\\\.\\PhysicalDrive16"));
    ASSERT_TRUE(JobRan());
    EXPECT_EQ(JobDestinations(), (std::vector<std::wstring>{L"D:\\"}));
    EXPECT_EQ(g_formatted, (std::vector<std::wstring>{Guid(L'D') + L"\\"}));
    const std::map<std::string, Ranges> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    // The protective master boot record in the first sector and the boot record at the start of
    // the volume.
    const Ranges allowed = {{0, 512}, {start, start + kVbrImageBytes}};
    for (const auto& range : writes.at("gpt-g2.img")) {
        EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [&](const std::pair<uint64_t, uint64_t>& a) {
            return range.first >= a.first && range.second <= a.second;
        })) << range.first;
    }
    const std::wstring source = ImagePath("gpt.img");
    EXPECT_EQ(ReadAt(image, 0, 512), ReadAt(source, 0, 512));
    // Compared inside EXPECT_TRUE, so a failure prints the message and not 16 KiB of bytes.
    EXPECT_TRUE(ReadAt(image, 512, 16384) == tableBefore) << "G's own table was written over G2's";
}

// The 4 KiB-sector disk restored onto itself: its boot records are read in whole sectors and found
// equal, so nothing is written; a changed serial number, once agreed to, rewrites its eight bytes only.
TEST_F(ComputerRestoreTest, FourKilobyteSectorDiskOntoItself)
{
    // 256 sectors of 4096 bytes put the volume at byte 1048576, and its 2048 sectors make 8 MiB.
    const uint64_t start = 256 * 4096;
    LetterOnDisk onIt(FixtureDisk(17, "ORVEL 4K VOLUME", "O4KV0017", 4096), start, 2048 * 4096);
    Backup own;
    // D is on this disk already, so the backup's boot record is read at the new offset.
    own.Volume(L'D', "sector4k-vol.img");
    Run(own, ChooseDrives({L"PhysicalDrive17"}));
    ASSERT_TRUE(JobRan());
    EXPECT_EQ(JobDestinations(), (std::vector<std::wstring>{L"D:\\"}));
    EXPECT_FALSE(Has(calls_, L"AskOkCancel"));
    EXPECT_TRUE(g_formatted.empty());
    EXPECT_TRUE(Writes().empty());

    const std::wstring image = ImagePath("sector4k-vol.img");
    // The offset of 72 bytes doesn't depend on the sector size.
    const uint64_t serial = start + 72;
    const std::string original = ReadAt(image, serial, 8);
    WriteAt(image, serial, "CHANGED!");
    DialogScript restore = ChooseDrives({L"PhysicalDrive17"});
    restore.threeWay = {2, 1};
    Run(own, restore);
    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Restore Volume Serial Number|"));
    // Differences are counted in bytes, so a whole sector written back with eight new bytes in it
    // appears as these eight.
    EXPECT_EQ(Writes(), (std::map<std::string, Ranges>{{"sector4k-vol.img", {{serial, serial + 8}}}}));
    EXPECT_EQ(ReadAt(image, serial, 8), original);
    ASSERT_TRUE(JobRan());
}

// The whole volume boot record over a kept file system keeps the target's own bytes 11 to 71; a
// zeroed one gets the image whole; a FAT volume is a bad volume.
TEST_F(ComputerRestoreTest, VolumeBootRecordsOverWhatTheVolumeHolds)
{
    const std::wstring image = ImagePath("computer-a.img");
    const uint64_t y = Offset(L'Y');
    const std::string saved = ReadAt(image, y, kVbrImageBytes);
    Backup a = BackupOfA();

    std::string other = saved;
    // Doubling and adding one makes 17 out of 8. This byte and the one at 48 lie within 11 to 71,
    // which the merge keeps, while the one at 100 lies behind it and is replaced.
    other[13] = static_cast<char>(other[13] * 2 + 1); // sectors per cluster
    other[48] ^= 0x01;                                // where the MFT lies
    other[100] ^= 0x5A;                               // boot code
    WriteAt(image, y, other);
    DialogScript restore = ChooseDrives({kDiskA});
    restore.threeWay = {2, 1};
    Run(a, restore);
    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Restore Volume Boot Record|"));
    // Of the three changed bytes, just the boot code is written back.
    EXPECT_EQ(Writes(), (std::map<std::string, Ranges>{{"computer-a.img", {{y + 100, y + 101}}}}));
    std::string expected = saved;
    // The expected record is the backup's with the volume's own 61 bytes laid over it.
    memcpy(&expected[11], &other[11], 61);
    EXPECT_EQ(ReadAt(image, y, kVbrImageBytes), expected);

    // A write the volume refuses gives up.
    WriteAt(image, y, std::string(kVbrImageBytes, '\0'));
    const std::wstring volumeY = Guid(L'Y');
    // Refuses writes through Y's volume path alone. Reads still work, so the restore finds the
    // zeroed record and fails at the write itself.
    RawDevice::SetFaultHook([volumeY](RawOperation operation, const std::wstring& device,
                                      DWORD) -> std::optional<RawFault> {
        if (operation == RawOperation::Write && device.find(volumeY) != std::wstring::npos)
            return RawFault{ERROR_WRITE_PROTECT, MAXDWORD};
        return std::nullopt;
    });
    Run(a, restore);
    EXPECT_EQ(CountStarting(calls_, L"ShowChooseMessage: Failed to write the Volume Boot Record to " + volumeY + L"!\n"),
              1u);
    EXPECT_TRUE(Has(calls_, L"\n Restore Computer Canceled!"));
    // The zeros planted above are part of the snapshot Run takes, so an empty result means that
    // the failed run changed nothing.
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(JobRan());

    // The same script on the same zeroed record, now with writes allowed. There is no file system
    // to keep, so the image is written whole, bytes 11 to 71 included.
    RawDevice::SetFaultHook({});
    Run(a, restore);
    EXPECT_EQ(ReadAt(image, y, kVbrImageBytes), saved);
    ASSERT_TRUE(JobRan());

    std::string fat = saved;
    // Another file system's name in an otherwise equal record is enough for the question about a
    // format. The volume check itself still calls Y good here.
    memcpy(&fat[3], "MSDOS5.0", 8);
    WriteAt(image, y, fat);
    DialogScript refuse = ChooseDrives({kDiskA});
    // The second answer declines the format, and without it the restore gives up.
    refuse.threeWay = {2, 2};
    Run(a, refuse);
    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Format Volume|The volume Y:\\ needs to be formatted"));
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(JobRan());
}

} // namespace

namespace {

// ---- end to end ----

struct TreeFile {
    std::string bytes;
    DWORD attributes;
};

// Repeatable filler: the same seed gives the same bytes, so no reference file is needed. The
// arithmetic wraps at 32 bits by design.
std::string PatternBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken, since the low bits of such a generator repeat after a short
        // period.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Nested folders, an empty file, a file one byte over the 10 MiB chunk, a read-only file and a
// UTF-16 name.
std::map<std::wstring, TreeFile> VolumeTree()
{
    // The big file has 10485761 bytes, which makes one full chunk and a second of a single byte.
    return {
        {L"empty.txt", {"", FILE_ATTRIBUTE_ARCHIVE}},
        {L"big.bin", {PatternBytes(10 * 1048576 + 1, 1), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\a.txt", {PatternBytes(3000, 2), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\sub\\deeper\\c.txt", {PatternBytes(700, 3), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\readonly.txt", {PatternBytes(800, 4), FILE_ATTRIBUTE_READONLY}},
        {L"\u4e2d\u6587\\\u6587\u4ef6.txt", {PatternBytes(1300, 5), FILE_ATTRIBUTE_ARCHIVE}},
    };
}

// Creates each parent in turn: for docs\sub\deeper\c.txt these are docs, docs\sub and
// docs\sub\deeper. A folder that exists already makes the call fail, which doesn't matter. `root`
// has to end in a backslash.
void MakeFoldersFor(const std::wstring& root, const std::wstring& relative)
{
    for (size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1))
        CreateDirectoryW((root + relative.substr(0, at)).c_str(), nullptr);
}

// Empties a volume's root folder.
void EmptyVolume(const std::wstring& root)
{
    for (const std::wstring& name : ListNames(root)) {
        const std::wstring path = root + name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // The value for a failed query has every bit set, the directory bit too, so it is ruled
        // out first.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveTree(path);
        } else {
            // A read-only file can't be deleted until the attribute is cleared.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
}

// Filled by the summary page's controls, which may be called on the job thread, and read by the
// test, so both sides take the lock.
struct SummaryRecord {
    std::mutex lock;
    std::wstring text;
    std::wstring button;
};

// A tree on A's first volume, with the volume's two boot-record images in its root, backed up by
// the backup job to a local repository on A's second volume; the partition then zeroed in the
// image and the folder emptied; the backup loaded and restored through the computer restore onto
// A with the real job.
TEST_F(ComputerRestoreTest, EndToEndTheRealJobRestoresTheVolume)
{
    const std::wstring root = L"Y:\\";
    const std::wstring image = ImagePath("computer-a.img");
    const uint64_t y = Offset(L'Y');
    // Read for the later loss of the volume, when each byte of the partition is zeroed.
    const uint64_t length = RawDevice::Manifest()->FindVolume(L'Y')->length;
    g_User.name = "ALICE";
    g_User.password = "secret";
    g_User.loggedIn = 1;
    g_User.phraseMd5Hex.clear();
    g_Options.autoLogin = 0;
    g_Options.privateKeyEncryption = 0;
    g_Options.safeRestore = 1;
    g_Options.deleteNewFiles = 0;
    g_Options.multipleUploadThreads = 0;
    g_Options.backupDrives = {root};
    g_Cache.ready = 1;

    // The tree and the images, as the shadow-copy phase leaves them in the volume's root.
    EmptyVolume(root);
    // The two boot-record images are added to the tree as ordinary files, so the backup stores
    // them and the restore has to bring them back like the others.
    std::map<std::wstring, TreeFile> tree = VolumeTree();
    tree[L"MBR.Orvel.Bak"] = {ReadAt(image, 0, kMbrImageBytes), FILE_ATTRIBUTE_ARCHIVE};
    tree[L"VBR.Orvel.Bak"] = {ReadAt(image, y, kVbrImageBytes), FILE_ATTRIBUTE_ARCHIVE};
    for (const auto& [name, file] : tree) {
        MakeFoldersFor(root, name);
        ASSERT_TRUE(WriteFileBytes(root + name, file.bytes)) << ToNarrow(name);
        // Set after writing, as a read-only file could not be opened for writing.
        SetFileAttributesW((root + name).c_str(), file.attributes);
    }
    // Read once everything is written, as the reference for times and attributes after the
    // restore.
    std::map<std::wstring, WIN32_FILE_ATTRIBUTE_DATA> original;
    for (const auto& entry : tree)
        ASSERT_TRUE(GetFileAttributesExW((root + entry.first).c_str(), GetFileExInfoStandard, &original[entry.first]));

    // The local repository in a folder of U:, on a disk of its own: a disk holding the repository
    // the restore reads from is never offered as a target.
    const std::wstring repository = L"U:\\e2e";
    // Clears what an interrupted earlier run may have left.
    RemoveTree(repository);
    ASSERT_TRUE(CreateDirectoryW(repository.c_str(), nullptr));
    g_User.repositoryText = "U:\\e2e";
    g_User.repositories = {"U:\\e2e"};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders.assign(1, L"");
    g_Environment.currentDestination = 0;
    DialogScript create;
    // Two questions are agreed to while the first login creates the repository.
    create.okCancel = {true, true};
    ScriptDialogs(create);
    {
        // The connection lives for this block alone. It is closed before the backup opens its own.
        OSSL client;
        client.Connect("U:\\e2e", "ALICE", "secret");
    }
    ScriptDialogs({});
    // The history folders were set to empty strings above and are filled in for the new repository
    // here.
    g_User.UpdateEnv();
    g_Environment.tempFolder = scratch_ + L"\\";
    // Removes inventories of earlier runs, so the newest one found later is the one this backup
    // writes.
    for (const std::wstring& history : g_Environment.historyFolders)
        for (const std::wstring& name : ListNames(history, L"*.zip"))
            DeleteFileW((history + name).c_str());
    Rescan();

    BackupPhases backup = DefaultBackupPhases();
    // Takes the live volume in place of a shadow copy and registers it as the single volume of the
    // run.
    backup.shadowCopy = [root] {
        XInventory* job = g_Inventory;
        job->FindOrAddVolume(root, root);
        job->sourceDriveNames = {root};
        job->runVolumes = {root};
    };
    backup.releaseShadowCopies = [] { GetLocalTime(&g_Inventory.load()->statistics.runEnd); };
    backup.readHiveList = [] {};
    bool backedUp = false;
    // Written on the backup's thread and read after the join, so it needs no lock.
    backup.summary = [&backedUp] { backedUp = g_Inventory.load()->statistics.failed == 0; };
    SetBackupPhases(backup);
    std::thread backupJob([] { StartBackup(); });
    backupJob.join();
    // The default phases return before this function ends, because the summary phase refers to a
    // local variable.
    SetBackupPhases(DefaultBackupPhases());
    ASSERT_TRUE(backedUp);

    // The volume lost: its partition zeroed, its folder emptied.
    EmptyVolume(root);
    // The letter's files lie in a folder and its raw bytes in the image, so losing the volume
    // takes both steps: the folder emptied and the partition zeroed.
    WriteAt(image, y, std::string(static_cast<size_t>(length), '\0'));
    Rescan();

    // An empty inventory in place of the backup's own forces the next call to read the catalogue
    // back from the repository.
    ReplaceInventory(std::make_shared<XInventory>());
    ASSERT_TRUE(LoadNewestInventory());
    // Held by the test, so the records stay valid while the job works on them.
    std::shared_ptr<XInventory> job = HoldInventory();
    ASSERT_NE(job, nullptr);
    job->restoreFlags[kComputerRestoreFlag] = 1;
    job->restoreFlags[kDriveRestoreFlag] = 0;
    RestorePhases phases = DefaultRestorePhases();
    // The destination's shadow copy is the live volume.
    phases.shadowCopy = [root] {
        XInventory& state = *g_Inventory;
        // Points each volume's scan and restore paths at the live root. The strings are packed
        // into the inventory's own pool.
        for (XDrive* volume = state.firstVolume; volume != nullptr; volume = volume->next) {
            volume->shadowPath = PackXString(root.c_str(), *state.pool);
            volume->restoreScanPath = PackXString(root.c_str(), *state.pool);
            volume->restoreName = PackXString(root.c_str(), *state.pool);
        }
    };
    phases.releaseShadowCopies = [] {};
    SetRestorePhases(phases);
    // Shared with the two controls below, which may run on the job thread.
    auto summary = std::make_shared<SummaryRecord>();
    const SummaryPageControls savedControls = CurrentSummaryPageControls();
    SummaryPageControls controls = savedControls;
    controls.setText = [summary](const std::wstring& text, uint32_t) {
        std::lock_guard<std::mutex> hold(summary->lock);
        summary->text = text;
    };
    controls.setButton = [summary](const std::wstring& caption) {
        std::lock_guard<std::mutex> hold(summary->lock);
        summary->button = caption;
    };
    SetSummaryPageControls(controls);
    ComputerRestoreSettings settings = CurrentComputerRestoreSettings();
    // Takes out the recording body, so the thread runs the real restore job.
    settings.jobBody = nullptr;
    SetComputerRestoreSettings(settings);

    DialogScript script = ChooseDrives({kDiskA});
    // Choose the drives, then agree to restore the volume's boot record, which the zeroed
    // partition has lost.
    script.threeWay = {2, 1};
    ScriptDialogs(script);
    // The user's working folders were set anew by the login; the images go to the test's folder.
    g_Environment.tempFolder = scratch_ + L"\\";
    // Called directly and not through Run, which would serve images from memory and put a
    // constructed backup in place of the loaded one.
    DoRestore(*job);
    // The real job copies files, so the wait may last up to five minutes.
    JobWait().IgnoreJob().Slice(50).Limit(300000).Until([] { return !JobLaunchActive(); });
    SetRestorePhases(DefaultRestorePhases());
    // Put back before the checks, so a failing assertion doesn't leave the recording controls in
    // place.
    SetSummaryPageControls(savedControls);
    calls_ = DialogCalls();

    EXPECT_TRUE(Has(calls_, L"AskThreeWay: Restore Volume Boot Record|"));
    // The partition held zeros, so the record has to match the backup in full, with no bytes of
    // the target kept.
    EXPECT_TRUE(ReadAt(image, y, kVbrImageBytes) == tree.at(L"VBR.Orvel.Bak").bytes);
    for (const auto& [name, file] : tree) {
        SCOPED_TRACE(ToNarrow(name));
        EXPECT_TRUE(ReadFileBytes(root + name) == file.bytes);
        WIN32_FILE_ATTRIBUTE_DATA restored = {};
        ASSERT_TRUE(GetFileAttributesExW((root + name).c_str(), GetFileExInfoStandard, &restored));
        EXPECT_EQ(CompareFileTime(&original[name].ftLastWriteTime, &restored.ftLastWriteTime), 0);
        // Just the read-only bit is compared; the other attributes may differ.
        EXPECT_EQ(restored.dwFileAttributes & FILE_ATTRIBUTE_READONLY,
                  original[name].dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    }
    std::lock_guard<std::mutex> hold(summary->lock);
    EXPECT_EQ(summary->text.rfind(L"\nRestore Completed Successfully", 0), 0u) << ToNarrow(summary->text);
    // The plain caption, not the one for a reboot.
    EXPECT_EQ(summary->button, L"Ok");
    // The user, the connection and the files would outlive this test, so they are cleared here;
    // TearDown doesn't cover them.
    g_User.loggedIn = 0;
    g_User.repositories.clear();
    SetCurrentRep(nullptr);
    EmptyVolume(root);
    RemoveTree(repository);
}

} // namespace
