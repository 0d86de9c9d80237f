#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Forms/Options/SecretPhrase.h"
#include "Forms/Pages/DestinationCaption.h"
#include "Forms/Pages/LoginPage.h"
#include "Forms/Pages/RepositoryChoice.h"
#include "Forms/Shell/FrameLogin.h"
#include "Forms/Shell/Messages.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Base/TextConvert.h"
#include "tests/Forms/Options/ChooseDialogAnswer.h"
#include "tests/Forms/Options/OptionsPageHarness.h"
#include "tests/SSL/support/RepoServer.h"
#include "Base/ScopedHandle.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingDialogs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

constexpr char kPhrase[] = "a long phrase";

// The Change Login panel under the real Options frame, against a local repository (a folder of the
// test's own) and the repository test server, both holding ALICE with "secret".
class ChangeLoginPanelTest : public OptionsPageHarness {
protected:
    void PrepareOptions() override
    {
        g_Options.autoLogin = 0;
        g_Options.autoLoginShown = 0;
        g_Environment.currentDestination = 0;
        g_User = XUser();
        g_User.name = "ALICE";
        g_User.password = "secret";
    }

    void SetUp() override
    {
        OptionsPageHarness::SetUp();
        ASSERT_TRUE(server_.Available()) << "the repository test server's fixture did not start";
        server_.Reset();
        server_.User("ALICE", "secret");
        local_ = Narrow(scratch_) + "\\repository";
        CreateDirectoryW((scratch_ + L"\\repository").c_str(), nullptr);
        MakeLocal();
        ASSERT_TRUE(StoreSecretPhrase(g_User, ToWide(kPhrase)));
        Navigate(11009);
    }

    void TearDown() override
    {
        ScriptDialogs(DialogScript());
        g_User.loggedIn = 0;
        OptionsPageHarness::TearDown();
    }

    // The local repository holding ALICE, made as a first login makes it.
    void MakeLocal()
    {
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        OSSL client;
        ASSERT_EQ(client.Connect(local_, "ALICE", "secret"), 1);
        ScriptDialogs(DialogScript());
    }

    // "User.cfg" as the next start reads it.
    XUser Saved() const
    {
        XUser saved;
        EXPECT_EQ(saved.load(), 1);
        return saved;
    }

    void ExpectPhraseKept(const XUser& saved) const
    {
        EXPECT_EQ(saved.secretPhrase, kPhrase);
        EXPECT_EQ(saved.phraseMd5Hex, g_User.phraseMd5Hex);
        EXPECT_EQ(saved.phraseSha256Hex, g_User.phraseSha256Hex);
        EXPECT_EQ(saved.phraseMd5Hex.size(), 32u);
    }

    HWND Button(int id) const { return Control(kPanelChangeLogin, id); }
    std::wstring Field(int id) const { return WindowTextOf(Control(kPanelChangeLogin, id)); }

    RepoServer server_;
    std::string local_;
};

TEST_F(ChangeLoginPanelTest, ShowsTheRecordAndTheBoxAndFillsAgainOnReload)
{
    g_User.repositoryText = local_;
    g_Options.autoLoginShown = 1;
    Navigate(11002);
    Navigate(11009);
    EXPECT_EQ(ShownPanels(), std::vector<int>{kPanelChangeLogin});
    EXPECT_EQ(Field(3002), L"ALICE");
    EXPECT_EQ(Field(3004), L"secret");
    EXPECT_EQ(Field(3006), ToWide(local_));
    EXPECT_FALSE(IsWindowVisible(Control(kPanelChangeLogin, 3006)));
    EXPECT_EQ(ButtonStateOf(Button(3020)).caption, FormatLoginDestination());
    EXPECT_TRUE(Checked(kPanelChangeLogin, 3009));
    EXPECT_EQ(SendMessageW(Button(3004), EM_GETPASSWORDCHAR, 0, 0), L'*');

    SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, L"typed");
    g_User.name = "BOB";
    SendMessageW(Panel(kPanelChangeLogin), WM_RELOAD_PANEL, 1, 0);
    EXPECT_EQ(Field(3002), L"BOB");
    EXPECT_TRUE(SaveScreenshot(L"options-change-login.png"));
}

TEST_F(ChangeLoginPanelTest, ClearingAutomaticLoginErasesNameAndPasswordOnly)
{
    g_User.repositoryText = local_;
    g_Options.autoLogin = g_Options.autoLoginShown = 1;
    ASSERT_EQ(g_User.save(), 1);
    Navigate(11002);
    Navigate(11009);
    ASSERT_TRUE(Checked(kPanelChangeLogin, 3009));

    Click(kPanelChangeLogin, 3009);
    EXPECT_EQ(g_Options.autoLogin, 0);
    EXPECT_EQ(g_Options.autoLoginShown, 0);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Saved credentials have been erased!"});
    XUser saved = Saved();
    EXPECT_EQ(saved.name, "");
    EXPECT_EQ(saved.password, "");
    EXPECT_EQ(saved.repositoryText, local_);
    ExpectPhraseKept(saved);

    // Ticking it again changes the options only.
    const std::string erased = ReadFileBytes(Path(L"User.cfg"));
    Click(kPanelChangeLogin, 3009);
    EXPECT_EQ(g_Options.autoLogin, 1);
    EXPECT_EQ(g_Options.autoLoginShown, 1);
    EXPECT_EQ(ReadFileBytes(Path(L"User.cfg")), erased);
    EXPECT_EQ(shell_.statusTexts.size(), 1u);

    // A file that can't be written is not said to be erased.
    ASSERT_EQ(g_User.save(), 1);
    const std::string withLogin = ReadFileBytes(Path(L"User.cfg"));
    HANDLE held = CreateFileW(Path(L"User.cfg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Click(kPanelChangeLogin, 3009);
    CloseHandle(held);
    EXPECT_EQ(shell_.statusTexts.back(), L"Saved credentials could not be erased!");
    EXPECT_EQ(ReadFileBytes(Path(L"User.cfg")), withLogin);
}

// The login the panel starts ends at the frame as every login does; without automatic login the
// next start finds the phrase and its digests but no credentials.
TEST_F(ChangeLoginPanelTest, ALoginWithoutAutomaticLoginKeepsThePhraseForTheNextStart)
{
    g_User.repositoryText = local_;
    g_User.repositories = {local_};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {L""};
    g_User.UpdateEnv();
    ASSERT_EQ(g_User.save(), 1);
    Navigate(11002);
    Navigate(11009);
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, L"alice");
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3004, L"secret");
    // Held for 40 repeat ticks: one login, started on the release.
    Hold(Button(3011), 40);
    OpenSSL* connection = TakeLoginResult(60000);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(TakeLoginResult(500), nullptr);
    EXPECT_EQ(g_User.name, "ALICE");
    EXPECT_EQ(connection->authorised.load(), 1);
    OnLoginResult(nullptr, connection);
    EXPECT_EQ(g_User.loggedIn, 1);
    EXPECT_FALSE(g_LoginUnderWay.load());

    XUser saved = Saved();
    EXPECT_EQ(saved.name, "");
    EXPECT_EQ(saved.password, "");
    ExpectPhraseKept(saved);
}

TEST_F(ChangeLoginPanelTest, LoginRefusesTextsTheAccountCantCarry)
{
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, L"ALICE");
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3004, L"");
    Hold(Button(3011), 0);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Enter your user name and password to log in."});
    EXPECT_EQ(TakeLoginResult(500), nullptr);
    EXPECT_EQ(g_User.password, "secret");
}

// A password longer than the field may hold is refused with a message, not cut and sent as if it
// were what was typed.
TEST_F(ChangeLoginPanelTest, LoginRefusesAPasswordLongerThanAFieldHolds)
{
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, L"ALICE");
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3004, (L"secret" + std::wstring(594, L's')).c_str());
    Hold(Button(3011), 0);
    EXPECT_EQ(shell_.statusTexts,
              std::vector<std::wstring>{L"The user name and password can hold at most 498 characters each."});
    EXPECT_EQ(TakeLoginResult(500), nullptr);
    EXPECT_EQ(g_User.password, "secret");
    // What was typed stays for the user to correct.
    EXPECT_EQ(GetWindowTextLengthW(Control(kPanelChangeLogin, 3004)), 600);
}

// A job waiting for a login is let go by Cancel and finds nobody logged in.
TEST_F(ChangeLoginPanelTest, CancelGoesHomeAndReleasesAWaitingJob)
{
    g_User.loggedIn = 0;
    std::atomic<int> waited{-1};
    std::thread job([&] { waited = WaitForLogin() ? 1 : 0; });
    ASSERT_TRUE(PumpUntil([] { return CurrentPageId() == kNavLogin; }, 10000));
    PumpFor(200);
    EXPECT_EQ(waited.load(), -1);
    Hold(Button(3012), 40);
    const bool ended = PumpUntil([&] { return waited.load() != -1; }, 10000);
    if (!ended)
        SetEvent(LoginEvent(L"OptionsLogin"));
    job.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(waited.load(), 0);
    EXPECT_EQ(CurrentPageId(), kNavHome);
    EXPECT_EQ(shell_.statusTexts,
              std::vector<std::wstring>{L"OptionsLogin Canceled. OptionsLogin will be requested again when required."});
}

// A changed choice of destinations is logged in to at once: only an accepted login with every
// chosen destination logs the user in, and the credentials reach "User.cfg" only with automatic
// login; each login ends within the client's own retries, also against a stalled server.
TEST_F(ChangeLoginPanelTest, ChosenDestinationsAreLoggedInToAndSavedAsTheUserChose)
{
    const std::string tls = server_.Address();
    struct Case {
        const char* name;
        std::vector<std::string> chosen;
        uint8_t automatic;
        const char* serverPassword;
        const char* stall;
        bool loggedIn;
    };
    const Case cases[] = {
        {"local and TLS, automatic login", {local_, tls}, 1, "secret", "0", true},
        {"local and TLS, no automatic login", {local_, tls}, 0, "secret", "0", true},
        {"TLS refuses", {tls, local_}, 1, "other", "0", false},
        {"none chosen", {}, 1, "secret", "0", false},
        {"stalled server", {tls}, 1, "secret", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string& destination : c.chosen)
            text += (text.empty() ? "" : " ") + destination;
        g_User.repositoryText = text;
        g_User.repositories = c.chosen;
        g_User.repositoryKeys.assign(c.chosen.size(), "");
        g_Environment.historyFolders.assign(c.chosen.size(), L"");
        g_User.UpdateEnv();
        g_User.loggedIn = 0;
        g_Options.autoLogin = c.automatic;
        ASSERT_EQ(g_User.ClearSavedLogin(), 1);
        server_.Reset();
        server_.User("ALICE", c.serverPassword);
        server_.Knob("reply_stall", c.stall);
        ShowPanel(Page::Options, kNavOptions, kNavOptions, false);
        g_Environment.currentDestination = 1;

        const DWORD start = GetTickCount();
        LogInToChosenDestinations();
        const DWORD took = GetTickCount() - start;
        server_.Knob("reply_stall", "0");
        EXPECT_LT(took, 120000u);
        EXPECT_EQ(g_Environment.currentDestination, 0);
        EXPECT_EQ(g_User.loggedIn, c.loggedIn ? 1 : 0);
        EXPECT_EQ(CurrentPageId(), c.loggedIn ? kNavOptions : kNavLogin);
        const bool tlsChosen = std::find(c.chosen.begin(), c.chosen.end(), tls) != c.chosen.end();
        EXPECT_EQ(server_.Sessions() > 0, tlsChosen);
        const bool credentials = c.loggedIn && c.automatic != 0;
        const XUser saved = Saved();
        EXPECT_EQ(saved.name, credentials ? "ALICE" : "");
        EXPECT_EQ(saved.password, credentials ? "secret" : "");
        EXPECT_EQ(saved.repositoryText, text);
        ExpectPhraseKept(saved);
    }
}

// The Repository button opens the destinations dialog once, on the release; a choice left as it
// was connects nowhere, a changed one is logged in to at once.
TEST_F(ChangeLoginPanelTest, RepositoryButtonLogsInToAChangedChoiceOnly)
{
    const std::string tls = server_.Address();
    g_User.repositoryText = local_;
    g_User.repositories = {local_};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {L""};
    g_User.UpdateEnv();
    g_User.loggedIn = 0;
    g_Options.autoLogin = 1;
    ASSERT_EQ(g_User.ClearSavedLogin(), 1);
    server_.Reset();
    server_.User("ALICE", "secret");
    Navigate(11002);
    Navigate(11009);
    {
        ChooseDialogAnswer person({{IDC_CHOOSE_EDIT, ToWide(local_ + " " + tls)}}, IDC_CHOOSE_CANCEL);
        Hold(Button(3020), 40);
        EXPECT_TRUE(person.opened.load());
    }
    EXPECT_EQ(server_.Sessions(), 0);
    EXPECT_EQ(g_User.repositoryText, local_);
    EXPECT_EQ(g_User.loggedIn, 0);
    EXPECT_EQ(g_User.choosingDestinations, 0);
    EXPECT_EQ(CurrentPageId(), kNavOptions);
    EXPECT_EQ(Saved().name, "");

    {
        ChooseDialogAnswer person({{IDC_CHOOSE_EDIT, ToWide(local_ + " " + tls)}}, IDC_CHOOSE_OK);
        Hold(Button(3020), 0);
        EXPECT_TRUE(person.opened.load());
    }
    EXPECT_GT(server_.Sessions(), 0);
    EXPECT_EQ(g_User.repositories, (std::vector<std::string>{local_, tls}));
    EXPECT_EQ(g_User.loggedIn, 1);
    EXPECT_EQ(g_User.choosingDestinations, 0);
    EXPECT_EQ(g_Environment.currentDestination, 0);
    EXPECT_EQ(ButtonStateOf(Button(3020)).caption, FormatLoginDestination());
    const XUser saved = Saved();
    EXPECT_EQ(saved.name, "ALICE");
    EXPECT_EQ(saved.repositoryText, local_ + " " + tls);
    ExpectPhraseKept(saved);
}

// A folder made by hand where a save's temporary goes: a save, Set Secret (through the Advanced
// panel) and a login of the Change Login panel with automatic login each save "User.cfg" beside it,
// and nothing in the folder is touched.
TEST_F(ChangeLoginPanelTest, AFolderWhereTheSavesTemporaryGoesStopsNoSave)
{
    g_User.repositoryText = local_;
    g_User.repositories = {local_};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {L""};
    g_User.UpdateEnv();
    g_Options.autoLogin = g_Options.autoLoginShown = 1;
    g_Options.privateKeyEncryption = 1;
    const std::wstring taken = Path(L"User.cfg.new");
    ASSERT_TRUE(CreateDirectoryW(taken.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(taken + L"\\kept.txt", "made by hand"));
    const auto expectUntouched = [&] {
        EXPECT_EQ(ListNames(taken), std::vector<std::wstring>{L"kept.txt"});
        EXPECT_EQ(ReadFileBytes(taken + L"\\kept.txt"), "made by hand");
        EXPECT_FALSE(FileExists(Path(L"User.cfg.new2"))) << "no temporary is left";
    };

    g_User.password = "typed before";
    EXPECT_EQ(g_User.save(), 1);
    EXPECT_EQ(Saved().password, "typed before");
    expectUntouched();

    Navigate(11008);
    SetDlgItemTextW(Panel(kPanelAdvanced), 11712, L"another phrase");
    SetDlgItemTextW(Panel(kPanelAdvanced), 11714, L"another phrase");
    DialogScript replace;
    replace.okCancel = {true};
    ScriptDialogs(replace);
    Hold(Control(kPanelAdvanced, 1022), 0);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Secret Phrase Successfully Set!"});
    EXPECT_EQ(Saved().secretPhrase, "another phrase");
    expectUntouched();

    Navigate(11009);
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, L"alice");
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3004, L"secret");
    Hold(Button(3011), 0);
    OpenSSL* connection = TakeLoginResult(60000);
    ASSERT_NE(connection, nullptr);
    shell_.statusTexts.clear();
    OnLoginResult(nullptr, connection);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Login Successful!"});
    const XUser saved = Saved();
    EXPECT_EQ(saved.name, "ALICE");
    EXPECT_EQ(saved.password, "secret");
    expectUntouched();
}

// "User.cfg" held where it can't be replaced: a login with automatic login and a password change
// each do what they were asked, and tell the person the saved login was not written.
TEST_F(ChangeLoginPanelTest, ASaveThatFailsIsToldToThePersonWhoAsked)
{
    g_User.repositoryText = local_;
    g_User.repositories = {local_};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {L""};
    g_User.UpdateEnv();
    g_Options.autoLogin = g_Options.autoLoginShown = 1;
    ASSERT_EQ(g_User.save(), 1);
    const std::string before = ReadFileBytes(Path(L"User.cfg"));
    ScopedHandle held(CreateFileW(Path(L"User.cfg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.Valid());

    Navigate(11002);
    Navigate(11009);
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, L"alice");
    SetDlgItemTextW(Panel(kPanelChangeLogin), 3004, L"secret");
    Hold(Button(3011), 0);
    OpenSSL* connection = TakeLoginResult(60000);
    ASSERT_NE(connection, nullptr);
    shell_.statusTexts.clear();
    OnLoginResult(nullptr, connection);
    EXPECT_EQ(g_User.loggedIn, 1);
    EXPECT_EQ(shell_.statusTexts,
              (std::vector<std::wstring>{L"Login Successful!",
                                         L"Logged in, but the login could not be saved for automatic login!"}));

    Navigate(11010);
    SetDlgItemTextW(Panel(kPanelChangePassword), 3002, L"ALICE");
    SetDlgItemTextW(Panel(kPanelChangePassword), 3004, L"secret");
    SetDlgItemTextW(Panel(kPanelChangePassword), 11901, L"newpass1");
    SetDlgItemTextW(Panel(kPanelChangePassword), 11902, L"newpass1");
    shell_.statusTexts.clear();
    Hold(Control(kPanelChangePassword, 3011), 0);
    EXPECT_EQ(shell_.statusTexts,
              std::vector<std::wstring>{L"Password changed, but it could not be saved for automatic login!"});
    held.Close();
    OSSL client;
    EXPECT_EQ(client.Connect(local_, "ALICE", "newpass1"), 1) << "the repository took the new password";
    EXPECT_EQ(ReadFileBytes(Path(L"User.cfg")), before);
}

// The Repository button logs in with the name and password typed beside it, which become the
// user's only when the choice changed: on a first run the stored name is empty. With nothing typed
// the chosen destination stays and the Login page asks for the name; no login is tried.
TEST_F(ChangeLoginPanelTest, RepositoryButtonSendsTheTypedNameAndPassword)
{
    const std::string tls = server_.Address();
    struct Case {
        const char* name;
        const wchar_t* typedName;
        const wchar_t* typedPassword;
        std::string chosen;
        int button;
        const char* userName;
        const char* password;
        bool loggedIn;
        int page;
        const char* stored = ""; // the record's name and password before (the same text)
    };
    const Case cases[] = {
        {"typed, local", L"alice", L"secret", local_, IDC_CHOOSE_OK, "ALICE", "secret", true, kNavOptions},
        {"typed, TLS", L"Alice", L"secret", tls, IDC_CHOOSE_OK, "ALICE", "secret", true, kNavOptions},
        {"typed, wrong password", L"alice", L"wrong", local_, IDC_CHOOSE_OK, "ALICE", "wrong", false, kNavLogin},
        {"typed, cancelled", L"alice", L"secret", local_, IDC_CHOOSE_CANCEL, "", "", false, kNavOptions},
        {"nothing typed", L"", L"", tls, IDC_CHOOSE_OK, "", "", false, kNavLogin},
        {"no password typed", L"alice", L"", tls, IDC_CHOOSE_OK, "", "", false, kNavLogin},
        // The stored login stays as it was until the person presses Login on the Login page.
        {"nothing typed, a login stored", L"", L"", tls, IDC_CHOOSE_OK, "ALICE", "ALICE", false, kNavLogin, "ALICE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first run: the default destination, no name (or the stored one).
        g_User = XUser();
        g_User.name = c.stored;
        g_User.password = c.stored;
        g_Environment.historyFolders.clear();
        g_User.UpdateEnv();
        g_Options.autoLogin = 0;
        server_.Reset();
        server_.User("ALICE", "secret");
        ScriptDialogs(DialogScript());
        ShowPanel(Page::Options, kNavOptions, kNavOptions, false);
        Navigate(11002);
        Navigate(11009);
        SetDlgItemTextW(Panel(kPanelChangeLogin), 3002, c.typedName);
        SetDlgItemTextW(Panel(kPanelChangeLogin), 3004, c.typedPassword);
        const std::string before = g_User.repositoryText;
        {
            ChooseDialogAnswer person({{IDC_CHOOSE_EDIT, ToWide(c.chosen)}}, c.button);
            Hold(Button(3020), 0);
            EXPECT_TRUE(person.opened.load());
        }
        const bool changed = c.button == IDC_CHOOSE_OK;
        EXPECT_EQ(g_User.repositoryText, changed ? c.chosen : before);
        EXPECT_EQ(g_User.name, c.userName);
        EXPECT_EQ(g_User.password, c.password);
        EXPECT_EQ(g_User.loggedIn, c.loggedIn ? 1 : 0);
        EXPECT_EQ(CurrentPageId(), c.page);
        // A login is tried only with a name and password to send.
        const bool sent = changed && c.typedName[0] != L'\0' && c.typedPassword[0] != L'\0';
        EXPECT_EQ(server_.Sessions() > 0, sent && c.chosen == tls);
        EXPECT_EQ(DialogCalls(), std::vector<std::wstring>{});
        EXPECT_EQ(g_Environment.currentDestination, 0);
        EXPECT_EQ(ButtonStateOf(Button(3020)).caption, FormatLoginDestination());
        g_User.loggedIn = 0;
    }
}

} // namespace

namespace {

// The account the as-a-user test starts from: TESTER with automatic login and a secret phrase in
// "User.cfg", a local repository on S: holding TESTER, options without a schedule or updates.
constexpr char kUserPassword[] = "Pass1word";
constexpr char kNewPassword[] = "Newpass22";

ORVEL_TEST_CHILD(WriteAccountFixture)
{
    g_Options.autoLogin = 1;
    g_Options.autoLoginShown = 1;
    g_Options.dailyBackup = 0;
    g_Options.autoUpdate = 0;
    g_Options.startWithWindows = 0;
    g_Options.desktopShortcut = 0;
    // The drive a Full Backup of the secret phrase case reads (a folder the test links).
    g_Options.backupDrives = {L"D:\\"};
    if (!g_Options.save())
        return 1;
    g_User = XUser();
    g_User.name = "TESTER";
    g_User.password = kUserPassword;
    g_User.repositoryText = "S:\\";
    g_User.repositories = {"S:\\"};
    g_User.repositoryKeys = {""};
    if (!StoreSecretPhrase(g_User, ToWide(kPhrase)))
        return 1;
    const std::wstring root = L"S:\\VUVOZAVI";
    for (const std::wstring& folder : {root, root + L"\\USER", root + L"\\USER\\TESTER", root + L"\\DATA"})
        CreateDirectoryW(folder.c_str(), nullptr);
    XUser stored;
    stored.name = "TESTER";
    stored.password = kUserPassword;
    return stored.saveRep(root + L"\\USER\\TESTER\\TESTER.usr") ? 0 : 1;
}

// Prints "User.cfg" of the working folder as it is stored: name, password, repository text, whether a
// phrase is stored and its digest texts, as name=value lines. Read only: the program runs in that
// folder meanwhile, and a load (XUser::load) is a start's, which makes the program's folders its
// own, writes an open file anew and starts a history protection under the lock all copies share.
ORVEL_TEST_CHILD(PrintUserRecord)
{
    const ConfigRead read = ReadConfigArchive(WorkingDirectory() + L"\\User.cfg", kConfigReadLimit, kArchivePassword);
    const std::vector<std::string> lines = ConfigLines(read.text);
    if (read.outcome != ConfigOutcome::Text || lines.size() < 7 || lines[0] != "<USERINFO>") {
        static const char* const outcomes[] = {"missing", "unopenable", "no archive", "no record"};
        std::fprintf(stderr, "PrintUserRecord: User.cfg is %s (%u lines)\n", outcomes[static_cast<int>(read.outcome)],
                     static_cast<unsigned>(lines.size()));
        return 1;
    }
    std::printf("name=%s\npassword=%s\nrepository=%s\nphrase=%s\nmd5=%s\nsha256=%s\n", ConfigValue(lines[1]).c_str(),
                ConfigValue(lines[2]).c_str(), ConfigValue(lines[3]).c_str(),
                ConfigValue(lines[4]).empty() ? "none" : "set", ConfigValue(lines[5]).c_str(),
                ConfigValue(lines[6]).c_str());
    std::fflush(stdout);
    return 0;
}

// Which of the two passwords the repository on S: accepts for TESTER: "old=<0|1>\nnew=<0|1>".
ORVEL_TEST_CHILD(PrintAcceptedPasswords)
{
    g_User.repositories = {"S:\\"};
    g_User.repositoryKeys = {""};
    int accepted[2] = {};
    const char* passwords[2] = {kUserPassword, kNewPassword};
    for (int i = 0; i < 2; ++i) {
        OSSL client;
        accepted[i] = client.Connect("S:\\", "TESTER", passwords[i]) == 1 ? 1 : 0;
    }
    std::printf("old=%d\nnew=%d\n", accepted[0], accepted[1]);
    std::fflush(stdout);
    return 0;
}

} // namespace
