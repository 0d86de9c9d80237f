#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Base/ScopedHandle.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class ConfigArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"Config-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        path_ = scratch_ + L"\\User.cfg";
    }

    bool Save(const std::string& text, size_t extra = 0, uint32_t room = kUserArchiveRoom)
    {
        return WriteConfigArchive(path_, text.c_str(), text.size() + extra, kConfigWriteLimit, room, kArchivePassword);
    }

    // A one-member archive written directly, with any name, password and content.
    std::string Archive(const wchar_t* name, const std::string& content, const char* password)
    {
        ZipHandle* zip = ZipWriter::Create(nullptr, 1 << 20, ZipFromMemory, password);
        EXPECT_EQ(ZipWriter::Add(zip, name, content.data(), static_cast<uint32_t>(content.size()), ZipFromMemory),
                  ZipOk);
        void* address = nullptr;
        uint32_t length = 0;
        ZipWriter::GetMemory(zip, &address, &length);
        std::string archive(static_cast<const char*>(address), length);
        ZipClose(zip);
        return archive;
    }

    std::wstring scratch_;
    std::wstring path_;
};

TEST_F(ConfigArchiveTest, SavedTextReadsBack)
{
    const std::string text = "<USERINFO>\n<NAME>\n<secret>\n";
    ASSERT_TRUE(Save(text));
    const ConfigRead read = ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword);
    EXPECT_EQ(read.outcome, ConfigOutcome::Text);
    EXPECT_EQ(read.text, text);
    EXPECT_EQ(ConfigLines(read.text), (std::vector<std::string>{"<USERINFO>", "<NAME>", "<secret>"}));
    EXPECT_EQ(ConfigValue("<NAME>"), "NAME");
    EXPECT_EQ(ConfigValue("<>"), "");
    EXPECT_EQ(ConfigValue(">"), "");

    // The options store a terminating zero byte; the text ends there.
    ASSERT_TRUE(Save("<OPTIONSINFO>\n<1>\n", 1));
    const ConfigRead options = ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword);
    EXPECT_EQ(options.text, "<OPTIONSINFO>\n<1>\n");
    EXPECT_EQ(options.bytes.size(), options.text.size() + 1);
    EXPECT_FALSE(FileExists(path_ + L".new"));
}

TEST_F(ConfigArchiveTest, OutcomesOfFilesThatAreNotGoodArchives)
{
    const std::string good = "<USERINFO>\n<A>\n";
    std::string twoMembers;
    {
        // "F" first, then a member that pushes the end of the archive beyond the read limit.
        ZipHandle* zip = ZipWriter::Create(nullptr, 1 << 20, ZipFromMemory, kArchivePassword);
        ZipWriter::Add(zip, L"F", good.data(), static_cast<uint32_t>(good.size()), ZipFromMemory);
        const std::string filler(30000, 'f');
        ZipWriter::Add(zip, L"big.zip", filler.data(), static_cast<uint32_t>(filler.size()), ZipFromMemory);
        void* address = nullptr;
        uint32_t length = 0;
        ZipWriter::GetMemory(zip, &address, &length);
        twoMembers.assign(static_cast<const char*>(address), length);
        ZipClose(zip);
    }
    const struct {
        const char* what;
        std::string content;
        ConfigOutcome outcome;
        std::string text;
        int32_t readerError;
    } cases[] = {
        {"empty file", "", ConfigOutcome::Corrupt, "", -1},
        {"one byte", "P", ConfigOutcome::Corrupt, "", -1},
        {"no PK", "<USERINFO>\n", ConfigOutcome::Corrupt, "", -1},
        {"PK but no archive", "PK garbage", ConfigOutcome::Text, "", ZipNoFile},
        {"other password", Archive(L"F", good, "another password"), ConfigOutcome::Text, "", ZipBadPassword},
        {"no password", Archive(L"F", good, nullptr), ConfigOutcome::Text, good, ZipOk},
        {"member of another name", Archive(L"Settings.txt", good, kArchivePassword), ConfigOutcome::Text, good,
         ZipOk},
        {"CR LF lines", Archive(L"F", "<USERINFO>\r\n<A>\r\n", kArchivePassword), ConfigOutcome::Text,
         "<USERINFO>\r\n<A>\r\n", ZipOk},
        {"archive beyond the read limit", twoMembers, ConfigOutcome::Text, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(path_, c.content));
        const ConfigRead read = ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.text, c.text);
        if (c.readerError == ZipBadPassword) {
            // One wrong password in 256 passes the archive's single check byte (its header is
            // random at each save); the data then fails to inflate. Either way it is refused.
            EXPECT_TRUE(g_ZipReaderError == ZipBadPassword || g_ZipReaderError == ZipInflateFailed)
                << g_ZipReaderError;
        } else if (c.readerError >= 0) {
            EXPECT_EQ(g_ZipReaderError, c.readerError);
        }
    }
    // CR LF text keeps its "\r": the header line doesn't match.
    ASSERT_TRUE(WriteFileBytes(path_, Archive(L"F", "<USERINFO>\r\n<A>\r\n", kArchivePassword)));
    EXPECT_EQ(ConfigLines(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text).front(), "<USERINFO>\r");

    DeleteFileW(path_.c_str());
    EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).outcome, ConfigOutcome::Missing);
    ASSERT_TRUE(WriteFileBytes(path_, Archive(L"F", good, kArchivePassword)));
    HANDLE locked = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).outcome, ConfigOutcome::Unopenable);
    CloseHandle(locked);
}

TEST_F(ConfigArchiveTest, SizeLimitsAndFailedSavesKeepTheOldFile)
{
    const std::string old = "<USERINFO>\n<old>\n";
    ASSERT_TRUE(Save(old));
    const std::string before = ReadFileBytes(path_);
    auto text = [](size_t length) { return "<USERINFO>\n<" + std::string(length - 14, 'v') + ">\n"; };
    ASSERT_EQ(text(4999).size(), 4999u);

    const std::wstring logPath = scratch_ + L"\\job.log";
    LogCapture capture(logPath);
    // Options store the text and a zero byte: 4,998 text bytes fit, 4,999 don't. The user file
    // stores the text alone: 4,999 fit, 5,000 don't.
    EXPECT_FALSE(Save(text(4999), 1, kOptionsArchiveRoom));
    EXPECT_FALSE(Save(text(5000)));
    EXPECT_EQ(ReadFileBytes(path_), before);
    // A zip failure (an archive room too small for the member).
    std::string letters(3000, 'a');
    uint32_t seed = 1;
    for (char& c : letters) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    EXPECT_FALSE(Save(old + letters, 0, 200));
    EXPECT_EQ(ReadFileBytes(path_), before);
    // No temporary name beside the old file is free (folders stand on all of them).
    std::vector<std::wstring> taken;
    for (int n = 1; n <= 16; ++n) {
        taken.push_back(path_ + L".new" + (n == 1 ? std::wstring() : std::to_wstring(n)));
        ASSERT_TRUE(CreateDirectoryW(taken.back().c_str(), nullptr));
    }
    EXPECT_FALSE(Save(text(100)));
    EXPECT_EQ(ReadFileBytes(path_), before);
    for (const std::wstring& folder : taken)
        EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
    std::string logged;
    for (const std::string& message : capture.Messages())
        logged += message + "\n";
    auto count = [&logged](const std::string& what) {
        int n = 0;
        for (size_t at = logged.find(what); at != std::string::npos; at = logged.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("bytes reach the limit"), 2) << logged;
    EXPECT_EQ(count("zip error"), 1) << logged;
    EXPECT_EQ(count("no free temporary name"), 1) << logged;
    EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text, old);

    EXPECT_TRUE(Save(text(4998), 1, kOptionsArchiveRoom));
    EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text, text(4998));
    EXPECT_TRUE(Save(text(4999)));
    EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text, text(4999));
}

// A temporary name taken by something that can't be deleted as a file (a folder made by hand,
// with its content; a file held open) is passed over and left as it is: the save writes under the
// next free name and moves it into place. A leftover file of an interrupted save is replaced.
TEST_F(ConfigArchiveTest, TakenTemporaryNamesArePassedOverAndLeftAlone)
{
    ASSERT_TRUE(Save("<USERINFO>\n<old>\n"));
    const std::wstring folder = path_ + L".new";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\inside.txt", "made by hand"));
    const std::wstring heldFile = path_ + L".new2";
    ASSERT_TRUE(WriteFileBytes(heldFile, "held open"));
    const std::wstring leftover = path_ + L".new3";
    ASSERT_TRUE(WriteFileBytes(leftover, "an interrupted save"));
    {
        ScopedHandle held(CreateFileW(heldFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
        ASSERT_TRUE(held.Valid());
        EXPECT_TRUE(Save("<USERINFO>\n<new>\n"));
    }
    EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text, "<USERINFO>\n<new>\n");
    EXPECT_EQ(ListNames(folder), std::vector<std::wstring>{L"inside.txt"});
    EXPECT_EQ(ReadFileBytes(folder + L"\\inside.txt"), "made by hand");
    EXPECT_EQ(ReadFileBytes(heldFile), "held open");
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_FALSE(FileExists(path_ + L".new4"));
}

TEST_F(ConfigArchiveTest, ArchiveWhoseDirectoryDoesNotFitItsRoomKeepsTheOldFile)
{
    const std::string old = "<USERINFO>\n<old>\n";
    ASSERT_TRUE(Save(old));
    const std::string before = ReadFileBytes(path_);
    // Bytes that don't compress, so the member takes nearly as much room as the text, and a text
    // limit equal to the archive room, as the exclusions have it: the member fits, and the room
    // ends inside the central directory that follows it (56 bytes for "F", then the 22-byte end
    // record).
    std::string noise(2000, '\0');
    uint32_t seed = 7;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    const uint32_t room = static_cast<uint32_t>(Archive(L"F", noise, kArchivePassword).size()) - 30;
    ASSERT_LT(noise.size(), room);
    EXPECT_FALSE(WriteConfigArchive(path_, noise.data(), noise.size(), room, room, kArchivePassword));
    EXPECT_EQ(g_ZipWriterError, ZipWriteFailed);
    EXPECT_EQ(ReadFileBytes(path_), before);
    EXPECT_FALSE(FileExists(path_ + L".new"));
}

TEST_F(ConfigArchiveTest, ConcurrentSavesOfOneFileDontInterleave)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &failures]() {
            for (int i = 0; i < 25; ++i) {
                const std::string text = "<USERINFO>\n<" + std::string(100 + t * 500, static_cast<char>('a' + t)) + ">\n";
                if (!Save(text))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    const std::string text = ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text;
    const std::vector<std::string> lines = ConfigLines(text);
    ASSERT_EQ(lines.size(), 2u);
    const std::string value = ConfigValue(lines[1]);
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(value, std::string(value.size(), value[0]));
}

// Another copy of the program (another session's, the elevated one) may be reading the file just
// as this one saves it: the save waits that read out and puts the new file in place. A file held by
// something that lets no one read it still keeps the save from replacing it, which says so.
TEST_F(ConfigArchiveTest, ASaveWaitsOutAnotherCopysRead)
{
    const struct {
        const char* what;
        DWORD sharing;
        bool saved;
    } cases[] = {
        {"a reader as the program opens the file", FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {"a reader that lets others read it only", FILE_SHARE_READ, true},
        {"a handle that lets no one read it", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Save("<USERINFO>\n<old>\n"));
        ScopedHandle opened(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ScopedHandle saveEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::thread reader([&] {
            ScopedHandle file(CreateFileW(path_.c_str(), GENERIC_READ, c.sharing, nullptr, OPEN_EXISTING, 0, nullptr));
            SetEvent(opened.Get());
            if (!c.saved) {
                // Held whole until the save has ended.
                WaitForSingleObject(saveEnded.Get(), 10000);
                return;
            }
            // Held until the save has written its new file beside it and a moment more, as a read that
            // began just before the save's move.
            for (int look = 0; look < 500 && GetFileAttributesW((path_ + L".new").c_str()) == INVALID_FILE_ATTRIBUTES;
                 ++look)
                Sleep(10);
            Sleep(50);
        });
        ASSERT_EQ(WaitForSingleObject(opened.Get(), 5000), WAIT_OBJECT_0);
        const bool saved = Save("<USERINFO>\n<new>\n");
        SetEvent(saveEnded.Get());
        reader.join();
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(ReadConfigArchive(path_, kConfigReadLimit, kArchivePassword).text,
                  c.saved ? "<USERINFO>\n<new>\n" : "<USERINFO>\n<old>\n");
        EXPECT_EQ(GetFileAttributesW((path_ + L".new").c_str()), INVALID_FILE_ATTRIBUTES) << "a temporary left";
    }
}

} // namespace
