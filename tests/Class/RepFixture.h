/*
 * Gives each test a folder tree of its own and a fixed clock, and writes and reads the index and
 * chunk files the tests work on. SetUp builds the folders and sets the clock to now_, the helpers
 * then work below data_, and TearDown resets the process-wide repository and clock. Index files
 * are handled as plain arrays of RepRecordBytes, so Bytes and Parse undo each other. A derived
 * fixture with its own SetUp or TearDown has to call these too.
 */
#pragma once
#include <gtest/gtest.h>

#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Base/UtcClock.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// Compares raw memory, so the reserved field counts as well, and so would any padding.
inline bool operator==(const RepRecordBytes& a, const RepRecordBytes& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A local repository "VUVOZAVI" with its "DATA" and "USER" folders below the test's working
// folder (drive T: of the test prefix), and the clock fixed at 2031-03-01 00:00 UTC.
class RepFixture : public ::testing::Test {
protected:
    // In FILETIME units of 100 ns: 24 * 3600 * 10,000,000.
    static constexpr uint64_t kDay = 864000000000ULL;

    static uint64_t Utc(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
    {
        SYSTEMTIME time = {};
        time.wYear = year;
        time.wMonth = month;
        time.wDay = day;
        time.wHour = hour;
        time.wMinute = minute;
        FILETIME count;
        SystemTimeToFileTime(&time, &count);
        return FileTimeCount(count);
    }
    const uint64_t now_ = Utc(2031, 3, 1);

    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        repository_ = MakeScratchDir(L"rep-" + std::wstring(test.begin(), test.end())) + L"\\VUVOZAVI";
        data_ = repository_ + L"\\DATA";
        // CreateDirectoryW makes one level per call, so the parent has to come first.
        CreateDirectoryW(repository_.c_str(), nullptr);
        CreateDirectoryW(data_.c_str(), nullptr);
        CreateDirectoryW((repository_ + L"\\USER").c_str(), nullptr);
        SetUtcNow(now_);
    }
    void TearDown() override
    {
        SetCurrentRep(nullptr);
        SetUtcNow(0);
    }

    // A digest in chain `chain` (its first two bytes), the other bytes from `tag`.
    static std::vector<uint8_t> Digest(uint16_t chain, uint8_t tag)
    {
        // The chain goes in low byte first: Digest(0x6101, 1) starts 01 61, then runs from 9 to
        // 22. As 7 is odd, different tags never give the same digest within a chain.
        std::vector<uint8_t> digest(16);
        digest[0] = static_cast<uint8_t>(chain & 0xFF);
        digest[1] = static_cast<uint8_t>(chain >> 8);
        for (int i = 2; i < 16; ++i)
            digest[i] = static_cast<uint8_t>(tag * 7 + i);
        return digest;
    }
    static RepRecordBytes Record(const std::vector<uint8_t>& digest, uint64_t lastSeen, uint32_t reserved = 0)
    {
        RepRecordBytes record;
        std::memcpy(record.digest, digest.data(), 16);
        record.reserved = reserved;
        record.lastSeen = lastSeen;
        return record;
    }
    static std::string Bytes(const std::vector<RepRecordBytes>& records)
    {
        return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(RepRecordBytes));
    }
    static std::vector<RepRecordBytes> Parse(const std::string& bytes)
    {
        // The division drops an incomplete record at the end, and the copy avoids relying on the
        // string's alignment.
        std::vector<RepRecordBytes> records(bytes.size() / sizeof(RepRecordBytes));
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(RepRecordBytes));
        return records;
    }
    // A tail lets a test write a file whose length is no whole number of records. A failed ASSERT
    // leaves just this helper; the test goes on.
    void WriteIndexFile(const std::wstring& name, const std::vector<RepRecordBytes>& records,
                        const std::string& tail = {})
    {
        ASSERT_TRUE(WriteFileBytes(data_ + L"\\" + name, Bytes(records) + tail));
    }
    std::vector<std::wstring> IndexFiles() const { return ListNames(data_, L"Orvel-*.idx"); }
    // The records of the one index file there is (none when there are several or none).
    std::vector<RepRecordBytes> OnlyIndex() const
    {
        const std::vector<std::wstring> names = IndexFiles();
        EXPECT_EQ(names.size(), 1u);
        return names.size() == 1 ? Parse(ReadFileBytes(data_ + L"\\" + names[0])) : std::vector<RepRecordBytes>{};
    }

    // A chunk's file: "HEX.zip", or its encrypted form "HEX.TOKEN.CHEX".
    std::wstring ChunkPath(const std::vector<uint8_t>& digest, bool encrypted) const
    {
        const std::wstring hex = HashToHex(digest.data());
        return ChunkFolder(data_, digest.data()) + hex +
            (encrypted ? L".B8E1D6C5A1F40C7E2D3A49B0C1E2F3A4.0F1E2D3C4B5A69788796A5B4C3D2E1F0" : L".zip");
    }
    void MakeChunk(const std::vector<uint8_t>& digest, bool encrypted) const
    {
        std::wstring folder = ChunkFolder(data_, digest.data());
        for (size_t at = data_.size() + 1; at < folder.size(); ++at) {
            if (folder[at] == L'\\')
                CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
        }
        ASSERT_TRUE(WriteFileBytes(ChunkPath(digest, encrypted), "chunk"));
    }

    std::wstring repository_;
    std::wstring data_;
};
