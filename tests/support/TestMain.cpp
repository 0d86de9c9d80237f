#include <gtest/gtest.h>

#include <cstdio>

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
