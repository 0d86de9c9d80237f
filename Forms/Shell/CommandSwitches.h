#pragma once

// The switches of the command line: "-RESTART", "-MIN" and "-PE", each recognised in upper case
// only, anywhere in the text (also inside a longer word); nothing is parsed into arguments.
struct CommandSwitches {
    bool restart = false;
    bool minimised = false;
    bool recovery = false;
};
CommandSwitches ReadCommandSwitches(const wchar_t* commandLine);
// Sets the shell's switches and the recovery-environment flag for those present (never clears one).
void ApplyCommandSwitches(const CommandSwitches& switches);
