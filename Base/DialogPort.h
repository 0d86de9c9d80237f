#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/ShellPort.h"

class OpenSSL;

// What the engine asks of the choose dialogs, the backup list and the frame window: questions to
// the user, the missing-backups chooser, the progress box, the display text of a backup name, and
// the result of a login that ran on its own thread. The engine calls only these; the choose dialog
// (Forms/Dialogs) and the frame window implement them, and the engine's tests install a recording
// double (tests/support/RecordingDialogs.h).

// The modeless progress box of the choose dialog. Used by the thread that opened it, which keeps
// the thread's messages flowing with DispatchPendingMessages.
class ProgressBox {
public:
    virtual ~ProgressBox() = default;
    // Shows a line of text in the box.
    virtual void Line(const std::wstring& text) = 0;
    // Tells the box's bar its maximum or position, or moves it a step.
    virtual void Bar(BarCommand command, uint64_t value) = 0;
    // True once the user pressed the box's CANCEL.
    virtual bool Cancelled() const = 0;
    // Closes the box.
    virtual void Close() = 0;
};

// The OK/CANCEL question of the choose dialog (a modal loop on the calling thread): true for OK.
bool AskOkCancel(const std::wstring& text);
// The modal chooser "Select Missing Backups To Download" over `names`: 1 when the user pressed OK,
// `names` then holding the chosen ones; any other value: cancelled.
int ChooseMissingBackups(std::vector<std::wstring>& names);
// The three-way question of the choose dialog (modal, titled): 0 for CANCEL or the close orb, 1 for
// the first choice, 2 for the second.
int AskThreeWay(const std::wstring& title, const std::wstring& text, const std::wstring& first,
                const std::wstring& second);
// A text with an OK button (modal).
void ShowChooseMessage(const std::wstring& text);
// The list chooser (modal) over `rows` under a column header: 1 when the user pressed OK with a row
// selected, `rows` then holding the selected ones in row order; 0 for CANCEL or OK with none.
int ChooseFromList(const std::wstring& title, const std::wstring& text, const std::wstring& header,
                   std::vector<std::wstring>& rows);
// Opens the progress box with a text; never null.
std::unique_ptr<ProgressBox> ShowProgressBox(const std::wstring& text);
// Dispatches every message already queued for the calling thread.
void DispatchPendingMessages();
// The display text of an inventory name ("Backup at ..."); std::out_of_range for a name of fewer
// than seven dash-separated fields.
std::wstring FormatBackupName(const std::wstring& name);
// The same, or the name as it stands when it has too few fields.
std::wstring BackupNameOrRaw(const std::wstring& name);
// Hands a connection whose login ran on its own thread to the frame window, which reads its result
// and deletes it; from then on the frame owns it.
void ReportLoginResult(OpenSSL* connection);
