/*
 * Answers a three-way question with the scripted answer, or with a message box when none is set;
 * either way the question is recorded first, under the one lock that guards both.
 */
#include "Forms/Shell/ThreeWayQuestionStandIn.h"

#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"

#include <mutex>

namespace {

struct ThreeWayScript {
    std::mutex lock;
    std::optional<int> answer;
    std::vector<std::wstring> asked;
};

ThreeWayScript& Script()
{
    // Never deleted, so the lock and the record stay usable while other static objects are
    // destroyed at exit.
    static ThreeWayScript* const script = new ThreeWayScript();
    return *script;
}

int AskWithMessageBox(const wchar_t* title, const wchar_t* text)
{
    switch (MessageBoxW(g_MainWindow.load(), text, title, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return 1;
    case IDNO:
        return 2;
    // Cancel, a closed box and a box that could not be shown all end here.
    default:
        return 0;
    }
}

} // namespace

int OrvelChooseDLG::AskThreeWay(const wchar_t* title, const wchar_t* text, const wchar_t* first, const wchar_t* second)
{
    // Copied out so that the lock is released before the box opens: a modal box runs a message
    // loop, and another question asked from it would need the same lock.
    std::optional<int> answer;
    {
        ThreeWayScript& script = Script();
        std::lock_guard<std::mutex> hold(script.lock);
        script.asked.push_back(std::wstring(title) + L"|" + text + L"|" + first + L"|" + second);
        answer = script.answer;
    }
    return answer ? *answer : AskWithMessageBox(title, text);
}

// Also empties the record, so ThreeWayQuestions then lists only what was asked since.
void ScriptThreeWay(std::optional<int> answer)
{
    ThreeWayScript& script = Script();
    std::lock_guard<std::mutex> hold(script.lock);
    script.answer = answer;
    script.asked.clear();
}

std::vector<std::wstring> ThreeWayQuestions()
{
    ThreeWayScript& script = Script();
    std::lock_guard<std::mutex> hold(script.lock);
    return script.asked;
}
