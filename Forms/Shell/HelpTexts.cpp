/*
 * Holds the help texts as constant mark-up strings and hands them out by slot number.
 * PageHelpTexts enters them in g_Slots in the order of HelpSlot, and PageHelpText looks them up
 * there, so a lookup finds a text only once the table is filled. The table holds pointers to
 * static strings: nothing is copied and nothing needs freeing.
 */
#include "Forms/Shell/HelpTexts.h"

#include <array>
#include <cstddef>

namespace {

// Bold starts before the heading and ends inside it. MarkupToHtml puts the pair in order, with
// bold inside the heading. The two line feeds before the first bullet become no breaks in the
// page, because opening the list clears them.
const wchar_t kHomeHelp[] =
    L"<Bold><H1>Orvel Backup:</Bold>\n</H1>"
    L"Orvel Backup keeps copies of your whole computer: the drives you choose, their files and their boot "
    L"records. Each backup sends only what changed since the last one. The buttons along the top lead to "
    L"everything the program does.\n\n"
    L"<B1><Bold>Home</Bold> shows whether your computer is protected: the time of the last backup, where "
    L"your backups go and whether the daily schedule is on.\n</B1>"
    L"<B1><Bold>Full Backup</Bold> starts a backup now. While it runs the other buttons wait until you "
    L"continue from its summary.\n</B1>"
    L"<B1><Bold>Restore Explorer</Bold> lets you choose an earlier backup and bring back single files, "
    L"folders, whole drives or the whole computer.\n</B1>"
    L"<B1><Bold>Options</Bold> holds the settings: updates, drives to back up, the schedule, restores, "
    L"exclusions, your login and encryption.\n</B1>"
    L"<B1><Bold>Activity Log</Bold> lists what the program did in each session.\n</B1>"
    L"<B1><Bold>Exit</Bold> ends the program. When backups are scheduled you may keep it in the "
    L"notification area instead, so that the schedule still runs.\n</B1>";

// The closing sentence stands after the last item's end tag, so in the HTML page it closes the
// list and follows it as plain text. Bold that starts and ends within an item, as for Pause and
// Abort, does not split the item.
const wchar_t kProgressHelp[] =
    L"<Bold><H1>Orvel Progress:</Bold>\n</H1>"
    L"This page follows a backup or a restore while it runs.\n\n"
    L"<B1>The lines at the top tell the step under way and the file being read or written.\n</B1>"
    L"<B1>The bars show how far the current step and the whole job have come.\n</B1>"
    L"<B1>The counters show how many files were found, compared, sent or restored and how long the job "
    L"has taken.\n</B1>"
    L"<B1><Bold>Pause</Bold> holds the job at its next safe point; press it again to go on. While the job "
    L"is paused, <Bold>Abort</Bold> ends it. Ending a job can take up to fifteen seconds.\n</B1>"
    L"When the job ends, its summary takes the place of this page.";

// The pieces of a text are joined with nothing between them, so a piece that breaks off in
// mid-sentence must end with a blank. The last paragraph describes safe restore and files in use,
// as kRestoreHelp does: change both together.
const wchar_t kRestoreExplorerHelp[] =
    L"<Bold><H1>Orvel Restore Explorer:</Bold>\n</H1>"
    L"Here you bring back what an earlier backup holds.\n\n"
    L"<B1>Choose a backup from the list of backups; the newest one is chosen first.\n</B1>"
    L"<B1>Open the drives and folders of the tree to find what you want. Marks beside the entries show "
    L"what is missing, what differs from your computer and what was excluded.\n</B1>"
    L"<B1>Restore a file, a folder or a whole drive to its own place or to another folder of your "
    L"choice.\n</B1>"
    L"<B1>A whole-computer restore writes every drive of the backup, with its boot records, to the "
    L"disks you match them to.\n</B1>"
    L"Files that are in use are replaced when Windows starts next. With safe restore on, files that a "
    L"restore replaces are kept under a numbered name.";

// The eight groups listed here have texts of their own in slots 6 and 8 to 14, in the same order.
// Both line feeds inside the heading are dropped from the HTML page, since the heading's end
// already breaks the line.
const wchar_t kOptionsHelp[] =
    L"<Bold><H1>Orvel Options Page:</Bold>\n\n</H1>"
    L"Choose a group of settings on the left. Changes are kept when you leave this page.\n\n"
    L"<B1><Bold>General</Bold>: automatic updates, start with Windows and the desktop shortcut.\n</B1>"
    L"<B1><Bold>Change Login</Bold>: the account this computer backs up to.\n</B1>"
    L"<B1><Bold>Change Password</Bold>: a new password for your account.\n</B1>"
    L"<B1><Bold>Schedule</Bold>: the time of the daily backup.\n</B1>"
    L"<B1><Bold>Backup</Bold>: the drives to back up and the destinations of the backups.\n</B1>"
    L"<B1><Bold>Restore</Bold>: how restores treat files that exist or are in use.\n</B1>"
    L"<B1><Bold>Exclusions</Bold>: files and folders that are never backed up.\n</B1>"
    L"<B1><Bold>Advanced</Bold>: upload threads, detailed logging and your private secret phrase.\n</B1>";

// The colon after each setting's name stands outside the bold part, and the blank after it ends
// the word, so the colon is drawn in normal weight.
const wchar_t kLoginHelp[] =
    L"<Bold><H1>Orvel Login Page:</Bold>\n</H1>"
    L"Log in to your backup account to back up and restore.\n\n"
    L"<B1><Bold>User name</Bold>: the name of your account.\n</B1>"
    L"<B1><Bold>Password</Bold>: the password of your account.\n</B1>"
    L"<B1><Bold>Automatic login</Bold>: keeps your login on this computer, so that scheduled backups run "
    L"while nobody is there to log in.\n</B1>"
    L"A backup that needs a login waits on this page until you log in or cancel.";

// The text of slot 5. kActivityLogHelp sends readers to this page for the outcome of restores, so
// the two must agree on where restores are reported.
const wchar_t kSummaryHelp[] =
    L"<Bold><H1>Orvel Summary Page:</Bold>\n</H1>"
    L"The summary tells how the last backup or restore ended.\n\n"
    L"<B1>The lights show whether each step succeeded, and for each destination whether its data arrived "
    L"and was checked.\n</B1>"
    L"<B1>The counts show how many files were new, changed, deleted or restored, and how much data "
    L"moved.\n</B1>"
    L"<B1>A restore that replaces files in use asks you to restart the computer.\n</B1>"
    L"<B1><Bold>Continue</Bold> returns to the home page.\n</B1>";

// No introduction here: the list follows the heading directly. In the HTML page the heading's bold
// is closed with the heading and opened again inside the first item.
const wchar_t kGeneralHelp[] =
    L"<Bold><H1>Orvel Options General Page:</Bold>\n\n</H1>"
    L"<B1><Bold>Automatic updates</Bold>: installs new versions of the program as they appear.\n</B1>"
    L"<B1><Bold>Beta updates</Bold>: also installs test versions.\n</B1>"
    L"<B1><Bold>Start with Windows</Bold>: starts the program in the notification area when you log in "
    L"to Windows.\n</B1>"
    L"<B1><Bold>Desktop shortcut</Bold>: puts the program on your desktop.\n</B1>"
    L"<B1><Bold>Update Now</Bold>: looks for a new version at once.\n</B1>";

// A single item still gets a list of its own in the HTML page. The heading ends without a colon,
// as in kChangePasswordHelp.
const wchar_t kChangeLoginHelp[] =
    L"<Bold><H1>Orvel Options Change Login</Bold>\n\n</H1>"
    L"Log in with another account. The backups of this computer then go to that account; backups "
    L"already made stay with the account that made them.\n\n"
    L"<B1>Enter the user name and password of the account and press the login button.\n</B1>";

// Tells the user that automatic login takes up the new password too; kLoginHelp explains what
// automatic login is for.
const wchar_t kChangePasswordHelp[] =
    L"<Bold><H1>Orvel Options Change Password</Bold>\n\n</H1>"
    L"Give your account a new password.\n\n"
    L"<B1>Enter your current password, then the new password twice.\n</B1>"
    L"<B1>The new password is used at once, also for automatic login.\n</B1>";

// The last item tells the user that the schedule needs the running program. kHomeHelp says the
// same where it explains Exit, so keep the two alike.
const wchar_t kScheduleHelp[] =
    L"<Bold><H1>Orvel Options Schedule:</Bold>\n\n</H1>"
    L"<B1><Bold>Daily backup</Bold>: backs up your computer every day at the time you set.\n</B1>"
    L"<B1><Bold>Time</Bold>: the hour and minute of the daily backup. The computer is woken from sleep "
    L"shortly before, where it can be.\n</B1>"
    L"<B1>The program must be running for the schedule to work; keep it in the notification area.\n</B1>";

// Apostrophes need no escape in the mark-up; AppendEscaped replaces only the ampersand and the two
// angle brackets.
const wchar_t kBackupHelp[] =
    L"<Bold><H1>Orvel Options Backup:</Bold>\n\n</H1>"
    L"<B1><Bold>Drives</Bold>: tick the drives to back up. The boot partitions of the same disks go "
    L"with them.\n</B1>"
    L"<B1><Bold>Destinations</Bold>: the service's server, a local folder on another drive or a network "
    L"share, or several of them.\n</B1>"
    L"<B1><Bold>Trust time stamps</Bold>: treats files whose size and times are unchanged as unchanged, "
    L"which makes backups faster.\n</B1>";

// The text of the Restore options in slot 12, not to be confused with kRestoreExplorerHelp in slot
// 2, which is about choosing and restoring a backup.
const wchar_t kRestoreHelp[] =
    L"<Bold><H1>Orvel Options Restore:</Bold>\n\n</H1>"
    L"<B1><Bold>Safe restore</Bold>: keeps every file that a restore replaces, under a numbered name.\n</B1>"
    L"<B1><Bold>Delete safe restore files</Bold>: removes those kept copies after the next restore.\n</B1>"
    L"<B1><Bold>Replace open files</Bold>: files that are in use are replaced when Windows starts next.\n</B1>";

// The star and question mark are plain text to the mark-up. An angle bracket would not be: it
// would start or end a token, and the words next to it could be lost.
const wchar_t kExclusionsHelp[] =
    L"<Bold><H1>Orvel Options Exclusions:</Bold>\n\n</H1>"
    L"Files and folders listed here are never backed up.\n\n"
    L"<B1>Add a path, or a pattern with * and ?, to the list.\n</B1>"
    L"<B1>Select an entry and remove it to back it up again.\n</B1>"
    L"<B1>Excluded entries are marked in the trees of the program.\n</B1>";

// The warning about the secret phrase is the user's notice that a lost phrase makes the backups
// unreadable, so keep it when rewording.
const wchar_t kAdvancedHelp[] =
    L"<Bold><H1>Orvel Options Advanced:</Bold>\n\n</H1>"
    L"<B1><Bold>Multiple upload threads</Bold>: sends several chunks at once over a fast line.\n</B1>"
    L"<B1><Bold>Debug logging</Bold>: writes more detail to the program's logs, for support.\n</B1>"
    L"<B1><Bold>Private key encryption</Bold>: encrypts your data with a secret phrase of your own "
    L"before it leaves the computer. Keep the phrase safe: without it nobody, not even the service, can "
    L"restore your backups.\n</B1>";

// The text of slot 15, the last one. Its first item follows the tree from the outside in: session,
// then start, then the backups after that start.
const wchar_t kActivityLogHelp[] =
    L"<Bold><H1>Orvel Activity Log:</Bold>\n\n</H1>"
    L"Each session of the program has a log: the program's starts and exits, and the backups between "
    L"them, each with its outcome.\n\n"
    L"<B1>Open a session in the tree for its starts and exits, and a start for the backups after it; "
    L"click a row to read its message.\n</B1>"
    L"<B1>Restores are not logged here: the Summary page shows how each one ended.\n</B1>"
    L"<B1>The newest sessions are kept; older ones are removed.\n</B1>";

// Null in each slot until PageHelpTexts runs. There is no lock, so the table must be filled before
// other threads read it.
std::array<const wchar_t*, kHelpSlotCount> g_Slots = {};

} // namespace

void PageHelpTexts()
{
    // The position is the slot number. The empty string holds slot 7; without it kChangeLoginHelp
    // would move from 8 to 7, each later text would move down one as well, and slot 15 would be
    // left null.
    g_Slots = {kHomeHelp,   kProgressHelp,    kRestoreExplorerHelp, kOptionsHelp,        kLoginHelp,
               kSummaryHelp, kGeneralHelp,    L"",                  kChangeLoginHelp,    kChangePasswordHelp,
               kScheduleHelp, kBackupHelp,    kRestoreHelp,         kExclusionsHelp,     kAdvancedHelp,
               kActivityLogHelp};
}

const wchar_t* PageHelpText(int slot)
{
    // The range is tested before the index is used, since a negative slot cast to size_t would
    // become a huge index. Slots -1 and 16 both give the empty text, so callers never get null.
    if (slot < 0 || slot >= kHelpSlotCount || g_Slots[static_cast<size_t>(slot)] == nullptr)
        return L"";
    return g_Slots[static_cast<size_t>(slot)];
}
