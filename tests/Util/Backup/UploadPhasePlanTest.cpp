#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Class/FileHash.h"
#include "Base/TextConvert.h"
#include "Util/Backup/UploadPhase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A digest text that no chunk of a test inventory has.
const std::string kUnknown(32, 'A');

// A job state with `count` chunks, chunk i of `size` bytes in a file of its own.
class ChunkedJob {
public:
    ChunkedJob(size_t count, uint32_t size) : job_(std::make_unique<XInventory>())
    {
        XDrive* drive = job_->FindOrAddVolume(L"C:\\", L"C:\\snap");
        root_ = drive->root;
        for (size_t i = 0; i < count; ++i)
            names_.push_back(AddChunk(L"file" + std::to_wstring(i), std::to_string(i), size));
    }
    // A chunk named by the MD5 of `seed`, in the file `name` (made when new).
    std::string AddChunk(const std::wstring& name, const std::string& seed, uint32_t size)
    {
        XFile* file = FindXFile(root_->firstFile, name.c_str());
        if (file == nullptr) {
            file = job_->NewFile(root_, name.c_str());
            AppendFile(root_, file);
        }
        uint8_t digest[16];
        Hashing::HashMem(digest, static_cast<uint32_t>(seed.size()), seed.data());
        job_->LinkHash(file, digest, size);
        return ToNarrow(HashToHex(digest));
    }
    XInventory& Job() { return *job_; }
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::unique_ptr<XInventory> job_;
    XDir* root_ = nullptr;
    std::vector<std::string> names_;
};

struct DealCase {
    const char* name;
    size_t chunks;
    bool option;
    bool unknown; // an unknown digest is requested after the known ones
    std::vector<size_t> listSizes;
    bool failed;
};

// Which lists the requested names go to, what they weigh, and what an unknown name does.
TEST(UploadPhasePlanTest, DealsAndSizesTheRequest)
{
    const DealCase cases[] = {
        {"20 with the option: one thread", 20, true, false, {20}, false},
        {"21 with the option: six threads", 21, true, false, {4, 4, 4, 3, 3, 3}, false},
        {"21 without the option", 21, false, false, {21}, false},
        {"none", 0, true, false, {0}, false},
        {"unknown with six threads", 21, true, true, {4, 4, 4, 4, 3, 3}, true},
        {"unknown with one thread", 5, true, true, {6}, false},
    };
    for (const DealCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkedJob chunked(c.chunks, 1000);
        XInventory& job = chunked.Job();
        job.requestedChunks = chunked.Names();
        if (c.unknown)
            job.requestedChunks.push_back(kUnknown);
        LogCapture log(MakeScratchDir(L"plan") + L"\\log.txt");
        const UploadPlan plan = PlanUpload(job, c.option, false);
        const std::vector<std::string> lines = log.Messages();

        std::vector<size_t> sizes;
        for (const auto& list : plan.lists)
            sizes.push_back(list.size());
        EXPECT_EQ(sizes, c.listSizes);
        EXPECT_EQ(plan.requestedBytes, 1000u * c.chunks);
        EXPECT_EQ(job.statistics.failed != 0, c.failed);
        EXPECT_EQ(job.statistics.result, c.failed ? JOB_INVENTORY_UPLOAD_FAILED : JOB_OK);
        const std::vector<std::string>& requested = job.requestedChunks;
        if (plan.lists.size() == 6) {
            for (size_t k = 0; k < requested.size(); ++k)
                EXPECT_EQ(plan.lists[k % 6][k / 6], requested[k]) << k;
        } else {
            EXPECT_EQ(plan.lists[0], std::vector<std::string>(requested.rbegin(), requested.rend()));
        }
        const std::string six = "Hash Not Found in Inventory " + kUnknown + ".";
        const std::string one = "File for hash " + kUnknown + " NOT FOUND";
        const std::string expected = !c.unknown ? "" : plan.lists.size() == 6 ? six : one;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), expected.empty() ? 0 : 1);
        EXPECT_TRUE(plan.fileTotals.empty());
    }
}

// Chunks of mixed sizes end up in lists of nearly equal bytes, largest first in each, every
// chunk once; the plan deals them so.
TEST(UploadPhasePlanTest, DealsLargestFirstToTheLightestList)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> weights;
        uint64_t spread; // the most the lists' bytes may differ
    } cases[] = {
        // In request order, round-robin would give one list all the 10 MiB chunks.
        {"one large in six", {10u << 20, 1000, 1000, 1000, 1000, 1000, 10u << 20, 1000, 1000, 1000, 1000, 1000,
                              10u << 20, 1000, 1000, 1000, 1000, 1000, 10u << 20, 1000, 1000, 1000, 1000, 1000},
         10u << 20},
        {"ascending", {}, 0},
        {"equal", std::vector<uint64_t>(25, 4096), 4096},
        {"fewer than lists", {5, 3, 8}, 8},
    };
    for (uint64_t k = 1; k <= 60; ++k)
        cases[1].weights.push_back(k * 100000);
    cases[1].spread = 6000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (size_t k = 0; k < c.weights.size(); ++k)
            names.push_back("chunk" + std::to_string(k));
        const auto lists = DealLargestFirst(names, c.weights, 6);
        ASSERT_EQ(lists.size(), 6u);
        std::vector<std::string> seen;
        std::vector<uint64_t> loads;
        for (const auto& list : lists) {
            uint64_t load = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                const size_t k = std::stoul(list[i].substr(5));
                load += c.weights[k];
                if (i > 0)
                    EXPECT_GE(c.weights[std::stoul(list[i - 1].substr(5))], c.weights[k]) << list[i];
                seen.push_back(list[i]);
            }
            loads.push_back(load);
        }
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> all = names;
        std::sort(all.begin(), all.end());
        EXPECT_EQ(seen, all);
        const auto range = std::minmax_element(loads.begin(), loads.end());
        EXPECT_LE(*range.second - *range.first, c.spread);
    }

    // Through the plan: six lists of mixed chunks, each list's bytes within one large chunk.
    ChunkedJob chunked(0, 0);
    for (int i = 0; i < 30; ++i)
        chunked.Job().requestedChunks.push_back(
            chunked.AddChunk(L"mixed" + std::to_wstring(i), "m" + std::to_string(i), i % 5 == 0 ? 8u << 20 : 65536u));
    const UploadPlan plan = PlanUpload(chunked.Job(), true, false);
    ASSERT_EQ(plan.lists.size(), 6u);
    for (const auto& list : plan.lists)
        EXPECT_EQ(list.size(), 5u); // one 8 MiB chunk and four of 64 KiB each
}

struct HeldCase {
    uint64_t total;
    uint64_t requested;
    const wchar_t* text;
};

// Whole MiB for the figures and the share; under 1 MiB the share comes from the bytes.
TEST(UploadPhasePlanTest, ExplanationFigures)
{
    const uint64_t MiB = 1 << 20;
    const HeldCase cases[] = {
        {1000 * MiB, 250 * MiB, L"750 MB out of 1000 MB of your data or (75.00 %)"},
        {6 * MiB, 3 * MiB, L"3 MB out of 6 MB of your data or (50.00 %)"},
        {1000, 250, L"0 MB out of 0 MB of your data or (75.00 %)"},
        {0, 0, L"0 MB out of 0 MB of your data or (100.00 %)"},
        {MiB, 2 * MiB, L"0 MB out of 1 MB of your data or (0.00 %)"},
    };
    for (const HeldCase& c : cases)
        EXPECT_EQ(HeldExplanation(c.total, c.requested),
                  std::wstring(L"Explanation: Orvel Backup already has ") + c.text);
}

// Six threads and one give the same figure: the backup's size, the bytes the scan kept (the
// excluded bytes are counted apart and never taken off again).
TEST(UploadPhasePlanTest, ExplanationTotalsByMode)
{
    const uint64_t MiB = 1 << 20;
    const struct {
        size_t chunks;
        uint64_t scanned;
        uint64_t excluded;
        const wchar_t* text;
    } cases[] = {
        {21, 10 * MiB, 4 * MiB, L"7 MB out of 10 MB of your data or (80.00 %)"},
        {20, 10 * MiB, 4 * MiB, L"8 MB out of 10 MB of your data or (90.00 %)"},
        {21, 10 * MiB, 0, L"7 MB out of 10 MB of your data or (80.00 %)"},
        {20, 10 * MiB, 0, L"8 MB out of 10 MB of your data or (90.00 %)"},
        {21, 1 * MiB, 2 * MiB, L"0 MB out of 1 MB of your data or (0.00 %)"},
        {20, 1 * MiB, 2 * MiB, L"0 MB out of 1 MB of your data or (0.00 %)"},
        {0, 100, 0, L"0 MB out of 0 MB of your data or (100.00 %)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks);
        // 100 KiB a chunk: 21 make 2 whole MiB, 20 make 1.
        ChunkedJob chunked(c.chunks, 100 * 1024);
        XInventory& job = chunked.Job();
        job.requestedChunks = chunked.Names();
        job.statistics.scannedBytes = c.scanned;
        job.statistics.excludedBytes = c.excluded;
        const UploadPlan plan = PlanUpload(job, true, false);
        EXPECT_EQ(plan.explanation, std::wstring(L"Explanation: Orvel Backup already has ") + c.text);
    }
}

// With debug logging the requested bytes are summed per file (the first file holding a chunk),
// one line per file in ordinal order of the wide path, "?" for what the code page can't hold.
TEST(UploadPhasePlanTest, FilesUploadLogListsEachFileOnce)
{
    ChunkedJob chunked(0, 0);
    XInventory& job = chunked.Job();
    const std::string a1 = chunked.AddChunk(L"b", "1", 100);
    const std::string a2 = chunked.AddChunk(L"b", "2", 20);
    const std::string shared = chunked.AddChunk(L"a", "3", 7);
    chunked.AddChunk(L"c", "3", 7);
    const std::string wide = chunked.AddChunk(L"\u4e2d\u00e9", "4", 5);
    const std::string upper = chunked.AddChunk(L"B", "5", 9);
    job.requestedChunks = {wide, a1, upper, shared, a2};
    const UploadPlan plan = PlanUpload(job, true, true);
    EXPECT_EQ(plan.fileTotals.size(), 4u);

    const std::wstring path = MakeScratchDir(L"files-upload") + L"\\run-FILES-UPLOAD.log";
    ASSERT_TRUE(WriteFileBytes(path, "before\n"));
    ASSERT_TRUE(AppendFilesUploadLog(path, plan.fileTotals));
    EXPECT_EQ(ReadFileBytes(path), "before\n"
                                   "C:\\snap\\B 9\n"
                                   "C:\\snap\\a 7\n"
                                   "C:\\snap\\b 120\n"
                                   "C:\\snap\\?\xe9 5\n");
}

} // namespace
