/*
 * Turns the calls a job makes on the summary page and navigation buttons into lines of text in a
 * single record. The overrides format their arguments and pass the line to one function that
 * appends it under the lock. Instances hold no data of their own, so several shells write into the
 * same record until it is reset.
 */
#include "tests/support/RecordingPageShell.h"

#include "Base/LogFormat.h"

#include <mutex>

namespace {

struct Record {
    std::mutex lock;
    std::vector<std::wstring> calls;
};

Record& Calls()
{
    // Allocated once and never destroyed, so a thread still running at process end finds a live
    // lock and list.
    static Record* const record = new Record();
    return *record;
}

void Note(const std::wstring& call)
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    record.calls.push_back(call);
}

std::wstring Hex(uint32_t value)
{
    wchar_t text[16];
    // Pads to eight digits, so 0xFF becomes "000000FF"; with the terminator that takes nine of the
    // sixteen places.
    FormatBounded(text, 16, L"%08X", value);
    return text;
}

} // namespace

void PageRecordingShell::SummaryOrb(uint32_t colour, uint32_t hover, const std::wstring& caption)
{
    Note(L"SetOrbCaption " + Hex(colour) + L" " + Hex(hover) + L" " + caption);
}

void PageRecordingShell::SummaryTitle(const std::wstring& text, uint32_t colour)
{
    Note(L"SetLabelText Title " + Hex(colour) + L" " + text);
}

void PageRecordingShell::SummaryText(const std::wstring& text, uint32_t colour)
{
    Note(L"SetLabelText Text " + Hex(colour) + L" " + text);
}

void PageRecordingShell::SummaryButton(const std::wstring& caption)
{
    Note(L"SetButtonText " + caption);
}

void PageRecordingShell::NavigationDisabled(int32_t id, bool disabled)
{
    Note(L"SetButtonDisabled " + std::to_wstring(id) + (disabled ? L" 1" : L" 0"));
}

std::vector<std::wstring> RecordedPageCalls()
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    // A copy made under the lock, so the caller can go through it while other threads add lines.
    return record.calls;
}

void ResetRecordedPageCalls()
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    record.calls.clear();
}
