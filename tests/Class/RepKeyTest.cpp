#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/RepKey.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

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

struct ReadOnlyRow {
    const char* name;
    bool archive;       // the bytes are written as a key archive
    const char* bytes;  // null: no file
    const char* key;    // what is read
    const char* logged; // a part of the line logged, or null
};

// The read that makes no key: a missing, short or corrupt file gives no key and is left exactly as
// it was (none stays none); what is missing or corrupt is logged.
TEST_F(RepKeyTest, TheReadThatMakesNoKey)
{
    const ReadOnlyRow rows[] = {
        {"missing", false, nullptr, "", "RepKey.cfg is missing; no key is made here"},
        {"shorter than 10 bytes", false, "PK short", "", nullptr},
        {"not an archive", false, "this is not a zip archive", "", "RepKey.cfg is corrupt; it is left as it is"},
        {"a key", true, "<REPKEY>\n<123>\n", "123", nullptr},
    };
    for (const ReadOnlyRow& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileW(file_.c_str());
        if (row.bytes != nullptr && row.archive) {
            const std::string text = row.bytes;
            ASSERT_TRUE(WriteConfigArchive(file_, text.data(), text.size(), 200000, 20010, kArchivePassword));
        } else if (row.bytes != nullptr) {
            ASSERT_TRUE(WriteFileBytes(file_, row.bytes));
        }
        const std::string before = ReadFileBytes(file_);
        LogCapture capture(folder_ + L"\\read.log");
        EXPECT_EQ(ReadRepKey(folder_), row.key);
        EXPECT_EQ(FileExists(file_), row.bytes != nullptr);
        EXPECT_EQ(ReadFileBytes(file_), before);
        EXPECT_FALSE(FileExists(file_ + L".new"));
        bool logged = false;
        for (const std::string& message : capture.Messages())
            logged = logged || (row.logged != nullptr && message.find(row.logged) != std::string::npos);
        EXPECT_EQ(logged, row.logged != nullptr);
    }
}

} // namespace
