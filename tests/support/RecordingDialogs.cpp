/*
 * Stands in for the engine's dialogs: each call is written down as a line and questions are
 * answered from a script. One state object, shared by the process, holds the script, the positions
 * reached in its answer lists, the record and the login results not yet collected. The dialog
 * double and its progress boxes work on that state under its lock, and the free functions let a
 * test set the script, read the record and take login results.
 */
#include "tests/support/RecordingDialogs.h"

#include "Forms/Dialogs/DialogPortDouble.h"
#include "Base/JobWait.h"

#include <windows.h>

#include <deque>
#include <mutex>

namespace {

// The three counters are indexes into the script's answer lists, so they must go back to zero
// whenever the script is replaced.
struct StandInState {
    std::mutex lock;
    DialogScript script;
    size_t answered = 0;
    size_t threeWayAnswered = 0;
    size_t listAnswered = 0;
    std::vector<std::wstring> calls;
    std::deque<OpenSSL*> loginResults;
};

StandInState& State()
{
    // Never destroyed: a login thread may still report while the process ends.
    static StandInState* const state = new StandInState();
    return *state;
}

// Takes the lock itself, and the mutex is not recursive: methods that already hold it to read the
// script must append to `calls` directly instead of calling this.
void Record(std::wstring line)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.calls.push_back(std::move(line));
}

const wchar_t* CommandName(BarCommand command)
{
    switch (command) {
    case BarCommand::SetMax:
        return L"SetMax";
    case BarCommand::SetBase:
        return L"SetBase";
    case BarCommand::SetPos:
        return L"SetPos";
    default:
        return L"Step";
    }
}

class RecordingProgressBox final : public ProgressBox {
public:
    void Line(const std::wstring& text) override { Record(L"ProgressLine: " + text); }
    void Bar(BarCommand command, uint64_t value) override
    {
        Record(std::wstring(L"Bar ") + CommandName(command) + L" " + std::to_wstring(value));
        if (command == BarCommand::Step)
            ++steps_;
    }
    bool Cancelled() const override
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        // With a limit of 2 this is false after one step and true from the second on; 0 cancels
        // from the start and a negative limit never does. The count belongs to the box, so a new
        // one starts from zero.
        return state.script.cancelAfterSteps >= 0 && steps_ >= state.script.cancelAfterSteps;
    }
    void Close() override { Record(L"CloseProgressBox"); }

private:
    int steps_ = 0;
};

class RecordingDialogs final : public DialogPortDouble {
public:
    bool AskOkCancel(const std::wstring& text) override
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        state.calls.push_back(L"AskOkCancel: " + text);
        // With the script {true} the first question gets true and later ones false.
        if (state.answered >= state.script.okCancel.size())
            return false;
        // The line is recorded and the answer taken under one hold of the lock, so questions from
        // several threads get their answers in the order of the record.
        return state.script.okCancel[state.answered++];
    }

    int ChooseMissingBackups(std::vector<std::wstring>& names) override
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        std::wstring line = L"ChooseMissingBackups: ";
        for (size_t i = 0; i < names.size(); ++i)
            line += (i > 0 ? L"|" : L"") + names[i];
        // Recorded before the list is cut, so the line shows every name offered.
        state.calls.push_back(line);
        // Keeps the first names only: with "a", "b" and "c" offered and 1 to keep, "a" stays. The
        // default of SIZE_MAX is never below the count and leaves the list whole, as does any
        // result other than 1.
        if (state.script.chooserResult == 1 && state.script.chooserKeeps < names.size())
            names.resize(state.script.chooserKeeps);
        return state.script.chooserResult;
    }

    int AskThreeWay(const std::wstring& title, const std::wstring& text, const std::wstring& first,
                    const std::wstring& second) override
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        state.calls.push_back(L"AskThreeWay: " + title + L"|" + text + L"|" + first + L"|" + second);
        if (state.threeWayAnswered >= state.script.threeWay.size())
            return 0;
        return state.script.threeWay[state.threeWayAnswered++];
    }

    void ShowChooseMessage(const std::wstring& text) override
    {
        Record(L"ShowChooseMessage: " + text);
    }

    int ChooseFromList(const std::wstring& title, const std::wstring& text, const std::wstring& header,
                       std::vector<std::wstring>& rows) override
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        std::wstring line = L"ChooseFromList: " + title + L"|" + text + L"|" + header;
        for (const std::wstring& row : rows)
            line += L"|" + row;
        state.calls.push_back(line);
        if (state.listAnswered >= state.script.listPicks.size())
            return 0;
        // The pick is used up even when it is empty or fits no row, so an empty text in the script
        // cancels exactly one question.
        const std::wstring& pick = state.script.listPicks[state.listAnswered++];
        for (const std::wstring& row : rows) {
            if (!pick.empty() && row.find(pick) != std::wstring::npos) {
                // The braces copy the row before the list is replaced, which matters as `row`
                // refers into that list. The return must follow at once, because the loop's
                // iterators are no longer valid.
                rows = {row};
                return 1;
            }
        }
        return 0;
    }

    std::unique_ptr<ProgressBox> ShowProgressBox(const std::wstring& text) override
    {
        Record(L"ShowProgressBox: " + text);
        return std::make_unique<RecordingProgressBox>();
    }

    void ReportLoginResult(OpenSSL* connection) override
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        // Only the pointer is queued; it stays here until TakeLoginResult passes it on, and
        // nothing in between frees it.
        state.loginResults.push_back(connection);
    }
};

RecordingDialogs& Recorder()
{
    // Never deleted, so the pointer given to the port stays valid until the process ends,
    // whichever thread still uses it.
    static RecordingDialogs* const recorder = new RecordingDialogs();
    return *recorder;
}

} // namespace

void InstallRecordingDialogs()
{
    // Changes only which port is in place: a script set earlier, its positions and the record stay
    // as they are.
    InstallDialogPortDouble(&Recorder());
}

void ScriptDialogs(const DialogScript& script)
{
    InstallRecordingDialogs();
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.script = script;
    // Positions and record start over with the script, but the login results stay: one reported
    // before this call can still be taken.
    state.answered = 0;
    state.threeWayAnswered = 0;
    state.listAnswered = 0;
    state.calls.clear();
}

std::vector<std::wstring> DialogCalls()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.calls;
}

OpenSSL* TakeLoginResult(uint32_t waitMs)
{
    StandInState& state = State();
    OpenSSL* taken = nullptr;
    // The lock is taken anew for each look and not held between them, so a login thread can add
    // its result meanwhile. Results leave in the order they came, and `taken` stays null when the
    // limit passes first.
    JobWait().IgnoreJob().Slice(10).Limit(waitMs).Until([&] {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.loginResults.empty())
            return false;
        taken = state.loginResults.front();
        state.loginResults.pop_front();
        return true;
    });
    return taken;
}

