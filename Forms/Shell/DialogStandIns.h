#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OpenSSL;

// Stand-ins for the dialogs the engine opens (Util/Base/DialogPort.h), until the choose dialog, the
// backup list and the frame window's login handling land: each call is recorded as one line of
// text, and questions get the answers a test scripted. Without a script every question is
// answered CANCEL, so nothing is created or downloaded behind the user's back. Any thread may call
// them; the record and the script are kept under a lock.

struct DialogScript {
    // Answers to AskOkCancel, in order; CANCEL once they are used up.
    std::vector<bool> okCancel;
    // What ChooseMissingBackups returns, and how many of the offered names stay chosen.
    int chooserResult = 0;
    size_t chooserKeeps = SIZE_MAX;
    // The progress box reports CANCEL once its bar has stepped this often (-1: never).
    int cancelAfterSteps = -1;
    // Answers to AskThreeWay, in order; 0 (CANCEL) once they are used up.
    std::vector<int> threeWay;
    // ChooseFromList picks, in order: the first offered row containing the text is chosen; an empty
    // text, a text no row contains, or no pick left answers CANCEL.
    std::vector<std::wstring> listPicks;
};

// Sets the answers and empties the record.
void ScriptDialogs(const DialogScript& script);
// The calls so far, one line each: "AskOkCancel: <text>", "ChooseMissingBackups: <a>|<b>",
// "ShowProgressBox: <text>", "ProgressLine: <text>", "Bar <command> <value>", "CloseProgressBox",
// "AskThreeWay: <title>|<text>|<first>|<second>", "ShowChooseMessage: <text>",
// "ChooseFromList: <title>|<text>|<header>|<row>|<row>...".
std::vector<std::wstring> DialogCalls();

// The next connection handed over by ReportLoginResult, waiting up to `waitMs` for it; null when
// none came. The caller owns it.
OpenSSL* TakeLoginResult(uint32_t waitMs);
