#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OpenSSL;

// A recording double of the questions the engine asks (Base/DialogPort.h), for the tests of
// the engine: each call is recorded as one line of text, and questions get the answers a test
// scripted. Without a script every question is answered CANCEL, so nothing is created or
// downloaded behind the test's back. Every test program starts with it in place (the tests of the
// real dialogs take it away); a login result reported meanwhile waits for TakeLoginResult. Any
// thread may call it; the record and the script are kept under a lock.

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

// Puts the double in place of the choose dialog (again), sets the answers and empties the record.
void ScriptDialogs(const DialogScript& script);
// Puts the double in place with no script (every question answered CANCEL).
void InstallRecordingDialogs();
// The calls so far, one line each: "AskOkCancel: <text>", "ChooseMissingBackups: <a>|<b>",
// "ShowProgressBox: <text>", "ProgressLine: <text>", "Bar <command> <value>", "CloseProgressBox",
// "AskThreeWay: <title>|<text>|<first>|<second>", "ShowChooseMessage: <text>",
// "ChooseFromList: <title>|<text>|<header>|<row>|<row>...".
std::vector<std::wstring> DialogCalls();

// The next connection handed over by ReportLoginResult, waiting up to `waitMs` for it; null when
// none came. The caller owns it.
OpenSSL* TakeLoginResult(uint32_t waitMs);
