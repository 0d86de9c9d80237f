/*
 * Tests the registry steps of a restore. ReplaceReg loads a restored hive under a temporary key,
 * saves it to an ".obr" file, asks for that file to replace the live hive and unloads the key
 * again; it runs here on the system's own layer and on a recording one that can fail on request.
 * ModifyRegistry puts session manager values into a restored SYSTEM hive named by the global
 * inventory. The fixtures work in scratch folders, and their teardowns unload keys and write the
 * live values back.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Platform/HiveLayer.h"
#include "Util/Registry/RegistryHives.h"
#include "Base/ScopedHandle.h"
#include "tests/support/HiveFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The swap of restored hives, on the prefix's own registry (these tests hold the registry's
// resource lock, and take back every live value they change): for real under Wine, and through a
// layer that answers as Windows does.
namespace {

constexpr const wchar_t* kSession = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// A hive loaded from a file has no CurrentControlSet, which is a link that exists only in the
// running system, so the numbered set is named.
constexpr const wchar_t* kNewSession = L"ControlSet001\\Control\\Session Manager";

// The registry tools' lines end in "\r\n", which the log writes as CR CR LF: the message keeps a CR.
std::string WithoutCr(std::string message)
{
    while (!message.empty() && message.back() == '\r')
        message.pop_back();
    return message;
}

bool HasMessage(const std::vector<std::string>& messages, const std::string& message)
{
    // Compares the whole line once its CRs are gone, unlike HasMessageStarting, which leaves the
    // tail open for text that varies.
    return std::any_of(messages.begin(), messages.end(),
                       [&message](const std::string& logged) { return WithoutCr(logged) == message; });
}

bool HasMessageStarting(const std::vector<std::string>& messages, const std::string& start)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&start](const std::string& message) { return message.rfind(start, 0) == 0; });
}

std::wstring FileName(const std::wstring& path)
{
    // Without a backslash, find_last_of gives npos, and adding 1 wraps to 0, so the whole string
    // is returned.
    return path.substr(path.find_last_of(L'\\') + 1);
}

// Answers as Windows does over the system's own layer: saving onto an existing file fails, a
// replacement is registered. Any call can be made to fail; every call is recorded.
class WindowsLikeHives : public HiveLayer {
public:
    LONG Load(HKEY root, const std::wstring& key, const std::wstring& file) override
    {
        LONG failure;
        if (Called(L"Load " + key, L"Load", failure))
            return failure;
        return SystemHiveLayer().Load(root, key, file);
    }
    LONG Unload(HKEY root, const std::wstring& key) override
    {
        LONG failure;
        if (Called(L"Unload " + key, L"Unload", failure))
            return failure;
        return SystemHiveLayer().Unload(root, key);
    }
    LONG Save(HKEY key, const std::wstring& file) override
    {
        LONG failure;
        if (Called(L"Save " + FileName(file), L"Save", failure))
            return failure;
        // This is what makes a leftover ".obr" matter: ReplaceReg has to remove it before saving.
        // ERROR_ALREADY_EXISTS is 183, the number expected in the log when the removal is blocked.
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
            return ERROR_ALREADY_EXISTS;
        return SystemHiveLayer().Save(key, file);
    }
    // Never passed on to the system layer, so nothing is registered and the ".obr" file stays
    // where it is for ObrValue to read.
    LONG Replace(HKEY, const std::wstring& key, const std::wstring& newFile, const std::wstring& oldFile) override
    {
        LONG failure;
        if (Called(L"Replace " + key + L" " + FileName(newFile) + L" " + FileName(oldFile), L"Replace", failure))
            return failure;
        return ERROR_SUCCESS;
    }

    // The name is the bare call, such as "Save", not the longer text that Calls returns. It takes
    // no lock, so set failures up before the layer is in use.
    void Fail(const std::wstring& call, LONG code) { failures_[call] = code; }
    std::vector<std::wstring> Calls()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

private:
    bool Called(const std::wstring& record, const std::wstring& call, LONG& failure)
    {
        // The call is recorded before the failure is looked up, so failed calls appear in Calls as
        // well. The failure argument is written only when the result is true, and callers read it
        // only then.
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(record);
        const auto found = failures_.find(call);
        if (found == failures_.end())
            return false;
        failure = found->second;
        return true;
    }

    std::mutex lock_;
    std::vector<std::wstring> calls_;
    std::map<std::wstring, LONG> failures_;
};

class HiveSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loading and saving hives needs privileges that are off by default in a process, so this
        // comes before any hive work.
        enableprivs();
        folder_ = MakeScratchDir(L"swap");
        restored_ = folder_ + L"\\restored.hiv";
        live_ = folder_ + L"\\live";
        // The 42 marks this hive: ObrValue reads it back to tell whether the ".obr" file really
        // holds the restored content.
        ASSERT_TRUE(MakeHiveFile(restored_, [](const std::wstring& path) {
            SetDword(HKEY_LOCAL_MACHINE, path + L"\\Inner", L"Value", 42);
        }));
    }
    void TearDown() override
    {
        // Normally neither key is loaded and the calls just fail. After a test that stopped
        // halfway, a key left loaded would keep its file in use and its name taken for the next
        // test.
        for (const wchar_t* key : {L"OrvelTestHive", L"OrvelTestCheck"})
            RegUnLoadKeyW(HKEY_LOCAL_MACHINE, key);
    }

    // The value the restored hive carries, as the ".obr" file holds it (0 when it can't be read).
    DWORD ObrValue() const
    {
        // Loaded under a different key than the one ReplaceReg uses, so the two don't collide.
        const LoadedHive obr(L"OrvelTestCheck", live_ + L".obr");
        DWORD value = 0;
        if (obr.Result() == ERROR_SUCCESS)
            ReadDword(HKEY_LOCAL_MACHINE, obr.Path(L"Inner"), L"Value", value);
        return value;
    }

    std::wstring folder_;
    std::wstring restored_;
    std::wstring live_;
};

TEST_F(HiveSwap, UnderWineTheRestoredHiveIsSavedButNotRegistered)
{
    // The second round meets the ".obr" file left by the first, and must end the same way.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        LogCapture log(folder_ + L"\\job.log");
        EXPECT_FALSE(ReplaceReg(HKEY_LOCAL_MACHINE, L"TestHive", restored_, live_));
        const std::vector<std::string> messages = log.Messages();
        EXPECT_TRUE(HasMessage(messages, "Replace Registry Key Loaded "));
        // ReplaceReg logs a line with this start when loading fails, as the cases of the next test
        // show, so its absence means the load worked.
        EXPECT_FALSE(HasMessageStarting(messages, "RegLoadKey"));
        EXPECT_TRUE(
            HasMessage(messages, "Replacing a registry hive at the next start of Windows is not supported here"));
        // 50 is ERROR_NOT_SUPPORTED. The save came before it, which is why the ".obr" file still
        // holds 42.
        EXPECT_TRUE(HasMessage(messages, "RegREPLACEKey - Error - 50"));
        EXPECT_TRUE(HasMessage(messages, "Replace Registry Unloaded "));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"OrvelTestHive")) << "the temporary key stays loaded";
        EXPECT_EQ(ObrValue(), 42u);
    }
}

TEST_F(HiveSwap, OnlyAFreshlySavedHiveIsRegistered)
{
    // The failing member names the call that is to return code, or is null when the layer should
    // behave normally; calls is the exact sequence expected.
    struct Case {
        const char* name;
        bool staleObr;
        bool obrHeldOpen;
        const wchar_t* failing;
        LONG code;
        bool result;
        std::vector<std::wstring> calls;
        const char* logLine;
    };
    const std::wstring load = L"Load OrvelTestHive";
    const std::wstring save = L"Save live.obr";
    const std::wstring replace = L"Replace TestHive live.obr live.obr.bak";
    const std::wstring unload = L"Unload OrvelTestHive";
    // Once the load has succeeded, an unload ends the sequence whatever happens in between; after
    // a failed load there is nothing to unload. A replacement is asked for only after a save that
    // worked, so an old ".obr" is never registered.
    const Case cases[] = {
        {"a stale .obr", true, false, nullptr, 0, true, {load, save, replace, unload}, "Replace Registry Replaced "},
        {"an .obr held open", true, true, nullptr, 0, false, {load, save, unload}, "RegSaveKey - Error - 183"},
        {"a hive that isn't one", false, false, L"Load", ERROR_NOT_REGISTRY_FILE, false, {load}, "RegLoadKey - 1017"},
        {"a missing hive", false, false, L"Load", ERROR_FILE_NOT_FOUND, false, {load}, "RegLoadKey - FILENOTFOUND"},
        {"a failed save", false, false, L"Save", ERROR_ACCESS_DENIED, false, {load, save, unload},
         "RegSaveKey - Error - 5"},
        {"a failed registration", false, false, L"Replace", ERROR_ACCESS_DENIED, false, {load, save, replace, unload},
         "RegREPLACEKey - Error - 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file the one before it may have left, unless staleObr puts
        // one there.
        DeleteFileW((live_ + L".obr").c_str());
        if (c.staleObr) {
            // These bytes are no hive, so ObrValue would give 0 if the stale file were still in
            // place after a successful swap.
            ASSERT_TRUE(WriteFileBytes(live_ + L".obr", "an earlier restore's hive"));
            ASSERT_TRUE(WriteFileBytes(live_ + L".obr.bak", "an earlier replaced hive"));
        }
        // Declared outside the condition so that the handle stays open during ReplaceReg. It
        // shares reading but not deletion, so the file can't be removed, and the save then finds
        // it and fails with 183.
        ScopedHandle held;
        if (c.obrHeldOpen)
            held.Reset(CreateFileW((live_ + L".obr").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   0, nullptr));
        WindowsLikeHives hives;
        if (c.failing != nullptr)
            hives.Fail(c.failing, c.code);
        // Declared after hives, so the layer is taken out of use before the object behind it is
        // destroyed.
        const HiveLayerScope layer(hives);
        LogCapture log(folder_ + L"\\job.log");

        EXPECT_EQ(ReplaceReg(HKEY_LOCAL_MACHINE, L"TestHive", restored_, live_), c.result);
        EXPECT_EQ(hives.Calls(), c.calls);
        EXPECT_TRUE(HasMessage(log.Messages(), c.logLine));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"OrvelTestHive"));
        // An open handle would block the DeleteFileW at the start of the next case.
        held.Close();
        if (c.result) {
            EXPECT_EQ(ObrValue(), 42u) << "the registered file is the restored hive";
        }
    }
}

// A value of the running system's session manager, kept to be put back as it was.
struct LiveValue {
    explicit LiveValue(const wchar_t* valueName) : name(valueName) {}
    const wchar_t* name;
    // Tells a missing value from one with no data: TearDown deletes the first and writes the
    // second back.
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

class SystemHiveFix : public ::testing::Test {
protected:
    void SetUp() override
    {
        enableprivs();
        for (LiveValue& value : live_) {
            ScopedRegKey key;
            ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kSession, KEY_READ), ERROR_SUCCESS);
            // The first query passes no buffer and yields only type and size; the second fetches
            // the data into a buffer of that size.
            DWORD size = 0;
            value.present = RegQueryValueExW(key.Get(), value.name, nullptr, &value.type, nullptr, &size) ==
                            ERROR_SUCCESS;
            value.bytes.assign(size, 0);
            if (value.present)
                RegQueryValueExW(key.Get(), value.name, nullptr, &value.type, value.bytes.data(), &size);
        }
        inventory_ = std::make_unique<XInventory>();
        saved_ = g_Inventory.exchange(inventory_.get());
        folder_ = MakeScratchDir(L"system-hive");
    }
    void TearDown() override
    {
        // Comes first, so that the global is restored even when the key below can't be opened.
        g_Inventory = saved_;
        RegUnLoadKeyW(HKEY_LOCAL_MACHINE, L"OrvelRestore");
        ScopedRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kSession, KEY_ALL_ACCESS) != ERROR_SUCCESS)
            return;
        for (const LiveValue& value : live_) {
            // Pending renames are carried out at the next start of Windows, so the test's own list
            // must not stay behind in the live registry.
            if (value.present)
                RegSetValueExW(key.Get(), value.name, 0, value.type, value.bytes.data(),
                               static_cast<DWORD>(value.bytes.size()));
            else
                RegDeleteValueW(key.Get(), value.name);
        }
    }

    // A SYSTEM hive with one control set holding a value of its own, or none.
    std::wstring MakeSystemHive(const wchar_t* name, bool controlSet)
    {
        const std::wstring file = folder_ + L"\\" + name;
        // With a control set, the value 5 lands in ControlSet001\Control\Session Manager; without
        // one it lands under Other, and the hive has no session manager key at all.
        EXPECT_TRUE(MakeHiveFile(file, [controlSet](const std::wstring& path) {
            SetDword(HKEY_LOCAL_MACHINE, path + L"\\" + (controlSet ? kNewSession : L"Other"), L"Existing", 5);
        }));
        return file;
    }

    // Pending renames of exactly 150,000 bytes, more than a fixed 100,000-byte buffer takes: pairs
    // of a file that doesn't exist and an empty target (a deletion), the last name padded.
    static std::vector<BYTE> LongPendingRenames()
    {
        constexpr size_t kChars = 150000 / sizeof(wchar_t);
        std::wstring text;
        // With two-byte characters kChars is 75,000. A pair takes at most 37 characters: 31 of
        // fixed text, four digits and two nulls. The margin of 80 therefore leaves at least 44
        // after the loop, enough for the 22 characters of the last name and three nulls, so the
        // padding count below can't wrap around.
        for (int i = 0; text.size() + 80 < kChars; ++i)
            text += L"\\??\\T:\\orvel-test-no-such-file-" + std::to_wstring(i) + L'\0' + L'\0';
        text += L"\\??\\T:\\orvel-test-last";
        text.append(kChars - text.size() - 3, L'x');
        // Built by count because a literal would end at its first null. It brings the text to
        // exactly kChars.
        text += std::wstring(3, L'\0'); // its name's end, the empty target, the list's end
        const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
        return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
    }

    LiveValue live_[3] = {LiveValue(L"AllowProtectedRenames"), LiveValue(L"SelfHealingEnabled"),
                          LiveValue(L"PendingFileRenameOperations")};
    std::unique_ptr<XInventory> inventory_;
    XInventory* saved_ = nullptr;
    std::wstring folder_;
};

TEST_F(SystemHiveFix, TheRestoredHiveTakesTheRenamesWhole)
{
    const std::vector<BYTE> renames = LongPendingRenames();
    ASSERT_EQ(renames.size(), 150000u);
    ASSERT_EQ(SetBytes(HKEY_LOCAL_MACHINE, kSession, L"PendingFileRenameOperations", REG_MULTI_SZ, renames),
              ERROR_SUCCESS);
    // ModifyRegistry finds the hive to change through this field of the global inventory.
    inventory_->statistics.RestoredSystemHive = MakeSystemHive(L"SYSTEM", true);

    LogCapture log(folder_ + L"\\job.log");
    EXPECT_TRUE(ModifyRegistry());
    const std::vector<std::string> messages = log.Messages();
    // A missing control set is logged but doesn't make the call fail as long as another one is
    // there, which is the difference from the BROKEN hive in the next test.
    EXPECT_TRUE(HasMessage(messages, "RegOpenKeyEx - New Session")) << "ControlSet002 is missing";
    EXPECT_TRUE(HasMessageStarting(messages, "RegSetValueEx - AllowProtectedRenames - hNDKey"));
    EXPECT_TRUE(HasMessageStarting(messages, "RegSetValueEx - SelfHealingEnabled - hNDKey"));
    EXPECT_TRUE(HasMessageStarting(messages, "RegSetValueEx - PendingFileRenameOperations - hH2Key"));
    EXPECT_FALSE(HasMessageStarting(messages, "RegQueryValueEx"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"OrvelRestore"));

    // Works only because ModifyRegistry has unloaded OrvelRestore: a hive file in use under one
    // key can't be loaded under another.
    const LoadedHive hive(L"OrvelTestCheck", inventory_->statistics.RestoredSystemHive);
    ASSERT_EQ(hive.Result(), ERROR_SUCCESS);
    const std::wstring session = hive.Path(kNewSession);
    // Starts at a number no check expects, and each expected number differs from the one before it
    // (99, 1, 0, 5), so a read that leaves the variable alone can't pass by chance.
    DWORD value = 99;
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, session, L"AllowProtectedRenames", value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, session, L"SelfHealingEnabled", value));
    EXPECT_EQ(value, 0u);
    // The hive's own value must survive, since the new values are added to the key and don't
    // replace its content.
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, session, L"Existing", value));
    EXPECT_EQ(value, 5u);
    std::vector<BYTE> copied;
    EXPECT_TRUE(ReadBytes(HKEY_LOCAL_MACHINE, session, L"PendingFileRenameOperations", copied));
    // A plain comparison with the size as its message keeps a failure from printing the data
    // itself.
    EXPECT_TRUE(copied == renames) << "copied " << copied.size() << " bytes";
}

TEST_F(SystemHiveFix, AHiveWithoutAControlSetFailsAndLeavesTheNextFree)
{
    inventory_->statistics.RestoredSystemHive = MakeSystemHive(L"BROKEN", false);
    LogCapture log(folder_ + L"\\job.log");
    EXPECT_FALSE(ModifyRegistry());
    EXPECT_TRUE(HasMessage(log.Messages(), "RegOpenKeyEx - New Session"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"OrvelRestore"));

    // Uses the same temporary key as the failed call, so success here shows that the failure left
    // neither the key nor its name occupied.
    inventory_->statistics.RestoredSystemHive = MakeSystemHive(L"SYSTEM", true);
    EXPECT_TRUE(ModifyRegistry());
}

} // namespace
