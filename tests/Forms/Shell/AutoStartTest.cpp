/*
 * Checks that SetAutoStart brings three start-up entries in line with the options: the current
 * user's Run value, the scheduled tasks and the link on the public desktop. The fixture points the
 * program's environment at a scratch executable and puts a recording scheduler in place of the
 * system's, while the registry value and the link file are really written and read back. The table
 * test covers the combinations of options, and the other two look at the link's fields and at the
 * system scheduler's failure under Wine.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Forms/Shell/AutoStart.h"
#include "Platform/TaskScheduler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Records what the start-up entries ask of the scheduler and answers as a test says.
class RecordingTasks final : public TaskLayer {
public:
    // The request is recorded before the answer is chosen, so a refused task appears in calls and
    // tasks too. The case with registers off relies on this to show that the second task is still
    // attempted after the first was refused.
    TaskAnswer Register(const ScheduledTask& task) override
    {
        calls.push_back(L"Register " + task.name);
        tasks.push_back(task);
        return registers ? TaskAnswer{true, S_OK, L""} : TaskAnswer{false, E_NOTIMPL, L"Cannot create the trigger: 80004001"};
    }
    TaskAnswer Delete(const std::wstring& name) override
    {
        calls.push_back(L"Delete " + name);
        return TaskAnswer{true, S_OK, L""};
    }
    bool registers = true;
    std::vector<std::wstring> calls;
    std::vector<ScheduledTask> tasks;
};

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value "OrvelBackup" ("<none>" when absent).
std::wstring RunValue()
{
    wchar_t data[1024] = {};
    // Size is in bytes and leaves out the last wchar_t of the zeroed buffer, so the data stays
    // terminated whatever is read.
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"<none>";
    const LONG read = RegQueryValueExW(key, L"OrvelBackup", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return L"<none>";
    // Gets a text of its own, so that a value of the wrong type is not mistaken for a missing one.
    if (type != REG_SZ)
        return L"<not REG_SZ>";
    // The system adds the terminating zero a writer leaves out.
    std::wstring value(data, size / sizeof(wchar_t));
    // The returned size counts stored terminators, which would make the comparison with a plain
    // string fail.
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return value;
}

// Plants an unquoted command without the full path. A case then passes only if SetAutoStart
// replaces or removes it.
void SetStaleRunValue()
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t stale[] = L"OrvelBackup.exe -MIN";
    // The size is in bytes; taking off 2 leaves the terminating zero out of the data.
    RegSetValueExW(key, L"OrvelBackup", 0, REG_SZ, reinterpret_cast<const BYTE*>(stale), sizeof(stale) - 2);
    RegCloseKey(key);
}

struct LinkFields {
    bool exists = false;
    std::wstring target, arguments, folder, icon, description;
    int show = 0;
    // Starts at -1 because 0 is the index the test expects; an index that was never read can't
    // pass as right.
    int iconIndex = -1;
};

// A file that is missing or can't be loaded gives fields with exists false instead of a failure,
// which the cases without a link depend on. COM must be initialised on the thread, as SetUp does.
LinkFields ReadLink(const std::wstring& file)
{
    LinkFields fields;
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return fields;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        wchar_t text[1024] = {};
        fields.exists = true;
        // SLGP_RAWPATH returns the path as stored, with any environment variables unexpanded.
        link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
        fields.target = text;
        // The buffer is shared by the calls, so it is emptied before each one: a getter that
        // writes nothing then yields an empty field and not the text of the previous one.
        text[0] = 0;
        link->GetArguments(text, 1024);
        fields.arguments = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, 1024);
        fields.folder = text;
        text[0] = 0;
        link->GetIconLocation(text, 1024, &fields.iconIndex);
        fields.icon = text;
        text[0] = 0;
        link->GetDescription(text, 1024);
        fields.description = text;
        link->GetShowCmd(&fields.show);
    }
    if (persist != nullptr)
        persist->Release();
    link->Release();
    return fields;
}

// Writes a link that starts something else.
void WriteWrongLink(const std::wstring& file)
{
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link))));
    link->SetPath(L"C:\\windows\\notepad.exe");
    link->SetArguments(L"/run /tn SomethingElse");
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    EXPECT_TRUE(SUCCEEDED(persist->Save(file.c_str(), TRUE)));
    persist->Release();
    link->Release();
}

// The task link's expected target, built from the system directory because the link holds a full
// path.
std::wstring Schtasks()
{
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\schtasks.exe";
}

// Suits ASCII text only, since each character is cut down to a char.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class AutoStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A program folder with a blank in its name: an unquoted Run value would start "C:\...\Orvel".
        // One per case: Wine hands every link saved on the desktop to its menu builder, which reads
        // the link's program while the next case would already be writing a new one there.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::wstring folder = MakeScratchDir(L"Orvel Program " + std::wstring(test.begin(), test.end()));
        exe_ = folder + L"\\OrvelBackup.exe";
        ASSERT_TRUE(WriteFileBytes(exe_, "MZ"));
        // The environment is global and outlives the case, so its values are kept here for
        // TearDown to put back.
        savedExe_ = g_Environment.exePath;
        savedStart_ = g_Environment.startDirectory;
        g_Environment.exePath = exe_;
        g_Environment.startDirectory = folder;
        link_ = PublicDesktopLinkPath();
        ASSERT_FALSE(link_.empty());
        // The layer is held by pointer to a member of this fixture, so TearDown has to detach it
        // before the fixture is destroyed.
        SetAutoStartTaskLayer(&tasks_);
    }
    void TearDown() override
    {
        SetAutoStartTaskLayer(nullptr);
        DeleteFileW(link_.c_str());
        SetRunValue(false);
        g_Environment.exePath = savedExe_;
        g_Environment.startDirectory = savedStart_;
        CoUninitialize();
    }

    RecordingTasks tasks_;
    std::wstring exe_, link_, savedExe_, savedStart_;
};

TEST_F(AutoStartTest, TheEntriesFollowTheOptions)
{
    // What the desktop link should start: nothing because there is no link, the program itself, or
    // the task through schtasks.exe.
    enum Link { None, Direct, Task };
    // On XP the Run value is used and no task call is made, even with useTasks set. Elsewhere
    // tasks replace the Run value, and switching start off deletes only the logon task. The result
    // is 0 when something asked for could not be set up, either because a task was refused or
    // because a start was asked for without tasks. In both cases the link falls back to the
    // program.
    struct Case {
        const char* what;
        uint8_t xp, useTasks, shortcut, start;
        bool layerRegisters;
        std::vector<std::wstring> calls;
        bool runValue;
        Link link;
        int result;
    } cases[] = {
        {"XP, all on", 1, 1, 1, 1, true, {}, true, Direct, 1},
        {"XP, all off", 1, 1, 0, 0, true, {}, false, None, 1},
        {"tasks, all on", 0, 1, 1, 1, true, {L"Register OrvelBackupTask", L"Register OrvelBackup"}, false, Task, 1},
        {"tasks, start off", 0, 1, 1, 0, true, {L"Register OrvelBackupTask", L"Delete OrvelBackup"}, false, Task, 1},
        {"tasks, all off", 0, 1, 0, 0, true, {L"Delete OrvelBackup"}, false, None, 1},
        {"tasks not registered", 0, 1, 1, 1, false, {L"Register OrvelBackupTask", L"Register OrvelBackup"}, false,
         Direct, 0},
        {"no tasks, shortcut", 0, 0, 1, 0, true, {}, false, Direct, 1},
        {"no tasks, start asked", 0, 0, 1, 1, true, {}, false, Direct, 0},
    };
    // The quotes keep the path whole although its folder contains blanks.
    const std::wstring quoted = L"\"" + exe_ + L"\" -MIN";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case begins with a wrong Run value and a wrong link, so an expected absence proves
        // a removal and an expected entry proves a rewrite.
        SetStaleRunValue();
        WriteWrongLink(link_);
        // One recorder serves the whole table; without clearing it, a case would also see the
        // calls of those before it.
        tasks_.calls.clear();
        tasks_.tasks.clear();
        tasks_.registers = c.layerRegisters;
        // The argument order differs from the table's: start comes first here and last in a row.
        EXPECT_EQ(SetAutoStart(c.start, c.xp, c.useTasks, c.shortcut), c.result);
        EXPECT_EQ(tasks_.calls, c.calls);
        EXPECT_EQ(Narrow(RunValue()), Narrow(c.runValue ? quoted : L"<none>"));
        const LinkFields link = ReadLink(link_);
        EXPECT_EQ(link.exists, c.link != None);
        if (c.link == Direct) {
            EXPECT_EQ(Narrow(link.target), Narrow(exe_));
            EXPECT_EQ(link.arguments, L"");
        } else if (c.link == Task) {
            EXPECT_EQ(Narrow(link.target), Narrow(Schtasks()));
            EXPECT_EQ(link.arguments, L"/run /tn OrvelBackupTask");
        }
        for (const ScheduledTask& task : tasks_.tasks) {
            EXPECT_EQ(Narrow(task.program), Narrow(exe_));
            EXPECT_EQ(task.author, L"Orvel Backup");
            EXPECT_FALSE(task.user.empty());
            // Only the logon task carries a trigger, the -MIN argument and a delay (PT10S is ten
            // seconds). The task behind the link has neither trigger nor arguments, as it is run
            // on demand.
            if (task.name == L"OrvelBackup") {
                EXPECT_TRUE(task.logonTrigger);
                EXPECT_EQ(task.arguments, L"-MIN");
                EXPECT_EQ(task.triggerId, L"Trigger1");
                EXPECT_EQ(task.startBoundary, L"2005-01-01T12:05:00");
                EXPECT_EQ(task.delay, L"PT10S");
            } else {
                EXPECT_FALSE(task.logonTrigger);
                EXPECT_EQ(task.arguments, L"");
            }
        }
    }
}

TEST_F(AutoStartTest, TheTaskLinkHasEveryFieldAndARightOneIsLeftAlone)
{
    // Starts without a link, so the fields read below come from a newly created one.
    DeleteFileW(link_.c_str());
    ASSERT_EQ(SetAutoStart(1, 0, 1, 1), 1);
    LinkFields link = ReadLink(link_);
    ASSERT_TRUE(link.exists);
    EXPECT_EQ(Narrow(link.target), Narrow(Schtasks()));
    EXPECT_EQ(link.arguments, L"/run /tn OrvelBackupTask");
    // The show command as the link file stores it (its header's field at offset 0x3C): Wine's
    // IShellLinkW reads every other field back but answers 1 for this one.
    const std::string bytes = ReadFileBytes(link_);
    // The show command takes up the four bytes 0x3C to 0x3F, so the file must reach beyond them
    // before it is indexed.
    ASSERT_GT(bytes.size(), 0x40u);
    // The field is little-endian and the constant is small, so its first byte is enough.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x3C]), SW_SHOWMINNOACTIVE) << "in the file";
    EXPECT_EQ(Narrow(link.folder), Narrow(g_Environment.startDirectory));
    EXPECT_EQ(Narrow(link.icon), Narrow(exe_));
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.description, L"Orvel Backup");
    // A right link that the user renamed in its description stays as it is.
    IShellLinkW* shell = nullptr;
    IPersistFile* persist = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&shell))));
    shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    ASSERT_TRUE(SUCCEEDED(persist->Load(link_.c_str(), STGM_READWRITE)));
    shell->SetDescription(L"My backup");
    ASSERT_TRUE(SUCCEEDED(persist->Save(link_.c_str(), TRUE)));
    persist->Release();
    shell->Release();
    // Begins after the first call, so the message looked for below can only come from the second
    // one.
    LogCapture capture(CurrentDirectory() + L"\\right-link.log");
    ASSERT_EQ(SetAutoStart(1, 0, 1, 1), 1);
    const std::vector<std::string> messages = capture.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "VistaLink Exists."), messages.end());
    // The changed text surviving shows that the description plays no part in deciding whether a
    // link is right.
    EXPECT_EQ(ReadLink(link_).description, L"My backup");
}

// The system's scheduler under Wine can't make a trigger or a run level: the task is reported not
// registered with the reason, the link starts the program directly and the result says the
// options are not all applied.
TEST_F(AutoStartTest, TheSystemSchedulerUnderWineRegistersNothingAndSaysWhy)
{
    // Takes out the recorder that SetUp installed, so the call reaches the system's scheduler.
    SetAutoStartTaskLayer(nullptr);
    LogCapture capture(CurrentDirectory() + L"\\system-tasks.log");
    EXPECT_EQ(SetAutoStart(1, 0, 1, 1), 0);
    bool reason = false;
    for (const std::string& message : capture.Messages())
        reason = reason || message.find("80004001") != std::string::npos;
    EXPECT_TRUE(reason) << "the HRESULT E_NOTIMPL is logged";
    const LinkFields link = ReadLink(link_);
    EXPECT_EQ(Narrow(link.target), Narrow(exe_)) << "the link starts the program while no task does";
}

} // namespace
