#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ProgressIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Util/Scan/ScanWalk.h"
#include "tests/support/ProgressPageStandIn.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What a scan shows on the progress page: the explanation label, the Scan bar's messages and its
// caption. The page is a hidden window of the test thread, so the scan runs on another thread
// while this one pumps messages (setting a window's text from another thread waits for its owner).

namespace {

// "    Scan (Completed in HH:MM:SS)": the seconds it states, or -1 when the text has another form.
int CaptionSeconds(const std::wstring& caption)
{
    const std::wstring head = L"    Scan (Completed in ";
    if (caption.size() != head.size() + 9 || caption.compare(0, head.size(), head) != 0 || caption.back() != L')')
        return -1;
    const std::wstring time = caption.substr(head.size(), 8);
    for (size_t i = 0; i < 8; ++i) {
        const bool colon = i == 2 || i == 5;
        if (colon ? time[i] != L':' : !iswdigit(time[i]))
            return -1;
    }
    return std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6, 2));
}

class ScanProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_Inventory.exchange(nullptr);
        inv_ = std::make_unique<XInventory>();
        g_Inventory = inv_.get();
    }
    void TearDown() override
    {
        g_ProgressPage = nullptr;
        g_Inventory = saved_;
    }
    std::unique_ptr<XInventory> inv_;
    XInventory* saved_ = nullptr;
};

TEST_F(ScanProgressTest, BackupWritesTheExplanationAndFillsTheScanBarPerVolume)
{
    const std::wstring first = MakeScratchDir(L"backup-1");
    const std::wstring second = MakeScratchDir(L"backup-2");
    ASSERT_TRUE(WriteFileBytes(first + L"\\one.txt", "1"));
    ASSERT_TRUE(WriteFileBytes(second + L"\\two.txt", "2"));
    // Real volume names, so that the used-bytes total is a real measure.
    const std::wstring here = CurrentDirectory().substr(0, 3);
    for (const std::wstring& name : {here, std::wstring(L"C:\\")}) {
        ASSERT_NE(inv_->FindOrAddVolume(name, name == here ? first : second), nullptr);
        inv_->runVolumes.push_back(name);
    }
    inv_->backupRunning = 1;

    ProgressPageStandIn page;
    ASSERT_TRUE(page.Valid()) << "windows need a display (DISPLAY)";
    g_ProgressPage = page.window;
    ASSERT_TRUE(RunWhilePumping([] { DoScan(); }));
    g_ProgressPage = nullptr;

    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->newFiles.size(), 2u);
    const LabelState label = LabelStateOf(page.Child(IDC_PROGRESS_EXPLANATION));
    EXPECT_EQ(label.text, L"Explanation: Scan will find all of the changes since your last backup.");
    EXPECT_EQ(label.colour, 0xFFF0F0C8u);
    // Each volume sets the bar's measure (whole MiB of the volumes' used bytes) from a base of 0;
    // the end shows it full.
    const WPARAM mib = static_cast<WPARAM>(inv_->statistics.estimatedBytes >> 20);
    EXPECT_GT(mib, 0u);
    const std::vector<BarMessage> expected = {
        {IDC_BAR_SCAN, WM_BAR_SETMAX, mib}, {IDC_BAR_SCAN, WM_BAR_SETBASE, 0}, {IDC_BAR_SCAN, WM_BAR_SETMAX, mib},
        {IDC_BAR_SCAN, WM_BAR_SETBASE, 0},  {IDC_BAR_SCAN, WM_BAR_SETMAX, 1},  {IDC_BAR_SCAN, WM_BAR_SETPOS, 1},
    };
    EXPECT_EQ(page.BarMessages(), expected);
    const int seconds = CaptionSeconds(page.Caption(IDC_BAR_SCAN));
    EXPECT_GE(seconds, 0) << std::string(page.Caption(IDC_BAR_SCAN).begin(), page.Caption(IDC_BAR_SCAN).end());
    EXPECT_LT(seconds, 60);
    ASSERT_FALSE(page.ProgressLines().empty());
    EXPECT_EQ(page.ProgressLines().front(), here.substr(0, 2)) << "the first volume's root path";
}

TEST_F(ScanProgressTest, RestoreMeasuresTheBarByTheBackupsBytes)
{
    // 2.5 MiB and a few bytes in the backup: the bar counts 2 whole MiB.
    const std::wstring source = MakeScratchDir(L"restore-source");
    ASSERT_TRUE(WriteFileBytes(source + L"\\big.bin", std::string(5 << 19, 'b')));
    ASSERT_TRUE(WriteFileBytes(source + L"\\small.txt", "small"));
    XDrive* drive = inv_->FindOrAddVolume(L"X:\\", source);
    ASSERT_NE(drive, nullptr);
    inv_->runVolumes.push_back(L"X:\\");
    inv_->backupRunning = 1;
    DoScan(); // no page yet: nothing is shown and nothing fails
    ASSERT_EQ(inv_->statistics.failed.load(), 0);

    inv_->backupRunning = 0;
    inv_->restoreFlags[0] = 1;
    inv_->statistics.Reset();
    const std::wstring dest = MakeScratchDir(L"restore-dest");
    drive->restoreName = PackXString(L"R:\\", *inv_->pool);
    drive->restoreScanPath = PackXString(dest.c_str(), *inv_->pool);
    ProgressPageStandIn page;
    ASSERT_TRUE(page.Valid()) << "windows need a display (DISPLAY)";
    g_ProgressPage = page.window;
    ASSERT_TRUE(RunWhilePumping([] { DoScan(); }));
    g_ProgressPage = nullptr;

    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->deletedFiles.size(), 2u);
    const LabelState label = LabelStateOf(page.Child(IDC_PROGRESS_EXPLANATION));
    EXPECT_EQ(label.text, L"Explanation: Scan will find all of the changes made since your backup to restore.");
    EXPECT_EQ(label.colour, 0xFFF0F0C8u);
    const std::vector<BarMessage> expected = {
        {IDC_BAR_SCAN, WM_BAR_SETMAX, 2},
        {IDC_BAR_SCAN, WM_BAR_SETBASE, 0},
        {IDC_BAR_SCAN, WM_BAR_SETMAX, 1},
        {IDC_BAR_SCAN, WM_BAR_SETPOS, 1},
    };
    EXPECT_EQ(page.BarMessages(), expected);
    EXPECT_GE(CaptionSeconds(page.Caption(IDC_BAR_SCAN)), 0);
}

} // namespace
