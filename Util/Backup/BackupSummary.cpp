/*
 * Turns a finished backup's result codes, times and byte counts into the summary text, the orb and
 * the event state, then shows and logs them. SummarizeBackup chooses between a text with one stop
 * reason, for a run whose failed flag is set, and one built destination by destination. The same
 * index stands for the same destination in the names, the outcome and timing lists and the fault
 * notes. ShowSummaryBackup feeds it from the held job state, and ShowJobSummary decides between
 * the backup's summary and the restore's.
 */
#include "Util/Backup/BackupSummary.h"

#include "Base/Progress.h"
#include "Util/Jobs/JobStatusLine.h"

#include "Class/JobResult.h"
#include "Class/RepositoryFaultWords.h"
#include "Base/LogFormat.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Base/ElapsedTime.h"
#include "Class/JobState.h"
#include "Base/PagePort.h"
#include "Util/Restore/RestoreSummary.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/TextConvert.h"

#include <cstdarg>
#include <memory>

namespace {

constexpr uint32_t kRed = 0xFFF00000;
constexpr uint32_t kRedHover = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00F000;
constexpr uint32_t kYellow = 0xFFFFFF00;
constexpr uint32_t kGreenHover = 0xFF00FF00;
constexpr uint32_t kTextColour = 0xFFF0F0F0;

// Formats into a buffer of 512 characters, so it serves the short lines of figures. Names, paths
// and reasons, whose length is not known, are added to the text with += instead.
void Append(std::wstring& text, const wchar_t* format, ...)
{
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    FormatBoundedV(buffer, std::size(buffer), format, args);
    va_end(args);
    text += buffer;
}

// A zeroed SYSTEMTIME has year 0, which no clock reading gives, so it stands for a phase that
// never recorded its time.
bool IsSet(const SYSTEMTIME& time)
{
    return time.wYear != 0;
}

// Appends `format` filled with the time between two moments; the elapsed seconds.
int32_t AppendElapsed(std::wstring& text, const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end)
{
    wchar_t buffer[kElapsedTextMax + 1];
    const int32_t seconds = FormatElapsedTime(buffer, format, start, end);
    text += buffer;
    return seconds;
}

// The per-destination lists can be shorter than the list of outcomes. A missing entry reads as an
// empty name, 0 bytes or a zeroed time that IsSet turns down.
template <typename T>
T At(const std::vector<T>& values, size_t index)
{
    return index < values.size() ? values[index] : T{};
}

void SetOrb(BackupSummary& summary, uint32_t colour, uint32_t hover, const wchar_t* caption)
{
    summary.orbColour = colour;
    summary.orbHoverColour = hover;
    summary.orbCaption = caption;
}

// Why the whole backup stopped, by its result code.
const wchar_t* StopReason(int32_t code)
{
    switch (code) {
    case JOB_ABORTED:
        return L"    The Backup was aborted by the user\n";
    case JOB_READ_ERROR:
        return L"    The Backup encountered an error reading data\n"
               L"       (Windows sometimes reports incorrect file information)\n        (Try another backup)\n"
               L"       (Or this may indicate some sort of media problem)\n        (Run Chkdsk)\n";
    case JOB_STREAM_ERROR:
        return L"    The Backup stopped on an error (see the backup log)\n";
    case JOB_INVENTORY_UPLOAD_FAILED:
        return L"    The Backup encountered communication problems during the inventory upload\n"
               L"       (This usually indicates your internet connection was not working)\n";
    case JOB_DATA_UPLOAD_FAILED:
        return L"    The Backup encountered communication problems during the data upload\n"
               L"       (This usually indicates your internet connection was not working)\n";
    case JOB_VALIDATION_FAILED:
        return L"    The Backup failed validation\n"
               L"       (This usually indicates a temporary problem that prevented the backup from completing)\n"
               L"           (Backing up again will usually work.)\n";
    case JOB_SHADOW_COPY_FAILED:
        return L"    The Backup failed because a shadow copy could not be created\n"
               L"        This can have several causes. Please see the help or forums.\n"
               L"              The most common solution is to reboot.";
    case JOB_NOT_AUTHENTICATED:
        return L"    The Backup could not complete because you were not authenticated.\n"
               L"       (This usually indicates a problem logging in.)\n";
    // A code without a text of its own adds nothing, and the headline stands alone.
    default:
        return L"";
    }
}

// A failure the repository's own fault explains: what the step that failed met is the fault's
// consequence, and backing up again won't mend it until the user does. A stream error is explained
// by the full disk its inventory's save met in the history folder; a login refused, by the
// repository folder or file it found missing.
bool ExplainedByFault(int32_t code, const RepositoryFaultNote& note)
{
    // A read error, a failed shadow copy and an abort are not in this list, so they keep their own
    // reason even when a fault was noted.
    return note.fault != RepositoryFault::None &&
           (code == JOB_INVENTORY_UPLOAD_FAILED || code == JOB_DATA_UPLOAD_FAILED || code == JOB_VALIDATION_FAILED ||
            code == JOB_STREAM_ERROR || code == JOB_NOT_AUTHENTICATED);
}

std::wstring FaultStopReason(const RepositoryFaultNote& note)
{
    return L"    The Backup failed because " + RepositoryFaultCause(note) + L"\n       (" +
           RepositoryFaultRemedy(note) + L")\n";
}

std::wstring FaultDestinationReason(const RepositoryFaultNote& note)
{
    // Completes the line begun with "Failed", and names the remedy only for a full disk;
    // FaultStopReason gives the remedy for every fault.
    return L"because " + RepositoryFaultCause(note) + (DiskFullFault(note) ? L": space must be freed on it" : L"") +
           L".\n";
}

// The fault of the destination whose outcome is the job's: the last one tried. A job that stopped
// before any destination's steps (a login refused) has the fault its logins met.
RepositoryFaultNote LastDestinationFault(const XRunStats& statistics)
{
    // The empty list is handled first because size() - 1 would wrap around. With two outcomes
    // listed, the fault asked for is that of index 1.
    if (statistics.destinationFailed.empty())
        return statistics.repositoryFaults.First();
    return statistics.repositoryFaults.Of(statistics.destinationFailed.size() - 1);
}

// Why one destination failed, by its result code.
const wchar_t* DestinationReason(int32_t code)
{
    // These texts follow "Failed" on the destination's line, so a failed validation reads "Failed
    // Validation." Each brings its own line end, the default included.
    switch (code) {
    case JOB_READ_ERROR:
        return L"because of an error reading data.\n";
    case JOB_STREAM_ERROR:
        return L"because of an error (see the backup log).\n";
    case JOB_INVENTORY_UPLOAD_FAILED:
        return L"because of communication problems during the inventory upload\n";
    case JOB_DATA_UPLOAD_FAILED:
        return L"because of communication problems during the data upload\n";
    case JOB_VALIDATION_FAILED:
        return L"Validation.\n";
    case JOB_NOT_AUTHENTICATED:
        return L"because you were not authenticated.\n";
    default:
        return L"\n";
    }
}

// A repository whose DATA folder was missing and made anew holds none of the earlier backups' data:
// the backup just made is whole, but the older ones listed for it can no longer be restored.
void AppendDataMadeAnew(std::wstring& text, const XRunStats& statistics, const std::vector<std::wstring>& names)
{
    // Runs over the outcomes, not the configured names, so only destinations whose steps were gone
    // through are reported. One destination can get both the DATA line and the key line.
    for (size_t i = 0; i < statistics.destinationFailed.size(); ++i) {
        const std::wstring data = statistics.repositoryFaults.DataMadeAnew(i);
        if (!data.empty())
            text += L"  The repository " + At(names, i) + L" had lost its data: its DATA folder " + data +
                    L" was missing and was made anew,\n       so earlier backups in it can no longer be restored.\n";
        // A key made anew for a repository that held backups moves this computer's history of it.
        bool missing = false;
        // The call also fills in whether the old key was absent or unreadable, which decides the
        // wording below.
        const std::wstring key = statistics.repositoryFaults.KeyMadeAnew(i, &missing);
        if (!key.empty())
            text += L"  The repository " + At(names, i) + L"'s key " + key +
                    (missing ? L" was missing" : L" could not be read") +
                    L" and was made anew:\n       this computer's earlier history of that repository stays in its "
                    L"old folder.\n";
    }
}

// Also true when only a key was made anew. OutcomeSummary uses it to hold back the green orb, for
// the same cases in which AppendDataMadeAnew writes a line.
bool AnyDataMadeAnew(const XRunStats& statistics)
{
    for (size_t i = 0; i < statistics.destinationFailed.size(); ++i)
        if (!statistics.repositoryFaults.DataMadeAnew(i).empty() || !statistics.repositoryFaults.KeyMadeAnew(i).empty())
            return true;
    return false;
}

// One line for each configured drive the run could not back up, and why.
void AppendDrivesNotBackedUp(std::wstring& text, const XInventory& job)
{
    for (const auto& [drive, reason] : job.drivesNotBackedUp)
        text += L"  Drive " + drive + L" was not backed up: " + reason + L".\n";
}

// The files the scan could not open: this backup holds none of them.
void AppendFilesLeftOut(std::wstring& text, const XInventory& job)
{
    for (const std::wstring& path : job.filesLeftOut)
        text += L"  File " + path + L" was not backed up: it could not be opened.\n";
}

// Gives one reason for the whole run: the repository's fault if it explains the result code, else
// the code's own text. Losses at the repositories and drives or files left out are still listed,
// as the user needs them whatever stopped the run.
BackupSummary StoppedSummary(const XInventory& job, const std::vector<std::wstring>& names)
{
    BackupSummary summary;
    SetOrb(summary, kRed, kRedHover, L"X");
    summary.text = L"\nBackup did NOT complete successfully\n";
    const int32_t code = job.statistics.result.load();
    const RepositoryFaultNote fault = LastDestinationFault(job.statistics);
    summary.text += ExplainedByFault(code, fault) ? FaultStopReason(fault) : std::wstring(StopReason(code));
    AppendDataMadeAnew(summary.text, job.statistics, names);
    // The blank line is added only when at least one of the two lists has something to show.
    if (!job.drivesNotBackedUp.empty() || !job.filesLeftOut.empty()) {
        summary.text += L"\n";
        AppendDrivesNotBackedUp(summary.text, job);
        AppendFilesLeftOut(summary.text, job);
    }
    summary.eventState = EventFailed;
    return summary;
}

// Writes one line per destination tried. Each is judged by its own result code and its own fault,
// so a full disk at one repository does not colour the reason given for another.
void AppendDestinationOutcomes(std::wstring& text, const XRunStats& statistics, const std::vector<std::wstring>& names)
{
    for (size_t i = 0; i < statistics.destinationFailed.size(); ++i) {
        text += L"  Backup to " + At(names, i);
        const int32_t code = At(statistics.destinationResults, i);
        const RepositoryFaultNote fault = statistics.repositoryFaults.Of(i);
        if (statistics.destinationFailed[i])
            text += L" Failed " + (ExplainedByFault(code, fault) ? FaultDestinationReason(fault)
                                                                   : std::wstring(DestinationReason(code)));
        else
            text += L" Completed Successfully.\n";
    }
}

// Writes a block for each destination tried. A duration appears only if both its start and its end
// were recorded; the line with the megabytes sent is written either way.
void AppendDestinationPhases(std::wstring& text, const XRunStats& statistics, const std::vector<std::wstring>& names,
                             uint64_t size)
{
    for (size_t i = 0; i < statistics.destinationFailed.size(); ++i) {
        text += L"Backup to Destination " + At(names, i) + L"\n";
        const SYSTEMTIME inventoryStart = At(statistics.inventoryUploadStart, i);
        const SYSTEMTIME inventoryEnd = At(statistics.inventoryUploadEnd, i);
        if (IsSet(inventoryStart) && IsSet(inventoryEnd))
            AppendElapsed(text, L"   Upload Inventory (Completed in %02i:%02i:%02i)\n", inventoryStart, inventoryEnd);
        const SYSTEMTIME dataStart = At(statistics.dataStart, i);
        const SYSTEMTIME dataEnd = At(statistics.dataEnd, i);
        if (IsSet(dataStart) && IsSet(dataEnd))
            AppendElapsed(text, L"   Upload Data (Completed in %02i:%02i:%02i)", dataStart, dataEnd);
        // Shifting right by 20 divides by 1048576 and drops the fraction, so anything under one
        // megabyte shows as 0.
        Append(text, L" : %I64u MB Compressed Data Sent\n", At(statistics.dataBytesSent, i) >> 20);
        // What the destination turned out to hold was not needed from this run.
        const uint64_t asked = At(statistics.dataBytesTotal, i);
        const uint64_t found = At(statistics.dataBytesHeld, i);
        // With a backup of 1000 MB, 300 MB asked for and 50 MB found already there, 250 MB were
        // requested and 750 MB were held, which is 75 %. Both subtractions are guarded because the
        // values are unsigned and would wrap around below zero.
        const uint64_t requested = found < asked ? asked - found : 0;
        const uint64_t held = requested < size ? size - requested : 0;
        Append(text, L"Orvel Backup already had %I64u MB out of %I64u MB of your data or (%.3f %%)\n\n", held >> 20,
               size >> 20, static_cast<double>(AlreadyHeldPercent(size, requested)));
    }
}

// The heading and the orb depend on how many destinations succeeded (j of n) and on what was left
// out. The branches are tried in order and the first match wins, so moving one changes which
// heading is shown when several conditions hold.
BackupSummary OutcomeSummary(const XInventory& job, int32_t objectsScanned, const std::vector<std::wstring>& names)
{
    const XRunStats& statistics = job.statistics;
    BackupSummary summary;
    const size_t n = statistics.destinationFailed.size();
    size_t j = 0;
    for (bool failed : statistics.destinationFailed)
        j += failed ? 0 : 1;
    std::wstring& text = summary.text;
    // A configured drive left out is no complete backup, whatever the destinations say.
    const bool drivesLeftOut = !job.drivesNotBackedUp.empty();
    // No destination reached is no success, however the flag reads.
    if (j == 0) {
        // Also taken when the list of outcomes is empty, since j is then 0 as well; this is why j
        // == 0 is tested before j == n.
        SetOrb(summary, kRed, kRedHover, L"X");
        text = L"\nAll Backups Failed (";
    } else if (j == n && !drivesLeftOut && !job.filesLeftOut.empty()) {
        // Files left out outrank data made anew for the heading. The lines about the made-anew
        // data still follow further down.
        SetOrb(summary, kYellow, kGreenHover, L"!");
        text = L"\nBackup Completed Without Some Files (";
    } else if (j == n && !drivesLeftOut && !AnyDataMadeAnew(statistics)) {
        // The only green outcome: every destination succeeded, no drive or file was left out and
        // no repository had its data or key made anew.
        SetOrb(summary, kGreen, kGreenHover, L"!");
        text = L"\nBackup Completed Successfully (";
    } else if (j == n && !drivesLeftOut) {
        // Complete, but what the repository lost is worth the user's eye.
        SetOrb(summary, kYellow, kGreenHover, L"!");
        text = L"\nBackup Completed Successfully (";
    } else if (j == n) {
        // The cases without a missing drive were taken above, so here at least one drive was left
        // out. Files may be missing too, and are then listed below.
        SetOrb(summary, kYellow, kGreenHover, L"!");
        text = L"\nBackup Completed Without Some Drives (";
    } else {
        // Some destinations succeeded and others did not, as with one of two.
        SetOrb(summary, kYellow, kGreenHover, L"!");
        text = L"\nSome Backups Completed Successfully (";
    }
    // The event is stricter than the orb: a drive left out records a failed event though the orb
    // is yellow. One success out of two, with no drive left out, records a finished one.
    summary.eventState = j == 0 || drivesLeftOut ? EventFailed : EventFinished;
    // Closes the bracket that each of the headings above opened.
    text += job.runTimeText + L")\n";
    AppendDestinationOutcomes(text, statistics, names);
    AppendDataMadeAnew(text, statistics, names);
    AppendDrivesNotBackedUp(text, job);
    AppendFilesLeftOut(text, job);
    text += L"\n";
    const uint64_t size = BackupSize(statistics);
    if (n > 1)
        Append(text, L"Your Backup of %I64u MB to %i destinations ", size >> 20, static_cast<int>(n));
    else
        Append(text, L"Your Backup of %I64u MB ", size >> 20);
    // Stays 0 when the run has no start time; the rate at the end relies on that to avoid dividing
    // by zero.
    int32_t seconds = 0;
    if (IsSet(statistics.runStart))
        seconds = AppendElapsed(text, L"(Completed in %02i:%02i:%02i)\n", statistics.runStart, statistics.runEnd);
    if (IsSet(statistics.scanStart))
        AppendElapsed(text, L"   Scan (Completed in %02i:%02i:%02i)", statistics.scanStart, statistics.scanEnd);
    Append(text, L" : %i Objects Scanned\n", objectsScanned);
    if (IsSet(statistics.analyzeStart))
        AppendElapsed(text, L"   Analyze (Completed in %02i:%02i:%02i)", statistics.analyzeStart, statistics.analyzeEnd);
    Append(text, L" : %I64u MB Analyzed\r\n\n", statistics.analyzeDone >> 20);
    AppendDestinationPhases(text, statistics, names, size);
    // A run under one second has no rate worth a figure: "0 MB/SEC" would read as no progress.
    if (IsSet(statistics.runStart) && seconds < 1)
        return summary;
    // Each destination counts as a full copy of the data. 6144 MB to two destinations in 60
    // seconds is 12288 / 60, cut to 204 MB/SEC; the minute figure is 60 times that rounded value,
    // 12240. A run without a start time gets 0.
    const uint64_t perSecond = seconds < 1 ? 0 : size * n / 1048576 / static_cast<uint64_t>(seconds);
    Append(text, L"Orvel Backup relative performance of %I64u MB/SEC or %I64u MB/MIN\n", perSecond, perSecond * 60);
    return summary;
}

// Keeps the order of g_User.repositories. RunDestinations counts through the same list, so a
// name's index matches that destination's results.
std::vector<std::wstring> DestinationNames()
{
    std::vector<std::wstring> names;
    for (const std::string& repository : g_User.repositories)
        names.push_back(ToWide(repository));
    return names;
}

} // namespace

// The bytes counted by the scan. The stated size, the share already held and the rate all start
// from this figure, so a change here moves them together.
uint64_t BackupSize(const XRunStats& statistics)
{
    return statistics.scannedBytes;
}

// The share of the data that did not have to be requested, from 0 to 100. With 1000 MB in total
// and 250 MB requested it gives 75. A total of zero bytes leaves the share at 0 and gives 100.
float AlreadyHeldPercent(uint64_t totalBytes, uint64_t requestedBytes)
{
    float share = 0.0f;
    // From one megabyte up, whole megabytes are compared, as in the figures shown beside it: 900
    // KB requested out of 10 MB counts as 0 and gives 100. Below that, bytes are compared, so 128
    // KB out of 512 KB gives 75.
    if ((totalBytes >> 20) != 0)
        share = static_cast<float>(requestedBytes >> 20) / static_cast<float>(totalBytes >> 20);
    else if (totalBytes != 0)
        share = static_cast<float>(requestedBytes) / static_cast<float>(totalBytes);
    const float percent = (1.0f - share) * 100.0f;
    // More requested than the total would make the percentage negative; it is shown as 0.
    return percent < 0.0f ? 0.0f : percent;
}

// Builds the summary without touching the page or the log, from its arguments alone.
BackupSummary SummarizeBackup(const XInventory& job, int32_t objectsScanned, const std::vector<std::wstring>& names)
{
    // RunDestinations clears the flag before each destination unless the run was aborted, so
    // afterwards it tells of the last one tried. With two destinations, a failure at the first
    // alone goes on to the outcome text as one success of two; a failure at the second gives the
    // stopped text.
    if (job.statistics.failed != 0)
        return StoppedSummary(job, names);
    return OutcomeSummary(job, objectsScanned, names);
}

// Shows the held job's summary and does nothing when there is no job state. It has to run before
// that state is replaced by a fresh one, which is the order CloseRun keeps.
void ShowSummaryBackup()
{
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr)
        return;
    // The number of objects is the files and directories the scan listed, added together.
    const BackupSummary summary =
        SummarizeBackup(*job, g_ScanFilesListed.load() + g_ScanDirsListed.load(), DestinationNames());
    // The text holds "%": it is always the argument, never the format.
    XLOG(LogLevelLifecycle, L"ShowSummaryBackup", L"%s", summary.text.c_str());
    // Each control is tested before its call, so a page that has not set them costs only its own
    // display: the log above and the event below are written regardless.
    const SummaryPageControls controls = CurrentSummaryPageControls();
    if (controls.setOrb)
        controls.setOrb(summary.orbColour, summary.orbHoverColour, summary.orbCaption);
    if (controls.setTitle)
        controls.setTitle(L"Orvel Backup Summary", kTextColour);
    if (controls.setText)
        controls.setText(summary.text, kTextColour);
    // A restore before may have left "Reboot" on the button.
    if (controls.setButton)
        controls.setButton(L"Ok");
    // The panel is brought up after its controls are filled, so the text of an earlier summary is
    // not shown first.
    ShowPanel(Page::Summary, kNavFullBackup, kHelpKeySummary, true);
    XEVENT(EventCategoryBackup, summary.eventState, LogLevelLifecycle, L"ShowSummaryBackup", L"Backup Completed.\n",
           L"%s", summary.text.c_str());
}

// The running flag decides which summary is shown, so this must be called while a backup's flag is
// still up; once it is down, the restore's summary would appear. CloseRun accordingly runs its
// summary step before EndBackupRun.
void ShowJobSummary()
{
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr)
        return;
    if (job->backupRunning != 0)
        ShowSummaryBackup();
    else
        ShowSummaryRestore();
    // Posted after the summary is shown, and only when the job has a failure line to give.
    if (const std::wstring status = FailedJobStatusLine(*job); !status.empty())
        PostStatusText(status.c_str());
}
