#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Base/ShellPort.h"
#include "Base/TextConvert.h"

// The status lines the engine shows, recorded; every other call of the shell is taken and forgotten.
// Lines come from the engine's workers as well as the test's thread.
class StatusRecorder : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        texts_.push_back(ToNarrow(text));
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 1; }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(texts_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};
