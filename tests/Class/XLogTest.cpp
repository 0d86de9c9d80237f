/*
 * Writes through the global log and reads the files back to check line format, filtering, length
 * limit, thread order and the switch between a job's log and the application log. Most tests
 * redirect the log with a LogCapture, write, and compare the captured messages or bytes. Failing
 * disks are simulated by replacing the global write function, which has to be put back before
 * later lines can reach the file. Starting the application log afresh needs a new process, so that
 * test runs a child twice.
 */
#include <gtest/gtest.h>

#include "Class/XLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <regex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Matches exactly 23 characters, which is why the tests cut a line at position 23 to separate the
// stamp from the rest.
const char kTimePattern[] = R"(\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d:\d{3})";

// Milliseconds since an arbitrary day start, from a log line's time field (same day assumed).
long long TimeKey(const SYSTEMTIME& t)
{
    // Each factor exceeds the largest value of the next field (13 for months, 32 for days), so a
    // later time gives a larger key. Between 12:00:00:000 and 12:00:01:005 the keys differ by
    // 1005. The LL on 13 makes the whole chain 64-bit; the result is far beyond 32 bits.
    return ((((t.wYear * 13LL + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60000LL +
           t.wSecond * 1000LL + t.wMilliseconds;
}

// Returns -1 unless all seven fields are read. Real stamps give positive keys, so a bad field
// fails the comparison with the time taken before the write.
long long TimeKey(const std::string& field)
{
    SYSTEMTIME t = {};
    int y, mo, d, h, mi, s, ms;
    if (sscanf(field.c_str(), "%4d-%2d-%2d-%2d:%2d:%2d:%3d", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
        return -1;
    t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s, t.wMilliseconds = ms;
    return TimeKey(t);
}

class XLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The running test's name becomes part of the directory name, so tests don't share log
        // files. Copying char by char into a wide string is enough for the ASCII names used here.
        scratch_ = MakeScratchDir(std::wstring(L"XLog-") + std::wstring(info->name(), info->name() + strlen(info->name())));
        // The log object is global and outlives the test, so its detail setting is saved here and
        // put back in TearDown.
        savedDetailed_ = g_Log.detailed;
    }
    void TearDown() override { g_Log.detailed = savedDetailed_; }

    std::wstring scratch_;
    uint8_t savedDetailed_ = 1;
};

TEST_F(XLogTest, LineIsWrittenByteForByte)
{
    const std::wstring path = scratch_ + L"\\job.log";
    LogCapture capture(path);
    SYSTEMTIME before, after;
    // The clock is read on both sides of the first write, and that line's stamp must fall between
    // the two readings.
    GetLocalTime(&before);
    // In this wide format %S takes a narrow string and %I64u a 64-bit number. 1 << 40 is
    // 1099511627776, which a 32-bit argument would lose.
    g_Log.Write(LogLevelError, L"C:\\source\\Class\\Thing.cpp", 7, L"Thing::Do", L"hello %s %d|%S|%I64u\n", L"wide",
                42, "narrow", 1ULL << 40);
    GetLocalTime(&after);
    g_Log.Write(LogLevelError, L"plain.cpp", 12345, L"F", L"no separator\n");
    g_Log.Write(LogLevelError, L"a/b\\c.cpp", 0, L"G", L"runs on ");
    g_Log.Write(LogLevelError, L"d.cpp", 1, L"H", L"into the next\n");
    // Ends the capture before the file is read, so the bytes include the closing line.
    capture.Finish();

    const std::string bytes = ReadFileBytes(path);
    const std::vector<std::string> lines = SplitCrLf(bytes);
    // Five writes would not fit this count: the four calls give three lines, because one message
    // has no line break, and the opening and closing lines make five.
    ASSERT_EQ(lines.size(), 5u) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // Each line feed becomes one CR LF pair; a second translation on the way to the file would
    // double the CR.
    EXPECT_EQ(bytes.find("\r\r"), std::string::npos);

    const std::string& line = lines[1];
    ASSERT_GT(line.size(), 23u);
    ASSERT_TRUE(std::regex_match(line.substr(0, 23), std::regex(kTimePattern))) << line;
    const long long stamp = TimeKey(line.substr(0, 23));
    EXPECT_LE(TimeKey(before), stamp);
    EXPECT_LE(stamp, TimeKey(after));
    // The source path is cut to the part after its last separator. The line number is padded to
    // four places, and the next check shows that 12345 is wider but not shortened.
    EXPECT_EQ(line.substr(23), " [[Thing::Do @ Thing.cpp:   7]]   hello wide 42|narrow|1099511627776");

    EXPECT_EQ(lines[2].substr(23), " [[F @ plain.cpp:12345]]   no separator");
    // A message without a line break runs on into the next line.
    ASSERT_TRUE(std::regex_match(lines[3].substr(23),
                                 std::regex(std::string(R"( \[\[G @ c\.cpp:   0\]\]   runs on )") + kTimePattern +
                                            R"( \[\[H @ d\.cpp:   1\]\]   into the next)")))
        << lines[3];
}

// The log file's disk refusing a line part way (it filled) or whole: the file never keeps part of a
// line run into the next one; the line is written whole, in its place, before the next line that
// finds room, and a refusal beyond the held room is counted.
BOOL WINAPI HalfWrite(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    // Half of the bytes really reach the file and the count says so, yet the call reports failure,
    // like a disk that fills in mid-line.
    WriteFile(file, bytes, length / 2, written, overlapped);
    // Set after the real write, which could otherwise leave its own error code in place.
    // ERROR_DISK_FULL is 112.
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// Leaves the file untouched and reports zero bytes written, so there is no partial line to deal
// with.
BOOL WINAPI NoWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(XLogTest, ALineTheDiskRefusedIsWrittenWholeLater)
{
    const std::string path = "T:\\BENCH-History-Local\\~ALICE-2026-12-15.(C).OBFU.zip.part";
    const struct {
        const char* name;
        LogFileWriteCall refusal;
        int refusedLines;
    } cases[] = {
        {"cut part way", HalfWrite, 1},
        {"refused whole", NoWrite, 1},
        {"two refused", HalfWrite, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring log = scratch_ + L"\\job-" + std::wstring(c.name, c.name + strlen(c.name)) + L".log";
        LogCapture capture(log);
        XLOG(LogLevelError, L"Before", L"before\n");
        // The first line is already in the file at this point, so the refusal hits only the lines
        // that follow.
        g_LogFileWrite = c.refusal;
        XLOG(LogLevelError, L"Save", L"Cannot zip %S\nError: %d\n", path.c_str(), 112);
        if (c.refusedLines > 1)
            XLOG(LogLevelError, L"Save", L"also refused\n");
        // The disk works again from here on. The next log call must first bring out the held lines
        // and then write its own.
        g_LogFileWrite = WriteFile;
        XLOG(LogLevelError, L"XRep::WriteIndex", L"after\n");
        const std::vector<std::string> messages = capture.Messages();
        // The refused message contains a line break, so a single call comes back as two messages.
        // The order must be that of the calls, not of the successful writes.
        std::vector<std::string> expected = {"before", "Cannot zip " + path, "Error: 112"};
        if (c.refusedLines > 1)
            expected.push_back("also refused");
        expected.push_back("after");
        EXPECT_EQ(messages, expected);
    }
}

// A job log's lines carry its files' names; the application log may be read by every account. Lines
// the job log's disk refused stay with the job log: tried once more at its close, then dropped, and
// only their count is said in the application log, never the lines themselves.
TEST_F(XLogTest, LinesAJobLogRefusedNeverGoToTheApplicationLog)
{
    const std::wstring appLog = CurrentDirectory() + L"\\OrvelLast.log";
    const struct {
        const char* name;
        bool refusedAtClose;
        bool inJobLog;
    } cases[] = {{"the disk takes them at the close", false, true}, {"the disk refuses them to the end", true, false}};
    // The order of the cases matters: both read the same application log, and the loss notice left
    // by the second would break the first one's check that there is none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring job = scratch_ + L"\\job-" + std::to_wstring(c.refusedAtClose) + L".log";
        // The name differs per case, so text found in the shared application log can be tied to
        // the case that wrote it.
        const std::string secret = std::string("C:\\Users\\alice\\secret-") + (c.refusedAtClose ? "b" : "a") + ".txt";
        LogCapture capture(job);
        g_LogFileWrite = NoWrite;
        XLOG(LogLevelError, L"Save", L"Cannot read %S\n", secret.c_str());
        // Restoring the write function before the close lets the last attempt succeed. In the
        // other case the close itself is refused too.
        if (!c.refusedAtClose)
            g_LogFileWrite = WriteFile;
        const std::vector<std::string> lines = capture.Finish();
        // Needed in the case that refuses to the end, so that the line written next reaches the
        // application log.
        g_LogFileWrite = WriteFile;
        XLOG(LogLevelError, L"After", L"the application log again\n");
        const std::string application = ReadFileBytes(appLog);
        EXPECT_EQ(application.find(secret), std::string::npos) << "a job log's line in the application log";
        bool inJobLog = false;
        for (const std::string& line : lines)
            inJobLog = inJobLog || line.find(secret) != std::string::npos;
        EXPECT_EQ(inJobLog, c.inJobLog);
        EXPECT_EQ(application.find("lines of the job's log were lost: its disk refused them, error 112") !=
                      std::string::npos,
                  c.refusedAtClose);
    }
}

TEST_F(XLogTest, OnlyDetailLinesAreFiltered)
{
    LogCapture capture(scratch_ + L"\\job.log");
    g_Log.detailed = 0;
    // Level 1 is the one that disappears while the detail setting is 0; levels 0, 3 and 4 are
    // written under both settings.
    for (int level : {0, 1, 3, 4})
        g_Log.Write(level, L"x.cpp", 1, L"F", L"quiet level %d\n", level);
    g_Log.detailed = 1;
    for (int level : {0, 1, 3, 4})
        g_Log.Write(level, L"x.cpp", 1, L"F", L"detailed level %d\n", level);
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"quiet level 0", "quiet level 3", "quiet level 4", "detailed level 0",
                                        "detailed level 1", "detailed level 3", "detailed level 4"}));
}

TEST_F(XLogTest, LongMessageIsCutAt4095Characters)
{
    LogCapture capture(scratch_ + L"\\job.log");
    const std::wstring longText(5000, L'x');
    // The formatted message has 5001 characters, 5000 letters and the line break, of which the
    // first 4095 are kept.
    g_Log.Write(LogLevelError, L"x.cpp", 1, L"F", L"%s\n", longText.c_str());
    g_Log.Write(LogLevelError, L"x.cpp", 1, L"F", L"after\n");
    // The cut took the message's own line break; the line still ends, so the next entry is not
    // glued to it.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{std::string(4095, 'x'), "after"}));
}

TEST_F(XLogTest, LinesOfConcurrentThreadsNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    LogCapture capture(scratch_ + L"\\job.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([t]() {
            for (int n = 0; n < kLines; ++n) {
                // Long lines need several writes to reach the file; they must still stay whole.
                const std::wstring payload(n % 3 == 0 ? 4000 : 50, static_cast<wchar_t>(L'a' + t));
                g_Log.Write(LogLevelError, L"x.cpp", 1, L"F", L"T%d N%d %s\n", t, n, payload.c_str());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::vector<std::string> messages = capture.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
    // Holds the line number expected next from each thread. Threads may alternate freely, but the
    // lines of one thread must keep their order.
    int next[kThreads] = {};
    // Read by hand: std::regex recurses once per character of a 4000-character run and overflowed
    // the test's stack, which Wine ended with exit code 0.
    for (const std::string& message : messages) {
        int t = -1;
        int n = -1;
        int read = 0;
        // %n stores how many characters were consumed and isn't counted in the result, hence 2.
        // For "T3 N12 " it stores 7, where the payload begins.
        ASSERT_EQ(std::sscanf(message.c_str(), "T%d N%d %n", &t, &n, &read), 2) << message.substr(0, 80);
        // Must come before the number is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads) << message.substr(0, 80);
        EXPECT_EQ(n, next[t]++);
        EXPECT_EQ(message.substr(static_cast<size_t>(read)),
                  std::string(n % 3 == 0 ? 4000 : 50, static_cast<char>('a' + t)));
    }
}

TEST_F(XLogTest, JobLogOpenedTwiceThenClosedReturnsToApplicationLog)
{
    const std::wstring appLog = CurrentDirectory() + L"\\OrvelLast.log";
    const std::wstring first = scratch_ + L"\\first-Backup.log";
    const std::wstring second = scratch_ + L"\\second-Restore.log";
    XLOG(LogLevelError, L"Test", L"before the job\n");
    g_Log.CreateLogFile(first);
    XLOG(LogLevelError, L"Test", L"in the first job log\n");
    // Opening a second job log replaces the first, which gets no finishing line. The close then
    // leads back to the application log, not to the first job log.
    g_Log.CreateLogFile(second);
    XLOG(LogLevelError, L"Test", L"in the second job log\n");
    g_Log.CloseLogFile();
    XLOG(LogLevelError, L"Test", L"Rejoined Application Log\n");

    auto messages = [](const std::wstring& path) {
        std::vector<std::string> result;
        for (const std::string& line : SplitCrLf(ReadFileBytes(path)))
            result.push_back(LogMessage(line));
        return result;
    };
    EXPECT_EQ(messages(first), (std::vector<std::string>{"Log Started", "in the first job log"}));
    EXPECT_EQ(messages(second), (std::vector<std::string>{"Log Started", "in the second job log", "Log Finished"}));

    const std::vector<std::string> app = messages(appLog);
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(app.front(), "Log Started");
    // Gives the size of the list when the text isn't found. Below, a position smaller than the
    // size therefore means present, and one equal to it means absent.
    auto position = [&](const std::string& text) { return std::find(app.begin(), app.end(), text) - app.begin(); };
    EXPECT_LT(position("before the job"), position("Rejoined Application Log"));
    EXPECT_LT(position("Rejoined Application Log"), static_cast<long>(app.size()));
    EXPECT_EQ(position("in the first job log"), static_cast<long>(app.size()));
    EXPECT_EQ(position("in the second job log"), static_cast<long>(app.size()));
    // A single start line shows that returning to the application log continues the file instead
    // of starting it again.
    EXPECT_EQ(std::count(app.begin(), app.end(), "Log Started"), 1);
}

TEST_F(XLogTest, CloseWithoutJobLogKeepsApplicationLog)
{
    const std::wstring appLog = CurrentDirectory() + L"\\OrvelLast.log";
    // With no job log open, closing must neither write a finishing line nor stop the application
    // log.
    g_Log.CloseLogFile();
    XLOG(LogLevelError, L"Test", L"still in the application log\n");
    const std::string text = ReadFileBytes(appLog);
    EXPECT_NE(text.find("still in the application log\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Log Finished"), std::string::npos);
}

ORVEL_TEST_CHILD(log_marker_child)
{
    // The process id makes the line different in the two runs, so the parent can tell which run
    // wrote it.
    XLOG(LogLevelError, L"Child", L"marker of process %lu\n", GetCurrentProcessId());
    return 0;
}

TEST_F(XLogTest, ApplicationLogIsRecreatedAtEveryStart)
{
    ASSERT_TRUE(WriteFileBytes(scratch_ + L"\\Options.cfg", ""));
    // The child runs in the scratch directory and leaves its application log there, apart from the
    // one of the test process.
    ASSERT_EQ(RunChild("log_marker_child", scratch_), 0);
    const std::string firstRun = ReadFileBytes(scratch_ + L"\\OrvelLast.log");
    ASSERT_EQ(RunChild("log_marker_child", scratch_), 0);
    const std::vector<std::string> lines = SplitCrLf(ReadFileBytes(scratch_ + L"\\OrvelLast.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(LogMessage(lines[0]), "Log Started");
    // The 30 characters after the stamp end right behind "XLog.", so the check doesn't depend on
    // the file extension.
    EXPECT_EQ(lines[0].substr(23, 30), " [[XLog::CreateLogFile @ XLog.");
    std::string marker;
    for (const std::string& line : lines) {
        if (LogMessage(line).rfind("marker of process ", 0) == 0)
            marker = LogMessage(line);
    }
    ASSERT_FALSE(marker.empty());
    // The second run's marker must be missing from the first run's bytes, which proves that the
    // file was written anew between the two reads.
    EXPECT_EQ(firstRun.find(marker), std::string::npos);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return LogMessage(line) == "Log Started"; }),
              1);
}

} // namespace
