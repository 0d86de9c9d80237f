/*
 * Drives the drive tools' commands without their window: a row is made up by hand,
 * RunDriveToolsCommand runs on it, and the texts, questions, downloads and disk image bytes that
 * come out are compared with what is expected. Control passes through the fixture's Run, which
 * installs the download seam and the ask, show and rebuildTree callbacks and collects what they
 * receive in an Outcome. The tests share process-wide state (the drive cache, the temporary
 * folder, the fault hook, the download seam and the format double), so SetUp prepares the disks
 * before scanning them, and TearDown takes the hooks out again. The write tests first make the
 * disk differ from the saved image, since writing identical bytes would go unnoticed.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XGPTMBR.h"
#include "Class/XInventory.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Forms/Dialogs/DriveTools/DriveInformation.h"
#include "Forms/Dialogs/DriveTools/DriveToolsCommands.h"
#include "Forms/Dialogs/DriveTools/DriveToolsIds.h"
#include "Forms/Dialogs/DriveTools/DriveToolsTargets.h"
#include "Platform/DiskManifest.h"
#include "Platform/FormatLayer.h"
#include "Platform/RawDevice.h"
#include "Class/FileHash.h"
#include "Util/ComputerRestore/BootRecordBackups.h"
#include "Base/TextConvert.h"
#include "tests/Forms/Dialogs/DriveTools/ScratchDisks.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The drive tools' information texts, target lookups and commands on the disk fixtures: disk 2 (MBR,
// M:), 3 (GPT, O:), 6 (three primary and three logical partitions), and the scratch disks 9 (S:,
// written) and 10 (U:, holding a local repository, never written). A backup of S: is an inventory
// whose images are S:'s own first bytes, served through the image download seam; the questions are
// answered by the test.
namespace {

// The match is exact and case-sensitive, and an empty part counts as contained.
bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// Gives each test reset scratch disks, a temporary folder of its own and the saved images a backup
// would hold, and carries the helper through which the commands are run.
class DriveToolsFixture : public ::testing::Test {
protected:
    // The order matters: the disks are reset before the scan, so the cache describes the reset
    // state, and the images are cut from the scratch file only after that. A fatal failure here
    // makes gtest skip the test body but still call TearDown.
    void SetUp() override
    {
        ASSERT_NE(RawDevice::Manifest(), nullptr);
        ResetScratchDisks();
        RescanDrives();
        // The test's own name is part of the folder, so an image file left by one test is not
        // found by another.
        scratch_ = MakeScratchDir(L"DriveTools-" +
                                  ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        savedTemp_ = g_Environment.tempFolder;
        // tempFolder ends with a backslash and scratch_ does not, so a test that builds a path
        // from scratch_ adds the separator itself.
        g_Environment.tempFolder = scratch_ + L"\\";
        pristine_ = ReadFileBytes(ImagePath("scratch-mbr.img"));
        // The saved images are cut out of the scratch disk itself: the MBR image is its first
        // kMbrImageSize bytes, the VBR image kVbrImageSize bytes from the offset where S: starts.
        // Restoring them to an unchanged disk therefore changes nothing.
        mbrImage_ = pristine_.substr(0, kMbrImageSize);
        vbrImage_ = pristine_.substr(static_cast<size_t>(Offset(L'S')), kVbrImageSize);
    }
    void TearDown() override
    {
        // The download function left by the last Run refers to that call's local Outcome, so it
        // must not be called once Run has returned. An empty function takes its place.
        SetSavedImageDownload({});
        SetFormatExDouble(nullptr);
        RawDevice::SetFaultHook({});
        g_Environment.tempFolder = savedTemp_;
        // Comes after the fault hook is removed, so no injected error can get into the scan.
        RescanDrives();
    }

    // What one command did: every text shown, the questions, the downloads and the tree rebuilds.
    struct Outcome {
        std::vector<std::wstring> shown;
        std::vector<std::wstring> questions;
        int downloads = 0;
        int rebuilds = 0;
        // Empty when nothing was shown, so looking for a text in it fails without a crash. A check
        // that a text is absent passes in that case too, which is why the tests also check how
        // many texts were shown.
        std::wstring Last() const { return shown.empty() ? std::wstring() : shown.back(); }
    };

    // Runs one command as the window would, with answer given to whatever question comes. Without
    // a backup the row has no inventory and no download can succeed. The node is the backed-up
    // volume the row is matched to, and may be null even when there is a backup.
    Outcome Run(int id, const std::wstring& item, XDir* node, const Backup* backup, bool answer = true,
                bool downloadWorks = true)
    {
        Outcome outcome;
        const std::map<XFile*, std::string> images = backup != nullptr ? backup->Images() : std::map<XFile*, std::string>();
        // An attempt is counted before its result is known, so a failed download still gives
        // downloads == 1. The file is written only when downloads are to work and the record is
        // one of the backup's images; a simulated failure leaves no file behind.
        SetSavedImageDownload([&outcome, images, downloadWorks](XFile* record, const std::wstring& folder) {
            ++outcome.downloads;
            const auto image = images.find(record);
            return downloadWorks && image != images.end() &&
                   WriteFileBytes(folder + XWString(record->name), image->second);
        });
        DriveToolsRow row;
        row.item = item;
        row.inventory = backup != nullptr ? backup->Inventory() : nullptr;
        row.node = node;
        DriveToolsActions actions;
        actions.ask = [&outcome, answer](const std::wstring& question) {
            outcome.questions.push_back(question);
            return answer;
        };
        actions.show = [&outcome](const std::wstring& text) { outcome.shown.push_back(text); };
        actions.rebuildTree = [&outcome] { ++outcome.rebuilds; };
        // The commands that may write are watched for a write to any other disk.
        const bool writes = id == IDC_DT_RESTORE_MBR || id == IDC_DT_RESTORE_VBR || id == IDC_DT_FORMAT;
        const auto others = writes ? OtherImageStamps() : ImageStamps();
        // True means that the id was recognised, not that the work was done: cancelled and failed
        // commands have to return true here as well. The id 188 in the views test is the one that
        // gives false.
        EXPECT_TRUE(RunDriveToolsCommand(id, row, actions));
        if (writes)
            EXPECT_EQ(OtherImageStamps(), others) << "another disk image changed";
        return outcome;
    }

    // Reads the image file anew on each call, so a copy taken before a command can be compared
    // with one taken after it.
    std::string Disk9() const { return ReadFileBytes(ImagePath("scratch-mbr.img")); }

    std::wstring scratch_;
    std::wstring savedTemp_;
    std::string pristine_;
    // What the backup hands out as the saved MBR. The restore test compares its first 512 bytes
    // with the disk and expects the rest of the disk as it was before.
    std::string mbrImage_;
    std::string vbrImage_;
};

// ---- the information text ----

TEST_F(DriveToolsFixture, InformationTexts)
{
    // One snapshot is held for the whole test, so the texts compared with each other come from the
    // same scan.
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    // The drive size comes from the whole cylinders, not from the 64 MiB. 131072 sectors / 16065
    // per cylinder gives 8, and 8 x 16065 x 512 is 65802240 bytes: 62 when divided by 1048576, 65
    // when divided by 1000000, both rounded down. The rfind with position 0 can match only at the
    // start, which makes it a prefix test.
    const std::wstring mbr = DriveInformationText(*state, L"\\\\.\\PhysicalDrive2");
    // 64 MiB in whole cylinders of 255 x 63 sectors: 8 cylinders.
    EXPECT_EQ(mbr.rfind(L"Information for drive: \\\\.\\PhysicalDrive2\n"
                        L"Drive Size: 62 MB   Vendor Size (65 MB)\n"
                        L"  Geomerty Cylinders:         8\n"
                        L"  Geomerty TracksPerCylinder: 255\n"
                        L"  Geomerty SectorsPerTrack:   63\n"
                        L"  Geomerty BytesPerSector:    512\n"
                        L"Partition Style: MBR \n"
                        L"  PartitionCount MBR:  4\n"
                        L"      MBR Partition 0 StartingOffset:    1048576\n",
                        0),
              0u)
        << ToNarrow(mbr);
    // Entries are numbered from 0, so 3 is the last of the four counted above.
    EXPECT_TRUE(Contains(mbr, L"                    3 RewritePartition:    0\n")) << ToNarrow(mbr);
    EXPECT_FALSE(Contains(mbr, L"GPT")) << ToNarrow(mbr);

    // A GPT disk still lists its entries under the MBR heading, here with partition style 1, the
    // value of PARTITION_STYLE_GPT, and a length of 20 MiB (20971520 bytes).
    const std::wstring gpt = DriveInformationText(*state, L"\\\\.\\PhysicalDrive3");
    EXPECT_TRUE(Contains(gpt, L"Partition Style: GPT (GUID Partition Table) Newer Style \n"
                              L"  PartitionCount MBR / GPT (Hybrid): 1\n"
                              L"      MBR Partition 0 StartingOffset:    1048576\n"
                              L"                    0 PartitionNumber:    1\n"
                              L"                    0 PartitionLength:    20971520\n"
                              L"                    0 PartitionStyle:    1\n"
                              L"                    0 RewritePartition:    0\n"
                              L"      GPT Partition Disk ID:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\n"))
        << ToNarrow(gpt);
    // 17408 is 34 x 512: sector 0 holds the protective MBR, sector 1 the GPT header and sectors 2
    // to 33 the 128 entries of 128 bytes, so sector 34 is the first usable one.
    EXPECT_TRUE(Contains(gpt, L"      GPT StartingUsableOffset:17408\n")) << ToNarrow(gpt);

    // Every entry of a disk with logical partitions, past the four of a table sector.
    const std::wstring logical = DriveInformationText(*state, L"\\\\.\\PhysicalDrive6");
    const XCacheDriveRef six = DriveOfItem(*state, L"\\\\.\\PhysicalDrive6");
    ASSERT_TRUE(six);
    // The count is taken from the cached layout instead of being written out. The text must reach
    // index count - 1 and stop there: with five entries it would list 0 to 4 and no 5.
    const size_t count = six->layout.entries.size();
    ASSERT_GT(count, 4u);
    EXPECT_TRUE(Contains(logical, L"  PartitionCount MBR:  " + std::to_wstring(count) + L"\n")) << ToNarrow(logical);
    EXPECT_TRUE(Contains(logical, L"      MBR Partition " + std::to_wstring(count - 1) + L" StartingOffset:"));
    EXPECT_FALSE(Contains(logical, L"      MBR Partition " + std::to_wstring(count) + L" StartingOffset:"));

    // A volume row describes the drive that holds it, by mount path or GUID path.
    const std::wstring volume = DriveInformationText(*state, L"M:\\");
    EXPECT_EQ(volume.rfind(L"Information for drive: M:\\\n", 0), 0u) << ToNarrow(volume);
    // The first line names the row as it was given and so differs; from the first line break on,
    // the text must equal that of the drive.
    EXPECT_EQ(volume.substr(volume.find(L'\n')), mbr.substr(mbr.find(L'\n')));
    const std::wstring byGuid = DriveInformationText(*state, Guid(L'O'));
    EXPECT_EQ(byGuid.substr(byGuid.find(L'\n')), gpt.substr(gpt.find(L'\n')));

    EXPECT_EQ(DriveInformationText(*state, L"K:\\Nothing\\"), L"No drive or volume found for K:\\Nothing\\\n");
    EXPECT_EQ(DriveInformationText(XCacheState(), L"M:\\"), L"No drive information for M:\\\n");
}

TEST_F(DriveToolsFixture, TargetsPerCommand)
{
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    const std::wstring guid = Guid(L'S');
    // The expected volume is the GUID path without its last character, so an empty path would make
    // the table below meaningless.
    ASSERT_FALSE(guid.empty());
    // Items carry the trailing backslash of a mount or GUID path, while the volume comes back
    // without it. A drive item gives a drive but no volume, and an item without a match gives two
    // empty strings.
    const struct {
        std::wstring item;
        std::wstring drive;
        std::wstring volume;
    } cases[] = {
        {L"S:\\", kDisk9, L"S:"},
        {guid, kDisk9, guid.substr(0, guid.size() - 1)},
        {kDisk9, kDisk9, L""},
        {L"U:\\", kDisk10, L"U:"},
        {L"s:\\", L"", L""}, // exact comparisons
        {L"K:\\", L"", L""},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TargetDrive(*state, c.item), c.drive) << ToNarrow(c.item);
        EXPECT_EQ(TargetVolume(*state, c.item), c.volume) << ToNarrow(c.item);
    }
    // The reverse step: the backslash that TargetVolume leaves off is put back, for a drive letter
    // and for a GUID path alike.
    EXPECT_EQ(FormatRootOf(L"S:"), L"S:\\");
    EXPECT_EQ(FormatRootOf(guid.substr(0, guid.size() - 1)), guid);
}

// ---- views ----

TEST_F(DriveToolsFixture, ViewsShowTheDeviceAndNothingForAnUnknownRow)
{
    // The views read the device, so they need neither a backup nor a node.
    Outcome mbr = Run(IDC_DT_MBR, L"S:\\", nullptr, nullptr);
    ASSERT_EQ(mbr.shown.size(), 1u);
    EXPECT_EQ(mbr.shown[0].rfind(L"MBR:  \\\\.\\PhysicalDrive9\n", 0), 0u) << ToNarrow(mbr.shown[0]);
    // The GUID path of U: has to lead to the disk that holds it. The signature checked next is the
    // text "EFI PART" printed as byte pairs: 45 46, 49 20, 50 41, 52 54.
    Outcome gpt = Run(IDC_DT_GPT, Guid(L'U'), nullptr, nullptr);
    EXPECT_EQ(gpt.Last().rfind(L"GPT:  \\\\.\\PhysicalDrive10\n", 0), 0u) << ToNarrow(gpt.Last());
    EXPECT_TRUE(Contains(gpt.Last(), L"EFI Signature: 4546 - 4920 - 5041 - 5254\n")) << ToNarrow(gpt.Last());
    Outcome vbr = Run(IDC_DT_VBR, L"S:\\", nullptr, nullptr);
    // The name is an eight-character field of the boot sector, hence the four spaces after NTFS.
    EXPECT_TRUE(Contains(vbr.Last(), L"File System: NTFS    \n")) << ToNarrow(vbr.Last());
    // Each press says again, under the command's name, that nothing was found (the window opened
    // saying so), and a write that nothing was written.
    const struct {
        int id;
        std::wstring shown;
    } unknownRows[] = {
        {IDC_DT_MBR, L"MBR: No drive or volume found for K:\\\n"},
        {IDC_DT_GPT, L"GPT: No drive or volume found for K:\\\n"},
        {IDC_DT_VBR, L"VBR: No drive or volume found for K:\\\n"},
        {IDC_DT_RESTORE_GPT, L"Restore GPT: No drive or volume found for K:\\\n"},
        {IDC_DT_RESTORE_MBR, L"Restore MBR: No drive or volume found for K:\\\nNothing was written.\n"},
        {IDC_DT_RESTORE_VBR, L"Restore VBR: No drive or volume found for K:\\\nNothing was written.\n"},
        {IDC_DT_FORMAT, L"Format: No drive or volume found for K:\\\nNothing was written.\n"},
    };
    for (const auto& c : unknownRows) {
        Outcome unknown = Run(c.id, L"K:\\", nullptr, nullptr);
        EXPECT_TRUE(unknown.questions.empty()) << c.id << ": asked with nothing to act on";
        ASSERT_EQ(unknown.shown.size(), 1u) << c.id;
        EXPECT_EQ(unknown.shown[0], c.shown) << c.id;
    }
    // A drive names no volume.
    EXPECT_EQ(Run(IDC_DT_VBR, kDisk9, nullptr, nullptr).Last(),
              L"VBR: No drive or volume found for \\\\.\\PhysicalDrive9\n");
    Outcome restoreGpt = Run(IDC_DT_RESTORE_GPT, kDisk10, nullptr, nullptr);
    ASSERT_EQ(restoreGpt.questions.size(), 1u);
    // It writes nothing, so it warns of no harm, and names the disk it reads.
    EXPECT_FALSE(Contains(restoreGpt.questions[0], L"unusable")) << ToNarrow(restoreGpt.questions[0]);
    EXPECT_TRUE(Contains(restoreGpt.questions[0], L"disk 10 (\\\\.\\PhysicalDrive10)"))
        << ToNarrow(restoreGpt.questions[0]);
    EXPECT_EQ(restoreGpt.Last().rfind(L"GPT not restored: only the current GPT header is shown.\nGPT:  ", 0), 0u);
    // Declining leaves even the header unshown.
    EXPECT_TRUE(Run(IDC_DT_RESTORE_GPT, kDisk10, nullptr, nullptr, false).shown.empty());
    DriveToolsRow row;
    // The actions have no callbacks set, so an unknown id must be turned down before anything is
    // asked or shown.
    EXPECT_FALSE(RunDriveToolsCommand(188, row, DriveToolsActions()));
}

// ---- Restore MBR ----

TEST_F(DriveToolsFixture, RestoreMbrWritesTheSavedSectorOnlyWhenItMay)
{
    // Written over the disk signature at offset 440 of the MBR, so the sector on the disk differs
    // from the saved one and a restore can be seen.
    const std::string changed = "\x11\x22\x33\x44";
    // One run of the command with its expected result. An empty fault means that no device call is
    // made to fail, and images set to false gives a backed-up volume with empty images.
    struct Row {
        const char* name;
        std::wstring item;
        bool withNode;     // the row carries S:'s backed-up volume
        bool answer;
        std::function<void()> fault;
        bool downloadWorks;
        bool images;
        std::vector<std::wstring> lines; // in the report, in order
        std::vector<std::wstring> absent;
        bool restored;  // disk 9's first sector is the saved one afterwards
        int downloads;
        int rebuilds;
        bool asked;     // a question came: only once the image is downloaded
    };
    const std::wstring refreshed = L"Drive MBR Refreshed Successfully!!!\n";
    // Fails writes to disk 9 alone; returning nullopt lets a call go through to the device as
    // usual.
    const auto writeFault = [] {
        RawDevice::SetFaultHook([](RawOperation operation, const std::wstring& device, DWORD) -> std::optional<RawFault> {
            if (operation == RawOperation::Write && device.find(L"PhysicalDrive9") != std::wstring::npos)
                return RawFault{ERROR_WRITE_FAULT, MAXDWORD};
            return std::nullopt;
        });
    };
    // Lets the sector be written and fails only the request to update the disk's properties. That
    // separates a restored MBR from a refreshed drive: the row expects the restored sector but no
    // tree rebuild.
    const auto refreshFault = [] {
        RawDevice::SetFaultHook([](RawOperation operation, const std::wstring&, DWORD code) -> std::optional<RawFault> {
            if (operation == RawOperation::Control && code == IOCTL_DISK_UPDATE_PROPERTIES)
                return RawFault{ERROR_NOT_SUPPORTED, MAXDWORD};
            return std::nullopt;
        });
    };
    // The last three values are downloads, rebuilds and asked. The download comes before the
    // question, so the cancelled row still counts one, while rows without an image to restore
    // count none. The drive row has no node and must find its source volume through the inventory.
    // The row mapped onto U: is asked about and then refused, because that disk holds a local
    // repository.
    const Row rows[] = {
        {"volume row", L"S:\\", true, true, {}, true, true,
         {L"Target Volume: \\\\.\\PhysicalDrive9\n\nSource Volume: S:\\\n\n", L"MBR Restored!!!\n", refreshed}, {},
         true, 1, 1, true},
        {"drive row", kDisk9, false, true, {}, true, true,
         {L"Target Volume: \\\\.\\PhysicalDrive9\n\nSource Volume: S:\\\n\n", L"MBR Restored!!!\n", refreshed}, {},
         true, 1, 1, true},
        {"cancel", L"S:\\", true, false, {}, true, true, {}, {}, false, 1, 0, true},
        {"mapped onto U:", L"U:\\", true, true, {}, true, true,
         {L"Target Volume: \\\\.\\PhysicalDrive10\n\n", L"Restore MBR Failed: "}, {L"MBR Restored!!!", L"Refresh"},
         false, 1, 0, true},
        {"write fault", L"S:\\", true, true, writeFault, true, true, {L"Restore MBR Failed: writing "},
         {L"MBR Restored!!!", L"Refresh"}, false, 1, 0, true},
        {"refresh fault", L"S:\\", true, true, refreshFault, true, true,
         {L"MBR Restored!!!\n", L"Drive MBR Refresh Failed!!!\n"}, {refreshed}, true, 1, 0, true},
        {"download fails", L"S:\\", true, true, {}, false, true, {L"Download Failed!\n"},
         {L"MBR Restored!!!", L"Refresh"}, false, 1, 0, false},
        {"no images", L"S:\\", true, true, {}, true, false, {L"NO MBR to Restore\n"}, {L"MBR Restored!!!"}, false, 0,
         0, false},
        {"drive without backed-up volumes", kDisk10, false, true, {}, true, true, {L"NO MBR to Restore\n"},
         {L"MBR Restored!!!"}, false, 0, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Earlier rows may have written the sector, so each row starts from a fresh copy. The
        // patch must follow the copy, and before is read after both, so it already contains the
        // changed signature.
        ASSERT_TRUE(CopyFileW(ImagePath("pristine\\scratch-mbr.img").c_str(), ImagePath("scratch-mbr.img").c_str(), FALSE));
        Patch("scratch-mbr.img", 440, changed);
        const std::string before = Disk9();
        Backup backup;
        XDrive* s = backup.Volume(L"S:\\", r.images ? mbrImage_ : "", r.images ? vbrImage_ : "");
        // An older image in the temporary folder is never taken for the download.
        ASSERT_TRUE(WriteFileBytes(scratch_ + L"\\MBR.Orvel.Bak", mbrImage_));
        // The hook is process-wide, so it is cleared before a row sets its own fault and again
        // after the run; otherwise one row's fault would carry over into the next.
        RawDevice::SetFaultHook({});
        if (r.fault)
            r.fault();
        Outcome outcome = Run(IDC_DT_RESTORE_MBR, r.item, r.withNode ? s->root : nullptr, &backup, r.answer,
                              r.downloadWorks);
        RawDevice::SetFaultHook({});
        const std::string after = Disk9();
        ASSERT_EQ(outcome.questions.size(), r.asked ? 1u : 0u);
        if (r.asked) {
            // The question names the disk, its size and its volumes, and that the saved MBR is
            // another disk's (disk 9's signature was changed after the image was taken).
            const std::wstring& question = outcome.questions[0];
            const std::wstring disk = r.item == L"U:\\" ? L"disk 10 (\\\\.\\PhysicalDrive10), " : L"disk 9 (\\\\.\\PhysicalDrive9), ";
            EXPECT_TRUE(Contains(question, disk)) << ToNarrow(question);
            EXPECT_TRUE(Contains(question, L" MB, holding ")) << ToNarrow(question);
            EXPECT_TRUE(Contains(question, r.item == L"U:\\" ? L"U:" : L"S:")) << ToNarrow(question);
            EXPECT_TRUE(Contains(question, L"signature differs")) << ToNarrow(question);
        }
        // Three endings: a command stopped before the question shows only its reason, a declined
        // one shows nothing, and a confirmed one first shows the MBR as it was before the write.
        if (!r.asked) {
            ASSERT_EQ(outcome.shown.size(), 1u) << "only the reason nothing was asked";
        } else if (!r.answer) {
            EXPECT_TRUE(outcome.shown.empty());
        } else {
            ASSERT_FALSE(outcome.shown.empty());
            EXPECT_EQ(outcome.shown[0].rfind(L"MBR:  ", 0), 0u) << ToNarrow(outcome.shown[0]);
        }
        const std::wstring report = outcome.Last();
        // Each search starts where the previous match ended, so the lines must come in this order.
        // A line that is missing leaves the position alone, and the lines after it are still
        // checked.
        size_t at = 0;
        for (const std::wstring& line : r.lines) {
            const size_t found = report.find(line, at);
            EXPECT_NE(found, std::wstring::npos) << ToNarrow(line) << " in\n" << ToNarrow(report);
            at = found == std::wstring::npos ? at : found + line.size();
        }
        for (const std::wstring& line : r.absent)
            EXPECT_FALSE(Contains(report, line)) << ToNarrow(line) << " in\n" << ToNarrow(report);
        // Only the first sector may change. Where nothing is to be restored the whole image is
        // compared, including the row aimed at U:, whose source is S:'s image.
        if (r.restored) {
            EXPECT_EQ(after.substr(0, 512), mbrImage_.substr(0, 512));
            EXPECT_EQ(after.substr(512), before.substr(512));
        } else {
            EXPECT_EQ(Md5(after), Md5(before)) << "disk 9 was written";
        }
        EXPECT_EQ(outcome.downloads, r.downloads);
        // The tree is rebuilt only after a successful refresh, so the refresh fault gives 0
        // although the MBR was written.
        EXPECT_EQ(outcome.rebuilds, r.rebuilds);
    }
}

// The image of the disk itself: the question says nothing of another disk.
TEST_F(DriveToolsFixture, RestoreMbrQuestionWarnsOfAnotherDisksImageOnly)
{
    // The disk is not patched here, so its signature equals the one in the saved image. Declining
    // is enough, as only the wording of the question matters.
    Backup backup;
    XDrive* s = backup.Volume(L"S:\\", mbrImage_, vbrImage_);
    Outcome outcome = Run(IDC_DT_RESTORE_MBR, L"S:\\", s->root, &backup, false);
    ASSERT_EQ(outcome.questions.size(), 1u);
    EXPECT_FALSE(Contains(outcome.questions[0], L"signature")) << ToNarrow(outcome.questions[0]);
}

// A drive whose backed-up volumes carry two different MBR images gets neither: one of them would
// put another disk's table there.
TEST_F(DriveToolsFixture, RestoreMbrRefusesADriveWithTwoDisksImages)
{
    // With the signature changed, writing either image would alter the disk, and the MD5
    // comparison at the end would show it.
    Patch("scratch-mbr.img", 440, "\x11\x22\x33\x44");
    const std::string before = Disk9();
    std::string other = mbrImage_;
    // Byte 441 lies inside the four signature bytes at 440 to 443, and an XOR with a nonzero value
    // always changes it, so the two images differ in their signature.
    other[441] ^= 0x5A;
    Backup backup;
    backup.Volume(L"S:\\", mbrImage_, vbrImage_);
    // The second record names the same volume by its GUID path, so both images belong to disk 9.
    backup.Volume(Guid(L'S'), other, vbrImage_);
    Outcome outcome = Run(IDC_DT_RESTORE_MBR, kDisk9, nullptr, &backup);
    EXPECT_TRUE(Contains(outcome.Last(), L"The backup holds more than one disk's MBR for this drive.\n"))
        << ToNarrow(outcome.Last());
    // The refusal comes before any download, so there is nothing to ask about.
    EXPECT_TRUE(outcome.questions.empty());
    EXPECT_EQ(outcome.downloads, 0);
    EXPECT_EQ(Md5(Disk9()), Md5(before));
}

// ---- Restore VBR ----

TEST_F(DriveToolsFixture, RestoreVbr)
{
    // S:'s byte offset within the disk image. The NTFS volume serial number sits 72 bytes into the
    // boot sector, and the bytes 01 02 03 04 are printed as 0102 - 0304, which marks the patched
    // VBR in the reports.
    const uint64_t s = Offset(L'S');
    const std::string serial = "\x01\x02\x03\x04\x05\x06\x07\x08";
    struct Row {
        const char* name;
        std::wstring item;
        bool withNode;
        bool downloadWorks;
        std::vector<std::wstring> lines;
        bool restored;
    };
    // The report holds the VBR before and, at its end, the VBR after. Without a backed-up volume
    // the patched serial therefore has to appear twice, the second time after the line saying that
    // there is no VBR to restore.
    const Row rows[] = {
        {"volume row", L"S:\\", true, true,
         {L"Target Volume: S:\n\nVBR:  ", L"Volume Serial: 0102 - 0304", L"Source Volume: S:\\\n\n",
          L"Download Completed Successfully!\n", L"Restore VBR Completed Successfully!\n", L"VBR:  "},
         true},
        {"no backed-up volume", L"S:\\", false, true,
         {L"Target Volume: S:\n\nVBR:  ", L"Volume Serial: 0102", L"\nNO VBR to Restore\nVBR:  ",
          L"Volume Serial: 0102"},
         false},
        {"download fails", L"S:\\", true, false, {L"Source Volume: S:\\\n\n", L"Download Failed!\n"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(CopyFileW(ImagePath("pristine\\scratch-mbr.img").c_str(), ImagePath("scratch-mbr.img").c_str(), FALSE));
        Patch("scratch-mbr.img", s + 72, serial);
        const std::string before = Disk9();
        Backup backup;
        XDrive* volume = backup.Volume(L"S:\\", mbrImage_, vbrImage_);
        Outcome outcome = Run(IDC_DT_RESTORE_VBR, r.item, r.withNode ? volume->root : nullptr, &backup, true,
                              r.downloadWorks);
        // Asked only once the image is downloaded, naming the volume it goes to.
        ASSERT_EQ(outcome.questions.size(), r.withNode && r.downloadWorks ? 1u : 0u);
        if (!outcome.questions.empty())
            EXPECT_TRUE(Contains(outcome.questions[0], L"to the volume S:")) << ToNarrow(outcome.questions[0]);
        const std::wstring report = outcome.Last();
        // The same forward search as for the MBR reports, which is what tells the VBR before from
        // the VBR after.
        size_t at = 0;
        for (const std::wstring& line : r.lines) {
            const size_t found = report.find(line, at);
            EXPECT_NE(found, std::wstring::npos) << ToNarrow(line) << " in\n" << ToNarrow(report);
            at = found == std::wstring::npos ? at : found + line.size();
        }
        const std::string after = Disk9();
        if (r.restored) {
            // The whole saved image is compared, not just the boot sector. The last VBR in the
            // report must have lost the patched serial, which shows that it was read again after
            // the write.
            EXPECT_EQ(after.substr(static_cast<size_t>(s), kVbrImageSize), vbrImage_);
            EXPECT_FALSE(Contains(report.substr(report.rfind(L"VBR:  ")), L"0102 - 0304")) << "the VBR after";
        } else {
            EXPECT_EQ(Md5(after), Md5(before));
            // This wording ends both the download message and the restore message, so neither may
            // appear.
            EXPECT_FALSE(Contains(report, L"Completed Successfully")) << ToNarrow(report);
        }
    }
    // Cancel writes nothing and shows nothing.
    Backup backup;
    XDrive* volume = backup.Volume(L"S:\\", mbrImage_, vbrImage_);
    // The last row failed and left its patched serial on the disk, so a write in spite of the
    // cancel would change the MD5.
    const std::string before = Disk9();
    Outcome cancelled = Run(IDC_DT_RESTORE_VBR, L"S:\\", volume->root, &backup, false);
    EXPECT_TRUE(cancelled.shown.empty());
    // The image is fetched before the question, so even a cancelled restore has downloaded once.
    EXPECT_EQ(cancelled.downloads, 1);
    EXPECT_EQ(Md5(Disk9()), Md5(before));
}

// ---- Format ----

std::vector<std::wstring> g_formatted;

// Stands in for the format library's function: it notes the root and reports success through the
// callback, without touching a disk. The result is passed by pointer to a local, so it is valid
// only during the callback.
void WINAPI FormatDouble(PWCHAR root, DWORD, PWCHAR, PWCHAR, BOOL, DWORD, FormatCallback callback)
{
    g_formatted.push_back(root);
    BOOLEAN success = TRUE;
    callback(kFormatDone, 0, &success);
}

TEST_F(DriveToolsFixture, FormatGivesTheRootAndSaysWhenItFailed)
{
    const std::wstring guid = Guid(L'S');
    SetFormatExDouble(FormatDouble);
    // The formatted list holds the roots the double must receive, with their trailing backslash.
    // For U: it is empty: the question is still asked, but the command must fail before it reaches
    // the format function.
    const struct {
        std::wstring item;
        std::vector<std::wstring> formatted;
        bool failed;
    } cases[] = {
        {L"S:\\", {L"S:\\"}, false},
        {guid, {guid}, false},
        {L"U:\\", {}, true}, // a local repository's volume is never formatted
    };
    for (const auto& c : cases) {
        g_formatted.clear();
        Outcome outcome = Run(IDC_DT_FORMAT, c.item, nullptr, nullptr);
        EXPECT_EQ(g_formatted, c.formatted) << ToNarrow(c.item);
        ASSERT_EQ(outcome.questions.size(), 1u);
        // The question names the volume without the trailing backslash that the item carries.
        EXPECT_TRUE(Contains(outcome.questions[0], L"Format will format the volume " +
                                                      c.item.substr(0, c.item.size() - 1)))
            << ToNarrow(outcome.questions[0]);
        const std::wstring report = outcome.Last();
        EXPECT_EQ(report.find(L"Target Volume: "), 0u) << ToNarrow(report);
        EXPECT_EQ(Contains(report, L"\nFormat Failed: "), c.failed) << ToNarrow(report);
        // The VBR before and after.
        EXPECT_NE(report.find(L"VBR:  "), report.rfind(L"VBR:  ")) << ToNarrow(report);
    }
    // Without the double: the library is missing here, and the report says so.
    SetFormatExDouble(nullptr);
    Outcome missing = Run(IDC_DT_FORMAT, L"S:\\", nullptr, nullptr);
    EXPECT_TRUE(Contains(missing.Last(), L"\nFormat Failed: formatting volumes is not supported here"))
        << ToNarrow(missing.Last());
    // Declined, the command does not even report that the library is missing.
    EXPECT_TRUE(Run(IDC_DT_FORMAT, L"S:\\", nullptr, nullptr, false).shown.empty());
}

} // namespace
