/*
 * Checks the drive and volume cache by refreshing it against the fixture disks and comparing the
 * published state with a table of expected volumes and with the disk manifest. Most tests go
 * through Fresh, which runs ScanVolumes on the process-wide g_Cache and then takes a snapshot;
 * that snapshot stays unchanged while later refreshes publish new ones. Faults are injected
 * through a process-wide hook in RawDevice, so a test that sets one has to clear it and refresh
 * again before others use the cache. The last groups need no fixture volumes: they hand made-up
 * records to ChooseDrive, ListVolume and DriveTypeText to reach cases that the fixture disks
 * cannot show.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The drive and volume cache over the disk fixtures (tools/disk-fixtures.sh): physical drives 2 to 8
// are images, and the letters M, N, O, P, Q, R and X are volumes on them. Under Wine the prefix's
// own C: and T: are volumes too, on no disk the cache knows, and PhysicalDrive0 is Wine's own.
namespace {

// One row ties a letter to the number in its PhysicalDrive path and to the partition number
// expected there. The tests loop over these rows, so a new fixture volume needs a row here to be
// checked.
struct Expected {
    wchar_t letter;
    int disk;
    DWORD partitionNumber;
};

// Partition numbers as Windows gives them: R and X are the second and third logical partitions
// behind three primary ones.
const Expected kVolumes[] = {{L'M', 2, 1}, {L'N', 2, 2}, {L'O', 3, 1}, {L'P', 4, 1},
                             {L'Q', 5, 1}, {L'R', 6, 5}, {L'X', 6, 6}};

std::wstring Root(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }

// The volume GUID path of a letter, without its trailing backslash.
std::wstring Guid(wchar_t letter)
{
    wchar_t name[MAX_PATH] = {};
    // An empty result means that the letter is no volume, which SetUp uses to detect missing
    // fixtures. Returning here also keeps pop_back below from running on an empty string.
    if (!GetVolumeNameForVolumeMountPointW(Root(letter).c_str(), name, MAX_PATH))
        return {};
    std::wstring guid(name);
    guid.pop_back();
    return guid;
}

// Gives the NT device name behind a letter, going through its volume GUID, or an empty string if
// either step fails.
std::wstring Device(wchar_t letter)
{
    const std::wstring guid = Guid(letter);
    wchar_t device[MAX_PATH] = {};
    if (guid.size() < 5 || QueryDosDeviceW(guid.substr(4).c_str(), device, MAX_PATH) == 0)
        return {};
    // The buffer can hold several names, each ended by a zero; converting it to a string stops at
    // the first zero and so keeps the first name.
    return device;
}

// Refreshes the process-wide cache on the calling thread and returns the state found afterwards.
// It also checks that the list handed back by ScanVolumes equals the one in the state. If another
// thread refreshes too, the snapshot may be that thread's state.
std::shared_ptr<const XCacheState> Fresh()
{
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);
    std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    EXPECT_EQ(roots, state->localNtfsRoots);
    return state;
}

// The pointer is borrowed from the state, so the caller must keep its shared_ptr for as long as
// the drive is used. A number that no drive has gives null.
const XCacheDrive* DriveNumber(const XCacheState& state, int number)
{
    for (const XCacheDriveRef& drive : state.drives) {
        if (drive->number == number)
            return drive.get();
    }
    return nullptr;
}

bool Has(const std::vector<std::wstring>& list, const std::wstring& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Uses an order that ignores case. Equal neighbours count as sorted, so this does not rule out
// duplicates; the root list test checks those separately.
bool Sorted(const std::vector<std::wstring>& list)
{
    return std::is_sorted(list.begin(), list.end(), WideLessNoCase);
}

std::string Narrow(const std::wstring& text) { return ToNarrow(text); }

// Prepares what the tests on the fixture disks share. A failed ASSERT in SetUp makes gtest skip
// the test body, so the bodies may count on a loaded manifest and on a GUID for each letter in
// kVolumes.
class XCacheFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        manifest_ = RawDevice::Manifest();
        ASSERT_NE(manifest_, nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST) is not loaded";
        for (const Expected& e : kVolumes)
            ASSERT_FALSE(Guid(e.letter).empty()) << "Wine does not show " << char(e.letter) << ": as a volume";
        // The folder carries the running test's name, which keeps the log files of different tests
        // apart.
        scratch_ = MakeScratchDir(L"XCache-" + ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override
    {
        // The hook outlives the test that set it, and some hooks capture the test's locals by
        // reference. Clearing it here also covers a test that an ASSERT ended early, before its
        // own cleanup.
        RawDevice::SetFaultHook({});
    }

    std::shared_ptr<const DiskManifest> manifest_;
    std::wstring scratch_;
};

TEST_F(XCacheFixture, DrivesInNumberOrderWithTheirBlocks)
{
    const std::shared_ptr<const XCacheState> state = Fresh();
    std::vector<int> numbers;
    for (const XCacheDriveRef& drive : state->drives) {
        numbers.push_back(drive->number);
        EXPECT_EQ(drive->path, L"\\\\.\\PhysicalDrive" + std::to_wstring(drive->number));
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // Drive 1 does not exist; the drives behind the gap are still found.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 1), 0);
    // Image sizes are in bytes, so 64u << 20 is 67108864. For MBR disks the entry count includes
    // unused slots: one partition still gives 4, and 16 fits four primary slots plus four for each
    // of three logical partitions. An entry count of 0 selects the branch that expects no layout,
    // where the style is not compared.
    const struct {
        int number;
        uint64_t imageSize;
        const char* model;
        const char* serial;
        DWORD style;
        size_t entries;
    } drives[] = {
        {2, 64u << 20, "ORVEL MBR DISK", "OMBR0002", PARTITION_STYLE_MBR, 4},
        {3, 48u << 20, "ORVEL GPT DISK", "OGPT0003", PARTITION_STYLE_GPT, 1},
        {4, 32u << 20, "ORVEL TWIN DISK", "TWIN0004", PARTITION_STYLE_MBR, 4},
        {5, 32u << 20, "ORVEL TWIN DISK", "TWIN0005", PARTITION_STYLE_MBR, 4},
        {6, 64u << 20, "ORVEL USB DISK", "", PARTITION_STYLE_MBR, 16},
        {7, 16u << 20, "ORVEL GPT BACKUP", "OGPB0007", PARTITION_STYLE_GPT, 1},
        {8, 16u << 20, "ORVEL BROKEN GPT", "OGPX0008", 0, 0},
    };
    for (const auto& d : drives) {
        const XCacheDrive* drive = DriveNumber(*state, d.number);
        ASSERT_NE(drive, nullptr) << d.number;
        EXPECT_EQ(Narrow(drive->model), d.model) << d.number;
        EXPECT_EQ(Narrow(drive->serial), d.serial) << d.number;
        EXPECT_TRUE(drive->geometryRead);
        EXPECT_TRUE(SameGeometry(drive->geometry, GeometryForSize(d.imageSize))) << d.number;
        // The size comes from whole cylinders of 255 * 63 * 512 = 8225280 bytes, not from the
        // image. The 67108864 bytes of drive 2 are no multiple of that, so drive size and image
        // size differ; the image size is compared with the partition length below instead.
        EXPECT_EQ(drive->size, static_cast<uint64_t>(drive->geometry.Cylinders.QuadPart) * 255 * 63 * 512);
        EXPECT_TRUE(drive->partitionRead) << d.number;
        EXPECT_EQ(static_cast<uint64_t>(drive->partition.PartitionLength.QuadPart), d.imageSize) << d.number;
        if (d.entries == 0) {
            EXPECT_FALSE(drive->layout.valid) << "a disk without a sound GPT has no layout";
        } else {
            EXPECT_TRUE(drive->layout.valid) << d.number;
            EXPECT_EQ(drive->layout.PartitionStyle, d.style) << d.number;
            EXPECT_EQ(drive->layout.entries.size(), d.entries) << d.number;
        }
    }
}

// Goes from the expected volume to the drives and not the other way round, so a volume that is
// missing, or attached to a second drive, is noticed as well as one on the wrong drive.
TEST_F(XCacheFixture, EachVolumeLiesOnExactlyItsOwnDrive)
{
    const std::shared_ptr<const XCacheState> state = Fresh();
    for (const Expected& e : kVolumes) {
        const ManifestVolume* entry = manifest_->FindVolume(e.letter);
        ASSERT_NE(entry, nullptr);
        // Counts over the full drive list without stopping at the first hit: 0 means the volume
        // was lost, 2 that it was attached twice.
        int holders = 0;
        for (const XCacheDriveRef& drive : state->drives) {
            for (const XCacheVolume& volume : drive->volumes) {
                if (volume.mountPath != Root(e.letter))
                    continue;
                ++holders;
                EXPECT_EQ(drive->number, e.disk) << char(e.letter);
                EXPECT_EQ(volume.name, Guid(e.letter));
                EXPECT_EQ(volume.device, Device(e.letter));
                EXPECT_EQ(volume.driveType, static_cast<uint32_t>(DRIVE_FIXED));
                EXPECT_EQ(volume.driveTypeText, L"Fixed Drive\n");
                EXPECT_EQ(volume.partition.PartitionNumber, e.partitionNumber) << char(e.letter);
                EXPECT_EQ(static_cast<uint64_t>(volume.partition.StartingOffset.QuadPart), entry->offset);
                EXPECT_EQ(static_cast<uint64_t>(volume.partition.PartitionLength.QuadPart), entry->length);
                // Geometry and layout read through the volume are its disk's.
                EXPECT_TRUE(SameGeometry(volume.geometry, drive->geometry));
                // Read through a volume, the size is still that of the disk; the volume's own
                // length is the partition length checked above.
                EXPECT_EQ(volume.size, drive->size);
                EXPECT_TRUE(SameLayout(volume.layout, drive->layout)) << char(e.letter);
                // Has to be an ASSERT, since the next line reads the first extent.
                ASSERT_EQ(volume.extents.size(), 1u);
                EXPECT_EQ(volume.extents[0].diskNumber, static_cast<DWORD>(e.disk));
            }
        }
        EXPECT_EQ(holders, 1) << char(e.letter) << ": is on " << holders << " drives";
    }
    // Labels and serial numbers as Wine reports them for the volume folders.
    const XCacheDrive* mbr = DriveNumber(*state, 2);
    ASSERT_NE(mbr, nullptr);
    ASSERT_EQ(mbr->volumes.size(), 2u);
    for (const XCacheVolume& volume : mbr->volumes) {
        // Picks the expected values by mount path, so the test does not depend on the order of the
        // two volumes within the drive.
        const bool m = volume.mountPath == L"M:\\";
        EXPECT_EQ(volume.label, m ? L"ORVEL-M" : L"ORVEL-N");
        EXPECT_EQ(volume.serialNumber, m ? 0x4d000002u : 0x4e000002u);
        // Wine shows every drive letter as NTFS, the FAT volume N: too.
        EXPECT_EQ(volume.fileSystem, L"NTFS");
    }
}

// Drives 4 and 5 cannot be told apart by geometry, size or layout, so a cache that matched on
// these alone would mix up P: and Q:. The ASSERTs first prove that the disks really are alike;
// otherwise the checks after them would show nothing.
TEST_F(XCacheFixture, IdenticalDisksKeepTheirOwnVolumes)
{
    const std::shared_ptr<const XCacheState> state = Fresh();
    const XCacheDrive* a = DriveNumber(*state, 4);
    const XCacheDrive* b = DriveNumber(*state, 5);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Same geometry, size and layout, byte for byte...
    ASSERT_TRUE(SameGeometry(a->geometry, b->geometry));
    ASSERT_EQ(a->size, b->size);
    ASSERT_TRUE(SameLayout(a->layout, b->layout));
    // ... and yet each holds only its own volume.
    ASSERT_EQ(a->volumes.size(), 1u);
    ASSERT_EQ(b->volumes.size(), 1u);
    EXPECT_EQ(a->volumes[0].mountPath, L"P:\\");
    EXPECT_EQ(b->volumes[0].mountPath, L"Q:\\");
    EXPECT_EQ(state->driveByMountPath.at(L"P:\\")->number, 4);
    EXPECT_EQ(state->driveByMountPath.at(L"Q:\\")->number, 5);
}

// Pins down the text key that FindVolume builds: partition number, offset and length, each
// followed by a dash. Partition 1 at byte 1048576 with a length of 2097152 would give
// 1-1048576-2097152-.
TEST_F(XCacheFixture, PartitionKeysByMountPathAndVolumeName)
{
    // FindVolume is passed no state, so the process-wide cache must know the fixture volumes
    // before the first call.
    Fresh();
    for (const Expected& e : kVolumes) {
        const ManifestVolume* entry = manifest_->FindVolume(e.letter);
        const std::wstring key = std::to_wstring(e.partitionNumber) + L"-" + std::to_wstring(entry->offset) + L"-" +
                                 std::to_wstring(entry->length) + L"-";
        // A volume name is found with its trailing backslash and also without it.
        for (const std::wstring& name : {Root(e.letter), Guid(e.letter) + L"\\", Guid(e.letter)}) {
            // Declared inside the loop to start empty each time, because FindVolume appends the
            // key and a reused string would hold the keys of earlier names too.
            std::wstring volumeName, found;
            FindVolume(name, volumeName, found);
            EXPECT_EQ(volumeName, Guid(e.letter)) << Narrow(name);
            EXPECT_EQ(found, key) << Narrow(name);
        }
        // The key is appended to what the caller holds.
        std::wstring volumeName, appended = L"prefix|";
        FindVolume(Root(e.letter), volumeName, appended);
        EXPECT_EQ(appended, L"prefix|" + key);
    }

    LogCapture capture(scratch_ + L"\\find.log");
    // The logged text drops the trailing backslash of a volume name but keeps the one of a drive
    // root such as Z:\.
    const struct {
        std::wstring name;
        std::string logged;
    } unknown[] = {
        {L"Z:\\", "Couldn't find physical drive for Z:\\"},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
         "Couldn't find physical drive for \\\\?\\Volume{00000000-0000-0000-0000-000000000000}"},
        // The prefix's own C: lies on no disk that the cache knows.
        {L"C:\\", "Couldn't find physical drive for C:\\"},
    };
    for (const auto& u : unknown) {
        // Filled with a marker and not left empty, so that a failed lookup which cleared its
        // outputs would be caught.
        std::wstring volumeName = L"unchanged", key = L"unchanged";
        FindVolume(u.name, volumeName, key);
        EXPECT_EQ(volumeName, L"unchanged") << Narrow(u.name);
        EXPECT_EQ(key, L"unchanged") << Narrow(u.name);
    }
    std::wstring volumeName, key;
    FindVolume(L"M:\\", volumeName, key);
    const std::vector<std::string> messages = capture.Messages();
    // The whole list is compared, in order: a failed lookup logs one line, a successful one logs
    // the name asked for and then the volume GUID without its backslash. An extra message fails
    // the test too.
    const std::vector<std::string> expected = {unknown[0].logged, unknown[1].logged, unknown[2].logged,
                                               "FindSystemVolume M:\\",
                                               "FindSystemVolume: Found " + Narrow(Guid(L'M'))};
    EXPECT_EQ(messages, expected);
}

TEST_F(XCacheFixture, RootListsAndRepositories)
{
    const std::shared_ptr<const XCacheState> state = Fresh();
    // X: is missing from these letters because it is expected to be hidden, as checked next.
    for (wchar_t letter : {L'M', L'N', L'O', L'P', L'Q', L'R'}) {
        EXPECT_TRUE(Has(state->localNtfsRoots, Root(letter))) << char(letter);
        EXPECT_TRUE(Has(state->volumeRoots, Root(letter))) << char(letter);
        EXPECT_TRUE(Has(state->mountPaths, Root(letter))) << char(letter);
    }
    // X: holds the recovery environment's copy of the program.
    EXPECT_FALSE(Has(state->localNtfsRoots, L"X:\\"));
    EXPECT_FALSE(Has(state->volumeRoots, L"X:\\"));
    EXPECT_FALSE(Has(state->volumeNames, Guid(L'X') + L"\\"));
    EXPECT_TRUE(Sorted(state->localNtfsRoots));
    EXPECT_TRUE(Sorted(state->volumeRoots));
    // A set drops repeated items, so equal sizes mean that no root is listed twice.
    EXPECT_EQ(std::set<std::wstring>(state->localNtfsRoots.begin(), state->localNtfsRoots.end()).size(),
              state->localNtfsRoots.size());
    // No network volumes here: both root lists are the same.
    EXPECT_EQ(state->volumeRoots, state->localNtfsRoots);
    std::vector<std::wstring> mountPaths = state->mountPaths;
    // Works on a copy, since the state is const and its mount paths are not expected to be in
    // sorted order. Once sorted they must be the same roots as in the local NTFS list.
    std::stable_sort(mountPaths.begin(), mountPaths.end(), WideLessNoCase);
    EXPECT_EQ(mountPaths, state->localNtfsRoots);
    // Volume names and device names go entry for entry.
    ASSERT_EQ(state->volumeNames.size(), state->deviceNames.size());
    for (wchar_t letter : {L'M', L'O', L'Q'}) {
        const auto at = std::find(state->volumeNames.begin(), state->volumeNames.end(), Guid(letter) + L"\\");
        ASSERT_NE(at, state->volumeNames.end()) << char(letter);
        // The position found in the name list is used as the index into the device list, which is
        // why the equal sizes are asserted first.
        EXPECT_EQ(state->deviceNames[static_cast<size_t>(at - state->volumeNames.begin())], Device(letter));
    }
    // Only O: holds VUVOZAVI\RepKey.cfg.
    for (const Expected& e : kVolumes)
        EXPECT_EQ(Has(state->repositoryRoots, Root(e.letter)), e.letter == L'O') << char(e.letter);
}

// Shows that the program file on X:, and not the letter alone, decides whether X: is listed. The
// file is renamed, the cache refreshed, the name restored and the cache refreshed again.
TEST_F(XCacheFixture, RecoveryCopyOnXOnlyHidesX)
{
    const std::wstring copy = L"X:\\Windows\\Orvel\\OrvelBackup.exe";
    const std::wstring aside = L"X:\\Windows\\Orvel\\OrvelBackup.aside";
    ASSERT_TRUE(MoveFileW(copy.c_str(), aside.c_str()));
    const std::shared_ptr<const XCacheState> listed = Fresh();
    // The name is restored before anything is checked. Other tests expect X: to be hidden and
    // would fail if the file stayed aside.
    ASSERT_TRUE(MoveFileW(aside.c_str(), copy.c_str()));
    EXPECT_TRUE(Has(listed->localNtfsRoots, L"X:\\"));
    const std::shared_ptr<const XCacheState> hidden = Fresh();
    EXPECT_FALSE(Has(hidden->localNtfsRoots, L"X:\\"));
    // Hidden from the lists, X: still lies on its disk.
    EXPECT_EQ(hidden->driveByMountPath.at(L"X:\\")->number, 6);
}

// The name maps use the GUID path without its trailing backslash as key, unlike the volumeNames
// list, whose entries keep it. A missing key makes at() throw, which gtest reports as a failure of
// this test.
TEST_F(XCacheFixture, LookupMaps)
{
    const std::shared_ptr<const XCacheState> state = Fresh();
    for (const Expected& e : kVolumes) {
        const std::wstring root = Root(e.letter), guid = Guid(e.letter);
        EXPECT_EQ(state->volumeNameByMountPath.at(root), guid);
        EXPECT_EQ(state->mountPathByVolumeName.at(guid), root);
        EXPECT_EQ(state->volumeByName.at(guid).mountPath, root);
        EXPECT_EQ(state->volumeByName.at(guid).device, Device(e.letter));
        EXPECT_EQ(state->driveByMountPath.at(root)->number, e.disk);
        EXPECT_EQ(state->driveByVolumeName.at(guid)->number, e.disk);
        // The maps point at this state's own drive records.
        const XCacheDriveRef& drive = state->driveByMountPath.at(root);
        // Compares the shared pointers, not the contents, so a copy of the drive record would not
        // pass.
        EXPECT_TRUE(std::any_of(state->drives.begin(), state->drives.end(),
                                [&](const XCacheDriveRef& d) { return d == drive; }));
    }
}

TEST_F(XCacheFixture, DeviceNamesToMountPaths)
{
    // DriveFromDevice waits until a refresh has finished, so one is completed before the lookups.
    Fresh();
    for (wchar_t letter : {L'M', L'O', L'P', L'Q', L'R'})
        EXPECT_EQ(g_Cache.DriveFromDevice(Device(letter)), Root(letter)) << char(letter);
    // An unknown device and an empty name both give an empty string, not an error.
    EXPECT_EQ(g_Cache.DriveFromDevice(L"\\Device\\HarddiskVolume999"), L"");
    EXPECT_EQ(g_Cache.DriveFromDevice(L""), L"");
}

TEST_F(XCacheFixture, RefreshRebuildsAndEarlierStatesStayWhole)
{
    const std::shared_ptr<const XCacheState> first = Fresh();
    const std::shared_ptr<const XCacheState> second = Fresh();
    // Compares pointers: a refresh must publish a new state object and not alter the one that
    // readers may be holding.
    ASSERT_NE(first, second);
    // Nothing only grows from one refresh to the next.
    EXPECT_EQ(first->localNtfsRoots, second->localNtfsRoots);
    EXPECT_EQ(first->volumeRoots, second->volumeRoots);
    EXPECT_EQ(first->volumeNames, second->volumeNames);
    EXPECT_EQ(first->deviceNames, second->deviceNames);
    EXPECT_EQ(first->mountPaths, second->mountPaths);
    EXPECT_EQ(first->repositoryRoots, second->repositoryRoots);
    EXPECT_EQ(first->drives.size(), second->drives.size());
    // The first state's map still leads to its own drive record, whole.
    const XCacheDriveRef& old = first->driveByMountPath.at(L"M:\\");
    EXPECT_TRUE(std::any_of(first->drives.begin(), first->drives.end(), [&](const XCacheDriveRef& d) { return d == old; }));
    EXPECT_FALSE(std::any_of(second->drives.begin(), second->drives.end(), [&](const XCacheDriveRef& d) { return d == old; }));
    EXPECT_EQ(old->number, 2);
    EXPECT_EQ(old->volumes.size(), 2u);
}

// Runs two threads against repeated refreshes. They only count faults in atomics, and the counts
// are checked once both have been joined.
TEST_F(XCacheFixture, ReadersSeeWholeStatesWhileAnotherThreadRefreshes)
{
    Fresh();
    const std::wstring deviceM = Device(L'M');
    std::atomic<bool> done{false};
    std::atomic<int> readsDuringRefresh{0}, lookups{0}, faults{0};
    // A state counts as whole if each expected volume leads to the right drive, that drive record
    // is one of the state's own, and the record lists the volume. The find result is tested first,
    // because the later conditions dereference it.
    auto whole = [](const XCacheState& state) {
        for (const Expected& e : kVolumes) {
            const auto found = state.driveByMountPath.find(Root(e.letter));
            if (found == state.driveByMountPath.end() || found->second->number != e.disk ||
                !std::any_of(state.drives.begin(), state.drives.end(),
                             [&](const XCacheDriveRef& d) { return d == found->second; }) ||
                !std::any_of(found->second->volumes.begin(), found->second->volumes.end(),
                             [&](const XCacheVolume& v) { return v.mountPath == Root(e.letter); }))
                return false;
        }
        return Sorted(state.localNtfsRoots) && Has(state.localNtfsRoots, L"M:\\") &&
               state.volumeNames.size() == state.deviceNames.size();
    };
    // One reader takes states as fast as it can and counts those it took while a refresh ran.
    std::thread reader([&] {
        while (!done) {
            const bool refreshing = g_Cache.ready == 0;
            const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
            if (!whole(*state))
                ++faults;
            // Counted only if ready was 0 both before and after the snapshot, which leaves out
            // snapshots taken as a refresh starts or ends. Reaching the required count also shows
            // that Snapshot returns while a refresh is running.
            if (refreshing && g_Cache.ready == 0)
                ++readsDuringRefresh;
        }
    });
    // Another looks a device up, which waits while a refresh runs.
    std::thread asker([&] {
        // Tests its condition at the end, so at least one lookup is made even if done is already
        // set.
        do {
            if (g_Cache.DriveFromDevice(deviceM) != L"M:\\")
                ++faults;
            ++lookups;
        } while (!done);
    });
    // Refresh after refresh; after each, the asker's lookup that waited for it ends.
    int refreshes = 0;
    // Makes at least 3 refreshes, then goes on until the reader has 50 snapshots from within a
    // refresh. With 50 reached after the first refresh it still runs 3; if they are never reached
    // it stops at 100, and the check on readsDuringRefresh fails instead of the loop running
    // forever.
    while (refreshes < 100 && (refreshes < 3 || readsDuringRefresh < 50)) {
        const int before = lookups;
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
        ++refreshes;
        // Waits until the asker finishes a lookup later than the count taken before the refresh.
        // That makes lookups grow by at least one per refresh, which the last check of this test
        // relies on.
        while (lookups == before)
            Sleep(1);
    }
    // Must be set before the joins, as both threads loop until they see it.
    done = true;
    reader.join();
    asker.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GE(readsDuringRefresh, 50);
    EXPECT_GE(lookups, refreshes);
}

TEST_F(XCacheFixture, ReadyAndBusyAroundARefresh)
{
    std::vector<int> readyDuring;
    // The hook is called from within the refresh, so opening drive 3 gives a moment at which ready
    // can be sampled. Returning nullopt injects no fault and lets the operation go ahead.
    RawDevice::SetFaultHook([&](RawOperation operation, const std::wstring& device, DWORD) -> std::optional<RawFault> {
        if (operation == RawOperation::Open && device == L"\\\\.\\PhysicalDrive3")
            readyDuring.push_back(g_Cache.ready);
        return std::nullopt;
    });
    Fresh();
    RawDevice::SetFaultHook({});
    // Without a sample the loop below would check nothing and the test would pass for no reason.
    ASSERT_FALSE(readyDuring.empty());
    for (int ready : readyDuring)
        EXPECT_EQ(ready, 0);
    EXPECT_EQ(g_Cache.ready, 1);
    // The refresh gave the busy event back (taking it here, and returning it).
    ASSERT_EQ(WaitForSingleObject(g_Cache.busyEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    SetEvent(g_Cache.busyEvent);

    // Two refreshes asked for at once both end, one after the other, with a whole state.
    std::thread other([] {
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
    });
    const std::shared_ptr<const XCacheState> mine = Fresh();
    // Joined before ready is read, because the other thread's refresh may still be running and
    // would show 0.
    other.join();
    EXPECT_EQ(g_Cache.ready, 1);
    EXPECT_EQ(mine->driveByMountPath.at(L"M:\\")->number, 2);
    EXPECT_EQ(g_Cache.Snapshot()->driveByMountPath.at(L"M:\\")->number, 2);
}

// Makes the disk extents query fail, which leaves geometry, layout and partition as the only way
// to place a volume. Most fixture disks are unique in these, but P: and Q: each match both drive 4
// and drive 5 and must be attached to neither.
TEST_F(XCacheFixture, WithoutDiskExtentsOnlyUnambiguousVolumesAttach)
{
    RawDevice::SetFaultHook([](RawOperation operation, const std::wstring&, DWORD code) -> std::optional<RawFault> {
        if (operation == RawOperation::Control && code == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS)
            return RawFault{ERROR_INVALID_FUNCTION, 0};
        return std::nullopt;
    });
    // Declared outside the block so that the state outlives the log capture, which covers just
    // this one refresh.
    std::shared_ptr<const XCacheState> state;
    {
        LogCapture capture(scratch_ + L"\\attach.log");
        state = Fresh();
        const std::vector<std::string> messages = capture.Messages();
        for (wchar_t letter : {L'P', L'Q'})
            EXPECT_EQ(std::count(messages.begin(), messages.end(),
                                 Narrow(Guid(letter)) + " matches 2 identical drives; it is attached to none"),
                      1)
                << char(letter);
    }
    for (const Expected& e : kVolumes) {
        const auto found = state->driveByMountPath.find(Root(e.letter));
        if (e.letter == L'P' || e.letter == L'Q') {
            EXPECT_EQ(found, state->driveByMountPath.end()) << char(e.letter);
        } else {
            // An ASSERT, because the next line dereferences the iterator.
            ASSERT_NE(found, state->driveByMountPath.end()) << char(e.letter);
            EXPECT_EQ(found->second->number, e.disk) << char(e.letter);
        }
        // Listed all the same.
        EXPECT_EQ(state->volumeByName.at(Guid(e.letter)).mountPath, Root(e.letter));
    }
    EXPECT_TRUE(DriveNumber(*state, 4)->volumes.empty());
    EXPECT_TRUE(DriveNumber(*state, 5)->volumes.empty());
    RawDevice::SetFaultHook({});
    // TearDown clears the hook but does not refresh. Without this call g_Cache would keep a state
    // in which P: and Q: have no drive.
    Fresh();
}

// Throws from inside the identification of drive 2, once for each kind of exception that is logged
// differently: a text, a WinException and anything else. A failure costs the drive its model and
// serial number, but not its place in the list or its volumes.
TEST_F(XCacheFixture, IdentificationFailuresAreLoggedAndTheDriveKept)
{
    const struct {
        std::function<void()> thrower;
        const char* logged;
    } cases[] = {
        {[] { throw "text"; }, " Error 1 on disk id"},
        {[] { throw WinException{ERROR_ACCESS_DENIED, L"denied"}; }, "Error 2 on disk id"},
        {[] { throw 42; }, "Error 3 on disk id"},
    };
    for (const auto& c : cases) {
        // Replaced on each pass and holding the current case by reference; it has to be cleared
        // after the loop, before the cases go out of scope.
        RawDevice::SetFaultHook([&](RawOperation operation, const std::wstring& device,
                                    DWORD code) -> std::optional<RawFault> {
            if (operation == RawOperation::Control && code == SMART_GET_VERSION && device == L"\\\\.\\PhysicalDrive2")
                c.thrower();
            return std::nullopt;
        });
        LogCapture capture(scratch_ + L"\\identify.log");
        const std::shared_ptr<const XCacheState> state = Fresh();
        const std::vector<std::string> messages = capture.Messages();
        // Counts exact matches, so the leading space in the first expected text matters, and one
        // refresh must log the failure once.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), c.logged), 1) << c.logged;
        const XCacheDrive* drive = DriveNumber(*state, 2);
        ASSERT_NE(drive, nullptr) << c.logged;
        EXPECT_EQ(drive->model, L"");
        EXPECT_EQ(drive->serial, L"");
        // Both M: and N: are still attached, so placing volumes does not depend on the
        // identification.
        EXPECT_EQ(drive->volumes.size(), 2u);
    }
    RawDevice::SetFaultHook({});
    Fresh();
}

// RebuildVolumeRoots works from the volumes attached to drives, not from the lists of the refresh.
// X:, hidden by the refresh, therefore appears, while C:, on no known drive, does not.
TEST_F(XCacheFixture, RebuildVolumeRootsListsEveryVolumeOfEveryDrive)
{
    const std::shared_ptr<const XCacheState> before = Fresh();
    std::vector<std::wstring> expected;
    for (const XCacheDriveRef& drive : before->drives) {
        // A volume without a mount path is expected under its GUID name with a trailing backslash,
        // which takes the place of a root.
        for (const XCacheVolume& volume : drive->volumes)
            expected.push_back(volume.mountPath.empty() ? volume.name + L"\\" : volume.mountPath);
    }
    const std::vector<std::wstring> roots = g_Cache.RebuildVolumeRoots();
    EXPECT_TRUE(Sorted(roots));
    // Multisets ignore the order, already checked above, but still notice a root that appears more
    // often or less often than expected.
    EXPECT_EQ(std::multiset<std::wstring>(roots.begin(), roots.end()),
              std::multiset<std::wstring>(expected.begin(), expected.end()));
    for (const Expected& e : kVolumes)
        EXPECT_TRUE(Has(roots, Root(e.letter))) << char(e.letter);
    EXPECT_FALSE(Has(roots, L"C:\\")) << "C: lies on no drive the cache knows";
    // The rebuilt list is also published: a new snapshot holds it, while the snapshot taken before
    // does not change.
    EXPECT_EQ(g_Cache.Snapshot()->volumeRoots, roots);
    // The state held before the rebuild is untouched; the next refresh makes the NTFS list again.
    EXPECT_FALSE(Has(before->volumeRoots, L"X:\\"));
    const std::shared_ptr<const XCacheState> after = Fresh();
    EXPECT_EQ(after->volumeRoots, before->volumeRoots);
}

TEST_F(XCacheFixture, StartupThreadRefreshesTheProcessCache)
{
    const std::shared_ptr<const XCacheState> before = g_Cache.Snapshot();
    HANDLE thread = CreateThread(nullptr, 0, XCacheScanThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    // Starts at 1 so that a failing GetExitCodeThread cannot pass for the expected exit code 0.
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(g_Cache.ready, 1);
    const std::shared_ptr<const XCacheState> after = g_Cache.Snapshot();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->driveByMountPath.at(L"O:\\")->number, 3);
}

// Uses a cache of its own, because g_Cache may already have been refreshed and would then answer
// without waiting.
TEST(XCacheLocal, DriveFromDeviceWaitsForTheFirstRefresh)
{
    ASSERT_NE(RawDevice::Manifest(), nullptr);
    const std::wstring scratch = MakeScratchDir(L"XCache-Waits");
    const std::wstring device = Device(L'O');
    ASSERT_FALSE(device.empty());
    XCache cache;
    EXPECT_EQ(cache.ready, 0);
    EXPECT_TRUE(cache.Snapshot()->drives.empty());
    LogCapture capture(scratch + L"\\wait.log");
    // The marker differs from the empty string that DriveFromDevice returns for an unknown device,
    // so the check can tell the two apart.
    std::wstring found = L"none";
    std::thread asker([&] { found = cache.DriveFromDevice(device); });
    // Refresh once the asker has waited at least once.
    for (int i = 0; i < 3000 && ReadFileBytes(scratch + L"\\wait.log").find("Waiting for drives") == std::string::npos;
         ++i)
        Sleep(10);
    std::vector<std::wstring> roots;
    cache.ScanVolumes(roots);
    asker.join();
    // Read only after the join, since the asker thread writes this string.
    EXPECT_EQ(found, L"O:\\");
    const std::vector<std::string> messages = capture.Messages();
    EXPECT_GE(std::count(messages.begin(), messages.end(), "Waiting for drives"), 1);
}

// ChooseDrive returns a position in the drive vector, not a drive number, or -1 for no match.
// These cases show that extents decide alone when present, and that without them exactly one drive
// must match in its blocks.
TEST(XCacheChooseDrive, ExtentsFirstThenOnlyAUniqueMatch)
{
    // Builds a drive with readable blocks and one used partition among four slots. Ten cylinders
    // make 10 * 8225280 = 82252800 bytes, so drives with different cylinder counts differ in
    // geometry and size.
    auto drive = [](int number, uint64_t cylinders, LONGLONG partitionAt) {
        auto d = std::make_shared<XCacheDrive>();
        d->number = number;
        d->geometry = GeometryForSize(cylinders * 255 * 63 * 512);
        d->geometryRead = true;
        d->size = cylinders * 255 * 63 * 512;
        d->layout.valid = true;
        d->layout.PartitionStyle = PARTITION_STYLE_MBR;
        d->layout.entries.resize(4);
        d->layout.entries[0].PartitionStyle = PARTITION_STYLE_MBR;
        d->layout.entries[0].PartitionNumber = 1;
        d->layout.entries[0].StartingOffset.QuadPart = partitionAt;
        d->layout.entries[0].PartitionLength.QuadPart = 1 << 20;
        d->layout.entries[0].Mbr.PartitionType = 7;
        return d;
    };
    // Copies the blocks of a drive into a volume, which therefore matches that drive by content.
    // The extents are passed separately so that they can contradict the blocks.
    auto volumeOn = [](const XCacheDrive& d, std::vector<XCacheExtent> extents) {
        XCacheVolume v;
        v.geometry = d.geometry;
        v.geometryRead = true;
        v.size = d.size;
        v.layout = d.layout;
        v.partition = d.layout.entries[0];
        v.partitionRead = true;
        v.extents = std::move(extents);
        return v;
    };
    // Positions 1 and 2, drives 3 and 4, are identical on purpose; positions 0 and 3 are unique
    // with 10 and 30 cylinders.
    const std::vector<std::shared_ptr<XCacheDrive>> drives = {drive(0, 10, 1 << 20), drive(3, 20, 1 << 20),
                                                               drive(4, 20, 1 << 20), drive(7, 30, 1 << 20)};
    struct Case {
        const char* name;
        XCacheVolume volume;
        int expected;
    };
    std::vector<Case> cases;
    // The blocks match position 0, yet the extent names disk 7, which is at position 3: the
    // extents win.
    cases.push_back({"extents name a drive", volumeOn(*drives[0], {{7, 1 << 20, 1 << 20}}), 3});
    // Disk 9 is not in the list, and there is no falling back to the blocks, although these would
    // match position 0.
    cases.push_back({"extents name an unknown disk", volumeOn(*drives[0], {{9, 1 << 20, 1 << 20}}), -1});
    cases.push_back({"unique match without extents", volumeOn(*drives[3], {}), 3});
    // Positions 1 and 2 both match, and an ambiguous match gives -1 rather than the first of them.
    cases.push_back({"identical disks without extents", volumeOn(*drives[1], {}), -1});
    XCacheVolume unreadLayout = volumeOn(*drives[0], {});
    unreadLayout.layout = DiskLayout();
    cases.push_back({"layout not read", unreadLayout, -1});
    XCacheVolume otherPartition = volumeOn(*drives[0], {});
    // Moves the volume's partition to byte 2097152, while the layout has it at 1048576, so no
    // entry fits it any more.
    otherPartition.partition.StartingOffset.QuadPart = 2 << 20;
    cases.push_back({"partition not in the layout", otherPartition, -1});
    XCacheVolume unreadPartition = volumeOn(*drives[0], {});
    // The partition data still match position 0; only the flag that says they were read is gone,
    // and that is enough to refuse.
    unreadPartition.partitionRead = false;
    cases.push_back({"partition not read", unreadPartition, -1});
    for (const Case& c : cases)
        EXPECT_EQ(XCache::ChooseDrive(c.volume, drives), c.expected) << c.name;

    // Drives whose blocks could not be read match nothing, even when they equal the volume's.
    std::vector<std::shared_ptr<XCacheDrive>> unread = {std::make_shared<XCacheDrive>()};
    XCacheVolume blank;
    // Marks the volume's blocks as read while the default drive's are not. The refusal then has to
    // come from the drive's side.
    blank.geometryRead = true;
    blank.partitionRead = true;
    blank.layout.valid = true;
    EXPECT_EQ(XCache::ChooseDrive(blank, unread), -1);
}

// Feeds volumes one after another into a single state, so the outcome of a step depends on those
// before it. It covers what the fixture disks cannot show under Wine, such as network drives and
// file systems other than NTFS.
TEST(XCacheListVolume, RootNameAndDeviceLists)
{
    // The id goes into both the volume name and the device name, so the expected lists tell which
    // step added an entry.
    auto volume = [](const wchar_t* mountPath, uint32_t type, const wchar_t* fileSystem, const wchar_t* id) {
        XCacheVolume v;
        v.mountPath = mountPath;
        v.driveType = type;
        v.fileSystem = fileSystem;
        v.name = std::wstring(L"\\\\?\\Volume{") + id + L"}";
        v.device = std::wstring(L"\\Device\\HarddiskVolume") + id;
        return v;
    };
    const struct {
        XCacheVolume volume;
        bool recoveryCopy;
    } steps[] = {
        {volume(L"D:\\", DRIVE_FIXED, L"NTFS", L"1"), false},
        {volume(L"D:\\", DRIVE_FIXED, L"NTFS", L"2"), false},  // its root is listed already
        {volume(L"S:\\", DRIVE_REMOTE, L"NTFS", L"3"), false}, // network: the list of all roots only
        {volume(L"", DRIVE_NO_ROOT_DIR, L"NTFS", L"4"), false},   // the first unmounted NTFS volume
        {volume(L"", DRIVE_NO_ROOT_DIR, L"NTFS", L"5"), false},   // and no other
        {volume(L"", DRIVE_NO_ROOT_DIR, L"FAT32", L"6"), false},  // unmounted, not NTFS: names only
        {volume(L"F:\\", DRIVE_FIXED, L"FAT32", L"7"), false},  // mounted, not NTFS: nothing
        {volume(L"X:\\", DRIVE_FIXED, L"NTFS", L"8"), true},    // the recovery environment's X:
        {volume(L"X:\\", DRIVE_FIXED, L"NTFS", L"9"), false},   // an ordinary X:
    };
    XCacheState state;
    for (const auto& step : steps)
        XCache::ListVolume(state, step.volume, step.recoveryCopy);
    using List = std::vector<std::wstring>;
    // The roots stay in the order in which they were added: ListVolume itself does not sort them.
    // The empty string stands for the unmounted NTFS volume of step 4.
    EXPECT_EQ(state.localNtfsRoots, (List{L"D:\\", L"", L"X:\\"}));
    EXPECT_EQ(state.volumeRoots, (List{L"D:\\", L"S:\\", L"", L"X:\\"}));
    EXPECT_EQ(state.mountPaths, (List{L"D:\\", L"", L"X:\\"}));
    // Steps 1, 4, 6 and 9 remain. Step 2 repeats a root, 3 is a network drive, 5 is a second
    // unmounted NTFS volume, 7 is mounted but not NTFS, and 8 is the hidden X:. Step 6 adds names
    // although it adds no root.
    EXPECT_EQ(state.volumeNames, (List{L"\\\\?\\Volume{1}\\", L"\\\\?\\Volume{4}\\", L"\\\\?\\Volume{6}\\",
                                       L"\\\\?\\Volume{9}\\"}));
    EXPECT_EQ(state.deviceNames, (List{L"\\Device\\HarddiskVolume1", L"\\Device\\HarddiskVolume4",
                                       L"\\Device\\HarddiskVolume6", L"\\Device\\HarddiskVolume9"}));
}

// Covers the values that GetDriveType can return, 0 to 6, and one beyond them, which gives an
// empty text. The known texts end with a line break, which callers get as part of the string.
TEST(XCacheDriveTypes, Texts)
{
    const struct {
        UINT type;
        const wchar_t* text;
    } cases[] = {{0, L"Drive Type Unknown\n"}, {1, L"Not Mounted\n"}, {2, L"Removable Drive\n"}, {3, L"Fixed Drive\n"},
                 {4, L"Network Drive\n"},      {5, L"CDROM Drive\n"}, {6, L"RAM Drive\n"},      {7, L""}};
    for (const auto& c : cases)
        EXPECT_EQ(DriveTypeText(c.type), c.text) << c.type;
}

} // namespace
