#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Base/ShellPort.h"

// A base for the tests' user-interface ports: what a job writes on the summary page and the
// navigation buttons it locks, recorded as one line of text each in one record for the process:
// "SetOrbCaption <colour> <hover> <caption>", "SetLabelText Title <colour> <text>",
// "SetLabelText Text <colour> <text>", "SetButtonText <caption>" and "SetButtonDisabled <id> <0|1>"
// (colours in hexadecimal, upper case). Any thread; the record is kept under a lock.
class PageRecordingShell : public ShellPort {
public:
    void SummaryOrb(uint32_t colour, uint32_t hover, const std::wstring& caption) override;
    void SummaryTitle(const std::wstring& text, uint32_t colour) override;
    void SummaryText(const std::wstring& text, uint32_t colour) override;
    void SummaryButton(const std::wstring& caption) override;
    void NavigationDisabled(int32_t id, bool disabled) override;
};

// The calls recorded so far, and emptying the record.
std::vector<std::wstring> RecordedPageCalls();
void ResetRecordedPageCalls();
