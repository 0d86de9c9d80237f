/*
 * Turns a run's figures into the texts, bar positions and places that the Progress page shows,
 * without touching a window. TakeProgressSnapshot copies the job's statistics, the scan and
 * analyze counters, the paused spans and the figures of one destination. ComposeProgressSlot then
 * picks a composer by slot, which works from that copy and the given time alone. An unset optional
 * in the result means that the page leaves the control as it is, while an empty text clears it.
 */
#include "Forms/Pages/ProgressSlots.h"

#include "Base/LogFormat.h"
#include "Class/XInventory.h"
#include "Forms/Pages/PageIds.h"
#include "Util/Analyze/Analyze.h"
#include "Base/ElapsedTime.h"
#include "Base/PausedTime.h"
#include "Base/TextConvert.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanWalk.h"

namespace {

constexpr size_t kCaptionMax = 199;
constexpr size_t kDetailMax = 399;

template <typename... Values>
std::wstring Format(size_t most, const wchar_t* format, Values... values)
{
    // Room for `most` characters and the terminator; the resize then cuts the text to the length
    // that was written.
    std::wstring text(most + 1, L'\0');
    text.resize(FormatBounded(&text[0], text.size(), format, values...));
    return text;
}

bool Started(const SYSTEMTIME& time)
{
    // A year of 0 marks a time that was not set, as in a zeroed SYSTEMTIME.
    return time.wYear != 0;
}

// A stage ended when its end time is set and not before its start: an end left from an earlier
// run is older than this run's start.
bool Ended(const SYSTEMTIME& start, const SYSTEMTIME& end)
{
    if (!Started(start) || !Started(end))
        return false;
    FILETIME from = {}, to = {};
    // A time that can't be converted counts as not ended, so the stage goes on showing elapsed
    // time.
    if (!SystemTimeToFileTime(&start, &from) || !SystemTimeToFileTime(&end, &to))
        return false;
    // Equal times count as ended, which covers a stage that starts and ends within the clock's
    // resolution. An end from yesterday's run compares as -1 against today's start and gives
    // false.
    return CompareFileTime(&to, &from) >= 0;
}

// The caption with the elapsed time from `start` to `now` less the paused spans, and the elapsed
// seconds.
std::wstring ElapsedCaption(const std::wstring& format, const SYSTEMTIME& start, const SYSTEMTIME& now,
                            const std::vector<PausedSpan>& paused, int32_t* seconds)
{
    wchar_t text[kElapsedTextMax + 1];
    const int32_t elapsed = FormatElapsedTime(text, format.c_str(), start, now, paused);
    // Callers that show no rate pass null.
    if (seconds != nullptr)
        *seconds = elapsed;
    return std::wstring(text).substr(0, kCaptionMax);
}

// A rate per second; 0 for a stage of no (or a negative) elapsed time.
uint64_t PerSecond(uint64_t amount, int32_t seconds)
{
    // The test also keeps a stage's first moment from dividing by zero. The division drops the
    // remainder: 250 entries in 60 seconds give 4.
    return seconds > 0 ? amount / static_cast<uint64_t>(seconds) : 0;
}

constexpr uint64_t Megabytes(uint64_t bytes)
{
    // Divides by 1,048,576 and rounds down: 5,000,000 bytes give 4.
    return bytes >> 20;
}
constexpr uint64_t Kilobytes(uint64_t bytes)
{
    return bytes >> 10;
}

SlotView Scan(const ProgressSnapshot& s, const SYSTEMTIME& now)
{
    SlotView view;
    view.barId = IDC_BAR_SCAN;
    int32_t seconds = 0;
    // A later refresh of an ended stage keeps its "Completed in" caption and its full bar.
    const bool ended = Ended(s.scanStart, s.scanEnd);
    // An ended stage is measured to its end time instead of `now`, so its caption and rate stay
    // the same at later refreshes. A stage not yet started gets no caption, and its rate is 0.
    if (ended)
        view.caption = ElapsedCaption(L"    Scan (Completed in %02i:%02i:%02i)", s.scanStart, s.scanEnd, s.paused, &seconds);
    else if (Started(s.scanStart))
        view.caption = ElapsedCaption(L"    Scan (Elapsed Time %02i:%02i:%02i)", s.scanStart, now, s.paused, &seconds);
    // Widened before the addition, so the sum of two 32-bit counters can't wrap.
    const uint64_t entries = static_cast<uint64_t>(s.directoriesScanned) + s.filesScanned;
    const uint64_t rate = PerSecond(entries, seconds);
    // The rate per minute is the rounded rate times 60: 250 entries in 60 seconds show as 4 per
    // second and 240 per minute.
    view.detail = Format(kDetailMax,
                         L"Scan Performance (%I64u Entries/SEC or %I64u Entries/MIN)\r\nScan Processed %I64u MB of "
                         L"~%I64u MB\r\nDirectories %u Files %u\r\nNew or Changed Files %u",
                         rate, rate * 60, Megabytes(s.scanProcessedBytes), Megabytes(s.scanEstimatedBytes),
                         s.directoriesScanned, s.filesScanned, s.newOrChangedFiles);
    if (!ended)
        view.position = static_cast<int32_t>(Megabytes(s.scanProcessedBytes));
    return view;
}

SlotView Analyze(const ProgressSnapshot& s, const SYSTEMTIME& now)
{
    SlotView view;
    view.barId = IDC_BAR_ANALYZE;
    int32_t seconds = 0;
    const bool ended = Ended(s.analyzeStart, s.analyzeEnd);
    if (ended)
        view.caption =
            ElapsedCaption(L"    Analyze (Completed in %02i:%02i:%02i)", s.analyzeStart, s.analyzeEnd, s.paused, &seconds);
    else if (Started(s.analyzeStart))
        view.caption = ElapsedCaption(L"    Analyze (Elapsed Time %02i:%02i:%02i)", s.analyzeStart, now, s.paused, &seconds);
    // Works on whole megabytes, so a slow stage can show 0: 50 MB in 60 seconds give 0 MB/SEC,
    // while 1,500 MB give 25.
    const uint64_t rate = PerSecond(Megabytes(s.analyzeDoneBytes), seconds);
    // The total of objects is newOrChangedFiles, the same figure that the scan's detail ends with.
    view.detail = Format(kDetailMax,
                         L"Analyze Performance (%I64u MB/SEC or %I64u MB/MIN)\r\nAnalyze Processed %I64u MB of "
                         L"%I64u MB\r\nProcessed %u Objects of %u Total Objects",
                         rate, rate * 60, Megabytes(s.analyzeDoneBytes), Megabytes(s.analyzeTotalBytes),
                         s.objectsAnalysed, s.newOrChangedFiles);
    if (!ended)
        view.position = static_cast<int32_t>(Megabytes(s.analyzeDoneBytes));
    return view;
}

SlotView InventoryUpload(const ProgressSnapshot& s, const SYSTEMTIME& now)
{
    SlotView view;
    // Without figures for the destination the view stays empty: its barId of 0 and unset parts
    // change nothing on the page.
    if (!s.inventoryUpload)
        return view;
    view.barId = IDC_BAR_STAGE3;
    // The caption names the destination, so it is left out when no name is known; detail and
    // position are still given.
    if (Started(s.inventoryUpload->start) && s.destinationName)
        view.caption = ElapsedCaption(L"    Upload Inventory to " + ToWide(*s.destinationName) +
                                          L"  (Elapsed Time %02i:%02i:%02i)",
                                      s.inventoryUpload->start, now, s.paused, nullptr);
    view.detail = std::wstring();
    // Counted in bytes here, in megabytes for the scan and analyze bars, and in objects for
    // restore and upload data. The maximum a stage sets for its bar must use the same unit.
    view.position = static_cast<int32_t>(static_cast<uint32_t>(s.inventoryUpload->bytesSent));
    return view;
}

std::wstring TransferLines(const TransferFigures& t)
{
    // The %i conversions take an int, so the 64-bit megabyte figures are cast; passed as they are,
    // they would not match the format.
    return Format(kDetailMax, L"Restore Data Processed %i MB of %i MB\nProcessed %i Objects of %i Total Objects",
                  static_cast<int>(Megabytes(t.bytesTransferred)), static_cast<int>(Megabytes(t.bytesToTransfer)),
                  t.objectsTransferred, t.objectsRequested);
}

SlotView RestoreData(const ProgressSnapshot& s, const SYSTEMTIME& now)
{
    SlotView view;
    if (!s.transfer)
        return view;
    const TransferFigures& t = *s.transfer;
    view.barId = IDC_BAR_STAGE3;
    int32_t seconds = 0;
    if (Started(t.start))
        view.caption = ElapsedCaption(L"    Restore Data (Elapsed Time %02i:%02i:%02i)", t.start, now, s.paused, &seconds);
    // Restore speed is taken from the bytes transferred, while UploadData takes its speed from the
    // compressed bytes sent.
    const uint64_t speed = PerSecond(Kilobytes(t.bytesTransferred), seconds);
    view.detail = Format(kDetailMax, L"Restore Speed (%i KB/SEC)\n", static_cast<int>(speed)) + TransferLines(t);
    view.position = t.objectsTransferred;
    return view;
}

// (1 - compressed / transferred) x 100, in single precision; 0 while either is 0.
float CompressionRatio(const TransferFigures& t)
{
    if (t.compressedBytesSent == 0 || t.bytesTransferred == 0)
        return 0.0f;
    // 25 MB sent for 100 MB transferred give 75. Data that grows gives a negative ratio: 110 MB
    // for 100 MB is about -10.
    return (1.0f - static_cast<float>(t.compressedBytesSent) / static_cast<float>(t.bytesTransferred)) * 100.0f;
}

SlotView UploadData(const ProgressSnapshot& s, const SYSTEMTIME& now)
{
    SlotView view;
    if (!s.transfer)
        return view;
    const TransferFigures& t = *s.transfer;
    view.barId = IDC_BAR_STAGE4;
    int32_t seconds = 0;
    // Without a destination name the second branch calls ElapsedCaption for its seconds alone and
    // drops the text, so the upload speed is still right.
    if (Started(t.start) && s.destinationName)
        view.caption = ElapsedCaption(L"    Upload Data to " + ToWide(*s.destinationName) +
                                          L"  (Elapsed Time %02i:%02i:%02i)",
                                      t.start, now, s.paused, &seconds);
    else if (Started(t.start))
        ElapsedCaption(L"", t.start, now, s.paused, &seconds);
    const uint64_t speed = PerSecond(Kilobytes(t.compressedBytesSent), seconds);
    // Built in four parts, so kDetailMax bounds each part and not the whole detail.
    std::wstring detail = Format(kDetailMax, L"Compressed Data Sent %I64u MB\n", Megabytes(t.compressedBytesSent));
    detail += Format(kDetailMax, L"Compression Ratio (%.2f%%)\n", static_cast<double>(CompressionRatio(t)));
    detail += Format(kDetailMax, L"Upload Speed (%i KB/SEC)\n", static_cast<int>(speed));
    detail += Format(kDetailMax, L"Upload Data Processed %i MB of %i MB\nProcessed %i Objects of %i Total Objects",
                     static_cast<int>(Megabytes(t.bytesTransferred)), static_cast<int>(Megabytes(t.bytesToTransfer)),
                     t.objectsTransferred, t.objectsRequested);
    view.detail = detail;
    view.position = t.objectsTransferred;
    return view;
}

} // namespace

ProgressSnapshot TakeProgressSnapshot(const XInventory& job, int32_t index, const std::vector<std::string>& names)
{
    const XRunStats& statistics = job.statistics;
    ProgressSnapshot s;
    s.backupRunning = job.backupRunning != 0;
    s.scanStart = statistics.scanStart;
    s.scanEnd = statistics.scanEnd;
    s.scanProcessedBytes = statistics.scannedBytes;
    s.scanEstimatedBytes = statistics.estimatedBytes;
    s.analyzeStart = statistics.analyzeStart;
    s.analyzeEnd = statistics.analyzeEnd;
    s.analyzeDoneBytes = statistics.analyzeDone;
    s.analyzeTotalBytes = statistics.analyzeTotal;
    // These counters are global rather than part of `job`, and are read one after another, so
    // during a run they may belong to slightly different moments.
    s.directoriesScanned = static_cast<uint32_t>(g_ScanDirsListed.load());
    s.filesScanned = static_cast<uint32_t>(g_ScanFilesListed.load());
    s.newOrChangedFiles = static_cast<uint32_t>(g_FilesToAnalyze.load());
    s.objectsAnalysed = static_cast<uint32_t>(g_AnalyzeItemsDone.load());
    s.paused = PausedSpans();
    // A negative index means no destination: its upload, transfer and name stay unset, and the
    // composers that need them return early or omit the caption.
    if (index < 0)
        return s;
    const auto i = static_cast<size_t>(index);
    if (i < statistics.inventoryUploadStart.size() && i < statistics.inventoryUploadDone.size())
        s.inventoryUpload = InventoryUploadFigures{statistics.inventoryUploadStart[i], statistics.inventoryUploadDone[i]};
    // All six lists are checked, since a single short one would be read past its end; then the
    // whole transfer is left unset. The values go in by position, so their order must follow the
    // members of TransferFigures.
    if (i < statistics.dataStart.size() && i < statistics.dataObjectsTotal.size() &&
        i < statistics.dataObjectsDone.size() && i < statistics.dataBytesSent.size() &&
        i < statistics.dataBytesTotal.size() && i < statistics.dataBytesDone.size())
        s.transfer = TransferFigures{statistics.dataStart[i],     statistics.dataObjectsTotal[i],
                                     statistics.dataObjectsDone[i], statistics.dataBytesSent[i],
                                     statistics.dataBytesTotal[i],  statistics.dataBytesDone[i]};
    if (i < names.size())
        s.destinationName = names[i];
    return s;
}

SlotView ComposeProgressSlot(int64_t slot, const ProgressSnapshot& snapshot, const SYSTEMTIME& now)
{
    switch (slot) {
    case 0:
        return Scan(snapshot, now);
    case 1:
        return Analyze(snapshot, now);
    case 2: {
        SlotView view;
        // In a backup this slot clears the detail of the stage before; otherwise it changes
        // nothing.
        if (snapshot.backupRunning)
            view.detail = std::wstring();
        return view;
    }
    case 3:
        // The slot and its bar are shared: a running backup shows its inventory upload there, and
        // any other job its restored data.
        return snapshot.backupRunning ? InventoryUpload(snapshot, now) : RestoreData(snapshot, now);
    case 4:
        return UploadData(snapshot, now);
    default:
        return SlotView();
    }
}

std::optional<ModeView> ComposeProgressMode(int64_t mode)
{
    if (mode < 0 || mode > 2)
        return std::nullopt;
    ModeView view;
    // This mode uses the third bar alone, the one that RestoreData fills. The other captions stay
    // unset, so the hidden bars keep their old texts.
    if (mode == 2) {
        view.title = L"Performing Restore";
        view.visible = {false, false, true, false};
        view.captions[2] = L"    Restore Data";
        return view;
    }
    // Modes 0 and 1 both show four bars and differ in the title and the last two captions.
    view.title = mode == 0 ? L"Performing Backup" : L"Performing Restore";
    view.visible = {true, true, true, true};
    view.captions[0] = L"    Scan";
    view.captions[1] = L"    Analyze";
    view.captions[2] = mode == 0 ? L"    Upload Inventory" : L"    Restore Data";
    view.captions[3] = mode == 0 ? L"    Upload Data" : L"    Finalize";
    return view;
}

RECT ProgressChildPlace(int id, const RECT& page, const RECT& child)
{
    const int width = page.right - page.left;
    const int height = page.bottom - page.top;
    const int y = child.top - page.top;
    switch (id) {
    case IDC_PROGRESS_STATUS:
    case IDC_PROGRESS_DETAIL:
    case IDC_PROGRESS_TITLE:
    case IDC_BAR_SCAN:
    case IDC_BAR_ANALYZE:
    case IDC_BAR_STAGE3:
    case IDC_BAR_STAGE4:
    case IDC_PROGRESS_EXPLANATION:
        // Returns x, y, width and height, not edges. On a page 700 wide the width is 595, so the
        // control runs from 60 to 655 and leaves 45 at the right.
        return RECT{60, y, width - 105, child.bottom - child.top};
    case IDC_PROGRESS_PAUSE:
        // The buttons hang from the bottom edge: on a page 540 high they stand at y 360, whatever
        // their place was before.
        return RECT{60, height - 180, 80, 30};
    case IDC_PROGRESS_ABORT:
        return RECT{160, height - 180, 80, 30};
    case IDC_PROGRESS_SHOWDETAIL:
        return RECT{width - 120, height - 180, 80, 30};
    default:
        // Keeps place and width, and stretches the height to end 25 above the page's bottom: on a
        // page 540 high, a child at y 200 becomes 315 high.
        return RECT{child.left - page.left, y, child.right - child.left, page.bottom - child.top - 25};
    }
}
