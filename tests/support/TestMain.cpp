#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <windows.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingDialogs.h"

namespace {

// A program that says its last word and then ends with another code, as one whose exit handler or
// last thread fails does: its run must count as failed (tests/CMakeLists.txt).
ORVEL_TEST_CHILD(EndWith3AfterTheLastWord)
{
    std::printf("Test program ended with 0\n");
    std::fflush(stdout);
    return 3;
}

// A process left running with a program's output after the program ended, as a Wine service or
// desktop process started on its behalf, or a child that outlives it: the program's run must still
// end with the program (tests/CMakeLists.txt), not when that process lets go of the output.
ORVEL_TEST_CHILD(OutliveTheOutput)
{
    Sleep(300000);
    return 0;
}

ORVEL_TEST_CHILD(LeaveAProcessHoldingTheOutput)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --child=OutliveTheOutput";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("The process to outlive the program could not be started (%lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("Test program ended with 0\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    // No engine test waits for a person to answer a real dialog: questions get scripted answers
    // (CANCEL unless a test scripts others); the tests of the dialogs take the double away.
    InstallRecordingDialogs();
    if (RunChildFromCommandLine(argc, argv, exitCode))
        return exitCode;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The last word of a program that ran to its end. A program the system ended part way (Wine ends
    // one whose stack overflowed with exit code 0) never says it, and CTest counts it failed.
    std::printf("Test program ended with %d\n", result);
    std::fflush(stdout);
    return result;
}
