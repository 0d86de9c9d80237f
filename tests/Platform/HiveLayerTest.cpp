/*
 * Loads, changes, unloads and replaces hives through the layer and looks at what is left in the
 * registry and in the file. The fixture builds a small hive file in a scratch folder and clears
 * one fixed key under HKEY_LOCAL_MACHINE after each test, whichever way the test ended.
 */
#include <gtest/gtest.h>

#include "Platform/HiveLayer.h"
#include "Platform/RawDevice.h"
#include "tests/support/HiveFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

// The hive layer as it works under Wine, on the prefix's own registry (these tests hold the
// registry's resource lock and leave no key behind).
namespace {

class HiveLayerWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RawDevice::RunningOnWine())
            GTEST_SKIP() << "Wine's gaps only";
        folder_ = MakeScratchDir(L"hives");
        hive_ = folder_ + L"\\test.hiv";
        // The file holds one key, Inner, with Value = 7; the unload test later overwrites it with
        // 8.
        ASSERT_TRUE(MakeHiveFile(hive_, [](const std::wstring& path) {
            SetDword(HKEY_LOCAL_MACHINE, path + L"\\Inner", L"Value", 7);
        }));
    }
    void TearDown() override
    {
        // Runs after a failed or skipped test too, so the results are ignored: there may be
        // nothing to remove. The unload comes first, since the deletes would otherwise reach into
        // the mounted hive.
        RegUnLoadKeyW(HKEY_LOCAL_MACHINE, kKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
    }

    static constexpr const wchar_t* kKey = L"OrvelTestLayer";
    std::wstring folder_;
    std::wstring hive_;
};

TEST_F(HiveLayerWine, AFailedLoadLeavesNoKeyOfItsOwn)
{
    const std::wstring garbage = folder_ + L"\\garbage.hiv";
    ASSERT_TRUE(WriteFileBytes(garbage, "regf and nothing a hive holds"));
    struct Case {
        // A reference, so the strings listed in the table must be named locals that live as long
        // as it does.
        const std::wstring& file;
        LONG expected;
    };
    const std::wstring missing = folder_ + L"\\missing.hiv";
    const Case cases[] = {{garbage, ERROR_NOT_REGISTRY_FILE}, {missing, ERROR_FILE_NOT_FOUND}};
    for (const Case& c : cases) {
        EXPECT_EQ(SystemHiveLayer().Load(HKEY_LOCAL_MACHINE, kKey, c.file), c.expected);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey));
    }
}

TEST_F(HiveLayerWine, AFailedLoadOntoAnExistingKeyLeavesThatKey)
{
    const ScratchKey existing(kKey);
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, kKey, L"Mine", 1), ERROR_SUCCESS);
    // The hive file is a good one here, so the key already in place is what makes the load fail.
    EXPECT_NE(SystemHiveLayer().Load(HKEY_LOCAL_MACHINE, kKey, hive_), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, kKey, L"Mine", value));
}

TEST_F(HiveLayerWine, AnUnloadKeepsTheChangesInTheHiveFile)
{
    ASSERT_EQ(SystemHiveLayer().Load(HKEY_LOCAL_MACHINE, kKey, hive_), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, std::wstring(kKey) + L"\\Inner", L"Value", 8), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, std::wstring(kKey) + L"\\Added", L"New", 9), ERROR_SUCCESS);
    EXPECT_EQ(SystemHiveLayer().Unload(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey));

    // Mounted under another name, so the values found can only have come from the file and not
    // from something left at the first key.
    const LoadedHive reloaded(L"OrvelTestLayerCheck", hive_);
    ASSERT_EQ(reloaded.Result(), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, reloaded.Path(L"Inner"), L"Value", value));
    EXPECT_EQ(value, 8u);
    EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, reloaded.Path(L"Added"), L"New", value));
    EXPECT_EQ(value, 9u);
}

TEST_F(HiveLayerWine, AReplacementIsNeverReportedDone)
{
    LogCapture log(folder_ + L"\\job.log");
    EXPECT_EQ(SystemHiveLayer().Replace(HKEY_LOCAL_MACHINE, L"SOFTWARE", hive_, hive_ + L".bak"),
              ERROR_NOT_SUPPORTED);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Replacing a registry hive at the next start of Windows is not supported here"),
              messages.end());
}

} // namespace
