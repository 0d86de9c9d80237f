/*
 * Checks how raw backup or restore figures become what a progress page shows. The slot cases each
 * build a snapshot, pass it with a fixed clock to ComposeProgressSlot and compare the bar id,
 * caption, detail text and bar position that come back. The remaining tests cover the step before
 * that, where TakeProgressSnapshot picks one destination's entries out of a job, and two
 * neighbours of it: the title, bars and captions of a mode, and the placing of the page's
 * children. Time enters the composed slots as a parameter, so the expected texts are exact
 * strings.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/ProgressSlots.h"

#include <optional>
#include <string>

namespace {

// Sizes in the expected texts are bytes divided by 2^20, so 6 * kGiB must read 6144 MB. The ull
// suffix keeps products such as 90000 * 3 * kMiB in 64 bits.
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// The month and year are fixed, so cases differ only from the day down. The fields not set here,
// the milliseconds among them, stay 0, which keeps elapsed times whole seconds.
SYSTEMTIME At(int day, int hour, int minute, int second)
{
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

// A stage started at At(12, 10, 0, 0) has run for exactly 10 seconds at this moment, which is
// where the divisor behind the expected rates comes from.
const SYSTEMTIME kNow = At(12, 10, 0, 10);
// An all-zero SYSTEMTIME stands for a stage without a start: the cases using it expect no caption
// and a rate or speed of 0, while the amounts are still shown.
const SYSTEMTIME kNotStarted = {};

// The object counts are the same for every transfer, so "Processed 20 Objects of 50 Total Objects"
// recurs in the details. The bar position follows the 20 transferred objects and not the bytes: it
// is 20 both with nothing sent and with 5 of 6 GiB done.
TransferFigures Transfer(SYSTEMTIME start, uint64_t compressed, uint64_t toTransfer, uint64_t transferred)
{
    TransferFigures t;
    t.start = start;
    t.objectsRequested = 50;
    t.objectsTransferred = 20;
    t.compressedBytesSent = compressed;
    t.bytesToTransfer = toTransfer;
    t.bytesTransferred = transferred;
    return t;
}

// One row of the slot table. In the optional members, nullopt means that the composer gives no
// value at all, which differs from an empty text: slot 2 expects L"" as its detail during a backup
// and nullopt during a restore.
struct SlotCase {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only letters
    // and digits.
    const char* name;
    int64_t slot;
    ProgressSnapshot snapshot;
    SYSTEMTIME now;
    // 0 is expected wherever the slot has no bar to move.
    int barId;
    std::optional<std::wstring> caption;
    std::optional<std::wstring> detail;
    std::optional<int32_t> position;
};

// Directories and files together are the entries of the scan rate: 20 + 80 = 100 entries over 10
// seconds give 10 Entries/SEC and 600 Entries/MIN.
ProgressSnapshot Scan(SYSTEMTIME start, uint64_t processed, uint64_t estimated)
{
    ProgressSnapshot s;
    s.backupRunning = true;
    s.scanStart = start;
    s.scanProcessedBytes = processed;
    s.scanEstimatedBytes = estimated;
    s.directoriesScanned = 20;
    s.filesScanned = 80;
    s.newOrChangedFiles = 7;
    return s;
}

// The object line takes its total from newOrChangedFiles, so 4 analysed objects and 9 changed
// files read "Processed 4 Objects of 9 Total Objects".
ProgressSnapshot Analysis(SYSTEMTIME start, uint64_t done)
{
    ProgressSnapshot s;
    s.backupRunning = true;
    s.analyzeStart = start;
    s.analyzeDoneBytes = done;
    // The total stays at 900 MiB whatever the done figure is. The 25-hour case goes far beyond it
    // and still expects the unclamped 270000, in the text and as the position.
    s.analyzeTotalBytes = 900 * kMiB;
    s.newOrChangedFiles = 9;
    s.objectsAnalysed = 4;
    return s;
}

// The snapshot with the scan's (or the analysis's) end time set.
ProgressSnapshot Ended(ProgressSnapshot s, SYSTEMTIME end, bool scan)
{
    (scan ? s.scanEnd : s.analyzeEnd) = end;
    return s;
}

// The backup flag decides what slot 3 shows: the inventory upload during a backup, the restored
// data otherwise. Each needs its own entry, so a backup with only a transfer, or a restore with
// only an inventory, leaves slot 3 empty.
ProgressSnapshot Upload(bool backup, std::optional<TransferFigures> transfer, bool withInventory = false)
{
    ProgressSnapshot s;
    s.backupRunning = backup;
    s.transfer = transfer;
    if (withInventory)
        s.inventoryUpload = InventoryUploadFigures{At(12, 9, 59, 10), 0x100000005ull};
    // Appears in the upload captions as it is, its backslash included, followed by two blanks
    // before the elapsed time.
    s.destinationName = std::string("R:\\");
    return s;
}

// Builds the expected detail of slot 4. The compressed size can be fixed at 0 MB because the cases
// send at most 40 compressed bytes. Lines here are separated by "\n", whereas the scan and
// analysis details use "\r\n"; the comparison is exact, so the two must not be mixed.
std::wstring UploadDetail(const wchar_t* ratio, int speed, int done, int total)
{
    return L"Compressed Data Sent 0 MB\nCompression Ratio (" + std::wstring(ratio) + L"%)\nUpload Speed (" +
           std::to_wstring(speed) + L" KB/SEC)\nUpload Data Processed " + std::to_wstring(done) + L" MB of " +
           std::to_wstring(total) + L" MB\nProcessed 20 Objects of 50 Total Objects";
}

class ProgressSlotsTest : public ::testing::TestWithParam<SlotCase> {};

// Comparing whole optionals checks presence and content at once: a caption that should be missing
// fails just as a wrong one does.
TEST_P(ProgressSlotsTest, ComposesTheSlot)
{
    const SlotCase& c = GetParam();
    const SlotView view = ComposeProgressSlot(c.slot, c.snapshot, c.now);
    EXPECT_EQ(view.barId, c.barId);
    EXPECT_EQ(view.caption, c.caption);
    EXPECT_EQ(view.detail, c.detail);
    EXPECT_EQ(view.position, c.position);
}

// Some numbers worked out: 5 MiB restored in 10 seconds is 5120 KB / 10 = 512 KB/SEC. An upload of
// 40 compressed bytes for 100 original ones saves 60.00%. Upload speed does not follow the
// original bytes, since 5 GiB processed with 0 compressed bytes sent expects speed 0. The
// inventory figure 0x100000005 is 2^32 + 5 and expects position 5, its low 32 bits. 90000 seconds
// are 25 hours, and 270000 MB over them give 3 MB/SEC.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressSlotsTest,
    ::testing::Values(
        // A stage not started keeps its caption; its rate is 0.
        SlotCase{"ScanNotStarted", 0, Scan(kNotStarted, 3 * kMiB, 10 * kMiB), kNow, IDC_BAR_SCAN, std::nullopt,
                 L"Scan Performance (0 Entries/SEC or 0 Entries/MIN)\r\nScan Processed 3 MB of ~10 MB\r\n"
                 L"Directories 20 Files 80\r\nNew or Changed Files 7",
                 3},
        SlotCase{"ScanTenSeconds", 0, Scan(At(12, 10, 0, 0), 3 * kMiB, 10 * kMiB), kNow, IDC_BAR_SCAN,
                 L"    Scan (Elapsed Time 00:00:10)",
                 L"Scan Performance (10 Entries/SEC or 600 Entries/MIN)\r\nScan Processed 3 MB of ~10 MB\r\n"
                 L"Directories 20 Files 80\r\nNew or Changed Files 7",
                 3},
        // Megabytes of figures above 4 GiB.
        SlotCase{"ScanAboveFourGiB", 0, Scan(kNotStarted, 6 * kGiB, 8 * kGiB), kNow, IDC_BAR_SCAN, std::nullopt,
                 L"Scan Performance (0 Entries/SEC or 0 Entries/MIN)\r\nScan Processed 6144 MB of ~8192 MB\r\n"
                 L"Directories 20 Files 80\r\nNew or Changed Files 7",
                 6144},
        // No time has passed: rate 0, never a division by zero.
        SlotCase{"AnalyzeZeroSeconds", 1, Analysis(kNow, 300 * kMiB), kNow, IDC_BAR_ANALYZE,
                 L"    Analyze (Elapsed Time 00:00:00)",
                 L"Analyze Performance (0 MB/SEC or 0 MB/MIN)\r\nAnalyze Processed 300 MB of 900 MB\r\n"
                 L"Processed 4 Objects of 9 Total Objects",
                 300},
        // Hours go past a day: 25 hours read 25:00:00.
        SlotCase{"AnalyzeTwentyFiveHours", 1, Analysis(At(11, 9, 0, 10), 90000 * 3 * kMiB), kNow, IDC_BAR_ANALYZE,
                 L"    Analyze (Elapsed Time 25:00:00)",
                 L"Analyze Performance (3 MB/SEC or 180 MB/MIN)\r\nAnalyze Processed 270000 MB of 900 MB\r\n"
                 L"Processed 4 Objects of 9 Total Objects",
                 270000},
        // A stage that ended keeps "Completed in" (and the full bar its end left) at every later
        // refresh; an end older than the start is an earlier run's.
        SlotCase{"ScanEnded", 0, Ended(Scan(At(12, 10, 0, 0), 3 * kMiB, 10 * kMiB), At(12, 10, 0, 4), true), kNow,
                 IDC_BAR_SCAN, L"    Scan (Completed in 00:00:04)",
                 L"Scan Performance (25 Entries/SEC or 1500 Entries/MIN)\r\nScan Processed 3 MB of ~10 MB\r\n"
                 L"Directories 20 Files 80\r\nNew or Changed Files 7",
                 std::nullopt},
        SlotCase{"ScanEndOfAnEarlierRun", 0, Ended(Scan(At(12, 10, 0, 0), 3 * kMiB, 10 * kMiB), At(11, 10, 0, 4), true),
                 kNow, IDC_BAR_SCAN, L"    Scan (Elapsed Time 00:00:10)",
                 L"Scan Performance (10 Entries/SEC or 600 Entries/MIN)\r\nScan Processed 3 MB of ~10 MB\r\n"
                 L"Directories 20 Files 80\r\nNew or Changed Files 7",
                 3},
        SlotCase{"AnalyzeEnded", 1, Ended(Analysis(At(12, 10, 0, 0), 300 * kMiB), At(12, 10, 0, 5), false), kNow,
                 IDC_BAR_ANALYZE, L"    Analyze (Completed in 00:00:05)",
                 L"Analyze Performance (60 MB/SEC or 3600 MB/MIN)\r\nAnalyze Processed 300 MB of 900 MB\r\n"
                 L"Processed 4 Objects of 9 Total Objects",
                 std::nullopt},
        SlotCase{"SavingDuringBackup", 2, Upload(true, std::nullopt), kNow, 0, std::nullopt, L"", std::nullopt},
        SlotCase{"SavingDuringRestore", 2, Upload(false, std::nullopt), kNow, 0, std::nullopt, std::nullopt,
                 std::nullopt},
        SlotCase{"InventoryUpload", 3, Upload(true, std::nullopt, true), kNow, IDC_BAR_STAGE3,
                 L"    Upload Inventory to R:\\  (Elapsed Time 00:01:00)", L"", 5},
        SlotCase{"InventoryUploadWithoutEntry", 3, Upload(true, Transfer(kNow, 0, 0, 0)), kNow, 0, std::nullopt,
                 std::nullopt, std::nullopt},
        SlotCase{"RestoreData", 3, Upload(false, Transfer(At(12, 10, 0, 0), 0, 8 * kMiB, 5 * kMiB)), kNow,
                 IDC_BAR_STAGE3, L"    Restore Data (Elapsed Time 00:00:10)",
                 L"Restore Speed (512 KB/SEC)\nRestore Data Processed 5 MB of 8 MB\nProcessed 20 Objects of 50 "
                 L"Total Objects",
                 20},
        SlotCase{"RestoreDataWithoutEntry", 3, Upload(false, std::nullopt, true), kNow, 0, std::nullopt,
                 std::nullopt, std::nullopt},
        // Nothing sent yet: a ratio of 0.00, not a division by zero.
        SlotCase{"UploadNothingSent", 4, Upload(true, Transfer(kNotStarted, 0, 100, 0)), kNow, IDC_BAR_STAGE4,
                 std::nullopt, UploadDetail(L"0.00", 0, 0, 0), 20},
        SlotCase{"UploadFortyOfHundred", 4, Upload(true, Transfer(kNow, 40, 100, 100)), kNow, IDC_BAR_STAGE4,
                 L"    Upload Data to R:\\  (Elapsed Time 00:00:00)", UploadDetail(L"60.00", 0, 0, 0), 20},
        SlotCase{"UploadAboveFourGiB", 4, Upload(true, Transfer(At(12, 10, 0, 0), 0, 6 * kGiB, 5 * kGiB)), kNow,
                 IDC_BAR_STAGE4, L"    Upload Data to R:\\  (Elapsed Time 00:00:10)",
                 UploadDetail(L"0.00", 0, 5120, 6144), 20},
        SlotCase{"SlotFive", 5, Upload(true, Transfer(kNow, 40, 100, 100), true), kNow, 0, std::nullopt,
                 std::nullopt, std::nullopt},
        SlotCase{"SlotNine", 9, Scan(kNow, 1, 1), kNow, 0, std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// The snapshot leaves out what a list does not hold for the destination: an index past every
// list gives nothing to show for slots 3 and 4.
TEST(ProgressSnapshot, LeavesOutTheEntriesTheListsLack)
{
    // The lists get one entry, so index 0 is the only one that exists; the 7 written there shows
    // that the snapshot reads that very entry.
    XInventory job;
    job.backupRunning = 1;
    job.statistics.MakeDestinationEntries(1);
    job.statistics.dataBytesTotal[0] = 7;
    const std::vector<std::string> names = {"R:\\"};

    const ProgressSnapshot present = TakeProgressSnapshot(job, 0, names);
    // Has to be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(present.transfer.has_value());
    EXPECT_EQ(present.transfer->bytesToTransfer, 7u);
    EXPECT_TRUE(present.inventoryUpload.has_value());
    EXPECT_EQ(present.destinationName, std::optional<std::string>("R:\\"));

    // The first index past the end, one further out, and a negative one, which must be turned away
    // as well and not used as an offset.
    for (const int32_t index : {1, 5, -1}) {
        const ProgressSnapshot past = TakeProgressSnapshot(job, index, names);
        EXPECT_FALSE(past.transfer.has_value()) << index;
        EXPECT_FALSE(past.inventoryUpload.has_value()) << index;
        EXPECT_FALSE(past.destinationName.has_value()) << index;
        for (const int64_t slot : {3, 4}) {
            const SlotView view = ComposeProgressSlot(slot, past, kNow);
            EXPECT_EQ(view.barId, 0) << index << " " << slot;
            EXPECT_FALSE(view.caption || view.detail || view.position) << index << " " << slot;
        }
    }
}

// A missing title marks a mode that yields no view. The other members of such a row are not
// compared.
struct ModeCase {
    int64_t mode;
    std::optional<std::wstring> title;
    std::array<bool, 4> visible;
    std::array<std::optional<std::wstring>, 4> captions;
};

// Modes 1 and 2 share the title but not the bars: mode 2 shows only the third one, and the hidden
// bars get no caption instead of an empty one. Mode 7 is unknown and gives no view.
TEST(ProgressMode, SetsTitleBarsAndCaptions)
{
    const ModeCase cases[] = {
        {0, L"Performing Backup", {true, true, true, true},
         {L"    Scan", L"    Analyze", L"    Upload Inventory", L"    Upload Data"}},
        {1, L"Performing Restore", {true, true, true, true},
         {L"    Scan", L"    Analyze", L"    Restore Data", L"    Finalize"}},
        {2, L"Performing Restore", {false, false, true, false},
         {std::nullopt, std::nullopt, L"    Restore Data", std::nullopt}},
        {7, std::nullopt, {}, {}},
    };
    for (const ModeCase& c : cases) {
        const std::optional<ModeView> view = ComposeProgressMode(c.mode);
        // Once both sides agree on presence, a view that exists guarantees a title to dereference
        // below.
        ASSERT_EQ(view.has_value(), c.title.has_value()) << c.mode;
        if (!view)
            continue;
        EXPECT_EQ(view->title, *c.title) << c.mode;
        EXPECT_EQ(view->visible, c.visible) << c.mode;
        EXPECT_EQ(view->captions, c.captions) << c.mode;
    }
}

// The layout at two page sizes: the stretched rows, the buttons from the bottom, the rest keeping
// its place and reaching down to 25 pixels above the page's bottom.
TEST(ProgressLayout, PlacesTheChildrenAtTwoSizes)
{
    // Page and child share one coordinate system, while the result is relative to the page. In
    // expected, the members named right and bottom hold a width and a height.
    struct Case {
        RECT page;
        int id;
        RECT child;
        RECT expected;
    };
    // This page is 700 by 540 and does not start at the origin, so a result that forgot to
    // subtract the page's corner would fail. The large one starts at 0,0.
    const RECT small = {100, 200, 800, 740};
    const RECT large = {0, 0, 1200, 900};
    // Stretched rows start at 60 and are 105 narrower than the page: 700 - 105 = 595. Buttons sit
    // 180 above the bottom whatever their old top was: 540 - 180 = 360 and 900 - 180 = 720. The
    // detail button is measured from the right edge, 1200 - 120 = 1080. An id without a rule of
    // its own keeps its corner, 150 - 100 = 50 and 300 - 200 = 100, and gets the height 540 - 100
    // - 25 = 415.
    const Case cases[] = {
        {small, IDC_BAR_SCAN, {183, 250, 583, 265}, {60, 50, 595, 15}},
        {large, IDC_BAR_SCAN, {83, 50, 483, 65}, {60, 50, 1095, 15}},
        {small, IDC_PROGRESS_STATUS, {180, 360, 580, 440}, {60, 160, 595, 80}},
        {small, IDC_PROGRESS_PAUSE, {180, 600, 260, 630}, {60, 360, 80, 30}},
        {large, IDC_PROGRESS_PAUSE, {80, 400, 160, 430}, {60, 720, 80, 30}},
        {small, IDC_PROGRESS_ABORT, {280, 600, 360, 630}, {160, 360, 80, 30}},
        {large, IDC_PROGRESS_SHOWDETAIL, {80, 400, 160, 430}, {1080, 720, 80, 30}},
        {small, 4242, {150, 300, 250, 320}, {50, 100, 100, 415}},
        {large, 4242, {50, 100, 150, 120}, {50, 100, 100, 775}},
    };
    for (const Case& c : cases) {
        const RECT place = ProgressChildPlace(c.id, c.page, c.child);
        EXPECT_EQ(place.left, c.expected.left) << c.id;
        EXPECT_EQ(place.top, c.expected.top) << c.id;
        EXPECT_EQ(place.right, c.expected.right) << c.id;
        EXPECT_EQ(place.bottom, c.expected.bottom) << c.id;
    }
}

} // namespace
