/*
 * Finds three switches in the raw command line by plain substring search, then passes those
 * present on to global flags that the rest of the program can read.
 */
#include "Forms/Shell/CommandSwitches.h"

#include "Class/XEnvironment.h"
#include "Forms/Shell/ShellState.h"

#include <cwchar>

CommandSwitches ReadCommandSwitches(const wchar_t* commandLine)
{
    CommandSwitches switches;
    // Null gives the same result as a line without switches.
    if (commandLine == nullptr)
        return switches;
    switches.restart = std::wcsstr(commandLine, L"-RESTART") != nullptr;
    switches.minimised = std::wcsstr(commandLine, L"-MIN") != nullptr;
    switches.recovery = std::wcsstr(commandLine, L"-PE") != nullptr;
    return switches;
}

void ApplyCommandSwitches(const CommandSwitches& switches)
{
    if (switches.restart)
        g_RestartSwitch = 1;
    if (switches.minimised)
        g_MinimisedSwitch = 1;
    if (switches.recovery)
        g_Environment.peMode = 1;
}
