#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Platform/RawDevice.h"
#include "Platform/ShadowCopyLayer.h"
#include "Util/Backup/BootRecordImages.h"
#include "Class/JobState.h"
#include "Base/JobWait.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/SEException.h"
#include "Util/Backup/ShadowCopyPhase.h"
#include "Util/Backup/ShadowCopySet.h"
#include "Base/ShellPort.h"
#include "VolumeShadow64/VssClient.h"
#include "tests/VolumeShadow64/VssServiceDouble.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The shadow-copy phase: its handshake with the job over the service's test double and over the
// live volumes Wine gives, the set it builds from the drive cache, and its boot-record images on
// disk 12 of the disk fixtures (W: is the disk's active partition, F: its second volume).
namespace {

const wchar_t kTooLong[] = L"The shadow copy service is taking too long...Waiting another 30 seconds.";
const wchar_t kNoAnswer[] = L"The shadow copy service did not respong within 1 minute. failing backup.";
// Long enough never to pass in a run that works; the timeout cases use short waits on purpose.
constexpr uint32_t kPatient = 20000;
constexpr uint32_t kShort = 2000;

class RecordingShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override
    {
        std::function<void(const std::wstring&)> hook;
        {
            std::lock_guard<std::mutex> hold(lock_);
            texts_.push_back(text);
            hook = onStatus;
        }
        if (hook)
            hook(text);
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    std::vector<std::wstring> Texts()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return texts_;
    }
    std::function<void(const std::wstring&)> onStatus;

private:
    std::mutex lock_;
    std::vector<std::wstring> texts_;
};

std::wstring VolumeGuid(wchar_t letter)
{
    const wchar_t root[] = {letter, L':', L'\\', 0};
    wchar_t name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH))
        return {};
    return name;
}

bool Has(const std::vector<std::string>& messages, const std::string& part)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(part) != std::string::npos; });
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring ReadPath(XInventory& job, const wchar_t* name)
{
    XDrive* drive = FindXDrive(job.firstVolume, name);
    return drive == nullptr || drive->shadowPath == nullptr ? L"<none>" : XWString(drive->shadowPath);
}

bool ImagesOnLiveVolumes()
{
    for (const wchar_t* volume : {L"W:\\", L"F:\\"}) {
        if (FileExists(MbrImagePath(volume)) || FileExists(VbrImagePath(volume)))
            return true;
    }
    return false;
}

// "ReleaseSC" left signalled would release the next job's snapshots as soon as they are made.
bool ReleaseRequestPending()
{
    ScopedHandle release(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, L"ReleaseSC"));
    if (!release || WaitForSingleObject(release.Get(), 0) != WAIT_OBJECT_0)
        return false;
    SetEvent(release.Get()); // put back what the look took
    return true;
}

bool WaitForThreadsToEnd(int left = 0)
{
    return JobWait().IgnoreJob().Slice(10).Limit(kPatient).Until([left] { return ShadowCopyThreadsRunning() == left; }) ==
           WaitEnd::Ready;
}

class ShadowCopyPhase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(RawDevice::Manifest(), nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST)";
        ASSERT_FALSE(VolumeGuid(L'W').empty()) << "the disk fixtures' drives are defined";
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
        savedDrives_ = g_Options.backupDrives;
        InstallShellPort(&shell_);
        job_ = NewJob();
        RemoveImages();
    }
    void TearDown() override
    {
        DoReleaseShadowCopies(kPatient);
        EXPECT_TRUE(WaitForThreadsToEnd());
        SetShadowSetCreator({});
        g_Environment.peMode = 0;
        g_Options.backupDrives = savedDrives_;
        InstallShellPort(nullptr);
        ReplaceInventory(nullptr);
        RemoveImages();
    }
    static std::shared_ptr<XInventory> NewJob()
    {
        auto job = std::make_shared<XInventory>();
        job->backupRunning = 1;
        ReplaceInventory(job);
        return job;
    }
    static void RemoveImages()
    {
        for (const wchar_t* volume : {L"W:\\", L"F:\\"}) {
            DeleteFileW(MbrImagePath(volume).c_str());
            DeleteFileW(VbrImagePath(volume).c_str());
        }
    }

    RecordingShell shell_;
    std::shared_ptr<XInventory> job_;
    std::vector<std::wstring> savedDrives_;
};

// The service's snapshots, made by our components, still alive.
std::vector<vssdouble::Snapshot> Alive(const vssdouble::Service& service)
{
    std::vector<vssdouble::Snapshot> alive;
    for (const vssdouble::Snapshot& snapshot : service.Snapshots()) {
        if (snapshot.owner != nullptr)
            alive.push_back(snapshot);
    }
    return alive;
}

std::wstring DeviceOf(const vssdouble::Service& service, wchar_t letter)
{
    for (const vssdouble::Snapshot& snapshot : Alive(service)) {
        if (snapshot.volume == VolumeGuid(letter))
            return snapshot.device;
    }
    return L"<no snapshot>";
}

// ---- the handshake over the service's double ----

// A drive named twice makes one member and one snapshot; every member reads its own volume's device
// (paired by position, F:\ would read past the end of the devices).
TEST_F(ShadowCopyPhase, EachMemberReadsItsOwnSnapshotUntilTheRelease)
{
    vssdouble::Service service;
    ShadowCopySourceScope source(service.Source());
    g_Options.backupDrives = {L"W:\\", L"W:\\", L"F:\\"};
    ASSERT_TRUE(WriteFileBytes(L"W:\\MBR.Orvel.Bak", "left by a crash"));
    LogCapture log(L"handshake.log");

    ASSERT_TRUE(DoShadowCopy(kPatient));
    EXPECT_EQ(job_->statistics.failed.load(), 0);
    EXPECT_EQ(job_->runVolumes, (std::vector<std::wstring>{L"W:\\", L"F:\\"}));
    EXPECT_TRUE(job_->drivesNotBackedUp.empty()) << "a drive named twice is backed up once, not left out";
    ASSERT_EQ(Alive(service).size(), 2u);
    EXPECT_EQ(ReadPath(*job_, L"W:\\"), DeviceOf(service, L'W'));
    EXPECT_EQ(ReadPath(*job_, L"F:\\"), DeviceOf(service, L'F'));
    EXPECT_NE(job_->statistics.runStart.wYear, 0);
    EXPECT_EQ(job_->statistics.recentLimit, job_->statistics.runStartTime - 6048000000000ULL);
    EXPECT_EQ(g_ShadowCopiesCreated.load(), 1);
    const std::wstring deviceF = DeviceOf(service, L'F');
    // A real snapshot holds the images: the live volumes don't keep them.
    EXPECT_FALSE(ImagesOnLiveVolumes());

    ASSERT_TRUE(DoReleaseShadowCopies(kPatient));
    EXPECT_TRUE(Alive(service).empty());
    EXPECT_EQ(service.componentsAlive.load(), 0);
    EXPECT_NE(job_->statistics.runEnd.wYear, 0);
    EXPECT_TRUE(WaitForThreadsToEnd());
    const std::vector<std::string> messages = log.Messages();
    EXPECT_TRUE(Has(messages, "names a volume already in the set"));
    EXPECT_TRUE(Has(messages, "Shadow Copy Created F:\\ - " + Narrow(deviceF)));
    EXPECT_TRUE(Has(messages, "Release Shadow Copies Finished."));
    EXPECT_TRUE(shell_.Texts().empty());
}

// A creation slower than the first wait succeeds after the "taking too long" text; one slower than
// both fails with 7 and is abandoned: when it returns during the next job, its thread releases its
// set and ends without touching that job's state or its handshake.
TEST_F(ShadowCopyPhase, SlowCreations)
{
    vssdouble::Service service;
    ShadowCopySourceScope source(service.Source());
    ScopedHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    service.waitGate = gate.Get();
    service.waitEntered = entered.Get();
    g_Options.backupDrives = {L"W:\\"};

    // Slower than the first wait only: the creation ends once the text is out.
    shell_.onStatus = [&](const std::wstring& text) {
        if (text == kTooLong)
            SetEvent(gate.Get());
    };
    ASSERT_TRUE(DoShadowCopy(kShort));
    EXPECT_EQ(job_->statistics.failed.load(), 0);
    EXPECT_EQ(ReadPath(*job_, L"W:\\"), DeviceOf(service, L'W'));
    EXPECT_EQ(shell_.Texts(), (std::vector<std::wstring>{kTooLong}));
    ASSERT_TRUE(DoReleaseShadowCopies(kPatient));
    ASSERT_TRUE(WaitForThreadsToEnd());

    // Slower than both.
    ResetEvent(gate.Get());
    shell_.onStatus = {};
    const std::shared_ptr<XInventory> first = NewJob();
    LogCapture log(L"slow.log");
    EXPECT_FALSE(DoShadowCopy(kShort));
    EXPECT_EQ(first->statistics.result.load(), JOB_SHADOW_COPY_FAILED);
    EXPECT_EQ(shell_.Texts(), (std::vector<std::wstring>{kTooLong, kTooLong, kNoAnswer}));
    EXPECT_TRUE(Has(log.Messages(), " Volume Shadow Copy Create Timeout"));
    // The job's closing release has nothing of its own to wait for.
    EXPECT_TRUE(DoReleaseShadowCopies(kShort));
    EXPECT_EQ(shell_.Texts().size(), 3u);

    // The next job starts while the abandoned creation still runs.
    const std::shared_ptr<XInventory> next = NewJob();
    bool nextCreated = false;
    std::thread nextJob([&] { nextCreated = DoShadowCopy(kPatient); });
    ASSERT_TRUE(WaitForThreadsToEnd(2)) << "both shadow-copy threads run";
    SetEvent(gate.Get());
    nextJob.join();
    ASSERT_TRUE(nextCreated);
    EXPECT_TRUE(WaitForThreadsToEnd(1)) << "the abandoned thread ended";
    EXPECT_EQ(FindXDrive(first->firstVolume, L"W:\\"), nullptr) << "the abandoned creation wrote no record";
    EXPECT_EQ(first->statistics.result.load(), JOB_SHADOW_COPY_FAILED);
    EXPECT_EQ(next->statistics.failed.load(), 0);
    ASSERT_EQ(Alive(service).size(), 1u) << "only the next job's snapshot lives";
    EXPECT_EQ(ReadPath(*next, L"W:\\"), DeviceOf(service, L'W'));
    EXPECT_FALSE(ReleaseRequestPending());
    ASSERT_TRUE(DoReleaseShadowCopies(kPatient));
    EXPECT_TRUE(Alive(service).empty());
    EXPECT_EQ(service.componentsAlive.load(), 0);
    EXPECT_FALSE(ImagesOnLiveVolumes());
}

// A creation that fails, before or after the service made the set, is code 7 at once: whatever was
// made is released, no image stays on a live volume, and no release request is left for the next
// job.
TEST_F(ShadowCopyPhase, FailedCreationsReleaseWhatTheyMade)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> drives;
        std::function<void(vssdouble::Service&)> script;
        ShadowSetCreator creator;
        std::string line;
    };
    const Case cases[] = {
        {"the service fails the snapshot set", {L"W:\\", L"F:\\"},
         [](vssdouble::Service& service) { service.Fail(vssdouble::Call::DoSnapshotSet, E_FAIL); }, {},
         "Shadow Copy SE Exception"},
        {"a partial set", {L"W:\\", L"F:\\"}, {},
         [](const std::vector<std::wstring>& set, std::vector<std::wstring>& devices) {
             VSCreate(set, devices);
             devices.pop_back();
         },
         " Error on Volume Shadow Copy Create: no snapshot device for F:\\ "},
        {"a Windows error after the creation", {L"W:\\"}, {},
         [](const std::vector<std::wstring>& set, std::vector<std::wstring>& devices) {
             VSCreate(set, devices);
             throw WinException{ERROR_NOT_READY, L"not ready"};
         },
         "Shadow Copy Windows Exception not ready, Error 21"},
        {"nothing left after the filter", {L"B:\\", L"A:\\"}, {}, {},
         " Error on Volume Shadow Copy Create: no volume is left to snapshot "},
    };
    for (const Case& c : cases) {
        vssdouble::Service service;
        ShadowCopySourceScope source(service.Source());
        if (c.script)
            c.script(service);
        SetShadowSetCreator(c.creator);
        const std::shared_ptr<XInventory> job = NewJob();
        g_Options.backupDrives = c.drives;
        LogCapture log(L"failed.log");
        EXPECT_TRUE(DoShadowCopy(kPatient)) << c.name << ": the thread reported its failure";
        EXPECT_EQ(job->statistics.result.load(), JOB_SHADOW_COPY_FAILED) << c.name;
        EXPECT_TRUE(WaitForThreadsToEnd()) << c.name << ": the thread ended";
        EXPECT_TRUE(Alive(service).empty()) << c.name;
        EXPECT_EQ(service.componentsAlive.load(), 0) << c.name;
        EXPECT_FALSE(ImagesOnLiveVolumes()) << c.name;
        EXPECT_TRUE(DoReleaseShadowCopies(kShort)) << c.name;
        EXPECT_FALSE(ReleaseRequestPending()) << c.name;
        const std::vector<std::string> messages = log.Messages();
        EXPECT_TRUE(Has(messages, c.line)) << c.name;
        using Drives = std::vector<std::pair<std::wstring, std::wstring>>;
        const Drives leftOut = c.drives.front() == L"B:\\"
                                   ? Drives{{L"B:\\", L"it was not found"}, {L"A:\\", L"it was not found"}}
                                   : Drives{};
        EXPECT_EQ(job->drivesNotBackedUp, leftOut) << c.name << ": the summary names each configured drive left out";
        if (c.drives.front() == L"B:\\") {
            EXPECT_TRUE(Has(messages, "Dropped from the shadow copy set (not an NTFS volume here): B:\\"));
            EXPECT_TRUE(Has(messages, "Dropped from the shadow copy set (not an NTFS volume here): A:\\"));
        }
        SetShadowSetCreator({});
    }
}

// The recovery environment makes no snapshot and no image; each volume is read directly and the
// thread ends on its own, since nothing will ask it for a release.
TEST_F(ShadowCopyPhase, RecoveryEnvironmentReadsTheDrivesDirectly)
{
    g_Environment.peMode = 1;
    g_Options.backupDrives = {L"W:\\", L"F:\\"};
    LogCapture log(L"pe.log");
    ASSERT_TRUE(DoShadowCopy(kPatient));
    EXPECT_EQ(job_->statistics.failed.load(), 0);
    EXPECT_EQ(ReadPath(*job_, L"W:\\"), L"W:");
    EXPECT_EQ(ReadPath(*job_, L"F:\\"), L"F:");
    EXPECT_FALSE(ImagesOnLiveVolumes());
    EXPECT_TRUE(WaitForThreadsToEnd());
    EXPECT_TRUE(DoReleaseShadowCopies(kShort));
    EXPECT_FALSE(ReleaseRequestPending());
    EXPECT_TRUE(Has(log.Messages(), "PE skipping shadow copy"));
}

// ---- the set ----

struct CacheLayout {
    std::shared_ptr<XCacheState> state = std::make_shared<XCacheState>();
    std::vector<std::wstring> present;
};

const wchar_t kDataGuid[] = L"\\\\?\\Volume{00000000-0000-0000-0000-00000000000d}";
const wchar_t kBootGuid[] = L"\\\\?\\Volume{00000000-0000-0000-0000-00000000000b}";

XCacheVolume Record(const std::wstring& name, const std::wstring& mountPath, bool boot)
{
    XCacheVolume volume;
    volume.name = name;
    volume.mountPath = mountPath;
    volume.fileSystem = L"NTFS";
    volume.partition.PartitionStyle = PARTITION_STYLE_MBR;
    volume.partition.Mbr.PartitionType = 7;
    volume.partition.Mbr.BootIndicator = boot;
    volume.partition.Mbr.RecognizedPartition = TRUE;
    return volume;
}

// One disk: the data volume D:\ and, as the disk's last record, an active NTFS partition without a
// drive letter that holds "bootmgr". E:\ is an NTFS volume of no cached disk, F:\ a FAT volume,
// G:\ an NTFS volume that is gone.
CacheLayout Layout(bool knowsD)
{
    CacheLayout layout;
    XCacheState& state = *layout.state;
    auto disk = std::make_shared<XCacheDrive>();
    disk->path = L"\\\\.\\PhysicalDrive0";
    disk->volumes = {Record(kDataGuid, L"D:\\", false), Record(kBootGuid, L"", true)};
    for (const XCacheVolume& volume : disk->volumes)
        state.volumeByName[volume.name] = volume;
    if (knowsD) {
        state.drives.push_back(disk);
        state.driveByMountPath[L"D:\\"] = disk;
        state.driveByVolumeName[kDataGuid] = disk;
        state.driveByVolumeName[kBootGuid] = disk;
    }
    state.localNtfsRoots = {L"D:\\", L"E:\\", L"G:\\"};
    state.volumeRoots = state.localNtfsRoots;
    state.volumeNames = {std::wstring(kDataGuid) + L"\\", std::wstring(kBootGuid) + L"\\"};
    state.volumeNameByMountPath[L"D:\\"] = kDataGuid;
    layout.present = {L"D:\\", L"E:\\", L"F:\\", std::wstring(kDataGuid) + L"\\", std::wstring(kBootGuid) + L"\\",
                      std::wstring(kBootGuid) + L"\\bootmgr"};
    return layout;
}

TEST(ShadowCopySet, BuiltFromTheDriveCache)
{
    const std::wstring boot = std::wstring(kBootGuid) + L"\\";
    const std::wstring data = std::wstring(kDataGuid) + L"\\";
    struct Case {
        const char* name;
        std::vector<std::wstring> drives;
        bool backup, xp, knowsD;
        std::vector<std::wstring> set;
        std::vector<std::wstring> dropped = {}; // "member: why"
    };
    const Case cases[] = {
        {"the boot partition is added by volume name", {L"D:\\"}, true, false, true, {L"D:\\", boot}},
        {"XP has no boot partition", {L"D:\\"}, true, true, true, {L"D:\\"}},
        {"D:\\ unknown to the cache", {L"D:\\"}, true, false, false, {L"D:\\"}},
        {"a restore adds no boot partition", {L"E:\\"}, false, false, true, {L"E:\\"}},
        {"a drive listed twice", {L"D:\\", L"D:\\"}, true, false, true, {L"D:\\", boot}},
        {"one volume by two names", {L"D:\\", data}, true, false, true, {L"D:\\", boot}},
        {"FAT and missing drives next to each other", {L"F:\\", L"G:\\", L"E:\\"}, true, false, true, {L"E:\\"},
         {L"F:\\: it is not an NTFS volume", L"G:\\: it was not found"}},
        {"all dropped", {L"F:\\", L"G:\\"}, true, false, true, {},
         {L"F:\\: it is not an NTFS volume", L"G:\\: it was not found"}},
    };
    for (const Case& c : cases) {
        const CacheLayout layout = Layout(c.knowsD);
        ShadowSetSources sources;
        sources.cache = layout.state;
        sources.exists = [&layout](const std::wstring& path) {
            return std::find(layout.present.begin(), layout.present.end(), path) != layout.present.end();
        };
        sources.backup = c.backup;
        sources.xp = c.xp;
        std::vector<std::wstring> set;
        AddVolumes(set, c.drives, sources);
        std::vector<DroppedTarget> dropped;
        FilterShadowTargets(set, sources, &dropped);
        KeepOneMemberPerVolume(set, *layout.state);
        EXPECT_EQ(set, c.set) << c.name;
        std::vector<std::wstring> why;
        for (const DroppedTarget& target : dropped)
            why.push_back(target.member + L": " + target.reason);
        EXPECT_EQ(why, c.dropped) << c.name;
    }
}

// A boot partition that is not active, or whose root lacks bootmgr, stays out.
TEST(ShadowCopySet, OnlyAnActiveNtfsPartitionWithBootmgrIsAdded)
{
    for (int variant = 0; variant < 3; ++variant) {
        CacheLayout layout = Layout(true);
        auto disk = std::make_shared<XCacheDrive>(*layout.state->drives.front());
        XCacheVolume& bootRecord = disk->volumes.back();
        if (variant == 0)
            bootRecord.partition.Mbr.BootIndicator = FALSE;
        if (variant == 1)
            bootRecord.partition.Mbr.PartitionType = 0x0C;
        layout.state->drives = {disk};
        layout.state->driveByMountPath[L"D:\\"] = disk;
        if (variant == 2)
            layout.present.pop_back();
        ShadowSetSources sources;
        sources.cache = layout.state;
        sources.exists = [&layout](const std::wstring& path) {
            return std::find(layout.present.begin(), layout.present.end(), path) != layout.present.end();
        };
        sources.backup = true;
        std::vector<std::wstring> set;
        AddVolumes(set, {L"D:\\"}, sources);
        EXPECT_EQ(set, (std::vector<std::wstring>{L"D:\\"})) << variant;
    }
}

// A restore to W: snapshots W:\ and the volume of each source name; a source name without a volume
// record is logged and skipped.
TEST_F(ShadowCopyPhase, RestoreReadsItsSourcesAndDestinationThroughTheSet)
{
    const std::wstring ghost = L"\\\\?\\Volume{0000dead-0000-0000-0000-000000000000}\\";
    job_->backupRunning = 0;
    job_->restoreRunning = 1;
    job_->restoreDestination = L"W:";
    job_->destinationDriveNames = {L"W:\\", L"W:\\"};
    job_->sourceDriveNames = {L"F:\\", ghost};
    ASSERT_NE(job_->FindOrAddVolume(L"F:\\", L""), nullptr);
    LogCapture log(L"restore.log");
    ASSERT_TRUE(DoShadowCopy(kPatient));
    EXPECT_EQ(job_->statistics.failed.load(), 0);
    ASSERT_TRUE(ShadowSetIsLive());
    EXPECT_EQ(job_->runVolumes, (std::vector<std::wstring>{L"W:\\", L"F:\\"}));
    XDrive* source = FindXDrive(job_->firstVolume, L"F:\\");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(XWString(source->shadowPath), L"F:");
    ASSERT_NE(source->restoreScanPath, nullptr);
    EXPECT_EQ(XWString(source->restoreScanPath), L"W:");
    EXPECT_EQ(XWString(source->restoreName), L"W:\\");
    EXPECT_FALSE(ImagesOnLiveVolumes()) << "a restore writes no boot-record image";
    ASSERT_TRUE(DoReleaseShadowCopies(kPatient));
    EXPECT_TRUE(Has(log.Messages(), "No volume record for the source " + Narrow(ghost) + ": skipped"));
}

// A folder restore whose destination no snapshot holds (a folder on a volume mounted in a folder, or
// on a drive the set could not take) scans that folder live, below its drive letter, instead of
// failing for want of a scan path; one a snapshot holds reads through it, as before.
TEST_F(ShadowCopyPhase, AFolderRestoreIntoAFolderNoSnapshotHoldsIsScannedLive)
{
    // A letter with no volume behind it stands for a volume the set can't take: the set drops it as
    // it drops a volume mounted in a folder that is no NTFS volume here.
    const std::wstring outside = UnusedDriveLetter();
    ASSERT_EQ(outside.size(), 2u);
    const struct {
        const char* name;
        std::wstring destination;
        std::wstring scanPath;
    } cases[] = {
        {"a folder on a snapshotted volume", L"W:\\restored", L"W:"},
        {"a folder no snapshot holds", outside + L"\\restored", outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        job_ = NewJob();
        job_->backupRunning = 0;
        job_->restoreRunning = 1;
        job_->restoreDestination = c.destination;
        job_->destinationDriveNames = {c.destination + L"\\"};
        job_->sourceDriveNames = {L"F:\\"};
        ASSERT_NE(job_->FindOrAddVolume(L"F:\\", L""), nullptr);
        ASSERT_TRUE(DoShadowCopy(kPatient));
        EXPECT_EQ(job_->statistics.failed.load(), 0);
        XDrive* source = FindXDrive(job_->firstVolume, L"F:\\");
        ASSERT_NE(source, nullptr);
        ASSERT_NE(source->restoreScanPath, nullptr);
        EXPECT_EQ(XWString(source->restoreScanPath), c.scanPath);
        ASSERT_TRUE(DoReleaseShadowCopies(kPatient));
    }
}

// ---- the live volumes and the real scanner ----

// Where the snapshot is the live volume, the images stay while the backup reads them and go at the
// release, whichever way the job ended; the next backup starts clean.
TEST_F(ShadowCopyPhase, LiveVolumesKeepTheImagesUntilTheRelease)
{
    const struct {
        const char* name;
        int32_t failure;
    } cases[] = {{"a backup that worked", JOB_OK}, {"a failed scan", JOB_READ_ERROR}, {"an abort", JOB_ABORTED},
                 {"the next backup", JOB_OK}};
    g_Options.backupDrives = {L"W:\\"};
    for (const auto& c : cases) {
        const std::shared_ptr<XInventory> job = NewJob();
        ASSERT_TRUE(DoShadowCopy(kPatient)) << c.name;
        ASSERT_TRUE(ShadowSetIsLive()) << c.name;
        EXPECT_EQ(ReadPath(*job, L"W:\\"), L"W:") << c.name;
        EXPECT_TRUE(FileExists(L"W:\\MBR.Orvel.Bak")) << c.name;
        EXPECT_TRUE(FileExists(L"W:\\VBR.Orvel.Bak")) << c.name;
        DoScan();
        EXPECT_EQ(job->statistics.failed.load(), 0) << c.name;
        XDrive* drive = FindXDrive(job->firstVolume, L"W:\\");
        ASSERT_NE(drive, nullptr) << c.name;
        ASSERT_NE(drive->root, nullptr) << c.name;
        EXPECT_NE(FindXFile(drive->root->firstFile, L"MBR.Orvel.Bak"), nullptr) << c.name;
        EXPECT_NE(FindXFile(drive->root->firstFile, L"VBR.Orvel.Bak"), nullptr) << c.name;
        if (c.failure != JOB_OK)
            job->statistics.Fail(c.failure);
        ASSERT_TRUE(DoReleaseShadowCopies(kPatient)) << c.name;
        EXPECT_FALSE(ImagesOnLiveVolumes()) << c.name;
        EXPECT_TRUE(WaitForThreadsToEnd()) << c.name;
    }
}

} // namespace
