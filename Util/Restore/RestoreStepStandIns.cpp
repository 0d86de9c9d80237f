/*
 * Records user-interface calls as text instead of carrying them out. The button function and the
 * lambdas of SummaryPageStandIns build a line and pass it through Note to one process-wide list,
 * which keeps the order of the calls. The list grows until ResetRestoreStandIns empties it.
 */
#include "Util/Restore/RestoreStepStandIns.h"

#include "Class/LogFormat.h"

#include <mutex>

namespace {

struct Record {
    std::mutex lock;
    std::vector<std::wstring> calls;
};

// Created once and never deleted, so its mutex and list stay usable for threads still running
// while the process exits.
Record& Calls()
{
    static Record* const record = new Record();
    return *record;
}

} // namespace

void NoteRestoreStandInCall(const std::wstring& call)
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    record.calls.push_back(call);
}

namespace {

void Note(const std::wstring& call) { NoteRestoreStandInCall(call); }

// Pads to eight digits, so 0xF0 is recorded as "000000F0" and lines can be compared as text.
std::wstring Hex(uint32_t value)
{
    wchar_t text[16];
    FormatBounded(text, 16, L"%08X", value);
    return text;
}

} // namespace

void SetNavigationDisabled(int32_t id, bool disabled)
{
    Note(L"SetButtonDisabled " + std::to_wstring(id) + (disabled ? L" 1" : L" 0"));
}

SummaryPageControls SummaryPageStandIns()
{
    SummaryPageControls controls;
    controls.setOrb = [](uint32_t colour, uint32_t hover, const std::wstring& caption) {
        Note(L"SetOrbCaption " + Hex(colour) + L" " + Hex(hover) + L" " + caption);
    };
    controls.setTitle = [](const std::wstring& text, uint32_t colour) {
        Note(L"SetLabelText Title " + Hex(colour) + L" " + text);
    };
    controls.setText = [](const std::wstring& text, uint32_t colour) {
        Note(L"SetLabelText Text " + Hex(colour) + L" " + text);
    };
    controls.setButton = [](const std::wstring& caption) { Note(L"SetButtonText " + caption); };
    return controls;
}

// Returns a copy made under the lock; calls recorded later don't show in it.
std::vector<std::wstring> RestoreStandInCalls()
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    return record.calls;
}

void ResetRestoreStandIns()
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    record.calls.clear();
}
