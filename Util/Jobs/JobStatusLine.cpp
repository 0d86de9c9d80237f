/*
 * Turns the outcome that a job left in its inventory into one sentence for the status line, and
 * into an empty string when nothing failed. The backupRunning flag picks the wording, so the call
 * must come before the run is closed: closing clears that flag, and a failed backup would then be
 * worded as a restore.
 */
#include "Util/Jobs/JobStatusLine.h"

#include "Class/JobResult.h"
#include "Class/RepositoryFaultWords.h"
#include "Class/XInventory.h"

#include <algorithm>

namespace {

std::wstring WithCause(const wchar_t* headline, const std::wstring& cause)
{
    return cause.empty() ? std::wstring(headline) + L"." : std::wstring(headline) + L": " + cause + L".";
}

std::wstring BackupLine(const XInventory& job)
{
    const XRunStats& statistics = job.statistics;
    // One failed destination is enough to report the backup, even while the job's own failed flag
    // is still 0.
    const bool anyFailed =
        std::find(statistics.destinationFailed.begin(), statistics.destinationFailed.end(), true) !=
        statistics.destinationFailed.end();
    if (statistics.failed == 0 && !anyFailed)
        return std::wstring();
    const wchar_t* const headline = L"Backup did NOT complete successfully";
    if (statistics.result == JOB_ABORTED)
        return WithCause(headline, L"it was aborted by the user");
    return WithCause(headline, RepositoryFaultCause(statistics.repositoryFaults.First()));
}

std::wstring RestoreLine(const XInventory& job)
{
    if (job.statistics.failed == 0)
        return std::wstring();
    const wchar_t* const headline = L"Restore did NOT complete successfully";
    if (job.statistics.result == JOB_ABORTED)
        return WithCause(headline, L"it was aborted by the user");
    // The most general cause wins: an abort first, then the reason the whole restore stopped, and
    // only then the first item that was not restored.
    if (const std::wstring stopped = job.notRestored.StopReason(); !stopped.empty())
        return WithCause(headline, stopped);
    const std::vector<NotRestoredItem> items = job.notRestored.Items();
    if (!items.empty())
        return WithCause(headline, items.front().path + L": " + items.front().reason);
    return WithCause(headline, std::wstring());
}

} // namespace

std::wstring FailedJobStatusLine(const XInventory& job)
{
    return job.backupRunning != 0 ? BackupLine(job) : RestoreLine(job);
}
