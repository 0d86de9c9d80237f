#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Forms/Dialogs/DriveTools/DriveToolsCommands.h"
#include "Forms/Dialogs/DriveTools/DriveToolsIds.h"
#include "Platform/RawDevice.h"
#include "SSL/OSSL.h"
#include "SSL/ValidationRetry.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Backup/BootRecordImages.h"
#include "Base/DialogPort.h"
#include "Base/TextConvert.h"
#include "Util/Jobs/JobPhases.h"
#include "tests/Forms/Dialogs/DriveTools/ScratchDisks.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingPages.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The drive tools' restores on a backup of S: (disk 9) made by the backup job, whose shadow-copy
// phase puts both boot-record images in S:'s root: once from a local repository in a folder of U:
// (disk 10) and once over TLS from the repository test server. The questions are answered by the
// dialog port's double. Each case checks the report, disk 9's bytes, whether the image was fetched,
// and that no other disk image changed.
namespace {

const wchar_t kRepository[] = L"U:\\DriveToolsRepo";
// The questions' openings: each names the disk or the volume it writes to.
const wchar_t kRestoreMbrQuestion[] = L"AskOkCancel: Restore MBR will write the MBR saved in the Backup to disk ";
const wchar_t kRestoreVbrQuestion[] = L"AskOkCancel: Restore VBR will write the VBR saved from S:\\ in the Backup to "
                                      L"the volume S:";

enum Destination : size_t { kLocal = 0, kServer = 1 };
const char* const kDestinationNames[] = {"local repository", "repository test server"};

bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// Whether `report` holds `lines` in that order.
void ExpectInOrder(const std::wstring& report, const std::vector<std::wstring>& lines)
{
    size_t at = 0;
    for (const std::wstring& line : lines) {
        const size_t found = report.find(line, at);
        EXPECT_NE(found, std::wstring::npos) << ToNarrow(line) << " in\n" << ToNarrow(report);
        at = found == std::wstring::npos ? at : found + line.size();
    }
}

// The file of that name below `folder`, at any depth; empty when there is none.
std::wstring FindBelow(const std::wstring& folder, const std::wstring& name)
{
    for (const std::wstring& entry : ListNames(folder)) {
        if (entry == L"." || entry == L"..")
            continue;
        const std::wstring path = folder + L"\\" + entry;
        if (_wcsicmp(entry.c_str(), name.c_str()) == 0)
            return path;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            const std::wstring inner = FindBelow(path, name);
            if (!inner.empty())
                return inner;
        }
    }
    return {};
}

class DriveToolsBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server";
        ASSERT_NE(RawDevice::Manifest(), nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST)";
        ResetScratchDisks();
        RescanDrives();
        pristine_ = Disk9();
        mbrImage_ = pristine_.substr(0, kMbrImageBytes);
        vbrImage_ = pristine_.substr(static_cast<size_t>(Offset(L'S')), kVbrImageBytes);

        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_User.phraseMd5Hex.clear();
        g_Options.autoLogin = 0;
        g_Options.privateKeyEncryption = 0;
        g_Options.multipleUploadThreads = 0;
        g_Options.backupDrives = {L"S:\\"};
        g_Cache.ready = 1;
        SetValidationRetryDelayForTests(20);
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        RemoveTree(server_.StoreFolder("ALICE") + L"\\DATA");

        // The local repository with the user's file, made as a first login makes it.
        RemoveTree(kRepository);
        ASSERT_TRUE(CreateDirectoryW(kRepository, nullptr));
        const std::string local = ToNarrow(kRepository);
        g_User.repositoryText = local + " " + server_.Address();
        g_User.repositories = {local, server_.Address()};
        g_User.repositoryKeys = {"", ""};
        g_Environment.historyFolders.assign(2, L"");
        g_Environment.currentDestination = kLocal;
        DialogScript create;
        create.okCancel = {true, true};
        ScriptDialogs(create);
        {
            OSSL client;
            ASSERT_EQ(client.Connect(local, "ALICE", "secret"), 1);
        }
        ScriptDialogs(DialogScript());
        g_User.repositories = {local, server_.Address()};
        g_User.repositoryKeys = {"", ""};
        g_Environment.historyFolders.assign(2, L"");
        g_User.UpdateEnv();
        for (const std::wstring& history : g_Environment.historyFolders)
            for (const std::wstring& name : ListNames(history, L"*.zip"))
                DeleteFileW((history + name).c_str());
        ResetPageSwitchStandIns(true);

        temp_ = MakeScratchDir(L"DriveToolsBackup-" +
                               ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override
    {
        // A skipped test changed nothing.
        if (!server_.Available() || RawDevice::Manifest() == nullptr)
            return;
        RawDevice::SetFaultHook({});
        SetBackupPhases(DefaultBackupPhases());
        ScriptDialogs(DialogScript());
        server_.Reset();
        g_User.loggedIn = 0;
        g_User.repositories.clear();
        g_User.repositoryKeys.clear();
        SetCurrentRep(nullptr);
        RemoveTree(kRepository);
        ResetScratchDisks();
        RescanDrives();
    }

    static std::string Disk9() { return ReadFileBytes(ImagePath("scratch-mbr.img")); }

    // One backup of S: with the product's phases (the hive list left out): true when the job
    // ended without a failure.
    static bool BackUpS()
    {
        BackupPhases phases = DefaultBackupPhases();
        phases.readHiveList = [] {};
        bool backedUp = false;
        phases.summary = [&backedUp] { backedUp = g_Inventory.load()->statistics.failed == 0; };
        SetBackupPhases(phases);
        std::thread job([] { StartBackup(); });
        job.join();
        SetBackupPhases(DefaultBackupPhases());
        return backedUp;
    }

    // The newest inventory that `destination` validated, loaded as the restore explorer loads it.
    std::shared_ptr<XInventory> Load(size_t destination)
    {
        g_Environment.currentDestination = static_cast<int>(destination);
        const std::vector<std::wstring> validated = ListNames(g_Environment.historyFolders[destination], L"*.OBFV.zip");
        if (validated.empty()) {
            ADD_FAILURE() << kDestinationNames[destination] << " validated no backup";
            return nullptr;
        }
        auto inventory = std::make_shared<XInventory>();
        if (!inventory->FLoadB(validated.back())) {
            ADD_FAILURE() << "the backup of " << kDestinationNames[destination] << " can't be loaded";
            return nullptr;
        }
        return inventory;
    }

    static XDir* RootOfS(XInventory& inventory)
    {
        XDrive* s = FindXDrive(inventory.firstVolume, L"S:\\");
        return s != nullptr ? s->root : nullptr;
    }

    // What one command did: every text shown, the questions asked and the tree's rebuilds.
    struct Outcome {
        std::vector<std::wstring> shown;
        std::vector<std::wstring> questions;
        int rebuilds = 0;
        std::wstring Last() const { return shown.empty() ? std::wstring() : shown.back(); }
    };

    // Runs a command for the row, the question answered `answer` by the port's double, and checks
    // that no other disk image changed.
    Outcome Run(int id, const std::wstring& item, XInventory* inventory, XDir* node, bool answer)
    {
        DialogScript script;
        script.okCancel = {answer};
        ScriptDialogs(script);
        Outcome outcome;
        DriveToolsRow row;
        row.item = item;
        row.inventory = inventory;
        row.node = node;
        DriveToolsActions actions;
        actions.ask = [](const std::wstring& question) { return AskOkCancel(question); };
        actions.show = [&outcome](const std::wstring& text) { outcome.shown.push_back(text); };
        actions.rebuildTree = [&outcome] { ++outcome.rebuilds; };
        const auto others = OtherImageStamps();
        EXPECT_TRUE(RunDriveToolsCommand(id, row, actions));
        EXPECT_EQ(OtherImageStamps(), others) << "another disk image changed";
        outcome.questions = DialogCalls();
        ScriptDialogs(DialogScript());
        return outcome;
    }

    // The chunk downloads the server was asked for so far.
    size_t ServerDownloads() const
    {
        size_t count = 0;
        for (const std::string& line : server_.Lines())
            count += line.rfind("DOWNLOAD FILEDATA ", 0) == 0 ? 1 : 0;
        return count;
    }

    // An older image in the temporary folder, of another disk: never to be taken for the download.
    std::string PlantStaleImage(const wchar_t* name, const std::string& image) const
    {
        std::string stale = image;
        stale[440] ^= 0x77;
        stale[72] ^= 0x77;
        EXPECT_TRUE(WriteFileBytes(temp_ + L"\\" + name, stale));
        return stale;
    }

    // A download that fails at `destination`: the chunk of `image` gone from the local repository,
    // or every download of a chunk cut off halfway by the server. Undone by the function returned.
    std::function<void()> FailDownloads(size_t destination, const std::string& image)
    {
        if (destination == kServer) {
            server_.Knob("filedata_drop", "always");
            return [this] { server_.Knob("filedata_drop", "0"); };
        }
        const std::wstring chunk =
            FindBelow(std::wstring(kRepository) + L"\\VUVOZAVI\\DATA", ToWide(Md5Text(image)) + L".zip");
        EXPECT_FALSE(chunk.empty()) << "the image's chunk in the local repository";
        const std::wstring aside = chunk + L".aside";
        EXPECT_TRUE(MoveFileW(chunk.c_str(), aside.c_str()));
        return [chunk, aside] { MoveFileW(aside.c_str(), chunk.c_str()); };
    }

    RepoServer server_;
    std::wstring temp_;
    std::string pristine_;
    std::string mbrImage_;
    std::string vbrImage_;
};

// The backup carries S:'s images as the disk held them; Restore MBR then puts the saved sector
// back from either destination only when the write may and did go through, and says so.
TEST_F(DriveToolsBackupTest, RestoreMbrFromEachDestination)
{
    ASSERT_TRUE(BackUpS());
    EXPECT_FALSE(FileExists(L"S:\\MBR.Orvel.Bak")) << "the live volume keeps no image after the backup";
    const std::string changed = "\x11\x22\x33\x44";
    const std::wstring refreshed = L"Drive MBR Refreshed Successfully!!!\n";
    const std::wstring header = L"Target Volume: \\\\.\\PhysicalDrive9\n\nSource Volume: S:\\\n\n";
    enum Fault { kNone, kWrite, kRefresh, kDownload };
    struct Row {
        const char* name;
        std::wstring item;
        bool withNode; // the row carries S:'s backed-up volume
        bool answer;
        Fault fault;
        std::vector<std::wstring> lines; // in the last report, in order
        std::vector<std::wstring> absent;
        bool restored; // disk 9's first sector is the saved one afterwards
        bool fetched;  // the image was asked for
        int rebuilds;
    };
    const Row rows[] = {
        {"volume row", L"S:\\", true, true, kNone, {header, L"MBR Restored!!!\n", refreshed}, {}, true, true, 1},
        {"drive row", kDisk9, false, true, kNone, {header, L"MBR Restored!!!\n", refreshed}, {}, true, true, 1},
        {"cancel", L"S:\\", true, false, kNone, {}, {}, false, true, 0},
        {"S:'s volume mapped onto U:", L"U:\\", true, true, kNone,
         {L"Target Volume: \\\\.\\PhysicalDrive10\n\n", L"Restore MBR Failed: it holds a local repository\n"},
         {L"MBR Restored!!!", L"Refresh"}, false, true, 0},
        {"write fault", L"S:\\", true, true, kWrite, {header, L"Restore MBR Failed: "}, {L"MBR Restored!!!", L"Refresh"},
         false, true, 0},
        {"refresh fault", L"S:\\", true, true, kRefresh, {L"MBR Restored!!!\n", L"Drive MBR Refresh Failed!!!\n"},
         {refreshed}, true, true, 0},
        {"download fails", L"S:\\", true, true, kDownload, {header, L"Download Failed!\n"},
         {L"MBR Restored!!!", L"Refresh"}, false, true, 0},
    };
    for (size_t destination : {kLocal, kServer}) {
        SCOPED_TRACE(kDestinationNames[destination]);
        std::shared_ptr<XInventory> backup = Load(destination);
        ASSERT_NE(backup, nullptr);
        XDir* s = RootOfS(*backup);
        ASSERT_NE(s, nullptr);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            ResetScratchDisks();
            RescanDrives();
            Patch("scratch-mbr.img", 440, changed);
            const std::string before = Disk9();
            const std::string stale = PlantStaleImage(L"MBR.Orvel.Bak", mbrImage_);
            g_Environment.tempFolder = temp_ + L"\\";
            std::function<void()> undo = [] {};
            if (r.fault == kWrite) {
                RawDevice::SetFaultHook([](RawOperation operation, const std::wstring& device,
                                           DWORD) -> std::optional<RawFault> {
                    if (operation == RawOperation::Write && device.find(L"PhysicalDrive9") != std::wstring::npos)
                        return RawFault{ERROR_WRITE_FAULT, MAXDWORD};
                    return std::nullopt;
                });
            } else if (r.fault == kRefresh) {
                RawDevice::SetFaultHook([](RawOperation operation, const std::wstring&,
                                           DWORD code) -> std::optional<RawFault> {
                    if (operation == RawOperation::Control && code == IOCTL_DISK_UPDATE_PROPERTIES)
                        return RawFault{ERROR_NOT_SUPPORTED, MAXDWORD};
                    return std::nullopt;
                });
            } else if (r.fault == kDownload) {
                undo = FailDownloads(destination, mbrImage_);
            }
            const size_t downloadsBefore = ServerDownloads();
            Outcome outcome = Run(IDC_DT_RESTORE_MBR, r.item, backup.get(), r.withNode ? s : nullptr, r.answer);
            RawDevice::SetFaultHook({});
            undo();
            const std::string after = Disk9();

            // Asked only once the image is there.
            const bool asked = r.fault != kDownload;
            ASSERT_EQ(outcome.questions.size(), asked ? 1u : 0u);
            if (asked)
                EXPECT_EQ(outcome.questions[0].rfind(kRestoreMbrQuestion, 0), 0u) << ToNarrow(outcome.questions[0]);
            if (!asked) {
                EXPECT_EQ(outcome.shown.size(), 1u);
            } else if (!r.answer) {
                EXPECT_TRUE(outcome.shown.empty());
            } else {
                ASSERT_FALSE(outcome.shown.empty());
                EXPECT_EQ(outcome.shown[0].rfind(L"MBR:  ", 0), 0u) << ToNarrow(outcome.shown[0]);
            }
            const std::wstring report = outcome.Last();
            ExpectInOrder(report, r.lines);
            for (const std::wstring& line : r.absent)
                EXPECT_FALSE(Contains(report, line)) << ToNarrow(line) << " in\n" << ToNarrow(report);
            if (r.restored) {
                EXPECT_EQ(after.substr(0, 512), mbrImage_.substr(0, 512));
                EXPECT_EQ(after.substr(512), before.substr(512));
            } else {
                EXPECT_EQ(Md5(after), Md5(before)) << "disk 9 was written";
            }
            EXPECT_EQ(outcome.rebuilds, r.rebuilds);
            // The stale copy goes before any download; a command that fetches nothing leaves it.
            const std::string temp = ReadFileBytes(temp_ + L"\\MBR.Orvel.Bak");
            if (r.fetched)
                EXPECT_NE(temp, stale) << "the older image is still there";
            else
                EXPECT_EQ(temp, stale);
            if (destination == kServer) {
                const size_t downloads = ServerDownloads() - downloadsBefore;
                if (r.fault == kDownload)
                    EXPECT_GE(downloads, 1u);
                else
                    EXPECT_EQ(downloads, r.fetched ? 1u : 0u);
            }
        }
    }
}

// Restore VBR from either destination writes the saved boot sector back to S: and shows the VBR
// before and after; a row without a backed-up volume, or a drive's row, writes nothing.
TEST_F(DriveToolsBackupTest, RestoreVbrFromEachDestination)
{
    ASSERT_TRUE(BackUpS());
    const uint64_t s = Offset(L'S');
    const std::string serial = "\x01\x02\x03\x04\x05\x06\x07\x08";
    struct Row {
        const char* name;
        std::wstring item;
        bool withNode;
        bool failDownload;
        std::vector<std::wstring> lines;
        bool restored;
        bool fetched;
    };
    const Row rows[] = {
        {"volume row", L"S:\\", true, false,
         {L"Target Volume: S:\n\nVBR:  ", L"Volume Serial: 0102 - 0304", L"Source Volume: S:\\\n\n",
          L"Download Completed Successfully!\n", L"Restore VBR Completed Successfully!\n", L"VBR:  "},
         true, true},
        {"volume row without a backed-up volume", L"S:\\", false, false,
         {L"Target Volume: S:\n\nVBR:  ", L"Volume Serial: 0102", L"\nNO VBR to Restore\nVBR:  ", L"Volume Serial: 0102"},
         false, false},
        // A drive names no volume.
        {"drive row", kDisk9, false, false, {L"No drive or volume found for \\\\.\\PhysicalDrive9\n"}, false, false},
        {"download fails", L"S:\\", true, true,
         {L"Source Volume: S:\\\n\n", L"Download Failed!\nVBR:  ", L"Volume Serial: 0102"}, false, true},
    };
    for (size_t destination : {kLocal, kServer}) {
        SCOPED_TRACE(kDestinationNames[destination]);
        std::shared_ptr<XInventory> backup = Load(destination);
        ASSERT_NE(backup, nullptr);
        XDir* root = RootOfS(*backup);
        ASSERT_NE(root, nullptr);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            ResetScratchDisks();
            Patch("scratch-mbr.img", s + 72, serial);
            const std::string before = Disk9();
            const std::string stale = PlantStaleImage(L"VBR.Orvel.Bak", vbrImage_);
            g_Environment.tempFolder = temp_ + L"\\";
            std::function<void()> undo = [] {};
            if (r.failDownload)
                undo = FailDownloads(destination, vbrImage_);
            const size_t downloadsBefore = ServerDownloads();
            Outcome outcome = Run(IDC_DT_RESTORE_VBR, r.item, backup.get(), r.withNode ? root : nullptr, true);
            undo();
            const bool asked = r.withNode && !r.failDownload && r.item != kDisk9;
            ASSERT_EQ(outcome.questions.size(), asked ? 1u : 0u);
            if (asked)
                EXPECT_EQ(outcome.questions[0].rfind(kRestoreVbrQuestion, 0), 0u) << ToNarrow(outcome.questions[0]);
            const std::wstring report = outcome.Last();
            ExpectInOrder(report, r.lines);
            const std::string after = Disk9();
            if (r.restored) {
                EXPECT_EQ(after.substr(static_cast<size_t>(s), kVbrImageBytes), vbrImage_);
                EXPECT_EQ(after.substr(0, static_cast<size_t>(s)), before.substr(0, static_cast<size_t>(s)));
                EXPECT_FALSE(Contains(report.substr(report.rfind(L"VBR:  ")), L"0102 - 0304")) << "the VBR after";
            } else {
                EXPECT_EQ(Md5(after), Md5(before)) << "disk 9 was written";
                EXPECT_FALSE(Contains(report, L"Restore VBR Completed Successfully")) << ToNarrow(report);
            }
            const std::string temp = ReadFileBytes(temp_ + L"\\VBR.Orvel.Bak");
            if (r.fetched)
                EXPECT_NE(temp, stale) << "the older image is still there";
            else
                EXPECT_EQ(temp, stale);
            if (destination == kServer && !r.failDownload)
                EXPECT_EQ(ServerDownloads() - downloadsBefore, r.fetched ? 1u : 0u);
        }
    }
}

// A server that sends all of an image's chunk but its last bytes and then keeps the session open:
// the client's wait for the payload runs out, the command reports the failed download and nothing
// reaches the disk, an older image in the temporary folder included.
TEST_F(DriveToolsBackupTest, AStalledDownloadFailsAndWritesNothing)
{
    ASSERT_TRUE(BackUpS());
    std::shared_ptr<XInventory> backup = Load(kServer);
    ASSERT_NE(backup, nullptr);
    XDir* root = RootOfS(*backup);
    ASSERT_NE(root, nullptr);
    const struct {
        int id;
        const wchar_t* image;
        const std::string& bytes;
        std::vector<std::wstring> lines;
        const wchar_t* success;
    } cases[] = {
        {IDC_DT_RESTORE_MBR, L"MBR.Orvel.Bak", mbrImage_, {L"Source Volume: S:\\\n\n", L"Download Failed!\n"},
         L"MBR Restored!!!"},
        {IDC_DT_RESTORE_VBR, L"VBR.Orvel.Bak", vbrImage_, {L"Source Volume: S:\\\n\n", L"Download Failed!\nVBR:  "},
         L"Completed Successfully"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToNarrow(c.image));
        ResetScratchDisks();
        RescanDrives();
        Patch("scratch-mbr.img", 440, "\x11\x22\x33\x44");
        Patch("scratch-mbr.img", Offset(L'S') + 72, "\x01\x02\x03\x04\x05\x06\x07\x08");
        const std::string before = Disk9();
        PlantStaleImage(c.image, c.bytes);
        g_Environment.tempFolder = temp_ + L"\\";
        server_.Knob("filedata_short", "always");
        server_.Knob("short_then", "stall");
        const size_t downloadsBefore = ServerDownloads();
        Outcome outcome = Run(c.id, L"S:\\", backup.get(), root, true);
        server_.Knob("filedata_short", "0");
        server_.Knob("short_then", "close");
        server_.Drop();
        ExpectInOrder(outcome.Last(), c.lines);
        EXPECT_FALSE(Contains(outcome.Last(), c.success)) << ToNarrow(outcome.Last());
        EXPECT_GE(ServerDownloads() - downloadsBefore, 1u);
        EXPECT_EQ(Md5(Disk9()), Md5(before)) << "disk 9 was written";
        EXPECT_EQ(outcome.rebuilds, 0);
    }
}

// A backup that could not read S:'s boot records carries no images: both restores say there is
// nothing to restore, fetch nothing and write nothing.
TEST_F(DriveToolsBackupTest, ABackupWithoutImagesHasNothingToRestore)
{
    RawDevice::SetFaultHook([](RawOperation operation, const std::wstring& device, DWORD) -> std::optional<RawFault> {
        if (operation == RawOperation::Read &&
            (device.find(L"PhysicalDrive9") != std::wstring::npos || device.find(L"S:") != std::wstring::npos))
            return RawFault{ERROR_READ_FAULT, MAXDWORD};
        return std::nullopt;
    });
    const bool backedUp = BackUpS();
    RawDevice::SetFaultHook({});
    ASSERT_TRUE(backedUp);
    Patch("scratch-mbr.img", 440, "\x11\x22\x33\x44");
    const std::string before = Disk9();
    const struct {
        int id;
        std::wstring item;
        bool withNode;
        const wchar_t* line;
    } cases[] = {
        {IDC_DT_RESTORE_MBR, L"S:\\", true, L"Source Volume: S:\\\n\nNO MBR to Restore\n"},
        {IDC_DT_RESTORE_MBR, kDisk9, false, L"NO MBR to Restore\n"},
        {IDC_DT_RESTORE_VBR, L"S:\\", true, L"Source Volume: S:\\\n\nNO VBR to Restore\n"},
    };
    for (size_t destination : {kLocal, kServer}) {
        SCOPED_TRACE(kDestinationNames[destination]);
        std::shared_ptr<XInventory> backup = Load(destination);
        ASSERT_NE(backup, nullptr);
        XDir* root = RootOfS(*backup);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(FindXFile(root->firstFile, L"MBR.Orvel.Bak"), nullptr);
        EXPECT_EQ(FindXFile(root->firstFile, L"VBR.Orvel.Bak"), nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(ToNarrow(c.item) + " " + std::to_string(c.id));
            const size_t downloadsBefore = ServerDownloads();
            Outcome outcome = Run(c.id, c.item, backup.get(), c.withNode ? root : nullptr, true);
            EXPECT_TRUE(Contains(outcome.Last(), c.line)) << ToNarrow(outcome.Last());
            EXPECT_EQ(ServerDownloads(), downloadsBefore);
            EXPECT_EQ(Md5(Disk9()), Md5(before)) << "disk 9 was written";
        }
    }
}

} // namespace
