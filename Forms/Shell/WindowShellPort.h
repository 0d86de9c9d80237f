#pragma once
#include "Base/ShellPort.h"

// The shell's side of what the engine asks of the user interface: progress lines and status text
// are posted to the progress page and the frame window as heap texts that the receiver frees;
// labels and captions are set in place (the summary page's controls too, and the main window's
// navigation buttons); bars get their private messages. Nothing happens while a
// window is missing.
class WindowShellPort final : public ShellPort {
public:
    void ProgressLine(const wchar_t* text, int64_t phase, bool always) override;
    void StatusText(const wchar_t* text) override;
    void ProgressExplanation(const wchar_t* text) override;
    void Bar(ProgressBar bar, BarCommand command, uint64_t value) override;
    void BarCaption(ProgressBar bar, const wchar_t* text) override;
    void ProgressMode(int32_t mode) override;
    void SummaryOrb(uint32_t colour, uint32_t hover, const std::wstring& caption) override;
    void SummaryTitle(const std::wstring& text, uint32_t colour) override;
    void SummaryText(const std::wstring& text, uint32_t colour) override;
    void SummaryButton(const std::wstring& caption) override;
    void NavigationDisabled(int32_t id, bool disabled) override;
    int ApplyAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks,
                       uint8_t desktopShortcut) override;
};

// Installs a WindowShellPort for the process while it lives.
struct WindowShellPortInstallation {
    WindowShellPortInstallation();
    ~WindowShellPortInstallation();
    WindowShellPort port;
};
