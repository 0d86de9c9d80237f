#pragma once
#include <string>

#include "Base/ScopedHandle.h"

// A test program can start itself as a child process that runs one registered function instead
// of the tests, to observe what a process does at its start and exit.
using ChildFunction = int (*)();

struct ChildRegistration {
    ChildRegistration(const char* name, ChildFunction function);
};

#define ORVEL_TEST_CHILD(name)                                           \
    static int name();                                                   \
    static ChildRegistration name##_registration(#name, &name);          \
    static int name()

// Runs the registered child `name` in `workingDirectory`; its exit code, or -1 when it could not
// be started or did not end within the timeout (it is then killed).
// `executable` runs another copy of the test program (empty: this one).
int RunChild(const std::string& name, const std::wstring& workingDirectory, unsigned timeoutMs = 60000,
             const std::wstring& executable = std::wstring());

// Starts the registered child `name` in `workingDirectory` and returns at once: its process handle
// (invalid when it could not be started), for the caller to wait for or end.
ScopedHandle StartChild(const std::string& name, const std::wstring& workingDirectory,
                        const std::wstring& executable = std::wstring());

// Called by the test main: runs the child named on the command line, if any.
bool RunChildFromCommandLine(int argc, char** argv, int& exitCode);
