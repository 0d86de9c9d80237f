#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/RepKey.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

class RepKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = MakeScratchDir(L"RepKey-" + std::wstring(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                                           ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                                               strlen(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        file_ = folder_ + L"\\RepKey.cfg";
    }
    std::wstring folder_, file_;
};

bool IsKey(const std::string& key)
{
    if (key.empty())
        return false;
    char* end = nullptr;
    const long long value = std::strtoll(key.c_str(), &end, 10);
    return *end == 0 && value >= -2147483648LL && value <= 2147483647LL;
}

TEST_F(RepKeyTest, MissingFileIsCreatedAndKeptAfterwards)
{
    const std::string key = GetRepKey(folder_);
    ASSERT_TRUE(IsKey(key)) << key;
    EXPECT_EQ(GetRepKey(folder_), key);
    EXPECT_EQ(ReadConfigArchive(file_, kConfigLargeReadLimit, kArchivePassword).text, "<REPKEY>\n<" + key + ">\n");
    // Kept for the check with Python's zipfile (repkey_check.py).
    CopyFileW(file_.c_str(), (CurrentDirectory() + L"\\RepKey-for-python.cfg").c_str(), FALSE);
    WriteFileBytes(CurrentDirectory() + L"\\RepKey-for-python.key", key);
}

TEST_F(RepKeyTest, FilesThatHoldNoUsableKey)
{
    // Shorter than 10 bytes: no key, the file stays.
    ASSERT_TRUE(WriteFileBytes(file_, "PK short"));
    EXPECT_EQ(GetRepKey(folder_), "");
    EXPECT_EQ(ReadFileBytes(file_), "PK short");
    // Not an archive: replaced with a new key.
    ASSERT_TRUE(WriteFileBytes(file_, "this is not a zip archive"));
    const std::string key = GetRepKey(folder_);
    EXPECT_TRUE(IsKey(key));
    EXPECT_EQ(GetRepKey(folder_), key);
    // Lines ending in CR LF: the header doesn't match.
    const std::string crlf = "<REPKEY>\r\n<123>\r\n";
    ASSERT_TRUE(WriteConfigArchive(file_, crlf.data(), crlf.size(), 200000, 20010, kArchivePassword));
    EXPECT_EQ(GetRepKey(folder_), "");
    // Another password: the archive opens, the member doesn't.
    const std::string text = "<REPKEY>\n<123>\n";
    ASSERT_TRUE(WriteConfigArchive(file_, text.data(), text.size(), 200000, 20010, "other"));
    EXPECT_EQ(GetRepKey(folder_), "");
    ASSERT_TRUE(WriteConfigArchive(file_, text.data(), text.size(), 200000, 20010, kArchivePassword));
    EXPECT_EQ(GetRepKey(folder_), "123");
    const std::string negative = "<REPKEY>\n<-2147483648>\n";
    ASSERT_TRUE(WriteConfigArchive(file_, negative.data(), negative.size(), 200000, 20010, kArchivePassword));
    EXPECT_EQ(GetRepKey(folder_), "-2147483648");
}

TEST_F(RepKeyTest, NoFolderNoKey)
{
    // A key that can't be kept would be a new one at every call.
    EXPECT_EQ(GetRepKey(folder_ + L"\\missing\\VUVOZAVI"), "");
    EXPECT_EQ(GetRepKey(folder_ + L"\\missing\\VUVOZAVI"), "");
}

} // namespace
