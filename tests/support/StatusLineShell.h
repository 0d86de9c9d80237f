#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/RecordingPageShell.h"

// The summary page's record of PageRecordingShell, and the status line's texts kept as they came
// (from the jobs' threads as well as the test's); the rest of what the jobs tell the windows goes
// nowhere.
class StatusLineShell final : public PageRecordingShell {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(text);
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    bool Said(const std::wstring& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    void Forget()
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.clear();
    }

    std::mutex lock;
    std::vector<std::wstring> texts;
};
