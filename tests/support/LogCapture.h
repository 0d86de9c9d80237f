#pragma once
#include <string>
#include <vector>

// Sends the application logger's lines to a job log of the test's own while it lives, and reads
// them back.
class LogCapture {
public:
    explicit LogCapture(const std::wstring& path);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture (the logger returns to the application log) and gives the file's lines.
    std::vector<std::string> Finish();
    // The message of each captured line (the text after the three blanks behind "]]"), without the
    // logger's own "Log Started" and "Log Finished" lines.
    std::vector<std::string> Messages();

private:
    std::wstring path_;
    bool open_ = true;
};

// The message part of one log line, or the whole line when it has no location field.
std::string LogMessage(const std::string& line);
