#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XUser.h"
#include "tests/support/StatusLineShell.h"
#include "tests/support/RecordingPages.h"
#include "Util/Backup/BackupSummary.h"
#include "Util/Jobs/JobStatusLine.h"
#include "Class/JobState.h"
#include "Base/ShellPort.h"
#include "tests/support/RecordingPageShell.h"
#include "Util/Restore/RestoreSummary.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shift is done in int, where 2 to the 20th fits; products such as 1000 * MiB are then
// computed in 64 bits because the constant is.
constexpr uint64_t MiB = 1 << 20;

// Times on one fixed day, so the difference between two of them is only hours, minutes and
// seconds. Nothing is carried over: a second of 60 or more would make an invalid time, not the
// next minute.
SYSTEMTIME At(int hour, int minute, int second)
{
    // Zeroing first leaves the milliseconds at 0, so phases built from these times last whole
    // seconds.
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 12;
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

// A finished job state: the size, the destinations' outcomes and the requested bytes of each.
struct JobShape {
    // The rows fill this struct by position, so the order of the fields is part of every row: a
    // new field belongs at the end, with a default, or the values after it shift. Nonzero here
    // means the job as a whole failed, which gives the headline "Backup did NOT complete
    // successfully"; with 0 the headline follows from the destinations' outcomes.
    uint8_t failed = 0;
    // The job's own code. It picks the reason under the headline when failed is set, unless a
    // repository fault explains the failure better.
    int32_t result = JOB_OK;
    // Gives the "Your Backup of ... MB" figure and is the whole that the "already had" percentage
    // is taken of.
    uint64_t scanned = 0;
    // Not subtracted from the scanned bytes: 3 MiB scanned with 4 MiB excluded is still summarised
    // as a backup of 3 MB.
    uint64_t excluded = 0;
    // Its length is the number of destinations Fill makes entries for. An empty list with failed
    // at 0 is summarised as "All Backups Failed", since no destination succeeded.
    std::vector<bool> destinationFailed;
    // One code for each destination, in the same order as destinationFailed; a failed one's code
    // chooses the wording of its line.
    std::vector<int32_t> destinationResults;
    // What each destination asked to be sent. It may be shorter than the list of destinations; an
    // empty one reads as nothing requested, so the summary says the destination already had
    // everything.
    std::vector<uint64_t> requested;
    bool timed = false;     // every phase timed (see Fill)
    bool instant = false;   // the run timed alone (instantSeconds long), nothing else
    std::vector<std::pair<std::wstring, std::wstring>> notBackedUp = {};
    // What each destination's repository said went wrong, and the requested bytes it held already.
    std::vector<RepositoryFaultNote> faults = {};
    // Counted on top of what was not requested: with 149 MiB scanned, 100 requested and 40 held,
    // the destination had 149 - 100 + 40 = 89 MiB.
    std::vector<uint64_t> held = {};
    int instantSeconds = 0; // with instant: the run's length
    // The DATA folder each destination's connection made anew in a repository that kept backups
    // (empty: none).
    std::vector<std::wstring> madeAnew = {};
    // The key file each destination's connection made anew in a repository that held backups, and
    // whether it was missing (else unreadable); empty: none.
    std::vector<std::pair<std::wstring, bool>> keysMadeAnew = {};
    // The files the scan could not open.
    std::vector<std::wstring> filesLeftOut = {};
};

// Turns a shape into the state a job would have at its end. The position of a value in each of the
// shape's lists is the index of its destination. Expects a fresh job, because whatever the shape
// leaves out is not reset here.
void Fill(XInventory& job, const JobShape& shape)
{
    XRunStats& s = job.statistics;
    s.failed = shape.failed;
    s.result = shape.result;
    s.scannedBytes = shape.scanned;
    s.excludedBytes = shape.excluded;
    s.destinationFailed = shape.destinationFailed;
    s.destinationResults = shape.destinationResults;
    // Must come before the loops below and the timed block: they write by index into the
    // per-destination lists, and the loops for requested and held bytes stop at the size those
    // lists have now.
    s.MakeDestinationEntries(shape.destinationFailed.size());
    // Bounded by both lists, so a short one leaves the remaining destinations untouched and a
    // surplus value is dropped instead of written past the end.
    for (size_t i = 0; i < shape.requested.size() && i < s.dataBytesTotal.size(); ++i)
        s.dataBytesTotal[i] = shape.requested[i];
    // Not bounded by the number of destinations, on purpose of the rows: a login that failed
    // because the repository folder was missing has no destination entries, yet its fault is noted
    // under index 0.
    for (size_t i = 0; i < shape.faults.size(); ++i)
        s.repositoryFaults.Note(static_cast<int>(i), shape.faults[i].fault, shape.faults[i].folder,
                                shape.faults[i].error);
    for (size_t i = 0; i < shape.held.size() && i < s.dataBytesHeld.size(); ++i)
        s.dataBytesHeld[i] = shape.held[i];
    // An empty folder only keeps the place of a destination that lost nothing: with {"",
    // "S:\VUVOZAVI\DATA"} the one note made is for index 1, the repository B.
    for (size_t i = 0; i < shape.madeAnew.size(); ++i)
        if (!shape.madeAnew[i].empty())
            s.repositoryFaults.NoteDataMadeAnew(static_cast<int>(i), shape.madeAnew[i]);
    // A fixed text, not worked out from runStart, so the headline shows a time even for shapes
    // without any timing. A test that wants another text must set it after calling Fill.
    job.runTimeText = L"12/12/26 10:00:00";
    // Skips empty paths as the loop for the DATA folders does. The flag goes along unchanged:
    // false, as in the table's row, leads to "could not be read and was made anew".
    for (size_t i = 0; i < shape.keysMadeAnew.size(); ++i)
        if (!shape.keysMadeAnew[i].first.empty())
            s.repositoryFaults.NoteKeyMadeAnew(static_cast<int>(i), shape.keysMadeAnew[i].first,
                                               shape.keysMadeAnew[i].second);
    job.drivesNotBackedUp = shape.notBackedUp;
    job.filesLeftOut = shape.filesLeftOut;
    // Times the run but no phase, so the size line gets its "(Completed in ...)" while the scan
    // and analyze lines stay bare. With instantSeconds at 0 start and end are equal and the rate
    // is left out; with 1 second and 5 MiB it is 5 MB/SEC or 300 MB/MIN. The seconds go straight
    // into At, so they must stay below 60.
    if (shape.instant) {
        s.runStart = At(10, 0, 0);
        s.runEnd = At(10, 0, shape.instantSeconds);
    }
    // Comes after the instant block and so wins if a shape sets both. The phases follow each other
    // without gaps: scan 2 s, analyze 3 s, inventory upload 1 s, data upload 3 s. The run takes 10
    // s, one more than their sum, so a total added up from the phases would show as 9 s. For 10
    // MiB that gives 1 MB/SEC or 60 MB/MIN.
    if (shape.timed) {
        s.runStart = At(10, 0, 0);
        s.runEnd = At(10, 0, 10);
        s.scanStart = At(10, 0, 0);
        s.scanEnd = At(10, 0, 2);
        s.analyzeStart = At(10, 0, 2);
        s.analyzeEnd = At(10, 0, 5);
        // Differs from the 10 MiB scanned, so the expected "4 MB Analyzed" can't come from the
        // scan's figure.
        s.analyzeDone = 4 * MiB;
        // Only destination 0 is timed, and without a bounds check: a timed shape needs at least
        // one destination.
        s.inventoryUploadStart[0] = At(10, 0, 5);
        s.inventoryUploadEnd[0] = At(10, 0, 6);
        s.dataStart[0] = At(10, 0, 6);
        s.dataEnd[0] = At(10, 0, 9);
        // Less than the 4 MiB the row requests, so "3 MB Compressed Data Sent" must come from the
        // bytes sent and not from those asked for.
        s.dataBytesSent[0] = 3 * MiB;
    }
}

// One row: a job's end state and the summary it must give. The orb and the event state are listed
// apart because neither follows from the other or from the headline.
struct SummaryCase {
    const char* name;
    JobShape shape;
    std::wstring text;
    // Yellow stands for a backup that finished with something to tell: a destination that failed
    // beside one that succeeded, a skipped drive or file, a DATA folder or key made anew. A
    // headline of plain success can therefore still come with yellow.
    uint32_t orb;
    uint32_t hover;
    const wchar_t* caption;
    // Does not follow the colour. A yellow summary is EventFinished when one of two destinations
    // was refused or files were left out, but EventFailed as soon as a drive was not backed up.
    int eventState;
};

// There is no hover colour for yellow: the yellow rows expect the green one.
const uint32_t kRed = 0xFFF00000, kRedHover = 0xFFFF0000, kGreen = 0xFF00F000, kYellow = 0xFFFFFF00,
               kGreenHover = 0xFF00FF00;

// The expected block of a destination that was sent nothing and whose uploads were not timed. The
// percentage is passed as text because it can't be had from the two sizes: these are whole MiB,
// while the percentage comes from bytes. Of 512 KiB with 128 KiB requested, 384 KiB were there
// already, so the block reads 0 MB out of 0 MB and yet 75.000 %.
std::wstring Destination(const std::wstring& name, uint64_t heldMiB, uint64_t sizeMiB, const wchar_t* percent)
{
    return L"Backup to Destination " + name + L"\n : 0 MB Compressed Data Sent\nOrvel Backup already had " +
           std::to_wstring(heldMiB) + L" MB out of " + std::to_wstring(sizeMiB) + L" MB of your data or (" +
           percent + L" %)\n\n";
}

// What the scan and analyze lines look like without times. The line break before them belongs to
// the run's "(Completed in ...)", so with an untimed run this text goes on in the same line as
// "Your Backup of ... MB".
const wchar_t kUntimed[] = L" : 0 Objects Scanned\n : 0 MB Analyzed\r\n\n";
// A run without times still gets a rate line, with zeros. That is another case than a timed run of
// less than a second, where the line is absent altogether.
const wchar_t kNoRate[] = L"Orvel Backup relative performance of 0 MB/SEC or 0 MB/MIN\n";

// Job states to the exact text, the orb and the event state.
TEST(BackupSummaryTest, JobStatesToSummaries)
{
    // The figures follow from each shape. In the second row A requested 0 of 1000 MiB and so shows
    // 1000 MB and 100.000 %, although it failed validation; B requested 250, which leaves 750 MB
    // and 75.000 %. Being refused does not change what a destination is said to have had. In the
    // rows with a whole-job failure the text ends after the reason and any notes on drives or
    // repositories: no sizes, destinations or rate follow.
    const SummaryCase cases[] = {
        {"one destination ok",
         {0, JOB_OK, 10 * MiB, 0, {false}, {0}, {4 * MiB}, true},
         L"\nBackup Completed Successfully (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n\n"
         L"Your Backup of 10 MB (Completed in 00:00:10)\n   Scan (Completed in 00:00:02) : 0 Objects Scanned\n"
         L"   Analyze (Completed in 00:00:03) : 4 MB Analyzed\r\n\nBackup to Destination A\n"
         L"   Upload Inventory (Completed in 00:00:01)\n   Upload Data (Completed in 00:00:03) : 3 MB Compressed Data Sent\n"
         L"Orvel Backup already had 6 MB out of 10 MB of your data or (60.000 %)\n\n"
         L"Orvel Backup relative performance of 1 MB/SEC or 60 MB/MIN\n",
         kGreen, kGreenHover, L"!", EventFinished},
        {"two, the first refused; 250 of 1000 MiB requested",
         {0, JOB_OK, 1000 * MiB, 0, {true, false}, {JOB_VALIDATION_FAILED, 0}, {0, 250 * MiB}},
         L"\nSome Backups Completed Successfully (12/12/26 10:00:00)\n  Backup to A Failed Validation.\n"
         L"  Backup to B Completed Successfully.\n\nYour Backup of 1000 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 1000, 1000, L"100.000") +
             Destination(L"B", 750, 1000, L"75.000") + kNoRate,
         kYellow, kGreenHover, L"!", EventFinished},
        {"shadow-copy failure",
         {1, JOB_SHADOW_COPY_FAILED, 10 * MiB, 0, {false}, {0}, {}},
         L"\nBackup did NOT complete successfully\n    The Backup failed because a shadow copy could not be created\n"
         L"        This can have several causes. Please see the help or forums.\n"
         L"              The most common solution is to reboot.",
         kRed, kRedHover, L"X", EventFailed},
        // Under one second the rate is left out; from one second on it is given.
        {"under one second",
         {0, JOB_OK, 5 * MiB, 0, {false}, {0}, {0}, false, true},
         L"\nBackup Completed Successfully (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n\n"
         L"Your Backup of 5 MB (Completed in 00:00:00)\n" +
             std::wstring(kUntimed) + Destination(L"A", 5, 5, L"100.000"),
         kGreen, kGreenHover, L"!", EventFinished},
        {"one second",
         {0, JOB_OK, 5 * MiB, 0, {false}, {0}, {0}, false, true, {}, {}, {}, 1},
         L"\nBackup Completed Successfully (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n\n"
         L"Your Backup of 5 MB (Completed in 00:00:01)\n" +
             std::wstring(kUntimed) + Destination(L"A", 5, 5, L"100.000") +
             L"Orvel Backup relative performance of 5 MB/SEC or 300 MB/MIN\n",
         kGreen, kGreenHover, L"!", EventFinished},
        {"all failed, under 1 MiB",
         {0, JOB_OK, 512 * 1024, 0, {true, true}, {JOB_INVENTORY_UPLOAD_FAILED, JOB_DATA_UPLOAD_FAILED},
          {128 * 1024, 0}},
         L"\nAll Backups Failed (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because of communication problems during the inventory upload\n"
         L"  Backup to B Failed because of communication problems during the data upload\n\n"
         L"Your Backup of 0 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 0, 0, L"75.000") + Destination(L"B", 0, 0, L"100.000") +
             kNoRate,
         kRed, kRedHover, L"X", EventFailed},
        // The excluded bytes are counted apart: the backup's size is the bytes it kept.
        {"no destination, exclusions beside the scan",
         {0, JOB_OK, 3 * MiB, 4 * MiB, {}, {}, {}},
         L"\nAll Backups Failed (12/12/26 10:00:00)\n\nYour Backup of 3 MB " + std::wstring(kUntimed) + kNoRate,
         kRed, kRedHover, L"X", EventFailed},
        {"one destination ok, a drive absent and one not NTFS",
         {0, JOB_OK, 5 * MiB, 0, {false}, {0}, {0}, false, true,
          {{L"D:\\", L"it was not found"}, {L"E:\\", L"it is not an NTFS volume"}}},
         L"\nBackup Completed Without Some Drives (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n"
         L"  Drive D:\\ was not backed up: it was not found.\n"
         L"  Drive E:\\ was not backed up: it is not an NTFS volume.\n\n"
         L"Your Backup of 5 MB (Completed in 00:00:00)\n" +
             std::wstring(kUntimed) + Destination(L"A", 5, 5, L"100.000"),
         kYellow, kGreenHover, L"!", EventFailed},
        {"two, the first refused, a drive absent",
         {0, JOB_OK, 2 * MiB, 0, {true, false}, {JOB_VALIDATION_FAILED, 0}, {}, false, false,
          {{L"D:\\", L"it was not found"}}},
         L"\nSome Backups Completed Successfully (12/12/26 10:00:00)\n  Backup to A Failed Validation.\n"
         L"  Backup to B Completed Successfully.\n  Drive D:\\ was not backed up: it was not found.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate,
         kYellow, kGreenHover, L"!", EventFailed},
        {"the only drive absent: no volume to snapshot",
         {1, JOB_SHADOW_COPY_FAILED, 0, 0, {}, {}, {}, false, false, {{L"D:\\", L"it was not found"}}},
         L"\nBackup did NOT complete successfully\n    The Backup failed because a shadow copy could not be created\n"
         L"        This can have several causes. Please see the help or forums.\n"
         L"              The most common solution is to reboot.\n  Drive D:\\ was not backed up: it was not found.\n",
         kRed, kRedHover, L"X", EventFailed},
        // A repository that kept backups but had lost its DATA folder: the backup is whole, but the
        // earlier ones can't be restored, and the summary says so.
        {"one destination ok, its DATA folder made anew",
         {0, JOB_OK, 5 * MiB, 0, {false}, {0}, {5 * MiB}, false, true, {}, {}, {}, 0, {L"R:\\VUVOZAVI\\DATA"}},
         L"\nBackup Completed Successfully (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n"
         L"  The repository A had lost its data: its DATA folder R:\\VUVOZAVI\\DATA was missing and was made anew,\n"
         L"       so earlier backups in it can no longer be restored.\n\n"
         L"Your Backup of 5 MB (Completed in 00:00:00)\n" +
             std::wstring(kUntimed) + Destination(L"A", 0, 5, L"0.000"),
         kYellow, kGreenHover, L"!", EventFinished},
        {"two ok, the second's DATA folder made anew",
         {0, JOB_OK, 2 * MiB, 0, {false, false}, {0, 0}, {}, false, false, {}, {}, {}, 0,
          {L"", L"S:\\VUVOZAVI\\DATA"}},
         L"\nBackup Completed Successfully (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n"
         L"  Backup to B Completed Successfully.\n"
         L"  The repository B had lost its data: its DATA folder S:\\VUVOZAVI\\DATA was missing and was made anew,\n"
         L"       so earlier backups in it can no longer be restored.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate,
         kYellow, kGreenHover, L"!", EventFinished},
        // A key made anew for a repository that held backups: this computer's history of it moves.
        {"one destination ok, its key made anew",
         {0, JOB_OK, 5 * MiB, 0, {false}, {0}, {5 * MiB}, false, true, {}, {}, {}, 0, {},
          {{L"R:\\VUVOZAVI\\RepKey.cfg", false}}},
         L"\nBackup Completed Successfully (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n"
         L"  The repository A's key R:\\VUVOZAVI\\RepKey.cfg could not be read and was made anew:\n"
         L"       this computer's earlier history of that repository stays in its old folder.\n\n"
         L"Your Backup of 5 MB (Completed in 00:00:00)\n" +
             std::wstring(kUntimed) + Destination(L"A", 0, 5, L"0.000"),
         kYellow, kGreenHover, L"!", EventFinished},
        // Large files the scan could not open are not in the backup: named, and no plain success.
        {"one destination ok, two files left out",
         {0, JOB_OK, 5 * MiB, 0, {false}, {0}, {5 * MiB}, false, true, {}, {}, {}, 0, {}, {},
          {L"C:\\vm\\disk.vhd", L"C:\\mail\\box.pst"}},
         L"\nBackup Completed Without Some Files (12/12/26 10:00:00)\n  Backup to A Completed Successfully.\n"
         L"  File C:\\vm\\disk.vhd was not backed up: it could not be opened.\n"
         L"  File C:\\mail\\box.pst was not backed up: it could not be opened.\n\n"
         L"Your Backup of 5 MB (Completed in 00:00:00)\n" +
             std::wstring(kUntimed) + Destination(L"A", 0, 5, L"0.000"),
         kYellow, kGreenHover, L"!", EventFinished},
        {"a DATA folder made anew, then the backup failed",
         {1, JOB_ABORTED, 5 * MiB, 0, {true}, {JOB_ABORTED}, {}, false, false, {}, {}, {}, 0,
          {L"R:\\VUVOZAVI\\DATA"}},
         L"\nBackup did NOT complete successfully\n    The Backup was aborted by the user\n"
         L"  The repository A had lost its data: its DATA folder R:\\VUVOZAVI\\DATA was missing and was made anew,\n"
         L"       so earlier backups in it can no longer be restored.\n",
         kRed, kRedHover, L"X", EventFailed},
        {"code 3 for the job",
         {1, JOB_STREAM_ERROR, 0, 0, {}, {}, {}},
         L"\nBackup did NOT complete successfully\n    The Backup stopped on an error (see the backup log)\n", kRed,
         kRedHover, L"X", EventFailed},
        {"code 3 for a destination",
         {0, JOB_OK, 2 * MiB, 0, {true, false}, {JOB_STREAM_ERROR, 0}, {}},
         L"\nSome Backups Completed Successfully (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because of an error (see the backup log).\n  Backup to B Completed Successfully.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate,
         kYellow, kGreenHover, L"!", EventFinished},
    };
    for (const SummaryCase& c : cases) {
        // The checks below don't end the test when they fail, so the name is what tells which row
        // a failure belongs to.
        SCOPED_TRACE(c.name);
        // A new job for each row, as Fill adds faults and sets only what the shape holds; a reused
        // one would carry notes over from the row before.
        XInventory job;
        Fill(job, c.shape);
        // Two names are passed even for jobs with one destination or none. The names don't decide
        // how many destinations are listed: the expected texts name B only where the job has a
        // second entry.
        const BackupSummary summary = SummarizeBackup(job, 0, {L"A", L"B"});
        // The whole text is compared, line breaks and indents included, so any change of wording
        // in the summary has to be made in these rows too.
        EXPECT_EQ(summary.text, c.text);
        EXPECT_EQ(summary.orbColour, c.orb);
        EXPECT_EQ(summary.orbHoverColour, c.hover);
        EXPECT_EQ(summary.orbCaption, c.caption);
        EXPECT_EQ(summary.eventState, c.eventState);
    }
}

// A failure the repository's own fault explains is summarised by that fault, with the folder the
// user chose: a full disk needs space freed, a folder gone needs its drive back; backing up again
// alone would not help. A full disk under the history folder, where the inventory is saved first,
// is named with that folder. Other failures, and an abort, keep their own reasons.
TEST(BackupSummaryTest, RepositoryFaultsNameTheCause)
{
    // Notes without a system error, like this one, give a reason without "(error ...)".
    const RepositoryFaultNote full = {RepositoryFault::DiskFull, L"R:\\repo\\"};
    const RepositoryFaultNote gone = {RepositoryFault::Unreachable, L"S:\\"};
    // The folder here is outside the repository. The text must say "the backup history's disk", or
    // the user would free space on the wrong one.
    const RepositoryFaultNote historyFull = {RepositoryFault::HistoryDiskFull, L"C:\\Orvel\\ALICE-History\\"};
    // Met by a write: the system's error is named with the folder.
    const RepositoryFaultNote movedAway = {RepositoryFault::Unreachable, L"S:\\repo\\VUVOZAVI", ERROR_PATH_NOT_FOUND};
    // ERROR_NOT_READY is 21. The fault kind and not the error chooses the sentence: "could not be
    // written" here, "could not be reached" for Unreachable.
    const RepositoryFaultNote refused = {RepositoryFault::WriteFailed, L"S:\\repo\\VUVOZAVI", ERROR_NOT_READY};
    // For the faults about a file the note's folder field holds the file's full path, which the
    // summary quotes as it is.
    const RepositoryFaultNote keyGone = {RepositoryFault::FileMissing, L"R:\\VUVOZAVI\\RepKey.cfg"};
    const RepositoryFaultNote userGone = {RepositoryFault::FileMissing, L"R:\\VUVOZAVI\\USER\\ALICE\\ALICE.usr"};
    const RepositoryFaultNote keySpoilt = {RepositoryFault::FileUnreadable, L"R:\\VUVOZAVI\\RepKey.cfg"};
    const RepositoryFaultNote chunkFolder = {RepositoryFault::ChunkNameTaken,
                                             L"R:\\VUVOZAVI\\DATA\\0\\1\\2\\0123456789ABCDEF0123456789ABCDEF.zip"};
    const RepositoryFaultNote notMade = {RepositoryFault::NotMade, L"C:\\Repo\\VUVOZAVI"};
    // Shared by the row where the chunk's write failed and the row where its validation failed:
    // the job codes differ, but the fault must give the same reason for both.
    const std::wstring chunkFolderReason =
        L"    The Backup failed because a folder stands where the repository keeps the chunk file "
        L"R:\\VUVOZAVI\\DATA\\0\\1\\2\\0123456789ABCDEF0123456789ABCDEF.zip\n"
        L"       (That folder must be moved away before backing up again: no backup can store the chunk.)\n";
    // The headline of a failed job carries no run time, unlike the headlines that sum up the
    // destinations.
    const std::wstring stopped = L"\nBackup did NOT complete successfully\n";
    // The long form, with advice on a second line, used when the job itself failed. In a list of
    // destinations the same fault becomes a single line: "Failed because the repository's disk is
    // full (R:\repo\): space must be freed on it."
    const std::wstring fullReason = L"    The Backup failed because the repository's disk is full (R:\\repo\\)\n"
                                    L"       (Space must be freed on that disk before backing up again.)\n";
    const std::wstring goneReason = L"    The Backup failed because the repository folder S:\\ could not be reached\n"
                                    L"       (Its drive or network share must be connected before backing up again.)\n";
    // Rows that set failed expect one reason for the job, the others one line for each
    // destination. A fault does not always win: after JOB_ABORTED the full disk is not mentioned.
    // It must also belong to the outcome that ended the job: where two destinations failed
    // validation and only the first has a fault, the plain validation text stays, because the
    // second's outcome is the job's and has no fault noted.
    const struct {
        const char* name;
        JobShape shape;
        std::wstring text;
    } cases[] = {
        {"the only destination's disk full: validation failed",
         {1, JOB_VALIDATION_FAILED, 10 * MiB, 0, {true}, {JOB_VALIDATION_FAILED}, {}, false, false, {}, {full}},
         stopped + fullReason},
        {"the only destination's disk full: the data upload stopped",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {}, {full}},
         stopped + fullReason},
        {"the only destination's folder gone in the data upload",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {}, {gone}},
         stopped + goneReason},
        {"the only destination's folder gone before the inventory upload",
         {1, JOB_INVENTORY_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_INVENTORY_UPLOAD_FAILED}, {}, false, false, {},
          {gone}},
         stopped + goneReason},
        {"the repository's drive gone in the data upload",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {},
          {movedAway}},
         stopped + L"    The Backup failed because the repository folder S:\\repo\\VUVOZAVI could not be reached "
                   L"(error 3)\n       (Its drive or network share must be connected before backing up again.)\n"},
        // Moved away from a drive that is still there: nothing is to be connected.
        {"the repository moved away from its drive in the data upload",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {},
          {RepositoryFaultNote{RepositoryFault::Moved, L"S:\\repo\\VUVOZAVI\\DATA", ERROR_PATH_NOT_FOUND}}},
         stopped + L"    The Backup failed because the repository folder S:\\repo\\VUVOZAVI\\DATA is no longer where "
                   L"it was (error 3)\n       (It must be put back where it was, or the repository chosen again "
                   L"where it now is, before backing up again.)\n"},
        {"a write the system refused in the data upload",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {}, {refused}},
         stopped + L"    The Backup failed because the repository folder S:\\repo\\VUVOZAVI could not be written "
                   L"(error 21)\n       (The backup log names the write; the disk must be checked before backing "
                   L"up again.)\n"},
        {"the history folder's disk full: the inventory's save stopped",
         {1, JOB_STREAM_ERROR, 10 * MiB, 0, {true}, {JOB_STREAM_ERROR}, {}, false, false, {}, {historyFull}},
         stopped + L"    The Backup failed because the backup history's disk is full (C:\\Orvel\\ALICE-History\\)\n"
                   L"       (Space must be freed on that disk before backing up again.)\n"},
        {"a stream error without a fault",
         {1, JOB_STREAM_ERROR, 10 * MiB, 0, {true}, {JOB_STREAM_ERROR}, {}, false, false, {}, {}},
         stopped + L"    The Backup stopped on an error (see the backup log)\n"},
        {"an abort after the disk filled is an abort",
         {1, JOB_ABORTED, 10 * MiB, 0, {true}, {JOB_ABORTED}, {}, false, false, {}, {full}},
         stopped + L"    The Backup was aborted by the user\n"},
        {"a validation refused without a fault",
         {1, JOB_VALIDATION_FAILED, 10 * MiB, 0, {true}, {JOB_VALIDATION_FAILED}, {}, false, false, {}, {}},
         stopped + L"    The Backup failed validation\n"
                   L"       (This usually indicates a temporary problem that prevented the backup from completing)\n"
                   L"           (Backing up again will usually work.)\n"},
        {"the first of two destinations full: the second's outcome is the job's",
         {1, JOB_VALIDATION_FAILED, 10 * MiB, 0, {true, true}, {JOB_VALIDATION_FAILED, JOB_VALIDATION_FAILED}, {},
          false, false, {}, {full}},
         stopped + L"    The Backup failed validation\n"
                   L"       (This usually indicates a temporary problem that prevented the backup from completing)\n"
                   L"           (Backing up again will usually work.)\n"},
        {"two destinations: one full, one gone",
         {0, JOB_OK, 2 * MiB, 0, {true, true}, {JOB_VALIDATION_FAILED, JOB_DATA_UPLOAD_FAILED}, {}, false, false, {},
          {full, gone}},
         L"\nAll Backups Failed (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because the repository's disk is full (R:\\repo\\): space must be freed on it.\n"
         L"  Backup to B Failed because the repository folder S:\\ could not be reached.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate},
        {"two destinations: the history's disk full for the first, the second fine",
         {0, JOB_OK, 2 * MiB, 0, {true, false}, {JOB_STREAM_ERROR, 0}, {}, false, false, {},
          {historyFull, RepositoryFaultNote()}},
         L"\nSome Backups Completed Successfully (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because the backup history's disk is full (C:\\Orvel\\ALICE-History\\): space must "
         L"be freed on it.\n"
         L"  Backup to B Completed Successfully.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate},
        {"two destinations: a write refused at the first, the second moved away",
         {0, JOB_OK, 2 * MiB, 0, {true, true}, {JOB_VALIDATION_FAILED, JOB_DATA_UPLOAD_FAILED}, {}, false, false, {},
          {refused, movedAway}},
         L"\nAll Backups Failed (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because the repository folder S:\\repo\\VUVOZAVI could not be written (error 21).\n"
         L"  Backup to B Failed because the repository folder S:\\repo\\VUVOZAVI could not be reached (error 3).\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate},
        // A file of the repository gone from folders that are there is missing, not out of reach.
        {"the repository's key gone in the data upload",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {}, {keyGone}},
         stopped + L"    The Backup failed because the file R:\\VUVOZAVI\\RepKey.cfg is missing from the repository\n"
                   L"       (It must be put back before backing up again; the next backup would otherwise make a "
                   L"new one.)\n"},
        {"the user's file gone before the validation",
         {1, JOB_VALIDATION_FAILED, 10 * MiB, 0, {true}, {JOB_VALIDATION_FAILED}, {}, false, false, {}, {userGone}},
         stopped + L"    The Backup failed because the file R:\\VUVOZAVI\\USER\\ALICE\\ALICE.usr is missing from "
                   L"the repository\n       (It must be put back before backing up again; the next backup would "
                   L"otherwise make a new one.)\n"},
        {"the repository's key spoilt in the data upload",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {}, {keySpoilt}},
         stopped + L"    The Backup failed because the file R:\\VUVOZAVI\\RepKey.cfg in the repository can't be read\n"
                   L"       (A good copy of it must be put back before backing up again.)\n"},
        // A folder at a chunk's name refuses the chunk's write and its validation, in every later
        // backup too: backing up again would not help.
        {"a folder at a chunk's name refused its write",
         {1, JOB_DATA_UPLOAD_FAILED, 10 * MiB, 0, {true}, {JOB_DATA_UPLOAD_FAILED}, {}, false, false, {}, {chunkFolder}},
         stopped + chunkFolderReason},
        {"a folder at a chunk's name failed the validation",
         {1, JOB_VALIDATION_FAILED, 10 * MiB, 0, {true}, {JOB_VALIDATION_FAILED}, {}, false, false, {}, {chunkFolder}},
         stopped + chunkFolderReason},
        // The repository folder moved away and its making declined: the login failed for that, and
        // the job ended before any destination's steps.
        {"the repository folder missing, its making declined",
         {1, JOB_NOT_AUTHENTICATED, 0, 0, {}, {}, {}, false, false, {}, {notMade}},
         stopped + L"    The Backup failed because the repository folder C:\\Repo\\VUVOZAVI is missing and was not "
                   L"made anew\n       (The folder must be put back, or made anew when the next backup offers it.)\n"},
        {"a wrong password stays a failed login",
         {1, JOB_NOT_AUTHENTICATED, 0, 0, {}, {}, {}, false, false, {}, {}},
         stopped + L"    The Backup could not complete because you were not authenticated.\n"
                   L"       (This usually indicates a problem logging in.)\n"},
        {"two destinations: a folder at a chunk's name at the first, the key gone at the second",
         {0, JOB_OK, 2 * MiB, 0, {true, true}, {JOB_VALIDATION_FAILED, JOB_DATA_UPLOAD_FAILED}, {}, false, false, {},
          {chunkFolder, keyGone}},
         L"\nAll Backups Failed (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because a folder stands where the repository keeps the chunk file "
         L"R:\\VUVOZAVI\\DATA\\0\\1\\2\\0123456789ABCDEF0123456789ABCDEF.zip.\n"
         L"  Backup to B Failed because the file R:\\VUVOZAVI\\RepKey.cfg is missing from the repository.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate},
        {"two destinations: the first gone, the second fine",
         {0, JOB_OK, 2 * MiB, 0, {true, false}, {JOB_INVENTORY_UPLOAD_FAILED, 0}, {}, false, false, {},
          {gone, RepositoryFaultNote()}},
         L"\nSome Backups Completed Successfully (12/12/26 10:00:00)\n"
         L"  Backup to A Failed because the repository folder S:\\ could not be reached.\n"
         L"  Backup to B Completed Successfully.\n\n"
         L"Your Backup of 2 MB to 2 destinations " +
             std::wstring(kUntimed) + Destination(L"A", 2, 2, L"100.000") + Destination(L"B", 2, 2, L"100.000") +
             kNoRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XInventory job;
        Fill(job, c.shape);
        // Only the text is compared here; the orb and the event state of these jobs are not looked
        // at.
        EXPECT_EQ(SummarizeBackup(job, 0, {L"A", L"B"}).text, c.text);
    }
}

// "Already had" counts what each destination held of the backup: what it was not asked for, and
// what it was asked for but turned out to hold (stored by a run that failed before its index
// remembered it).
TEST(BackupSummaryTest, AlreadyHadCountsWhatTheRepositoryHeld)
{
    // The size stays at 149 MiB in every row, and the destination had 149 - requested + held. For
    // the third row that is 149 - 100 + 40 = 89, and 89 / 149 = 0.597315, shown rounded to three
    // decimals as 59.732 %. Requesting everything and holding everything must come out the same as
    // requesting nothing.
    const struct {
        const char* name;
        uint64_t requested;
        uint64_t held;
        std::wstring destination;
    } cases[] = {
        {"asked for everything, held everything", 149 * MiB, 149 * MiB, Destination(L"A", 149, 149, L"100.000")},
        {"asked for everything, held nothing", 149 * MiB, 0, Destination(L"A", 0, 149, L"0.000")},
        {"asked for 100 MB, held 40 of them", 100 * MiB, 40 * MiB, Destination(L"A", 89, 149, L"59.732")},
        {"asked for nothing", 0, 0, Destination(L"A", 149, 149, L"100.000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XInventory job;
        // The held bytes come after the two empty lists for drives and faults. As the shape is
        // filled by position, leaving out one of those would put them into the wrong field.
        Fill(job, {0, JOB_OK, 149 * MiB, 0, {false}, {0}, {c.requested}, false, false, {}, {}, {c.held}});
        const std::wstring text = SummarizeBackup(job, 0, {L"A"}).text;
        // Looks for the destination's block alone, so the lines around it may change without
        // touching these rows. The full text is printed when the block is not found.
        EXPECT_NE(text.find(c.destination), std::wstring::npos) << text;
    }
}

// The text reaches the log and the page as it is, "%" and all: it is never taken as a format. The
// button reads "Ok" whatever a restore's summary left on it.
TEST(BackupSummaryTest, ShownTextIsNeverAFormat)
{
    auto job = std::make_unique<XInventory>();
    // One destination that succeeded and requested nothing, which gives the plain success headline
    // with the run time in it.
    Fill(*job, {0, JOB_OK, 10 * MiB, 0, {false}, {0}, {0}});
    // Has to follow Fill, which sets the usual run time. If the text were taken as a format, "%s"
    // and "%n" would look for arguments that are not there and "%%" would shrink to one sign.
    job->runTimeText = L"%s%n%%";
    // Marks the job as a backup, so that ShowJobSummary shows a backup's summary and not a
    // restore's.
    job->backupRunning = 1;
    // The global gets a bare pointer while the unique_ptr keeps the ownership, so the old value
    // must be back in place before job goes out of scope.
    XInventory* saved = g_Inventory.exchange(job.get());
    std::vector<std::string> savedRepositories = g_User.repositories;
    // The destination's name in the summary comes from this list, which brings a "%" into the text
    // by a second way besides the run time.
    g_User.repositories = {"host-%s"};
    ResetPageSwitchStandIns();
    // The button starts with what a restore could have left there. Were the caption not set by
    // ShowJobSummary, "Reboot" would still be here at the check.
    std::wstring shownText, shownTitle, shownCaption, shownButton = L"Reboot";
    SummaryPageControls savedControls = CurrentSummaryPageControls();
    SummaryPageControls controls;
    // The four functions capture the strings above by reference, so they may stay installed only
    // as long as this test's locals live.
    controls.setOrb = [&](uint32_t, uint32_t, const std::wstring& caption) { shownCaption = caption; };
    controls.setTitle = [&](const std::wstring& text, uint32_t) { shownTitle = text; };
    controls.setText = [&](const std::wstring& text, uint32_t) { shownText = text; };
    controls.setButton = [&](const std::wstring& caption) { shownButton = caption; };
    SetSummaryPageControls(controls);

    // Must be in place before the summary is shown, as the text is expected in the log as well as
    // on the page.
    LogCapture log(MakeScratchDir(L"summary-shown") + L"\\log.txt");
    ShowJobSummary();
    // The log is read before anything is put back; the checks work on this copy of its lines.
    const std::vector<std::string> lines = log.Finish();
    // Everything shared is put back before the first check, so the tests that run later start from
    // the same state whatever the checks find.
    SetSummaryPageControls(savedControls);
    g_User.repositories = savedRepositories;
    g_Inventory = saved;

    // Made again from the same job, with the name passed directly as a wide string instead of
    // being taken from g_User, which already has its old list back.
    const std::wstring expected = SummarizeBackup(*job, 0, {L"host-%s"}).text;
    // Makes sure that the comparison below means something: the signs must be in the expected text
    // to begin with.
    EXPECT_NE(expected.find(L"(%s%n%%)"), std::wstring::npos);
    // The first 60 characters are enough to reach past both texts with "%" in them: the headline
    // with its line breaks takes 40, "  Backup to " another 12 and "host-%s" 7, which makes 59.
    EXPECT_EQ(shownText.substr(0, 60), expected.substr(0, 60));
    EXPECT_EQ(shownTitle, L"Orvel Backup Summary");
    EXPECT_EQ(shownCaption, L"!");
    EXPECT_EQ(shownButton, L"Ok") << "a restore's \"Reboot\" left on the button";
    // The log's lines are joined so that each search can cover them all, whatever stands before
    // the text in its line.
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    EXPECT_NE(all.find("Backup Completed Successfully (%s%n%%)"), std::string::npos);
    EXPECT_NE(all.find("  Backup to host-%s Completed Successfully."), std::string::npos);
    const std::vector<std::wstring> calls = PageSwitchCalls();
    // Searched for among the recorded calls, so other calls may come before or after it; the call
    // itself must match to the last character.
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"ShowPanel Summary 108 15000 1"), calls.end());
}

// A job that did not complete leaves its cause on the status line, after what it was doing last (a
// reconnect's "Connection Restored!", a file's name); one that completed leaves it as it was.
TEST(JobStatusLineTest, AJobThatFailedLeavesItsCause)
{
    // A job's outcome and the status line it must leave. An empty line means that the job
    // completed and nothing is to be written.
    struct Case {
        const char* name;
        bool backup;
        // Run on a fresh job that already has its backup or restore flag set, so it needs to add
        // only what went wrong.
        std::function<void(XInventory&)> outcome;
        std::wstring line;
    };
    // One failed destination and the job failed with the same code, as a backup with a single
    // repository ends. The entries are made first, then both lists are replaced by lists of one
    // element to match.
    const auto destinationFailed = [](XInventory& job, int32_t code) {
        job.statistics.MakeDestinationEntries(1);
        job.statistics.destinationFailed = {true};
        job.statistics.destinationResults = {code};
        job.statistics.Fail(code);
    };
    const Case cases[] = {
        {"a backup that completed", true, [](XInventory& job) { job.statistics.MakeDestinationEntries(1); }, L""},
        {"a backup whose repository's disk filled", true,
         [&](XInventory& job) {
             destinationFailed(job, JOB_DATA_UPLOAD_FAILED);
             // The note carries a system error, but the status line names only the cause and the
             // folder: no error number is expected in it.
             job.statistics.repositoryFaults.Note(0, RepositoryFault::DiskFull, L"V:\\moving\\", ERROR_DISK_FULL);
         },
         L"Backup did NOT complete successfully: the repository's disk is full (V:\\moving\\)."},
        {"a backup whose repository's DATA folder moved away", true,
         [&](XInventory& job) {
             destinationFailed(job, JOB_VALIDATION_FAILED);
             // The fault decides the line though the code is a failed validation. The same code
             // without a fault, two rows below, leaves just "Backup did NOT complete
             // successfully."
             job.statistics.repositoryFaults.Note(0, RepositoryFault::Moved, L"V:\\moving\\VUVOZAVI\\DATA");
         },
         L"Backup did NOT complete successfully: the repository folder V:\\moving\\VUVOZAVI\\DATA is no longer "
         L"where it was."},
        {"a backup aborted", true, [&](XInventory& job) { destinationFailed(job, JOB_ABORTED); },
         L"Backup did NOT complete successfully: it was aborted by the user."},
        {"a backup that failed with no cause known", true,
         [&](XInventory& job) { destinationFailed(job, JOB_VALIDATION_FAILED); },
         L"Backup did NOT complete successfully."},
        {"a restore that completed", false, [](XInventory&) {}, L""},
        {"a restore into a full destination", false,
         [](XInventory& job) {
             // With no reason for the whole restore, the line quotes the file and its reason,
             // joined by a colon. The reason already names the folder in brackets.
             job.notRestored.Add(L"test", L"C:\\full\\big1.dat", L"the destination's disk is full (C:\\full\\)");
             job.statistics.Fail(JOB_DATA_UPLOAD_FAILED);
         },
         L"Restore did NOT complete successfully: C:\\full\\big1.dat: the destination's disk is full (C:\\full\\)."},
        {"a restore that lost its repository", false,
         [](XInventory& job) {
             // A reason that stopped the whole restore is quoted without a file, even though a
             // file with the same reason is added next.
             job.notRestored.Stopped(L"the repository could not be reached");
             job.notRestored.Add(L"test", L"C:\\to\\a.dat", L"the repository could not be reached");
             // The same code as for the full destination above, so the difference between the two
             // lines can only come from what notRestored holds.
             job.statistics.Fail(JOB_DATA_UPLOAD_FAILED);
         },
         L"Restore did NOT complete successfully: the repository could not be reached."},
        {"a restore aborted", false, [](XInventory& job) { job.statistics.Fail(JOB_ABORTED); },
         L"Restore did NOT complete successfully: it was aborted by the user."},
    };
    // Declared before it is installed and handed over by address, so it has to outlive every
    // ShowJobSummary call below and be taken out again before the test returns.
    StatusLineShell shell;
    InstallShellPort(&shell);
    const SummaryPageControls savedControls = CurrentSummaryPageControls();
    // Does nothing with the page: this test looks only at the status line. The four functions are
    // given in the order orb, title, text, button.
    SetSummaryPageControls(SummaryPageControls{[](uint32_t, uint32_t, const std::wstring&) {},
                                               [](const std::wstring&, uint32_t) {},
                                               [](const std::wstring&, uint32_t) {}, [](const std::wstring&) {}});
    const std::vector<std::string> savedRepositories = g_User.repositories;
    g_User.repositories = {"V:\\moving\\"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared ownership, because ReplaceInventory takes the job over while this loop goes on
        // reading it.
        auto job = std::make_shared<XInventory>();
        // Exactly one of the two flags is set. They decide whether the line begins with "Backup"
        // or with "Restore".
        job->backupRunning = c.backup ? 1 : 0;
        job->statistics.restoreStarted = c.backup ? 0 : 1;
        c.outcome(*job);
        // Checks the line by itself first, before the job is made the current one, so a failure
        // here points at the wording and a failure further down at the showing of it.
        EXPECT_EQ(FailedJobStatusLine(*job), c.line);
        ReplaceInventory(job);
        // Replaces what the row before left and plays the job's last messages. "Connection
        // Restored!" is the last of them, so it must still be last after a job that completed and
        // be followed by the cause after one that failed.
        shell.texts = {L"big1.dat", L"Connection Restored!"};
        ShowJobSummary();
        // Only the last text counts, as that is what stays on the line; texts written before it
        // during the call don't matter.
        EXPECT_EQ(shell.texts.back(), c.line.empty() ? L"Connection Restored!" : c.line);
        // Puts an empty job in place so that the next row, or the next test, does not find this
        // one's failure.
        ReplaceInventory(std::make_shared<XInventory>());
    }
    g_User.repositories = savedRepositories;
    SetSummaryPageControls(savedControls);
    // Clears the port instead of putting an earlier one back, since none was saved. It must happen
    // before shell is destroyed, or the port would point at a dead object.
    InstallShellPort(nullptr);
}

} // namespace
