/*
 * Checks what a finished restore tells the user: the summary text, the orb, the button and the bar
 * caption. Builder functions make inputs, Cases() pairs them with the expected output, and
 * ComposesEveryForm passes each pair through ComposeRestoreSummary. Two further tests go through
 * ShowSummaryRestore instead, which takes its data from the job given to ReplaceInventory and
 * writes to recorders. The job and the shell port are shared state, so those tests install both
 * before the call, then take the shell out and leave a fresh job behind. The last test checks the
 * wording of DestinationWriteReason on its own.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "tests/support/RecordingPages.h"
#include "Class/JobState.h"
#include "tests/support/RecordingPageShell.h"
#include "Util/Restore/RestoreSummary.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Base/ShellPort.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Opens each failure text, and is the entire text when the result code has no message of its own,
// as with codes 0 and 99 in Cases().
const wchar_t kFailHead[] = L"\nRestore did NOT complete successfully\n";
const wchar_t kOkHead[] = L"\nRestore Completed Successfully\n\n\n";
// Comes last, after a success body as well as after a failure message. It has no leading line
// break, so it relies on the text before it ending in one.
const wchar_t kReboot[] = L"Orvel Restore Requires a reboot in order to complete the restore.\nChoosing not to reboot now "
                          L"may leave your computer unstable and require another restore.\n";
const wchar_t kAbortLine[] = L"    The Restore was aborted by the user\n";

// Builds a time within one fixed month, since the summary prints durations and not dates. The
// parts are cast to WORD without a check, so callers pass real calendar values.
SYSTEMTIME At(int day, int hour, int minute, int second)
{
    SYSTEMTIME time = {};
    time.wYear = 2031;
    time.wMonth = 5;
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

constexpr uint64_t kMb = 1048576;

// A folder restore of 120 MB that ran 1 min 40 s: scan 10 s, analysis 20 s, data 60 s.
RestoreSummaryInput FolderRun()
{
    RestoreSummaryInput input;
    input.runStart = At(3, 10, 0, 0);
    input.runEnd = At(3, 10, 1, 40);
    input.scanStart = At(3, 10, 0, 5);
    input.scanEnd = At(3, 10, 0, 15);
    input.analyzeStart = At(3, 10, 0, 15);
    input.analyzeEnd = At(3, 10, 0, 35);
    // The 5 odd bytes must vanish: the expected line reads 300 MB, so sizes are cut to whole
    // units.
    input.analyzedBytes = 300 * kMb + 5;
    input.objectsScanned = 4321;
    input.hasEntry = true;
    // Differs from processedBytes on purpose. A folder summary reports the processed 120 MB, so
    // 150 MB in the text would mean the wrong field was read.
    input.totalBytes = 150 * kMb;
    // One byte short of 121 MB, yet the expected size is 120 MB, which tells cutting down from
    // rounding to the nearest.
    input.processedBytes = 120 * kMb + kMb - 1;
    // The data phase starts one second after the analysis ends and stops four seconds before the
    // run does, so the phase times add up to less than the run's 1 min 40 s.
    input.dataStart = At(3, 10, 0, 36);
    input.dataEnd = At(3, 10, 1, 36);
    return input;
}

// A file restore has the short form: one line with size and run time, no phases and no rate. Its
// size comes from totalBytes, so 25 MB and 7 bytes reads as 25 MB, while the 120 MB left in
// processedBytes must not show up.
RestoreSummaryInput FileRun()
{
    RestoreSummaryInput input = FolderRun();
    input.fileRestore = true;
    input.totalBytes = 25 * kMb + 7;
    return input;
}

// The body expected for FolderRun. The rate is 120 MB over 100 s, 1.2 cut to 1 MB/SEC, and the
// minute figure is 60 times that cut number, hence 60 and not 72. The analysis line ends in \r\n
// where the others use \n, and the comparison is exact, so the difference must stay.
const std::wstring kFolderBody = std::wstring(L"Your Restore of 120 MB (Completed in 00:01:40)\n") +
                                 L"   Scan of destination (Completed in 00:00:10) : 4321 Objects Scanned\n" +
                                 L"   Analyze of destination objects (Completed in 00:00:20) : 300 MB Analyzed\r\n" +
                                 L"   Restore Data (Completed in 00:01:00) : 120 MB of Data Restored\n\n" +
                                 L"Orvel Restore relative performance of 1 MB/SEC or 60 MB/MIN\n\n";

// Filled by position in the brace lists of Cases(), so adding or moving a field means changing
// each entry there.
struct SummaryCase {
    std::string name;
    RestoreSummaryInput input;
    std::wstring text;
    std::wstring orbCaption;
    // Also decides which hover colour ComposesEveryForm expects, so a case does not state that one
    // itself.
    uint32_t orbColour;
    std::wstring button;
    // Empty for the failure cases, where the summary gives the bar no caption.
    std::wstring barCaption;
};

// Starts from a complete folder run, so sizes and times are present in the input and the exact
// comparison proves that a failure text leaves them out.
RestoreSummaryInput Failed(int32_t code, bool reboot = false, size_t notRestored = 0)
{
    RestoreSummaryInput input = FolderRun();
    input.failed = true;
    input.result = code;
    input.rebootNeeded = reboot;
    // Just a count here, without a list of items. Above zero it adds the line that points to the
    // restore log; at zero that line is absent.
    input.notRestored = notRestored;
    return input;
}

// With an empty system text the expected line closes right after the number, as in "(Error 1234)",
// without a colon.
RestoreSummaryInput NotMade(uint32_t error, const std::wstring& text)
{
    RestoreSummaryInput input = Failed(JOB_DESTINATION_NOT_MADE);
    input.destination = L"Q:\\Restore";
    input.destinationError = error;
    input.destinationErrorText = text;
    return input;
}

// A failed restore from a local repository with the items it could not restore.
RestoreSummaryInput LocalFailed(int32_t code, std::vector<NotRestoredItem> items, const std::wstring& stopReason = L"")
{
    // The size has to be read before the items are moved into the input below; afterwards the
    // vector no longer holds them and the count would be lost.
    RestoreSummaryInput input = Failed(code, false, items.size());
    input.localRepository = true;
    input.notRestoredItems = std::move(items);
    // When set, it takes the place of the code's usual message: code 2 with a stop reason no
    // longer advises Chkdsk, and code 5 no longer mentions the internet connection.
    input.stopReason = stopReason;
    return input;
}

// Fixed cases come first, then two for each size in a small table, then variations on the reboot
// flag, a zero-length run and a run without a statistics entry.
std::vector<SummaryCase> Cases()
{
    // ComposesEveryForm compares against this same value as a literal to choose the hover colour,
    // so the two must change together.
    const uint32_t red = 0xFFF00000;
    const uint32_t green = 0xFF00F000;
    // Items with the same reason share one line, but the closing count covers them all: the case
    // with a missing chunk lists three items with two distinct reasons, so it expects two lines
    // and "3 files or folders". Reasons are expected word for word, including the error number
    // already inside them.
    std::vector<SummaryCase> cases = {
        {"failed with code 0", Failed(0), kFailHead, L"X", red, L"Ok", L""},
        {"aborted", Failed(1), std::wstring(kFailHead) + kAbortLine, L"X", red, L"Ok", L""},
        {"read error", Failed(2),
         std::wstring(kFailHead) + L"    The Restore encountered an error reading data\n" +
             L"       (This usually indicates some sort of media problem)\n           (Run Chkdsk)\n",
         L"X", red, L"Ok", L""},
        {"stream error", Failed(3),
         std::wstring(kFailHead) + L"    The Restore encountered stream error.\n" +
             L"       This error should not happen unless you have a memory stability problem.\n" +
             L"          Please report this problem.\n",
         L"X", red, L"Ok", L""},
        {"inventory upload", Failed(4),
         std::wstring(kFailHead) + L"    The Restore encountered communication problems during the inventory upload\n" +
             L"       (This usually indicates your internet connection was not working)\n",
         L"X", red, L"Ok", L""},
        {"data", Failed(5),
         std::wstring(kFailHead) + L"    The Restore encountered communication problems during the data upload\n" +
             L"       (This usually indicates your internet connection was not working)\n",
         L"X", red, L"Ok", L""},
        {"validation", Failed(6),
         std::wstring(kFailHead) + L"    The Restore failed validation\n" +
             L"       (This usually indicates a temporary problem that prevented the Restore from completing)\n" +
             L"           (Backing up again will usually work.)\n",
         L"X", red, L"Ok", L""},
        {"shadow copy", Failed(7),
         std::wstring(kFailHead) + L"    The Restore failed because a shadow copy could not be created\n" +
             L"        (This can have several causes. Please see the help or forums.)\n" +
             L"              (The most common solution is to reboot)",
         L"X", red, L"Ok", L""},
        {"not authenticated", Failed(8),
         std::wstring(kFailHead) + L"    The Restore could not complete because you were not authenticated.\n" +
             L"       (This usually indicates a problem logging in.)\n",
         L"X", red, L"Ok", L""},
        {"unknown code", Failed(99), kFailHead, L"X", red, L"Ok", L""},
        {"destination not made", NotMade(5, L"Access denied"),
         std::wstring(kFailHead) + L"    The Restore could not make its destination folder Q:\\Restore\n" +
             L"       (Error 5: Access denied)\n" +
             L"       (Choose a folder that can be written to, or make it writable, and restore again)\n",
         L"X", red, L"Ok", L""},
        {"destination not made, no system text", NotMade(1234, L""),
         std::wstring(kFailHead) + L"    The Restore could not make its destination folder Q:\\Restore\n" +
             L"       (Error 1234)\n" +
             L"       (Choose a folder that can be written to, or make it writable, and restore again)\n",
         L"X", red, L"Ok", L""},
        // A failed restore after an earlier one asked for a reboot still offers it: what it
        // registered for the next start happens anyway.
        {"failed with replacements registered", Failed(1, true),
         std::wstring(kFailHead) + kAbortLine + kReboot, L"X", red, L"Reboot", L""},
        {"items not restored", Failed(5, false, 3),
         std::wstring(kFailHead) + L"    The Restore encountered communication problems during the data upload\n" +
             L"       (This usually indicates your internet connection was not working)\n" +
             L"    3 files or folders could not be restored (see the restore log)\n",
         L"X", red, L"Ok", L""},
        // A local repository has no internet between it and the restore: the summary names what
        // the files met, each cause once with the first file it kept out.
        {"local: the destination full",
         LocalFailed(5, {{L"C:\\SmallDest\\big.bin", L"the destination C:\\SmallDest\\ could not be written (error 112)"},
                         {L"C:\\SmallDest\\b.bin", L"the destination C:\\SmallDest\\ could not be written (error 112)"}}),
         std::wstring(kFailHead) + L"    The Restore could not restore every file from the local repository:\n" +
             L"       C:\\SmallDest\\big.bin: the destination C:\\SmallDest\\ could not be written (error 112)\n" +
             L"    2 files or folders could not be restored (see the restore log)\n",
         L"X", red, L"Ok", L""},
        {"local: a chunk missing, then the destination full",
         LocalFailed(5, {{L"C:\\D\\note01.txt", L"its data is missing from the repository"},
                         {L"C:\\D\\a.bin", L"the destination C:\\D\\ could not be written (error 112)"},
                         {L"C:\\D\\note02.txt", L"its data is missing from the repository"}}),
         std::wstring(kFailHead) + L"    The Restore could not restore every file from the local repository:\n" +
             L"       C:\\D\\note01.txt: its data is missing from the repository\n" +
             L"       C:\\D\\a.bin: the destination C:\\D\\ could not be written (error 112)\n" +
             L"    3 files or folders could not be restored (see the restore log)\n",
         L"X", red, L"Ok", L""},
        {"local: stopped with nothing listed",
         LocalFailed(5, {}, L"the repository could not be reached"),
         std::wstring(kFailHead) + L"    The Restore stopped because the repository could not be reached\n", L"X", red,
         L"Ok", L""},
        // A destination the scan could not open is named, not the disk's health.
        {"read error with the destination named",
         LocalFailed(2, {}, L"its destination C:\\SmallDest\\OrvelTest lies on the volume mounted at C:\\SmallDest\\, "
                            L"which the restore could not open"),
         std::wstring(kFailHead) + L"    The Restore stopped because its destination C:\\SmallDest\\OrvelTest lies on "
                                   L"the volume mounted at C:\\SmallDest\\, which the restore could not open\n",
         L"X", red, L"Ok", L""},
        {"folder restore", FolderRun(), std::wstring(kOkHead) + kFolderBody, L"!", green, L"Ok",
         L"   Restore Data (Completed in 00:01:00)"},
        {"file restore", FileRun(), std::wstring(kOkHead) + L"Your Restore of 25 MB (Completed in 00:01:40)\n", L"!",
         green, L"Ok", L"(Completed in 00:01:40)\n"},
    };
    // Every kind of restore tells a size below one megabyte in kilobytes, below one kilobyte in
    // bytes, and its rate in the unit of the second's figure.
    const struct {
        const char* name;
        uint64_t bytes;
        const wchar_t* size;
        // The minute figure is the printed second's figure times 60, in the same unit. For 185400
        // bytes in one second, 185400 / 1024 is cut to 181 KB and 181 * 60 gives 10860 KB; working
        // from the exact bytes would give 10863.
        const wchar_t* rate;
    } sizes[] = {
        {"1 MB", kMb, L"1 MB", L"1 MB/SEC or 60 MB/MIN"},
        {"just under 1 MB", kMb - 1, L"1023 KB", L"1023 KB/SEC or 61380 KB/MIN"},
        {"181 KB", 185400, L"181 KB", L"181 KB/SEC or 10860 KB/MIN"},
        {"1 KB", 1024, L"1 KB", L"1 KB/SEC or 60 KB/MIN"},
        {"1023 bytes", 1023, L"1023 bytes", L"1023 bytes/SEC or 61380 bytes/MIN"},
        {"27 bytes", 27, L"27 bytes", L"27 bytes/SEC or 1620 bytes/MIN"},
        {"0 bytes", 0, L"0 bytes", L"0 bytes/SEC or 0 bytes/MIN"},
    };
    // The seven sizes sit on and around the unit limits, and each goes through both the file form
    // and the folder form, giving fourteen cases.
    for (const auto& size : sizes) {
        RestoreSummaryInput file = FileRun();
        file.totalBytes = size.bytes;
        cases.push_back({std::string("file restore of ") + size.name, file,
                         std::wstring(kOkHead) + L"Your Restore of " + size.size + L" (Completed in 00:01:40)\n", L"!",
                         green, L"Ok", L"(Completed in 00:01:40)\n"});
        // A folder, drive or computer restore of one second.
        RestoreSummaryInput folder = FolderRun();
        // Processed and analyzed bytes get the same value, so one expected string serves the
        // heading, the analysis line and the data line.
        folder.processedBytes = size.bytes;
        folder.analyzedBytes = size.bytes;
        // A run of one second makes the rate equal to the size. The phase times stay as FolderRun
        // set them, so a 60 s data phase sits in a 1 s run: each duration comes from its own pair
        // of times.
        folder.runEnd = At(3, 10, 0, 1);
        cases.push_back({std::string("folder restore of ") + size.name, folder,
                         std::wstring(kOkHead) + L"Your Restore of " + size.size + L" (Completed in 00:00:01)\n" +
                             L"   Scan of destination (Completed in 00:00:10) : 4321 Objects Scanned\n" +
                             L"   Analyze of destination objects (Completed in 00:00:20) : " + size.size +
                             L" Analyzed\r\n" + L"   Restore Data (Completed in 00:01:00) : " + size.size +
                             L" of Data Restored\n\n" + L"Orvel Restore relative performance of " + size.rate +
                             L"\n\n",
                         L"!", green, L"Ok", L"   Restore Data (Completed in 00:01:00)"});
    }
    // On success the flag changes two things: the reboot text follows the unchanged body and the
    // button reads Reboot. The bar caption stays as it was.
    RestoreSummaryInput reboot = FolderRun();
    reboot.rebootNeeded = true;
    cases.push_back({"folder restore with reboot", reboot, std::wstring(kOkHead) + kFolderBody + kReboot, L"!", green,
                     L"Reboot", L"   Restore Data (Completed in 00:01:00)"});
    RestoreSummaryInput fileReboot = FileRun();
    fileReboot.rebootNeeded = true;
    cases.push_back({"file restore with reboot", fileReboot,
                     std::wstring(kOkHead) + L"Your Restore of 25 MB (Completed in 00:01:40)\n" + kReboot, L"!", green,
                     L"Reboot", L"(Completed in 00:01:40)\n"});
    // Here the rate line is missing altogether, unlike a run of some seconds with 0 bytes, which
    // still prints "0 bytes/SEC". The phase lines keep their own times.
    RestoreSummaryInput small = FolderRun();
    small.processedBytes = kMb - 1;
    small.analyzedBytes = kMb - 1;
    small.runEnd = small.runStart; // a run under one second: no rate is given
    cases.push_back({"under 1 MB in 0 seconds", small,
                     std::wstring(kOkHead) + L"Your Restore of 1023 KB (Completed in 00:00:00)\n" +
                         L"   Scan of destination (Completed in 00:00:10) : 4321 Objects Scanned\n" +
                         L"   Analyze of destination objects (Completed in 00:00:20) : 1023 KB Analyzed\r\n" +
                         L"   Restore Data (Completed in 00:01:00) : 1023 KB of Data Restored\n\n",
                     L"!", green, L"Ok", L"   Restore Data (Completed in 00:01:00)"});
    // Without an entry the 120 MB still present in the input is ignored: the size and the rate
    // fall to 0 bytes and the data line goes away. The analysis still shows 300 MB, and the bar
    // caption falls back to the analysis line, now the last phase.
    RestoreSummaryInput noEntry = FolderRun();
    noEntry.hasEntry = false;
    cases.push_back({"no statistics entry", noEntry,
                     std::wstring(kOkHead) + L"Your Restore of 0 bytes (Completed in 00:01:40)\n" +
                         L"   Scan of destination (Completed in 00:00:10) : 4321 Objects Scanned\n" +
                         L"   Analyze of destination objects (Completed in 00:00:20) : 300 MB Analyzed\r\n" +
                         L"Orvel Restore relative performance of 0 bytes/SEC or 0 bytes/MIN\n\n",
                     L"!", green, L"Ok", L"   Analyze of destination objects (Completed in 00:00:20)"});
    return cases;
}

// Turns line breaks into visible \n and \r so that a mismatch prints on one line and a \r\n can be
// told from a \n. Other characters are cut to a char, so the compared texts should be plain ASCII.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c == L'\n' ? std::string("\\n") : c == L'\r' ? std::string("\\r") : std::string(1, static_cast<char>(c));
    return out;
}

TEST(RestoreSummaryTest, ComposesEveryForm)
{
    // The loop keeps the temporary vector alive until it ends, so the reference to each case stays
    // valid.
    for (const SummaryCase& c : Cases()) {
        // Adds the case name to a failure message. The checks are EXPECT, so one wrong form does
        // not hide the results of the cases after it.
        SCOPED_TRACE(c.name);
        const RestoreSummaryView view = ComposeRestoreSummary(c.input);
        EXPECT_EQ(Narrow(view.text), Narrow(c.text));
        EXPECT_EQ(view.orbCaption, c.orbCaption);
        EXPECT_EQ(view.orbColour, c.orbColour);
        EXPECT_EQ(view.orbHover, c.orbColour == 0xFFF00000 ? 0xFFFF0000u : 0xFF00FF00u);
        EXPECT_EQ(view.buttonCaption, c.button);
        EXPECT_EQ(Narrow(view.barCaption), Narrow(c.barCaption));
    }
}

// Records the bar captions the summary gives.
class CaptionShell final : public PageRecordingShell {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t*) override {}
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    // Stores which bar was addressed as a prefix, "Analyze " or "other ", so one string comparison
    // checks both the target and the text.
    void BarCaption(ProgressBar bar, const wchar_t* text) override
    {
        // Guards the list in case captions arrive from more than one thread. The test reads the
        // list without the lock, after it has taken the shell out of the port.
        std::lock_guard<std::mutex> hold(lock);
        captions.push_back((bar == ProgressBar::Analyze ? L"Analyze " : L"other ") + std::wstring(text));
    }
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
    std::mutex lock;
    std::vector<std::wstring> captions;
};

// The page as the job state leaves it: an earlier restore's "Reboot" never survives a failure
// that registered nothing, and the page is shown with the summary's help text.
TEST(RestoreSummaryTest, WritesThePageFromTheJobState)
{
    // The test keeps its own pointer to the installed job, so later changes to the statistics are
    // seen by the next ShowSummaryRestore.
    auto job = std::make_shared<XInventory>();
    ReplaceInventory(job);
    CaptionShell shell;
    // The port gets the address of a local object, so it must be cleared before this test returns
    // or it would point to a destroyed shell.
    InstallShellPort(&shell);
    ResetPageSwitchStandIns();
    // The recorder outlives a single test; without this, calls from an earlier one would end up in
    // the exact comparison below.
    ResetRecordedPageCalls();
    job->statistics.restoreStarted = 1;
    job->statistics.runStart = At(3, 10, 0, 0);
    job->statistics.runEnd = At(3, 10, 0, 9);
    // Comes before the write to index 0 below, which supplies the 3 MB in the expected text.
    job->statistics.MakeDestinationEntries(1);
    job->statistics.dataBytesTotal[0] = 3 * kMb;

    ShowSummaryRestore();
    // The same job now fails with its times and bytes still filled in. The second summary must go
    // by the failure and show none of them.
    job->statistics.Fail(JOB_ABORTED);
    ShowSummaryRestore();
    InstallShellPort(nullptr);

    // Two groups of four calls, the success first and the failure after it. The comparison covers
    // order as well as content, so an additional or swapped page call fails the test.
    const std::vector<std::wstring> expected = {
        L"SetOrbCaption FF00F000 FF00FF00 !",
        L"SetButtonText Ok",
        L"SetLabelText Title FFF0F0F0 Orvel Restore Summary",
        std::wstring(L"SetLabelText Text FFF0F0F0 ") + kOkHead + L"Your Restore of 3 MB (Completed in 00:00:09)\n",
        L"SetOrbCaption FFF00000 FFFF0000 X",
        L"SetButtonText Ok",
        L"SetLabelText Title FFF0F0F0 Orvel Restore Summary",
        std::wstring(L"SetLabelText Text FFF0F0F0 ") + kFailHead + kAbortLine,
    };
    EXPECT_EQ(RecordedPageCalls(), expected);
    // One caption for two summaries: the success writes the analysis bar, the failure writes none.
    // "Analyze " is the prefix from CaptionShell, not part of the caption.
    EXPECT_EQ(shell.captions, std::vector<std::wstring>{L"Analyze (Completed in 00:00:09)\n"});
    // Counts the matching call instead of comparing the list, so other page switches may occur;
    // the summary panel has to be shown once per ShowSummaryRestore.
    const std::vector<std::wstring> pages = PageSwitchCalls();
    EXPECT_EQ(std::count(pages.begin(), pages.end(), L"ShowPanel Summary 108 15000 1"), 2);
    // Leaves an empty job in place, so a later test does not start from this failed one.
    ReplaceInventory(std::make_shared<XInventory>());
}

// A destination folder the restore could not make: the page names the folder and the system's
// reason, not a media problem.
TEST(RestoreSummaryTest, ADestinationNotMadeIsNamedWithTheSystemsReason)
{
    auto job = std::make_shared<XInventory>();
    ReplaceInventory(job);
    CaptionShell shell;
    InstallShellPort(&shell);
    ResetRecordedPageCalls();
    job->restoreDestination = L"Q:\\Restore";
    // This Windows constant has the value 5, the number looked for in the text below.
    job->statistics.destinationError = ERROR_ACCESS_DENIED;
    job->statistics.Fail(JOB_DESTINATION_NOT_MADE);
    ShowSummaryRestore();
    InstallShellPort(nullptr);
    std::wstring text;
    // rfind with position 0 can match only at the start, which makes it a prefix test. The last
    // text call wins, and if there is none the string stays empty and the first check below fails.
    for (const std::wstring& call : RecordedPageCalls())
        if (call.rfind(L"SetLabelText Text ", 0) == 0)
            text = call;
    // The match stops after "Error 5: " because the words that follow come from the system and
    // vary with its language.
    EXPECT_NE(text.find(L"could not make its destination folder Q:\\Restore\n       (Error 5: "), std::wstring::npos)
        << Narrow(text);
    // Chkdsk belongs to the read error's message, so finding it would mean the failure was
    // reported under the wrong code.
    EXPECT_EQ(text.find(L"Chkdsk"), std::wstring::npos) << Narrow(text);
    ReplaceInventory(std::make_shared<XInventory>());
}

// A write into the destination that failed is named as a backup names its repository's: a full
// disk by name with the folder, any other error by its code.
TEST(RestoreSummaryTest, AFullDestinationIsNamedAsAFullDisk)
{
    // The general sentence handed to DestinationWriteReason. For most errors the result is this
    // sentence plus the code, as in " (error 5)"; for a full disk it is replaced as a whole and
    // the folder appears in brackets.
    const std::wstring written = L"the destination C:\\full\\ could not be written";
    // Windows has two codes for a full disk, and both must give the same words. The other two rows
    // show that the number is taken from the error passed in.
    const struct {
        unsigned long error;
        std::wstring reason;
    } cases[] = {
        {ERROR_DISK_FULL, L"the destination's disk is full (C:\\full\\)"},
        {ERROR_HANDLE_DISK_FULL, L"the destination's disk is full (C:\\full\\)"},
        {ERROR_ACCESS_DENIED, written + L" (error 5)"},
        {ERROR_PATH_NOT_FOUND, written + L" (error 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(DestinationWriteReason(written, L"C:\\full\\", c.error), c.reason);
    }
}

} // namespace
