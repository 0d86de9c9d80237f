/*
 * Checks three lookups around the registry's hive list: from a path to its file record, from a
 * path to its registry root and key, and from the list's device paths to drive-letter paths. The
 * HiveTools fixture builds a small inventory by hand and makes it the global one, which the
 * functions under test read. The last test also writes values into the live hive list through
 * HiveListValues, whose destructor deletes them, and needs the real device names from DeviceOf to
 * do so.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Util/Registry/RegistryHives.h"
#include "Base/RegistryKey.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Which files are hives: the hive list as the prefix's registry holds it (these tests hold the
// registry's resource lock and take back every value they add), read against an inventory of two
// drives, C: and T: (the build tree's drive), whose first holds C:\Windows\System32\config\SYSTEM.
namespace {

constexpr const wchar_t* kHiveList = L"SYSTEM\\CurrentControlSet\\Control\\hivelist";

// The NT device name of a drive letter's volume, as the hive list names it.
std::wstring DeviceOf(wchar_t letter)
{
    const std::wstring root = std::wstring(1, letter) + L":\\";
    wchar_t name[MAX_PATH] = {};
    wchar_t device[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH))
        return {};
    std::wstring volume(name);
    volume = volume.substr(4, volume.size() - 5); // Volume{GUID}
    if (QueryDosDeviceW(volume.c_str(), device, MAX_PATH) == 0)
        return {};
    return device;
}

// Hive-list values of the test's own, removed again when it ends.
class HiveListValues {
public:
    // Opens the key anew and ignores the result of each delete, so a name whose write failed does
    // no harm in the list.
    ~HiveListValues()
    {
        ScopedRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kHiveList, KEY_ALL_ACCESS) != ERROR_SUCCESS)
            return;
        for (const std::wstring& name : names_)
            RegDeleteValueW(key.Get(), name.c_str());
    }
    bool Add(const std::wstring& name, const std::wstring& data)
    {
        ScopedRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kHiveList, KEY_ALL_ACCESS) != ERROR_SUCCESS)
            return false;
        // Noted before the write, so that whatever reaches the registry is also on the list for
        // removal.
        names_.push_back(name);
        // The size of a REG_SZ value is in bytes and includes the terminating null, so empty data
        // still takes one wchar_t.
        const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              bytes) == ERROR_SUCCESS;
    }

private:
    std::vector<std::wstring> names_;
};

class HiveTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        inventory_ = std::make_unique<XInventory>();
        // The previous global inventory is kept and put back in TearDown, before this one is
        // freed, so the global never points at a destroyed object.
        saved_ = g_Inventory.exchange(inventory_.get());
        XDrive* c = AddDrive(L"C:\\");
        XDir* config = Dir(Dir(Dir(c->root, L"Windows"), L"System32"), L"config");
        Dir(config, L"RegBack");
        software_ = File(config, L"SOFTWARE");
        system_ = File(config, L"SYSTEM");
        XDrive* t = AddDrive(L"T:\\");
        File(Dir(t->root, L"users"), L"NTUSER.DAT");
        ClearLookupCaches();
    }
    void TearDown() override
    {
        ClearLookupCaches();
        g_Inventory = saved_;
        // The drives were built with placement new in pool memory, so their destructors are called
        // directly, without delete, and while the inventory still holds the pool.
        for (XDrive* drive : drives_)
            drive->~XDrive();
        inventory_->firstVolume = inventory_->lastVolume = nullptr; // the records were made here, by hand
        inventory_.reset();
    }

    XDrive* AddDrive(const wchar_t* name)
    {
        XDrive* drive = new (inventory_->pool->Alloc(sizeof(XDrive), PoolDrive)) XDrive();
        drive->name = PackXString(name, *inventory_->pool);
        drive->root = inventory_->NewDir(drive, name);
        drive->root->isRoot = 1;
        // Appends at the tail. The next statement assigns to the old tail's next, or to
        // firstVolume when the list is empty, so it has to run before lastVolume moves on. After
        // C: and T:, firstVolume is C:, its next is T:, and T:'s previous is C:.
        drive->previous = inventory_->lastVolume;
        (inventory_->lastVolume != nullptr ? inventory_->lastVolume->next : inventory_->firstVolume) = drive;
        inventory_->lastVolume = drive;
        drives_.push_back(drive);
        return drive;
    }
    XDir* Dir(XDir* parent, const wchar_t* name)
    {
        // NewDir gives the record its parent, and AppendDir then links it into that parent.
        // Returning the new folder lets calls nest into a path, as SetUp does for config.
        XDir* dir = inventory_->NewDir(parent, name);
        AppendDir(parent, dir);
        return dir;
    }
    XFile* File(XDir* parent, const wchar_t* name)
    {
        XFile* file = inventory_->NewFile(parent, name);
        AppendFile(parent, file);
        return file;
    }

    std::unique_ptr<XInventory> inventory_;
    XInventory* saved_ = nullptr;
    std::vector<XDrive*> drives_;
    XFile* system_ = nullptr;
    XFile* software_ = nullptr;
};

// Each part of the path must match in case, the drive letter included, so "c:" and "windows" both
// miss. A path with too few parts gives null.
TEST_F(HiveTools, FindHiveFileRecordSearchesTheFirstDriveExactly)
{
    struct Case {
        const wchar_t* path;
        XFile* expected;
    };
    const Case cases[] = {
        {L"C:\\Windows\\System32\\config\\SYSTEM", system_},
        {L"C:\\Windows\\System32\\config\\SOFTWARE", software_},
        {L"c:\\Windows\\System32\\config\\SYSTEM", nullptr},
        {L"C:\\windows\\System32\\config\\SYSTEM", nullptr},
        {L"C:\\Windows\\System32\\config\\RegBack", nullptr}, // a folder
        {L"C:\\Windows\\config\\SYSTEM", nullptr},
        {L"T:\\users\\NTUSER.DAT", nullptr}, // only the first drive is searched
        {L"C:", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindHiveFileRecord(c.path), c.expected) << c.path;
}

TEST_F(HiveTools, HiveFromFileTellsTheRootAndKeyByPrefix)
{
    // The two lists run in parallel: the key at an index belongs to the file at the same index.
    inventory_->hiveFiles = {L"C:\\Windows\\System32\\config\\SYSTEM", L"C:\\Windows\\System32\\config\\SAM",
                             L"C:\\Users\\u\\NTUSER.DAT", L"C:\\odd\\MIXED", L"C:\\odd\\SHORT"};
    // MACHINE and Machine are both accepted as the root, but MaChInE is not. What follows the root
    // and its backslash becomes the key, so \REGISTRY\MACHINE\SYSTEM gives SYSTEM, while
    // \REGISTRY\MACHINE has nothing to give and fails.
    inventory_->hiveKeys = {L"\\REGISTRY\\MACHINE\\SYSTEM", L"\\REGISTRY\\Machine\\SAM",
                            L"\\REGISTRY\\USER\\S-1-5-21-1", L"\\REGISTRY\\MaChInE\\MIXED", L"\\REGISTRY\\MACHINE"};
    struct Case {
        const wchar_t* path;
        bool found;
        HKEY root;
        const wchar_t* key;
    };
    // A listed file matches when the path asked for begins with it: SYSTEM.LOG finds SYSTEM, but
    // SYS is shorter than the listed path and finds nothing.
    const Case cases[] = {
        {L"C:\\Windows\\System32\\config\\SYSTEM", true, HKEY_LOCAL_MACHINE, L"SYSTEM"},
        {L"C:\\Windows\\System32\\config\\SYSTEM.LOG", true, HKEY_LOCAL_MACHINE, L"SYSTEM"},
        {L"C:\\Windows\\System32\\config\\SAM", true, HKEY_LOCAL_MACHINE, L"SAM"},
        {L"C:\\Users\\u\\NTUSER.DAT", true, HKEY_USERS, L"S-1-5-21-1"},
        {L"C:\\odd\\MIXED", false, nullptr, nullptr},
        {L"C:\\odd\\SHORT", false, nullptr, nullptr},
        {L"c:\\windows\\system32\\config\\system", false, nullptr, nullptr},
        {L"C:\\Windows\\System32\\config\\SYS", false, nullptr, nullptr},
    };
    LogCapture log(MakeScratchDir(L"hive-from-file") + L"\\job.log");
    for (const Case& c : cases) {
        // Both outputs start with values that no successful case expects, so a failed lookup that
        // still wrote to them would show.
        HKEY root = HKEY_CLASSES_ROOT;
        std::wstring key = L"untouched";
        EXPECT_EQ(HiveFromFile(c.path, root, key), c.found) << c.path;
        EXPECT_EQ(root, c.found ? c.root : HKEY_CLASSES_ROOT) << c.path;
        EXPECT_EQ(key, c.found ? c.key : L"untouched") << c.path;
    }
    const std::vector<std::string> messages = log.Messages();
    // Its "\r\n" reaches the log as CR CR LF.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Key Lookup Failed \\REGISTRY\\MACHINE\r"), 1);
}

TEST_F(HiveTools, GetHiveListTakesEveryHiveWithAFileOnAKnownVolume)
{
    // Device names differ between machines, so they are asked for at run time; an empty one would
    // turn the values below into different cases.
    const std::wstring c = DeviceOf(L'C');
    const std::wstring t = DeviceOf(L'T');
    ASSERT_FALSE(c.empty() || t.empty());
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);

    // Declared before the first Add, so that its destructor also takes the values back when an
    // ASSERT leaves the test early.
    HiveListValues values;
    ASSERT_TRUE(values.Add(L"\\REGISTRY\\MACHINE\\ORVELTESTSYSTEM", c + L"\\Windows\\System32\\config\\SYSTEM"));
    // This value and the next two must be dropped: the first names no file, the second is a device
    // with no path after it, and the third names a device that no volume has.
    ASSERT_TRUE(values.Add(L"\\REGISTRY\\MACHINE\\ORVELTESTMEMORY", L""));
    ASSERT_TRUE(values.Add(L"\\REGISTRY\\MACHINE\\ORVELTESTSHORT", L"\\Device\\HarddiskVolume9"));
    ASSERT_TRUE(values.Add(L"\\REGISTRY\\MACHINE\\ORVELTESTUNKNOWN", L"\\Device\\OrvelNoSuchVolume\\config\\X"));
    ASSERT_TRUE(values.Add(L"\\REGISTRY\\USER\\S-1-5-21-1", t + L"\\users\\NTUSER.DAT"));

    LogCapture log(MakeScratchDir(L"hive-list") + L"\\job.log");
    EXPECT_TRUE(GetHiveList());

    std::vector<std::pair<std::wstring, std::wstring>> hives;
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(inventory_->hiveFiles.size(), inventory_->hiveKeys.size());
    for (size_t i = 0; i < inventory_->hiveFiles.size(); ++i)
        hives.emplace_back(inventory_->hiveKeys[i], inventory_->hiveFiles[i]);
    // The order in which the registry lists values is not fixed, so the pairs are sorted by key;
    // the expected pairs below have to be in that order too.
    std::sort(hives.begin(), hives.end());
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"\\REGISTRY\\MACHINE\\ORVELTESTSYSTEM", L"C:\\Windows\\System32\\config\\SYSTEM"},
        {L"\\REGISTRY\\USER\\S-1-5-21-1", L"T:\\users\\NTUSER.DAT"},
    };
    EXPECT_EQ(hives, expected);
    // NTUSER.DAT is in the hive list but not here, in line with FindHiveFileRecord looking only in
    // the first drive.
    EXPECT_EQ(inventory_->registryFilesToRestore, std::vector<void*>{system_});

    const std::vector<std::string> messages = log.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("\\Device\\OrvelNoSuchVolume") != std::string::npos &&
               message.find("skipped") != std::string::npos;
    }));
}

} // namespace
