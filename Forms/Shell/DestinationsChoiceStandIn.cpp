/*
 * Answers the destinations choice from a script instead of a dialog. The script and its counter
 * share one lock, while the chosen text goes into the global user and environment objects outside
 * it.
 */
#include "Forms/Shell/DestinationsChoiceStandIn.h"

#include "Class/XEnvironment.h"
#include "Class/XUser.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Shell/ShellGlobals.h"

#include <mutex>

namespace {

struct DestinationsScript {
    std::mutex lock;
    std::optional<std::string> text;
    int opened = 0;
};

// Allocated once and not deleted, so the lock stays usable for calls made while static objects are
// being destroyed.
DestinationsScript& Script()
{
    static DestinationsScript* const script = new DestinationsScript();
    return *script;
}

} // namespace

int OrvelChooseDLG::ChooseBackupDestinations()
{
    std::optional<std::string> text;
    {
        DestinationsScript& script = Script();
        std::lock_guard<std::mutex> hold(script.lock);
        ++script.opened;
        text = script.text;
    }
    g_User.choosingDestinations = 1;
    if (!text)
        return 0;
    g_User.repositoryText = *text;
    // Repositories, keys and history folders all end with one element, so index 0 is valid in
    // each.
    g_User.repositories = {*text};
    g_User.repositoryKeys.assign(1, "");
    g_Environment.historyFolders.resize(1);
    return 1;
}

void ScriptDestinationsChoice(std::optional<std::string> repositoryText)
{
    DestinationsScript& script = Script();
    std::lock_guard<std::mutex> hold(script.lock);
    script.text = std::move(repositoryText);
    script.opened = 0;
}

int DestinationsChoicesOpened()
{
    DestinationsScript& script = Script();
    std::lock_guard<std::mutex> hold(script.lock);
    return script.opened;
}
