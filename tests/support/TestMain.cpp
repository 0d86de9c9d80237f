#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingDialogs.h"

int main(int argc, char** argv)
{
    int exitCode = 0;
    // No engine test waits for a person to answer a real dialog: questions get scripted answers
    // (CANCEL unless a test scripts others); the tests of the dialogs take the double away.
    InstallRecordingDialogs();
    if (RunChildFromCommandLine(argc, argv, exitCode))
        return exitCode;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
