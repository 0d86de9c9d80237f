#pragma once
#include "Util/Base/ShellPort.h"

// The shell's side of what the engine asks of the user interface: progress lines and status text
// are posted to the progress page and the frame window as heap texts that the receiver frees;
// labels and captions are set in place; bars get their private messages. Nothing happens while a
// window is missing.
class WindowShellPort final : public ShellPort {
public:
    void ProgressLine(const wchar_t* text, int64_t phase, bool always) override;
    void StatusText(const wchar_t* text) override;
    void ProgressExplanation(const wchar_t* text) override;
    void Bar(ProgressBar bar, BarCommand command, uint64_t value) override;
    void BarCaption(ProgressBar bar, const wchar_t* text) override;
    void ProgressMode(int32_t mode) override;
    int ApplyAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks,
                       uint8_t desktopShortcut) override;
};

// Installs a WindowShellPort for the process while it lives.
struct WindowShellPortInstallation {
    WindowShellPortInstallation();
    ~WindowShellPortInstallation();
    WindowShellPort port;
};
