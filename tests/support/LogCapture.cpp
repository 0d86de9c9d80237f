/*
 * Points the global logger at a test's own file and later splits that file into lines, from which
 * the bare messages can be taken.
 */
#include "tests/support/LogCapture.h"

#include "Class/XLog.h"
#include "tests/support/TestFiles.h"

LogCapture::LogCapture(const std::wstring& path) : path_(path)
{
    g_Log.CreateLogFile(path_);
}

LogCapture::~LogCapture()
{
    if (open_)
        g_Log.CloseLogFile();
}

std::vector<std::string> LogCapture::Finish()
{
    // The flag lets the log be closed once only, so Finish and Messages can be called repeatedly
    // and the destructor can follow them.
    if (open_) {
        g_Log.CloseLogFile();
        open_ = false;
    }
    return SplitCrLf(ReadFileBytes(path_));
}

std::vector<std::string> LogCapture::Messages()
{
    std::vector<std::string> messages;
    for (const std::string& line : Finish()) {
        const std::string message = LogMessage(line);
        if (message != "Log Started" && message != "Log Finished")
            messages.push_back(message);
    }
    return messages;
}

std::string LogMessage(const std::string& line)
{
    // The marker is five characters long, two brackets and three blanks: "x]]   Done" gives
    // "Done".
    const size_t end = line.find("]]   ");
    return end == std::string::npos ? line : line.substr(end + 5);
}
