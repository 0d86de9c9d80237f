/*
 * Turns the state of a finished restore into the words, colours and button caption of its summary
 * page. ReadJobState copies the job's statistics, its failures, the scan counters and the kind of
 * the first repository into a RestoreSummaryInput; ComposeRestoreSummary builds the view from that
 * copy alone, in a failure, file or volume form; ShowSummaryRestore hands the view to the
 * controls. The controls are state shared between threads, kept in a table under a lock. The text
 * grows by appending, so the order of the steps is the order on the page.
 */
#include "Util/Restore/RestoreSummary.h"

#include "Base/LogFormat.h"
#include "Class/JobResult.h"
#include "Class/XInventory.h"
#include "Class/XUser.h"
#include "Util/Analyze/Analyze.h"
#include "Base/ElapsedTime.h"
#include "Base/PagePort.h"
#include "Base/Progress.h"
#include "Util/Restore/RestoreJob.h"
#include "Base/ShellPort.h"
#include "Util/Scan/ScanWalk.h"

#include "SSL/OSSL.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr uint32_t kFailColour = 0xFFF00000;
constexpr uint32_t kFailHover = 0xFFFF0000;
constexpr uint32_t kOkColour = 0xFF00F000;
constexpr uint32_t kOkHover = 0xFF00FF00;
constexpr uint32_t kTextColour = 0xFFF0F0F0;
constexpr uint64_t kMegabyte = 1048576;
constexpr uint64_t kKilobyte = 1024;

const wchar_t* const kRebootText = L"Orvel Restore Requires a reboot in order to complete the restore.\nChoosing not to "
                                   L"reboot now may leave your computer unstable and require another restore.\n";

// The lines a failure's result code adds.
const wchar_t* FailureLines(int32_t code)
{
    // A code without lines of its own gives an empty string, not null, so ComposeFailure can
    // append the result unchecked. The page then keeps its headline and, if there are some, the
    // count of items not restored.
    switch (code) {
    case 1:
        return L"    The Restore was aborted by the user\n";
    case 2:
        return L"    The Restore encountered an error reading data\n"
               L"       (This usually indicates some sort of media problem)\n           (Run Chkdsk)\n";
    case 3:
        return L"    The Restore encountered stream error.\n"
               L"       This error should not happen unless you have a memory stability problem.\n"
               L"          Please report this problem.\n";
    case 4:
        return L"    The Restore encountered communication problems during the inventory upload\n"
               L"       (This usually indicates your internet connection was not working)\n";
    case 5:
        return L"    The Restore encountered communication problems during the data upload\n"
               L"       (This usually indicates your internet connection was not working)\n";
    case 6:
        return L"    The Restore failed validation\n"
               L"       (This usually indicates a temporary problem that prevented the Restore from completing)\n"
               L"           (Backing up again will usually work.)\n";
    case 7:
        return L"    The Restore failed because a shadow copy could not be created\n"
               L"        (This can have several causes. Please see the help or forums.)\n"
               L"              (The most common solution is to reboot)";
    case 8:
        return L"    The Restore could not complete because you were not authenticated.\n"
               L"       (This usually indicates a problem logging in.)\n";
    default:
        return L"";
    }
}

// The system's own words for an error code, on one line; empty when it has none.
std::wstring SystemErrorText(uint32_t error)
{
    // Code 0 is no error, yet Windows has a text for it; returning early keeps that text out of
    // the summary.
    if (error == 0)
        return std::wstring();
    wchar_t buffer[512] = {};
    // Ignoring inserts keeps a message with "%1" in it from asking for arguments that aren't
    // passed. A failed lookup returns length 0, so the text comes out empty and ComposeFailure
    // prints the number alone.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        buffer, static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0])), nullptr);
    std::wstring text(buffer, length);
    // The end is trimmed first, so the line breaks still left lie inside the message and become
    // spaces. "Access is denied.\r\n" ends as "Access is denied", ready for the bracket
    // ComposeFailure puts after it.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    return text;
}

// The buffer holds 400 characters, so this serves the short lines made of numbers and unit names.
// Paths, reasons and system texts can be longer and are joined on as strings instead.
std::wstring Format(const wchar_t* format, ...)
{
    wchar_t buffer[400];
    va_list args;
    va_start(args, format);
    FormatBoundedV(buffer, sizeof(buffer) / sizeof(buffer[0]), format, args);
    va_end(args);
    return buffer;
}

// The elapsed time between two local times in `format`; `seconds` gets the elapsed seconds.
std::wstring Elapsed(const wchar_t* format, const SYSTEMTIME& start, const SYSTEMTIME& end, int32_t* seconds = nullptr)
{
    wchar_t buffer[kElapsedTextMax + 1] = {};
    const int32_t elapsed = FormatElapsedTime(buffer, format, start, end);
    if (seconds != nullptr)
        *seconds = elapsed;
    return buffer;
}

// Every size a restore's summary gives, whatever was restored: a file, a folder or a drive is often
// far below a megabyte, which whole megabytes call 0, so below one it is told in kilobytes, and
// below one of those in bytes.
std::wstring SizeText(uint64_t bytes)
{
    // The division drops the remainder: 1,048,575 bytes is "1023 KB" and 1,572,864 bytes is "1
    // MB".
    if (bytes >= kMegabyte)
        return Format(L"%I64u MB", bytes / kMegabyte);
    if (bytes >= kKilobyte)
        return Format(L"%I64u KB", bytes / kKilobyte);
    return Format(L"%I64u bytes", bytes);
}

// A rate of `perSecond` bytes a second, per second and per minute in the unit SizeText gives the
// second's figure.
std::wstring RateText(uint64_t perSecond)
{
    // The unit is chosen once, from the rate per second, and kept for the minute, so both figures
    // can be compared. The minute is 60 times the figure already rounded down: 1,572,864 bytes a
    // second gives "1 MB/SEC or 60 MB/MIN".
    const uint64_t unit = perSecond >= kMegabyte ? kMegabyte : perSecond >= kKilobyte ? kKilobyte : 1;
    const wchar_t* const name = unit == kMegabyte ? L"MB" : unit == kKilobyte ? L"KB" : L"bytes";
    const uint64_t figure = perSecond / unit;
    return Format(L"%I64u %s/SEC or %I64u %s/MIN", figure, name, 60 * figure, name);
}

// A local repository's restore that left files behind: each cause met, once, with the first file
// it kept out (the rest are in the restore log).
std::wstring LocalFailureLines(const RestoreSummaryInput& input)
{
    constexpr size_t kCausesShown = 3;
    // Without a listed item there is no file to name, so the stop reason is given, or a general
    // sentence when that is empty too.
    if (input.notRestoredItems.empty())
        return L"    The Restore stopped because " +
               (input.stopReason.empty() ? std::wstring(L"the local repository could not be read") : input.stopReason) +
               L"\n";
    std::wstring text = L"    The Restore could not restore every file from the local repository:\n";
    std::vector<std::wstring> shown;
    for (const NotRestoredItem& item : input.notRestoredItems) {
        // Causes are compared as whole texts. Items with the causes A, A, B, C, D give three
        // lines, for the first item of A, of B and of C; the loop ends at D, the fourth different
        // cause.
        if (std::find(shown.begin(), shown.end(), item.reason) != shown.end())
            continue;
        if (shown.size() == kCausesShown)
            break;
        shown.push_back(item.reason);
        text += L"       " + item.path + L": " + item.reason + L"\n";
    }
    return text;
}

// Tries the particular cases before the general one. A local repository's data failure has to be
// caught before FailureLines is asked, since the texts there for communication problems blame the
// internet connection. The bar caption is left empty, which tells ShowSummaryRestore not to touch
// the Analyze bar.
void ComposeFailure(const RestoreSummaryInput& input, RestoreSummaryView& view)
{
    view.orbColour = kFailColour;
    view.orbHover = kFailHover;
    view.orbCaption = L"X";
    view.text = L"\nRestore did NOT complete successfully\n";
    if (input.result == JOB_DESTINATION_NOT_MADE) {
        view.text += L"    The Restore could not make its destination folder " + input.destination + L"\n";
        // Only the number goes through Format; the system's text is joined on afterwards. Error 5
        // with its text reads "(Error 5: Access is denied)", without a text "(Error 5)".
        view.text += Format(L"       (Error %u", static_cast<unsigned>(input.destinationError));
        view.text += input.destinationErrorText.empty() ? L")\n" : L": " + input.destinationErrorText + L")\n";
        view.text += L"       (Choose a folder that can be written to, or make it writable, and restore again)\n";
    } else if (input.result == JOB_DATA_UPLOAD_FAILED && input.localRepository) {
        view.text += LocalFailureLines(input);
    } else if (input.result == JOB_READ_ERROR && !input.stopReason.empty()) {
        view.text += L"    The Restore stopped because " + input.stopReason + L"\n";
    } else {
        view.text += FailureLines(input.result);
    }
    // Added after whichever cause was given above. LocalFailureLines names at most three files, so
    // this count is what tells the user how many items are concerned.
    if (input.notRestored > 0)
        view.text += Format(L"    %i files or folders could not be restored (see the restore log)\n",
                            static_cast<int>(input.notRestored));
}

// Reports the total size, where the volume form reports the bytes processed. Without a statistics
// entry the size is "0 bytes". The line break is part of the caption, so page and bar get the same
// string.
void ComposeFileSuccess(const RestoreSummaryInput& input, RestoreSummaryView& view)
{
    const uint64_t total = input.hasEntry ? input.totalBytes : 0;
    view.text += L"Your Restore of " + SizeText(total) + L" ";
    view.barCaption = Elapsed(L"(Completed in %02i:%02i:%02i)\n", input.runStart, input.runEnd);
    view.text += view.barCaption;
}

// Appends the whole run, then the scan, the analysis and the data phase, and overwrites barCaption
// on the way. The last one written is what the Analyze bar gets: the data phase's caption when
// there is a statistics entry, otherwise the analysis caption.
void ComposeVolumeSuccess(const RestoreSummaryInput& input, RestoreSummaryView& view)
{
    const uint64_t processed = input.hasEntry ? input.processedBytes : 0;
    view.text += L"Your Restore of " + SizeText(processed) + L" ";
    int32_t runSeconds = 0;
    view.barCaption = Elapsed(L"(Completed in %02i:%02i:%02i)\n", input.runStart, input.runEnd, &runSeconds);
    view.text += view.barCaption;
    view.text += Elapsed(L"   Scan of destination (Completed in %02i:%02i:%02i)", input.scanStart, input.scanEnd);
    view.text += Format(L" : %i Objects Scanned\n", static_cast<int>(input.objectsScanned));
    view.barCaption = Elapsed(L"   Analyze of destination objects (Completed in %02i:%02i:%02i)", input.analyzeStart,
                              input.analyzeEnd);
    view.text += view.barCaption + L" : " + SizeText(input.analyzedBytes) + L" Analyzed\r\n";
    if (input.hasEntry) {
        view.barCaption = Elapsed(L"   Restore Data (Completed in %02i:%02i:%02i)", input.dataStart, input.dataEnd);
        view.text += view.barCaption + L" : " + SizeText(processed) + L" of Data Restored\n\n";
    }
    // A run under one second has no rate worth a figure: "0 MB/SEC" would read as no progress.
    if (runSeconds < 1)
        return;
    // At least one second has passed here, so the divisor is neither zero nor a negative number
    // made huge by the cast. 314,572,800 bytes in 60 seconds are 5,242,880 a second: "5 MB/SEC or
    // 300 MB/MIN".
    view.text += L"Orvel Restore relative performance of " + RateText(processed / static_cast<uint64_t>(runSeconds)) +
                 L"\n\n";
}

// Starts out with the shell's controls, so a summary shown before SetSummaryPageControls is ever
// called goes to the user-interface port.
struct ControlsTable {
    std::mutex lock;
    SummaryPageControls controls = ShellSummaryControls();
};

// Made at the first call, which C++ guards against two threads at once, and never deleted, so a
// thread still running at exit doesn't meet a destroyed mutex.
ControlsTable& Controls()
{
    static ControlsTable* const table = new ControlsTable();
    return *table;
}

// Takes copies of everything the page needs, so composing the view afterwards reads neither the
// job nor the globals.
RestoreSummaryInput ReadJobState(const XInventory& job)
{
    const XRunStats& statistics = job.statistics;
    RestoreSummaryInput input;
    input.failed = statistics.failed != 0;
    input.result = statistics.result;
    input.fileRestore = statistics.restoreStarted != 0;
    input.rebootNeeded = statistics.rebootNeeded != 0;
    input.computerRestore = job.restoreFlags[kComputerRestoreFlag] != 0;
    input.notRestored = job.notRestored.Count();
    input.stopReason = job.notRestored.StopReason();
    // The first repository decides. The list is tested for being empty first, since element 0
    // doesn't exist then; such a restore counts as not local.
    input.localRepository = !g_User.repositories.empty() && IsLocalRepository(g_User.repositories[0]);
    // Only a failed local restore's summary names its items' causes.
    if (input.failed && input.localRepository)
        input.notRestoredItems = job.notRestored.Items();
    input.destination = job.restoreDestination;
    input.destinationError = statistics.destinationError;
    input.destinationErrorText = SystemErrorText(statistics.destinationError);
    input.runStart = statistics.runStart;
    input.runEnd = statistics.runEnd;
    input.scanStart = statistics.scanStart;
    input.scanEnd = statistics.scanEnd;
    input.analyzeStart = statistics.analyzeStart;
    input.analyzeEnd = statistics.analyzeEnd;
    input.analyzedBytes = statistics.analyzeDone;
    input.objectsScanned = g_ScanDirsListed + g_ScanFilesListed;
    // All four lists need an element 0 before it is read below. When one of them is empty, the
    // sizes and times keep their zero defaults and the volume form leaves out its data phase.
    input.hasEntry = !statistics.dataBytesDone.empty() && !statistics.dataBytesTotal.empty() &&
                     !statistics.dataStart.empty() && !statistics.dataEnd.empty();
    if (input.hasEntry) {
        input.totalBytes = statistics.dataBytesTotal[0];
        input.processedBytes = statistics.dataBytesDone[0];
        input.dataStart = statistics.dataStart[0];
        input.dataEnd = statistics.dataEnd[0];
    }
    return input;
}

} // namespace

// The reboot is decided after the form is composed and applies to success and failure alike. With
// rebootNeeded set, a failed folder restore still gets the reboot text and a "Reboot" button,
// while a failed computer restore gets "Ok".
RestoreSummaryView ComposeRestoreSummary(const RestoreSummaryInput& input)
{
    RestoreSummaryView view;
    if (input.failed) {
        ComposeFailure(input, view);
    } else {
        view.orbColour = kOkColour;
        view.orbHover = kOkHover;
        view.orbCaption = L"!";
        view.text = L"\nRestore Completed Successfully\n\n\n";
        if (input.fileRestore)
            ComposeFileSuccess(input, view);
        else
            ComposeVolumeSuccess(input, view);
    }
    // Replacements registered for the next start happen whether the restore failed or not; a failed
    // computer restore must be run again before the system is started, so it never asks for that.
    if (input.rebootNeeded && !(input.failed && input.computerRestore)) {
        view.text += kRebootText;
        view.buttonCaption = L"Reboot";
    } else {
        view.buttonCaption = L"Ok";
    }
    return view;
}

RestoreSummaryView SummarizeRestore(const XInventory& job)
{
    return ComposeRestoreSummary(ReadJobState(job));
}

// The lambdas hold no reference to the shell and call Shell() each time, so the port is looked up
// when a control is written, not when this set is made.
SummaryPageControls ShellSummaryControls()
{
    SummaryPageControls controls;
    controls.setOrb = [](uint32_t colour, uint32_t hover, const std::wstring& caption) {
        Shell().SummaryOrb(colour, hover, caption);
    };
    controls.setTitle = [](const std::wstring& text, uint32_t colour) { Shell().SummaryTitle(text, colour); };
    controls.setText = [](const std::wstring& text, uint32_t colour) { Shell().SummaryText(text, colour); };
    controls.setButton = [](const std::wstring& caption) { Shell().SummaryButton(caption); };
    return controls;
}

// Hands out a copy, so the callbacks run after the lock is released. A callback can then call
// SetSummaryPageControls without a deadlock, and a set exchanged meanwhile takes effect from the
// next summary on.
SummaryPageControls CurrentSummaryPageControls()
{
    ControlsTable& table = Controls();
    std::lock_guard<std::mutex> hold(table.lock);
    return table.controls;
}

// Replaces the whole set at once. All four members need a target: ShowSummaryRestore calls them
// without a check, and calling an empty std::function throws.
void SetSummaryPageControls(const SummaryPageControls& controls)
{
    ControlsTable& table = Controls();
    std::lock_guard<std::mutex> hold(table.lock);
    table.controls = controls;
}

void ShowSummaryRestore()
{
    // The global is read once, so the null test and the use below concern the same pointer.
    // Without a job nothing is written and the page isn't shown.
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    const RestoreSummaryView view = SummarizeRestore(*job);
    const SummaryPageControls controls = CurrentSummaryPageControls();
    controls.setOrb(view.orbColour, view.orbHover, view.orbCaption);
    if (!view.barCaption.empty())
        SetBarCaption(ProgressBar::Analyze, view.barCaption.c_str());
    controls.setButton(view.buttonCaption);
    controls.setTitle(L"Orvel Restore Summary", kTextColour);
    controls.setText(view.text, kTextColour);
    // Comes last, so the controls are already filled when the page is brought up.
    ShowPanel(Page::Summary, kNavFullBackup, kHelpKeySummary, true);
}
