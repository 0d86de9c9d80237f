#include <gtest/gtest.h>

#include "Base/LogPort.h"
#include "Class/JobResult.h"
#include "Class/SessionLogRowText.h"
#include "Class/SessionLogs.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Util/Backup/BackupSummary.h"
#include "tests/support/TestFiles.h"

#include <string>
#include <vector>

// The activity log's rows of backups, read from event logs as the program writes them: each
// backup's end written by the event log's own writer with the summary of a finished job state,
// then listed, parsed and named as the tree names its rows.
namespace {

// How a backup ended, as the job state holds it.
struct Outcome {
    const char* what;
    uint8_t failed;
    int32_t result;
    std::vector<bool> destinationFailed;
    std::vector<int32_t> destinationResults;
    std::vector<std::pair<std::wstring, std::wstring>> notBackedUp;
    // Written without a message: only the state tells the outcome.
    bool noMessage;
    const wchar_t* row;
};

std::wstring EndMessage(const Outcome& outcome, int& state)
{
    XInventory job;
    XRunStats& statistics = job.statistics;
    statistics.failed = outcome.failed;
    statistics.result = outcome.result;
    statistics.scannedBytes = 3 << 20;
    statistics.destinationFailed = outcome.destinationFailed;
    statistics.destinationResults = outcome.destinationResults;
    statistics.MakeDestinationEntries(outcome.destinationFailed.size());
    job.runTimeText = L"12/14/26 10:00:00";
    job.drivesNotBackedUp = outcome.notBackedUp;
    const BackupSummary summary = SummarizeBackup(job, 12, {L"R:\\", L"repo.example"});
    state = summary.eventState;
    return summary.text;
}

TEST(SessionLogRowText, EachBackupIsNamedByItsOutcome)
{
    const std::vector<Outcome> outcomes = {
        {"completed", 0, JOB_OK, {false}, {JOB_OK}, {}, false,
         L"Backup Completed Successfully (12/14/26 10:00:00)"},
        // Written as failed.
        {"a drive left out", 0, JOB_OK, {false}, {JOB_OK}, {{L"D:\\", L"it was not found"}}, false,
         L"Backup Completed Without Some Drives (12/14/26 10:00:00)"},
        // Written as finished.
        {"one destination of two failed", 0, JOB_OK, {true, false}, {JOB_DATA_UPLOAD_FAILED, JOB_OK}, {}, false,
         L"Some Backups Completed Successfully (12/14/26 10:00:00)"},
        {"every destination failed", 0, JOB_OK, {true, true}, {JOB_VALIDATION_FAILED, JOB_DATA_UPLOAD_FAILED}, {},
         false, L"All Backups Failed (12/14/26 10:00:00)"},
        {"aborted", 1, JOB_ABORTED, {}, {}, {}, false,
         L"Backup did NOT complete successfully: The Backup was aborted by the user"},
        // The login to the destination was refused: the job never reached a destination.
        {"the destination refused the login", 1, JOB_NOT_AUTHENTICATED, {}, {}, {}, false,
         L"Backup did NOT complete successfully: The Backup could not complete because you were not "
         L"authenticated."},
        {"no message, finished", 0, JOB_OK, {false}, {JOB_OK}, {}, true, L"Backup Completed Successfully"},
        {"no message, failed", 1, JOB_ABORTED, {}, {}, {}, true, L"Backup did NOT complete successfully"},
    };

    const std::wstring folder = MakeScratchDir(L"SessionLogRowText");
    std::vector<int> states;
    {
        XEvent events;
        events.CreateLogFile(folder + L"\\Orvel-2026-12-14-10-00-00-Started.log");
        events.Write(EventCategoryApplication, 1, EventStarted, LogLevelLifecycle, L"InitInstance.cpp", 1,
                     L"InitInstance", L"Orvel Backup Launched\n", L"Orvel Backup was successfully Launched\n");
        for (const Outcome& outcome : outcomes) {
            int state = 0;
            const std::wstring message = EndMessage(outcome, state);
            states.push_back(state);
            events.Write(EventCategoryBackup, 1, EventStarted, LogLevelLifecycle, L"BackupJob.cpp", 1,
                         L"StartBackup", L"Backup Started\n", L"Backup started - %s\n", L"12-14-2026 10-00-00");
            events.Write(EventCategoryBackup, 1, state, LogLevelLifecycle, L"BackupSummary.cpp", 1,
                         L"ShowSummaryBackup", L"Backup Completed.\n", L"%s",
                         outcome.noMessage ? L"" : message.c_str());
        }
        events.CloseLogFile();
    }
    // The state as written is not the outcome for two of them.
    EXPECT_EQ(states[1], EventFailed);
    EXPECT_EQ(states[2], EventFinished);

    XEvent reader;
    ListSessionLogs(reader, folder);
    ASSERT_EQ(reader.SessionLogs().size(), 1u);
    LoadSessionLog(reader, 0);
    const SessionLogEntry& log = reader.SessionLogs()[0];
    std::vector<std::wstring> rows;
    for (size_t i = 0; i < log.titles.size(); ++i)
        rows.push_back(SessionLogRowText(log.titles[i], log.depths[i], log.phases[i], log.messages[i]));
    // The log's opening and closing records, the program's start and a start and an end per backup.
    ASSERT_EQ(rows.size(), 3 + 2 * outcomes.size());
    EXPECT_EQ(rows[0], L"EventLog Started\n");
    EXPECT_EQ(rows[1], L"Orvel Backup Launched\n");
    EXPECT_EQ(rows.back(), L"EventLog Finished\n");
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].what);
        const size_t start = 2 + 2 * i;
        EXPECT_EQ(rows[start], L"Backup Started\n");
        EXPECT_EQ(rows[start + 1], outcomes[i].row);
        // What was written reads back as written.
        EXPECT_EQ(log.titles[start + 1], L"Backup Completed.\n");
        EXPECT_EQ(log.phases[start + 1], states[i]);
    }
}

} // namespace
