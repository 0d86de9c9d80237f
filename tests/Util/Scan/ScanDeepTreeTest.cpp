#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Util/Analyze/Analyze.h"
#include "Base/JobFlags.h"
#include "Util/Scan/ScanWalk.h"
#include "tests/support/TestFiles.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

// A backup of a real tree deeper than any fixed count of path components would allow: the file at
// its bottom must be recorded where it lies and read by the analyzer, and the backup succeed.

namespace {

constexpr int kDepth = 120;

std::string Md5(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

class DeepTreeBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = MakeScratchDir(L"deep");
        folder_ = base_;
        for (int level = 0; level < kDepth; ++level) {
            folder_ += L"\\d";
            below_ += L"d\\";
            ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << level << " error " << GetLastError();
        }
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\leaf.bin", kBytes));
        inv_ = std::make_unique<XInventory>();
        inv_->backupRunning = 1;
        saved_ = g_Inventory.exchange(inv_.get());
        ASSERT_NE(inv_->FindOrAddVolume(L"X:\\", base_), nullptr);
        inv_->runVolumes.push_back(L"X:\\");
        g_Paused = 0;
        g_AbortRequested = 0;
    }
    void TearDown() override { g_Inventory = saved_; }

    // The scan of the tree, which must find the one file.
    XFile* Scan()
    {
        DoScan();
        EXPECT_EQ(inv_->statistics.failed.load(), 0);
        EXPECT_EQ(inv_->newDirs.size(), static_cast<size_t>(kDepth));
        return inv_->newFiles.size() == 1 ? inv_->newFiles[0] : nullptr;
    }

    const std::string kBytes = "the bottom of a deep tree";
    std::wstring base_;
    std::wstring folder_; // the deepest folder
    std::wstring below_;  // its path below the volume root, with a trailing backslash
    std::unique_ptr<XInventory> inv_;
    XInventory* saved_ = nullptr;
};

TEST_F(DeepTreeBackupTest, ScanRecordsTheFileWhereItLies)
{
    const XFile* leaf = Scan();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(XWString(leaf->name), L"leaf.bin");
    std::wstring path;
    ASSERT_TRUE(NodePath(leaf, path));
    EXPECT_EQ(path, L"X:\\" + below_ + L"leaf.bin");
    ASSERT_TRUE(NodeFullPath(leaf, path));
    EXPECT_EQ(path, folder_ + L"\\leaf.bin");
    EXPECT_EQ(ReadFileBytes(path), kBytes);
}

TEST_F(DeepTreeBackupTest, AnalyzerReadsTheDeepFileAndTheBackupSucceeds)
{
    XFile* leaf = Scan();
    ASSERT_NE(leaf, nullptr);
    DoAnalyze();
    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->statistics.result.load(), JOB_OK);
    const XLink* link = leaf->chunks.first;
    ASSERT_NE(link, nullptr);
    const auto* chunk = static_cast<const XHash*>(link->item);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->value, kBytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk->digest), 16), Md5(kBytes));
    EXPECT_EQ(link->next, nullptr);
}

} // namespace
