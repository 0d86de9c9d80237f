#pragma once
#include <cstdint>
#include <string>

// The progress page's bars that the job threads drive.
enum class ProgressBar { Scan, Analyze, Stage3, Stage4 };
// What a bar is told: its maximum (which also resets its position), its base, its position, or one
// step on.
enum class BarCommand { SetMax, SetBase, SetPos, Step };

// What the engine asks of the user interface: progress and status lines, the progress page's
// explanation, bars and captions, the summary page's controls, the navigation buttons a job locks,
// and applying the start-with-Windows settings. The engine calls
// only this; the application shell implements it over its windows and installs it among the
// process-wide objects. Any thread may call it: implementations post or set in place and never wait
// for the user-interface thread. Without a shell (before its windows exist, in a tool) nothing is
// shown and nothing applied.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    // A progress line for the progress page; `always` also while its detail area is hidden.
    virtual void ProgressLine(const wchar_t* text, int64_t phase, bool always) = 0;
    virtual void StatusText(const wchar_t* text) = 0;
    virtual void ProgressExplanation(const wchar_t* text) = 0;
    virtual void Bar(ProgressBar bar, BarCommand command, uint64_t value) = 0;
    virtual void BarCaption(ProgressBar bar, const wchar_t* text) = 0;
    // Tells the progress page which labels a run shows: 0 a backup (or a run's end), 1 a folder,
    // drive or computer restore, 2 a file restore.
    virtual void ProgressMode(int32_t mode) { (void)mode; }
    // The summary page's orb (colours as ARGB), title, text and button caption, as a job's summary
    // writes them before it shows the page.
    virtual void SummaryOrb(uint32_t colour, uint32_t hover, const std::wstring& caption)
    {
        (void)colour, (void)hover, (void)caption;
    }
    virtual void SummaryTitle(const std::wstring& text, uint32_t colour) { (void)text, (void)colour; }
    virtual void SummaryText(const std::wstring& text, uint32_t colour) { (void)text, (void)colour; }
    virtual void SummaryButton(const std::wstring& caption) { (void)caption; }
    // Locks (true) or unlocks a navigation button of the main window (107 Home, 108 Full Backup,
    // 114 Restore Explorer, 115 Options, 119 Activity Log) while a job runs.
    virtual void NavigationDisabled(int32_t id, bool disabled) { (void)id, (void)disabled; }
    // Applies the start-with-Windows and desktop-shortcut settings; nonzero on success.
    virtual int ApplyAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks,
                               uint8_t desktopShortcut) = 0;
};

// The port in use; a silent one until the shell installs its own.
ShellPort& Shell();
// Installs `port` (null: the silent one again). Done once at start-up, before the job threads run.
void InstallShellPort(ShellPort* port);
