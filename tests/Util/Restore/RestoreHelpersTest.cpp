/*
 * Checks the helpers a restore uses to compare chunk lists, recognise and postpone registry hives,
 * build paths from inventory nodes, move existing files aside, apply times and attributes, and
 * report memory. Most tests walk a table of cases: a loop sets up the state, calls the helper and
 * compares its answer and often the captured log with the row. Chunk lists and directory trees are
 * built in memory, while renaming and metadata work on real files in a scratch folder. Global
 * state, such as g_Inventory and the hive tools, is set through scope objects, so their lifetimes
 * decide what a helper sees.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Platform/RawDevice.h"
#include "Util/Restore/DeferredReplace.h"
#include "Util/Restore/RestoreHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Puts a newline after each message, the last one too, so a search text containing "\n" can match
// across two neighbouring messages. No messages give an empty string.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// A chunk list built by hand: cells pointing at records of the given digests (by their first
// byte) and sizes; a digest byte of -1 makes a cell without a record.
class ChunkList {
public:
    // Both vectors get their full size before the loop, because the cells store addresses of their
    // elements and later growth would leave those dangling. A copy of a ChunkList would have cells
    // that still point into the source's vectors, so build each list in place. For {{1, 100}, {2,
    // 200}} cell 0 points at record 0 and cell 1, and cell 1 at record 1 and null.
    ChunkList(std::initializer_list<std::pair<int, uint32_t>> chunks)
    {
        hashes_.resize(chunks.size());
        links_.resize(chunks.size());
        size_t i = 0;
        for (const auto& chunk : chunks) {
            // The common fill makes two digests differ in byte 15 alone, so a comparison that
            // stops earlier would take chunks 2 and 3 for the same one.
            std::memset(hashes_[i].digest, 0x5A, sizeof(hashes_[i].digest));
            hashes_[i].digest[15] = static_cast<uint8_t>(chunk.first);
            hashes_[i].value = chunk.second;
            // A negative number leaves the record filled in but unreachable: the cell itself
            // exists and has no item.
            links_[i].item = chunk.first < 0 ? nullptr : &hashes_[i];
            links_[i].next = i + 1 < chunks.size() ? &links_[i + 1] : nullptr;
            ++i;
        }
    }
    // An empty list is a null pointer, since links_[0] doesn't exist then. The pointer is valid as
    // long as this object lives.
    const XLink* First() const { return links_.empty() ? nullptr : &links_[0]; }

private:
    std::vector<XHash> hashes_;
    std::vector<XLink> links_;
};

// Order and length count as well as content: the same two chunks swapped are a different list, and
// a list that is a mere beginning of the other differs whichever side is longer. The cell without
// a record is expected to compare as the same, even against a list of two chunks with other
// digests.
TEST(RestoreHelpers, SameChunkListComparesDigestsSizesAndLength)
{
    const struct {
        const char* what;
        ChunkList first, second;
        bool same;
    } cases[] = {
        {"equal", {{1, 100}, {2, 200}}, {{1, 100}, {2, 200}}, true},
        {"a size differs", {{1, 100}, {2, 200}}, {{1, 100}, {2, 201}}, false},
        {"a digest differs", {{1, 100}, {2, 200}}, {{1, 100}, {3, 200}}, false},
        {"the first is longer", {{1, 100}, {2, 200}}, {{1, 100}}, false},
        {"the second is longer", {{1, 100}}, {{1, 100}, {2, 200}}, false},
        {"two empty lists", {}, {}, true},
        {"one empty list", {}, {{1, 100}}, false},
        {"a cell without a record", {{-1, 0}}, {{1, 100}, {2, 200}}, true},
        {"the same chunks in another order", {{1, 100}, {2, 200}}, {{2, 200}, {1, 100}}, false},
    };
    // The row's text goes into the failure message, as the line number is the same for the whole
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(SameChunkList(c.first.First(), c.second.First()), c.same) << c.what;
}

// The current inventory for its lifetime.
class InventoryScope {
public:
    // The exchange publishes the new inventory and fetches the former pointer in one step. Scopes
    // must end in reverse order of their creation, or an older pointer would be put back too
    // early.
    InventoryScope() : inventory_(std::make_unique<XInventory>()) { saved_ = g_Inventory.exchange(inventory_.get()); }
    // Runs before inventory_ is destroyed, so the global doesn't point at a freed inventory in
    // between.
    ~InventoryScope() { g_Inventory = saved_; }
    XInventory& operator*() { return *inventory_; }
    XInventory* operator->() { return inventory_.get(); }

private:
    std::unique_ptr<XInventory> inventory_;
    // Not owned; may be null when no inventory was current before.
    XInventory* saved_ = nullptr;
};

// An entry matches itself or a path that continues it with a dot, without regard to case:
// SYSTEM.LOG1 belongs to SYSTEM, while SYSTEMX, NTUSER.DAT2 and systemprofile\x.dat do not. A
// plain prefix comparison would fail those three rows. An empty entry must match nothing, although
// every path begins with an empty string, and must not keep the entries after it from matching.
TEST(RestoreHelpers, IsHiveFileMatchesEntriesThatBeginThePath)
{
    const std::wstring system = L"C:\\Windows\\System32\\config\\SYSTEM";
    const std::vector<std::wstring> hives = {system, L"C:\\Users\\u\\NTUSER.DAT"};
    const struct {
        const char* what;
        std::vector<std::wstring> list;
        std::wstring path;
        bool hive;
    } cases[] = {
        {"an entry itself", hives, system, true},
        {"a path that continues an entry", hives, system + L".LOG1", true},
        {"the second entry", hives, L"C:\\Users\\u\\NTUSER.DAT", true},
        {"another case, as the file system compares", hives, L"C:\\WINDOWS\\system32\\config\\system", true},
        {"a log in another case", hives, L"c:\\windows\\system32\\config\\system.log1", true},
        {"a folder that only begins like an entry", hives, L"C:\\Windows\\System32\\config\\systemprofile\\x.dat",
         false},
        {"a file that only begins like an entry", hives, system + L"X", false},
        {"a name that continues the second entry", hives, L"C:\\Users\\u\\NTUSER.DAT2", false},
        {"a path shorter than an entry", hives, L"C:\\Windows\\System32\\config", false},
        {"an unrelated path", hives, L"C:\\data\\report.doc", false},
        {"an empty entry", {L"", system}, L"C:\\data\\report.doc", false},
        {"an empty entry and a hive", {L"", system}, system, true},
        {"an empty list", {}, system, false},
    };
    InventoryScope inventory;
    for (const auto& c : cases) {
        // Replaces the whole list, so nothing from the row before can match.
        inventory->hiveFiles = c.list;
        EXPECT_EQ(IsHiveFile(c.path), c.hive) << c.what;
    }
    // Cleared by hand while the scope is still alive; its destructor puts back the pointer saved
    // at the start, so the null ends with this test.
    g_Inventory = nullptr;
    EXPECT_FALSE(IsHiveFile(system)) << "no inventory";
}

// A hive file that can't be replaced now: the SYSTEM hive (a file "SYSTEM" in a folder "config",
// in any case, wherever that folder lies) is kept for its preparation after the last file, its logs
// are left alone, any other hive goes to the hive tools at once.
TEST(RestoreHelpers, TheSystemHiveIsKnownByWholeNamesInAnyCase)
{
    // Prepared and Replaced both answer DeferOutcome::Registered, so the outcome alone can't tell
    // them apart. The two counters do: Replaced raises replaced during DeferReplacement, Prepared
    // raises prepared during PrepareRestoredSystemHive, and Skipped raises neither.
    enum class Expect { Prepared, Skipped, Replaced };
    const struct {
        const wchar_t* destination;
        Expect expect;
    } cases[] = {
        {L"C:\\Windows\\System32\\config\\SYSTEM", Expect::Prepared},
        {L"C:\\Windows\\System32\\Config\\SYSTEM", Expect::Prepared},
        {L"C:\\Windows\\System32\\config\\System", Expect::Prepared},
        {L"c:\\windows\\system32\\CONFIG\\system", Expect::Prepared},
        {L"D:\\Catalog\\Windows\\System32\\config\\SYSTEM", Expect::Prepared},
        {L"D:\\Blog\\config\\SYSTEM", Expect::Prepared},
        {L"C:\\Windows\\System32\\config\\SYSTEM.LOG1", Expect::Skipped},
        {L"C:\\Windows\\System32\\Config\\System.log2", Expect::Skipped},
        {L"C:\\Windows\\System32\\config\\SOFTWARE", Expect::Replaced},
        {L"C:\\Windows\\System32\\config\\SYSTEMS", Expect::Replaced},
        {L"C:\\Windows\\System32\\myconfig\\SYSTEM", Expect::Replaced},
        {L"D:\\Catalog\\NTUSER.DAT", Expect::Replaced},
    };
    const std::wstring scratch = MakeScratchDir(L"SystemHive");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destination, c.destination + wcslen(c.destination)));
        InventoryScope inventory;
        // The destination is its own entry in the hive list, so what separates the rows is the
        // file and folder name and not whether the path is listed.
        inventory->hiveFiles = {c.destination};
        int replaced = 0;
        int prepared = 0;
        HiveTools tools;
        // Gives a fixed root and key without looking at the path, as the temporary file holds just
        // the text "hive" and no real registry data.
        tools.hiveFromFile = [](std::wstring, HKEY& root, std::wstring& key) {
            root = HKEY_LOCAL_MACHINE;
            key = L"HIVE";
            return true;
        };
        // The comma counts the call first and then answers true, so the caller sees a success. The
        // lambda refers to counters local to this pass of the loop.
        tools.replaceReg = [&](HKEY, std::wstring, std::wstring, std::wstring) { return ++replaced, true; };
        tools.modifyRegistry = [&] { return ++prepared, true; };
        // Declared after the counters and the tools, so it is destroyed before them and the
        // lambdas' references stay valid while it lives.
        HiveToolsScope scope(tools);
        const std::wstring temporary = scratch + L"\\hive.part";
        ASSERT_TRUE(WriteFileBytes(temporary, "hive"));
        XFile record = {};
        record.securityIndex = kNoSecurity;
        const DeferOutcome outcome = DeferReplacement(record, temporary, c.destination, false);
        EXPECT_EQ(outcome, c.expect == Expect::Skipped ? DeferOutcome::Skipped : DeferOutcome::Registered);
        EXPECT_EQ(replaced, c.expect == Expect::Replaced ? 1 : 0) << "handed to the hive tools at once";
        // Has to come after DeferReplacement, which is what registers the SYSTEM hive. It answers
        // true with nothing to prepare too, which the Skipped and Replaced rows rely on. Since the
        // first Skipped row follows a Prepared one and expects a count of 0, a hive still
        // registered from the previous row would show up here.
        EXPECT_TRUE(PrepareRestoredSystemHive());
        EXPECT_EQ(prepared, c.expect == Expect::Prepared ? 1 : 0) << "prepared after the last file";
        // The next row writes the same temporary name again. The result isn't checked, so it
        // doesn't matter here whether the file still exists.
        DeleteFileW(temporary.c_str());
    }
}

// A volume "C:\" read from a shadow copy and restored to E:\, with a second volume "D:\" that has
// neither a read path nor a destination root.
class RestoreTree {
public:
    RestoreTree()
    {
        c_ = Volume(L"C:\\", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1", L"E:\\");
        d_ = Volume(L"D:\\", nullptr, nullptr);
    }
    // The drives lie in memory taken from the inventory's pool by placement new, so they get an
    // explicit destructor call and no delete. This body runs before inventory_ is destroyed, while
    // that memory still exists.
    ~RestoreTree()
    {
        for (XDrive* drive : {c_, d_})
            drive->~XDrive(); // made here by hand
    }
    XDir* Root(bool second = false) const { return (second ? d_ : c_)->root; }
    // Creating a node gives it its parent, and appending it puts it among the parent's
    // directories; both steps are needed for a tree linked in both directions. Names are taken as
    // they are, even "..", and the same name may be added twice. The node belongs to inventory_,
    // so it must not outlive this tree.
    XDir* Dir(XDir* parent, const std::wstring& name)
    {
        XDir* dir = inventory_.NewDir(parent, name.c_str());
        AppendDir(parent, dir);
        return dir;
    }
    XFile* File(XDir* parent, const std::wstring& name)
    {
        XFile* file = inventory_.NewFile(parent, name.c_str());
        AppendFile(parent, file);
        return file;
    }

private:
    XDrive* Volume(const wchar_t* name, const wchar_t* readPath, const wchar_t* destination)
    {
        // Plain placement new into pool memory: the pool supplies the storage, and the destructor
        // of RestoreTree ends the object's life.
        auto* drive = new (inventory_.pool->Alloc(sizeof(XDrive), PoolDrive)) XDrive();
        drive->name = PackXString(name, *inventory_.pool);
        drive->shadowPath = readPath != nullptr ? PackXString(readPath, *inventory_.pool) : nullptr;
        drive->restoreName = destination != nullptr ? PackXString(destination, *inventory_.pool) : nullptr;
        // The root hangs on the drive and has no parent directory. Its name is the volume's name,
        // and isRoot is set by hand, so a walk up from a node can tell where the volume begins.
        drive->root = inventory_.NewDir(drive, name);
        drive->root->isRoot = 1;
        return drive;
    }

    XInventory inventory_;
    XDrive* c_ = nullptr;
    XDrive* d_ = nullptr;
};

TEST(RestoreHelpers, NodePathsJoinCheckedNamesBelowTheVolumesTexts)
{
    const std::wstring shadow = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";
    RestoreTree tree;
    XDir* docs = tree.Dir(tree.Root(), L"docs");
    XDir* cafe = tree.Dir(tree.Root(), L"caf\u00e9");
    XDir* wide = tree.Dir(cafe, L"\u6570\u636e");
    // The text from ":?|" on marks the name as a junction. That is the one place a colon, a
    // question mark and bars are accepted, and just for the directory itself: a file below it gets
    // no path, and neither does "..:?|1||", whose part before the mark is a bad name.
    XDir* junction = tree.Dir(docs, L"link:?|2684354563|8|0|0|0|0|0|0|||");
    XDir* deep = tree.Root();
    std::wstring deepPath;
    // Builds the nested directories level0 to level98 and their expected text side by side, so a
    // depth limit or a fixed buffer in the path builder would show.
    for (int level = 0; level < 99; ++level) {
        deep = tree.Dir(deep, L"level" + std::to_wstring(level));
        deepPath += L"\\level" + std::to_wstring(level);
    }
    XDir* otherDir = tree.Dir(tree.Root(true), L"x");
    enum Builder { Restore, Destination };
    struct Case {
        const char* what;
        Builder builder;
        // Exactly one of file and dir is set in each row; the loop chooses the overload by whether
        // file is null.
        const XFile* file;
        const XDir* dir;
        std::wstring expected; // empty: no path
    };
    const std::wstring junctionName = L"link:?|2684354563|8|0|0|0|0|0|0|||";
    // The nodes are created while this table is being filled, so tree and the directories above
    // must exist first. Many of them share the parent docs, which shows that a bad name spoils its
    // own path and not those of its siblings.
    const std::vector<Case> cases = {
        {"a file below the destination root", Destination, tree.File(docs, L"a.txt"), nullptr, L"E:\\docs\\a.txt"},
        {"a file below the read path", Restore, tree.File(docs, L"b.txt"), nullptr, shadow + L"\\docs\\b.txt"},
        {"8-bit and UTF-16 names", Destination, tree.File(wide, L"\u6587\u4ef6.txt"), nullptr,
         L"E:\\caf\u00e9\\\u6570\u636e\\\u6587\u4ef6.txt"},
        {"a directory", Destination, nullptr, docs, L"E:\\docs"},
        {"the volume root", Destination, nullptr, tree.Root(), L"E:\\"},
        {"the volume root below the read path", Restore, nullptr, tree.Root(), shadow},
        {"a volume without a read path starts from its name", Restore, tree.File(otherDir, L"y.txt"), nullptr,
         L"D:\\x\\y.txt"},
        {"a volume without a destination root", Destination, tree.File(otherDir, L"z.txt"), nullptr, L""},
        {"99 levels", Destination, tree.File(deep, L"f"), nullptr, L"E:" + deepPath + L"\\f"},
        {"a junction keeps its text", Destination, nullptr, junction, L"E:\\docs\\" + junctionName},
        {"a file below a junction", Destination, tree.File(junction, L"f.txt"), nullptr, L""},
        {"a file named ..", Destination, tree.File(docs, L".."), nullptr, L""},
        {"a file named .", Destination, tree.File(docs, L"."), nullptr, L""},
        {"a file named . .", Destination, tree.File(docs, L". ."), nullptr, L""},
        {"a file named a\\b", Destination, tree.File(docs, L"a\\b"), nullptr, L""},
        {"a file named a/b", Destination, tree.File(docs, L"a/b"), nullptr, L""},
        {"a file named c:d", Destination, tree.File(docs, L"c:d"), nullptr, L""},
        {"a file named with a control character", Destination, tree.File(docs, L"tab\there"), nullptr, L""},
        {"an empty file name", Destination, tree.File(docs, L""), nullptr, L""},
        {"a directory named ..", Destination, nullptr, tree.Dir(docs, L".."), L""},
        {"a file below a directory named ..", Destination, tree.File(tree.Dir(docs, L".."), L"ok.txt"), nullptr,
         L""},
        {"a colon in a directory name without junction text", Destination, nullptr, tree.Dir(docs, L"d:x"), L""},
        {"junction text on a name that fails", Destination, nullptr, tree.Dir(docs, L"..:?|1||"), L""},
        {"a bad name below the read path", Restore, tree.File(docs, L"..\\..\\x"), nullptr, L""},
        // Names Windows trims, refuses or takes for a device: each would land elsewhere.
        {"a name ending in a dot", Destination, tree.File(docs, L"report."), nullptr, L""},
        {"a name ending in a blank", Destination, tree.File(docs, L"report "), nullptr, L""},
        {"a directory name ending in a dot", Destination, tree.File(tree.Dir(docs, L"sub."), L"f"), nullptr, L""},
        {"a name with <", Destination, tree.File(docs, L"a<b"), nullptr, L""},
        {"a name with >", Destination, tree.File(docs, L"a>b"), nullptr, L""},
        {"a name with a quote", Destination, tree.File(docs, L"a\"b"), nullptr, L""},
        {"a name with |", Destination, tree.File(docs, L"a|b"), nullptr, L""},
        {"a name with ?", Destination, tree.File(docs, L"a?b"), nullptr, L""},
        {"a name with *", Destination, tree.File(docs, L"a*b"), nullptr, L""},
        {"the device CON", Destination, tree.File(docs, L"CON"), nullptr, L""},
        {"the device aux in lower case", Destination, tree.File(docs, L"aux"), nullptr, L""},
        {"a device with an extension", Destination, tree.File(docs, L"nul.txt"), nullptr, L""},
        {"a device, blanks and an extension", Destination, tree.File(docs, L"Prn .log"), nullptr, L""},
        {"the device COM1", Destination, tree.File(docs, L"COM1"), nullptr, L""},
        {"the device lpt9", Destination, tree.File(docs, L"lpt9.doc"), nullptr, L""},
        {"the device CONIN$", Destination, tree.File(docs, L"CONIN$"), nullptr, L""},
        {"the device conout$", Destination, tree.File(docs, L"conout$.txt"), nullptr, L""},
        {"the device CLOCK$", Destination, tree.File(docs, L"CLOCK$"), nullptr, L""},
        {"a directory named as a device", Destination, nullptr, tree.Dir(docs, L"Com3"), L""},
        {"the device COM with superscript one", Destination, tree.File(docs, L"COM\u00b9"), nullptr, L""},
        {"the device com with superscript two", Destination, tree.File(docs, L"com\u00b2"), nullptr, L""},
        {"the device COM with superscript three", Destination, tree.File(docs, L"Com\u00b3.txt"), nullptr, L""},
        {"the device LPT with superscript one", Destination, tree.File(docs, L"lpt\u00b9.log"), nullptr, L""},
        {"the device LPT with superscript two", Destination, tree.File(docs, L"LPT\u00b2"), nullptr, L""},
        {"the device lpt with superscript three", Destination, nullptr, tree.Dir(docs, L"Lpt\u00b3 .d"), L""},
        {"a superscript four is no device", Destination, tree.File(docs, L"COM\u2074"), nullptr,
         L"E:\\docs\\COM\u2074"},
        {"COM10 is no device", Destination, tree.File(docs, L"COM10"), nullptr, L"E:\\docs\\COM10"},
        {"COM0 is no device", Destination, tree.File(docs, L"com0"), nullptr, L"E:\\docs\\com0"},
        {"a name that begins like a device", Destination, tree.File(docs, L"console.txt"), nullptr,
         L"E:\\docs\\console.txt"},
        {"a device name after the first dot", Destination, tree.File(docs, L"my.con"), nullptr, L"E:\\docs\\my.con"},
        {"a dot inside a name", Destination, tree.File(docs, L".profile.d"), nullptr, L"E:\\docs\\.profile.d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, because the check below also counts on the message being
        // absent; text from an earlier row would spoil it.
        LogCapture log(CurrentDirectory() + L"\\paths.log");
        // Starts with some text so that a failing builder must clear it. With an empty start, a
        // path left untouched would look like the right answer.
        std::wstring path = L"stale";
        bool built = false;
        if (c.file != nullptr)
            built = c.builder == Restore ? NodeRestorePath(c.file, path) : NodeDestinationPath(c.file, path);
        else
            built = c.builder == Restore ? NodeRestorePath(c.dir, path) : NodeDestinationPath(c.dir, path);
        EXPECT_EQ(built, !c.expected.empty());
        EXPECT_EQ(path, c.expected);
        // The one check the restores use agrees, and says which name failed.
        const bool chainPasses = c.file != nullptr ? RestorableChain(c.file) : RestorableChain(c.dir);
        // Read after both the builder and RestorableChain have run, so a message from either of
        // them counts.
        const std::string logged = Joined(log.Messages());
        if (std::string(c.what) != "a volume without a destination root") {
            EXPECT_EQ(chainPasses, built);
            EXPECT_EQ(logged.find("Inventory name not restorable") != std::string::npos, !built) << logged;
        }
    }
}

// gtest makes a new object and calls SetUp before each TEST_F body, so scratch_ is set by the time
// a test uses it.
class RestoreFiles : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = MakeScratchDir(L"RestoreFiles"); }
    // Joins text and creates nothing.
    std::wstring Path(const std::wstring& name) const { return scratch_ + L"\\" + name; }

    std::wstring scratch_;
};

TEST_F(RestoreFiles, OrvelRenameMovesAFileToItsFirstFreeNumberedName)
{
    const struct {
        const char* what;
        std::wstring folder;                  // below the scratch folder
        std::vector<std::wstring> existing;  // files made first (each holds its own name)
        std::wstring path;
        bool holdOpen;                        // held without delete sharing during the move
        bool free;
        // Compared as a whole list, so both the order and the absence of further files matter.
        std::vector<std::wstring> after;     // every file of the folder afterwards
        std::wstring movedTo;                 // where the path's contents went (empty: nowhere)
    } cases[] = {
        {"beside b.ORVEL.1.txt", L"a", {L"b.txt", L"b.ORVEL.1.txt"}, L"b.txt", false, true,
         {L"b.ORVEL.1.txt", L"b.ORVEL.2.txt"}, L"b.ORVEL.2.txt"},
        {"no extension", L"n", {L"readme"}, L"readme", false, true, {L"readme.ORVEL.1"}, L"readme.ORVEL.1"},
        {"several dots", L"s", {L"a.tar.gz"}, L"a.tar.gz", false, true, {L"a.tar.ORVEL.1.gz"}, L"a.tar.ORVEL.1.gz"},
        {"a dot in a folder name", L"v1.2", {L"notes"}, L"notes", false, true, {L"notes.ORVEL.1"},
         L"notes.ORVEL.1"},
        {"a missing file", L"m", {L"other.txt"}, L"b.txt", false, true, {L"other.txt"}, L""},
        {"a file held open", L"h", {L"b.txt"}, L"b.txt", true, false, {L"b.txt"}, L"b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = Path(c.folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        // Each file holds its own original name, so its contents later tell which file ended up
        // under which name.
        for (const std::wstring& name : c.existing)
            ASSERT_TRUE(WriteFileBytes(folder + L"\\" + name, Narrow(name)));
        HANDLE held = INVALID_HANDLE_VALUE;
        // Without FILE_SHARE_DELETE in the share mode Windows refuses to rename or delete the file
        // while this handle is open, which forces the failing row.
        if (c.holdOpen)
            held = CreateFileW((folder + L"\\" + c.path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        // The log lies in the scratch folder and not in the row's own folder, where ListNames
        // would find it and upset the comparison.
        LogCapture log(scratch_ + L"\\rename.log");
        EXPECT_EQ(OrvelRename(folder + L"\\" + c.path), c.free);
        // The call above is checked with EXPECT and not ASSERT, so a wrong answer still reaches
        // this point and the handle is closed.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(ListNames(folder), c.after);
        if (!c.movedTo.empty()) {
            EXPECT_EQ(ReadFileBytes(folder + L"\\" + c.movedTo), Narrow(c.path));
        }
        // The file at c.path is skipped as its fate was checked just above. For the others, a move
        // that overwrote b.ORVEL.1.txt would leave the text "b.txt" in it.
        for (const std::wstring& name : c.existing) {
            if (name != c.path) {
                EXPECT_EQ(ReadFileBytes(folder + L"\\" + name), Narrow(name)) << "an existing copy is kept";
            }
        }
        const std::string logged = Joined(log.Messages());
        EXPECT_EQ(logged.find("Error moving SR file") != std::string::npos, !c.free) << logged;
    }
}

TEST_F(RestoreFiles, NumberedNamesPutTheNumberBeforeTheExtension)
{
    const struct {
        const wchar_t* path;
        int number;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\Temp\\report.doc", 1, L"D:\\Temp\\report.ORVEL.1.doc"},
        {L"D:\\a\\b.txt", 12, L"D:\\a\\b.ORVEL.12.txt"},
        {L"D:\\a.d\\b", 3, L"D:\\a.d\\b.ORVEL.3"},
        {L"D:\\a\\.profile", 1, L"D:\\a\\.ORVEL.1.profile"},
        {L"name.txt", 2, L"name.ORVEL.2.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(NumberedName(c.path, c.number)), Narrow(c.expected));
}

// Windows refuses to open a read-only file with GENERIC_WRITE, so the rows that start read-only
// check that the times arrive even then, and that the node's attributes are in place at the end.
TEST_F(RestoreFiles, SetFileMetaDataKeepsTheNodesTimesAndAttributes)
{
    XInventory inventory;
    XDir* parent = inventory.NewDir(nullptr, L"parent");
    // Times are 64-bit FILETIME values, counting 100-nanosecond steps. The two differ in both
    // halves, so swapped times or swapped halves can't pass.
    const uint64_t written = 0x01D80000223456A0ull;
    const uint64_t created = 0x01D0000012345600ull;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const struct {
        const char* what;
        DWORD before; // the file's attributes before
        DWORD node;   // the node's
        DWORD expected;
    } cases[] = {
        {"read-only, hidden, system and archive", FILE_ATTRIBUTE_ARCHIVE, kept, kept},
        {"read-only alone", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {"a read-only file made plain", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_NORMAL, 0},
        {"a read-only file given new times", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {"no attributes at all", FILE_ATTRIBUTE_HIDDEN, 0, 0},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own for each row, so the attributes one row leaves behind don't affect the
        // next.
        const std::wstring path = Path(L"meta" + std::to_wstring(++number) + L".bin");
        ASSERT_TRUE(WriteFileBytes(path, "contents"));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.before));
        XFile* file = inventory.NewFile(parent, L"meta.bin");
        file->attributes = c.node;
        file->creationTime = created;
        file->lastWriteTime = written;
        LogCapture log(scratch_ + L"\\meta.log");
        SetFileMetaData(file, path);
        // A complete success logs nothing, so a step that failed quietly in its result would still
        // be noticed here.
        EXPECT_EQ(Joined(log.Messages()), "");
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        // Wine reports every file as archived, so there only the other bits tell.
        const DWORD shown = RawDevice::RunningOnWine() ? ~DWORD(FILE_ATTRIBUTE_ARCHIVE) : ~DWORD(0);
        EXPECT_EQ(data.dwFileAttributes & (kept | FILE_ATTRIBUTE_NORMAL) & shown, c.expected & shown);
        // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is
        // undefined. 0x01D80000 and 0x223456A0 join to 0x01D80000223456A0.
        const uint64_t lastWrite = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                   data.ftLastWriteTime.dwLowDateTime;
        EXPECT_EQ(lastWrite, written);
        // Wine keeps no creation time of its own (it reports the last write time).
        if (!RawDevice::RunningOnWine()) {
            EXPECT_EQ(static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32 |
                          data.ftCreationTime.dwLowDateTime,
                      created);
        }
        // Takes read-only off again, because Windows won't delete a file that has it and the
        // scratch folder could not be emptied.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A failed open doesn't end the work: times and attributes are still tried, and each failure gets
// its own message. Error 2 is ERROR_FILE_NOT_FOUND. The code after the times message is left open
// in the search text, and the order of the attributes message isn't checked.
TEST_F(RestoreFiles, SetFileMetaDataOnAPathThatCantBeOpenedLogsEachStep)
{
    XInventory inventory;
    XFile* file = inventory.NewFile(inventory.NewDir(nullptr, L"parent"), L"gone.bin");
    file->attributes = FILE_ATTRIBUTE_ARCHIVE;
    const std::wstring path = Path(L"gone.bin");
    LogCapture log(scratch_ + L"\\gone.log");
    SetFileMetaData(file, path);
    const std::string logged = Joined(log.Messages());
    const size_t open = logged.find("Error opening file " + Narrow(path) + "\nError: 2");
    // The message has no blank between "times" and the path, so the search text has none either.
    const size_t times = logged.find("Error setting file times" + Narrow(path) + "\nError: ");
    const size_t attributes = logged.find("Error setting file attributes " + Narrow(path) + "\nError: 2");
    // Both positions must be found before they are compared: npos is the largest size_t, so a
    // missing times message would make open < times true.
    ASSERT_NE(open, std::string::npos) << logged;
    ASSERT_NE(times, std::string::npos) << logged;
    EXPECT_LT(open, times);
    EXPECT_NE(attributes, std::string::npos) << logged;
}

// Sizes are in bytes, and all but the last differ from each other, so a line that printed the
// wrong field would show. The ull suffix is needed because 8 << 30 doesn't fit in 32 bits.
BOOL FixedMemoryStatus(MEMORYSTATUSEX* status)
{
    status->dwMemoryLoad = 42;
    status->ullTotalPhys = 8ull << 30;
    status->ullAvailPhys = 3ull << 30;
    status->ullTotalPageFile = 12ull << 30;
    status->ullAvailPageFile = 5ull << 30;
    status->ullTotalVirtual = 128ull << 40;
    status->ullAvailVirtual = 127ull << 40;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

// Sets an error code before answering FALSE, as a failing Windows call would, and leaves the
// structure alone.
BOOL FailingMemoryStatus(MEMORYSTATUSEX*)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(RestoreFiles, GetMemoryUsageAnswersTheAvailableMemoryAndLogsTheStatus)
{
    {
        // Asks the real system first. Its amounts aren't known here, so just the wording, the
        // order of the line beginnings and a result above zero are checked.
        LogCapture log(scratch_ + L"\\memory.log");
        EXPECT_GT(GetMemoryUsage(), 0u);
        const std::vector<std::string> lines = log.Messages();
        const char* const starts[] = {
            "There is  ", "There are ", "There are ", "There are ", "There are ", "There are ", "There are ",
            "There are "};
        // An ASSERT, because the loop below reads lines[0] to lines[7] and would run past the end
        // of a shorter list.
        ASSERT_GE(lines.size(), 8u);
        const std::string logged = Joined(lines);
        for (const char* part : {"percent of memory in use.", "total Kbytes of physical memory.",
                                 "free Kbytes of physical memory.", "total Kbytes of paging file.",
                                 "free Kbytes of paging file.", "total Kbytes of virtual memory.",
                                 "free Kbytes of virtual memory.", "free Kbytes of extended memory."})
            EXPECT_NE(logged.find(part), std::string::npos) << part;
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(lines[i].compare(0, std::strlen(starts[i]), starts[i]), 0) << lines[i];
    }
    {
        // Lives to the end of this block, so the fixed values are gone before the failing function
        // is put in below.
        MemoryStatusScope seam(FixedMemoryStatus);
        LogCapture log(scratch_ + L"\\fixed.log");
        // The result is the available physical memory in bytes, while the log shows Kbytes: 3 <<
        // 30 bytes are 3145728 Kbytes, the number in lines[2].
        EXPECT_EQ(GetMemoryUsage(), 3ull << 30);
        const std::vector<std::string> lines = log.Messages();
        ASSERT_GE(lines.size(), 8u);
        // The amounts in Kbytes, seven characters wide.
        EXPECT_EQ(lines[0], "There is       42 percent of memory in use.");
        EXPECT_EQ(lines[1], "There are 8388608 total Kbytes of physical memory.");
        EXPECT_EQ(lines[2], "There are 3145728 free Kbytes of physical memory.");
        EXPECT_EQ(lines[7], "There are       0 free Kbytes of extended memory.");
    }
    MemoryStatusScope failing(FailingMemoryStatus);
    // A failed query answers 0, so a caller can't take leftover structure contents for an amount
    // of memory.
    EXPECT_EQ(GetMemoryUsage(), 0u);
}

} // namespace
