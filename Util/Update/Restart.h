#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Starts a new instance of the program from its own executable, with " -RESTART" (and " -MIN"
// when this run had it). True when the new process started; the caller then ends its own.
bool Restart();

// How a process is started: the command line (modifiable, as CreateProcessW wants it); false with
// the system error code in `error` when it did not start. Tests install their own (null: the
// system's), so a test never starts anything.
using ProcessStarter = std::function<bool(std::wstring& commandLine, DWORD& error)>;
void SetProcessStarter(ProcessStarter starter);
