/*
 * Drives a webform host through its window messages and checks its answers, the notifications its
 * parent gets, its temporary pages and the lifetime of its object. Some tests create the system's
 * browser control on an OLE thread; the others put a FakeBrowser in its place through a
 * FakeBrowserScope, so that a chosen creation step fails or a navigation is only recorded. A page
 * takes a fixed order of calls: WM_WEBF_READY for the file, WM_WEBF_SET for its text, then an
 * empty window text to show it. The fixture compares the number of living host objects before and
 * after each test, so a test body must let go of its windows and sinks before it ends.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include "Controls/Notifications.h"
#include "Base/SEException.h"
#include "tests/Controls/Webform/WebformSupport.h"
#include "tests/support/LogCapture.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

// Matches by substring, so a caller gives only the telling part of a log line; with no messages
// the answer is false.
bool Logged(const std::vector<std::string>& messages, const std::string& part)
{
    for (const std::string& message : messages)
        if (message.find(part) != std::string::npos)
            return true;
    return false;
}

// Gives each message a line of its own, for the text of a failed expectation.
std::string Joined(const std::vector<std::string>& messages)
{
    std::string all;
    for (const std::string& message : messages)
        all += message + "\n";
    return all;
}

// The number n of a page name "wbf<n>.html", or -1.
long PageNumber(const std::wstring& name)
{
    // The prefix and the suffix take 3 + 5 characters, so 9 is the shortest name with a digit
    // between them. The size check comes first because name.size() - 5 would wrap around for a
    // shorter name.
    if (name.size() < 9 || name.compare(0, 3, L"wbf") != 0 || name.compare(name.size() - 5, 5, L".html") != 0)
        return -1;
    // For "wbf42.html" the size is 10, so 10 - 8 = 2 characters from position 3 give "42".
    const std::wstring digits = name.substr(3, name.size() - 8);
    for (const wchar_t c : digits)
        if (!std::iswdigit(c))
            return -1;
    return digits.empty() ? -1 : std::stol(digits);
}

// A listening socket on a free loopback port; tells whether anything connected to it.
class Listener {
public:
    // Starts Winsock for itself, which the destructor balances with WSACleanup.
    Listener()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The zeroed address leaves the port at 0, which asks the system to pick a free one;
        // getsockname below then tells which it was.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        int length = sizeof(address);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // From here on the system completes incoming connections by itself and queues them, so a
        // connection shows even though nothing calls accept.
        listen(socket_, 4);
    }
    // The socket has to be closed before WSACleanup, which ends the use of Winsock that the
    // constructor began.
    ~Listener()
    {
        closesocket(socket_);
        WSACleanup();
    }
    // Waits up to waitMs for the listening socket to become readable, which for such a socket
    // means that a connection is waiting to be accepted.
    bool Connected(int waitMs) const
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        // The whole wait goes into the microseconds field: 300 ms become 300000. Keep waitMs below
        // 1000, as that field is meant for less than a second.
        timeval limit = {0, waitMs * 1000};
        // Winsock ignores the first argument. A timeout gives 0 and an error gives a negative
        // number, so both count as not connected.
        return select(0, &readable, nullptr, nullptr, &limit) > 0;
    }
    int port = 0;

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Compares the count of living host objects with its value at the start of the test rather than
// with zero, so that an object left by one test is not blamed on the next.
class WebformHostTest : public testing::Test {
protected:
    void SetUp() override { livingBefore_ = TWebf::LiveCount(); }
    // Runs after the locals of the test body are destroyed, and also after a failed ASSERT, so the
    // scopes and parents of the test are already gone when the count is read.
    void TearDown() override { EXPECT_EQ(TWebf::LiveCount(), livingBefore_) << "a host object was never freed"; }
    long livingBefore_ = 0;
};

// With the system's control: a page is written into the temporary folder and shown, and the first
// navigation (to the page) goes through.
TEST_F(WebformHostTest, RealControl_WritesAPageAndNavigatesToIt)
{
    // Made outside the lambda, so that the folder and the log can still be examined after the
    // window is destroyed.
    TemporaryFolderScope temp(WorkPath(L"temp-page"));
    LogCapture capture(WorkPath(L"page.log"));
    // A failed ASSERT in here returns from the lambda only; the expectations after the call still
    // run.
    OnOleThread([&] {
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        ASSERT_NE(host, nullptr);
        TWebf* web = HostObject(host);
        ASSERT_NE(web, nullptr) << "the system's browser could not be made";

        // The first READY makes the file and answers its handle. The repeated READY below must
        // answer the same handle and leave the folder with one page, because the page is still
        // unfinished.
        const auto file = reinterpret_cast<HANDLE>(SendMessageW(host, WM_WEBF_READY, 0, 0));
        ASSERT_NE(file, nullptr);
        const std::vector<std::wstring> pages = temp.Pages();
        ASSERT_EQ(pages.size(), 1u);
        const long number = PageNumber(pages[0]);
        EXPECT_GE(number, 0);
        EXPECT_LT(number, 100000);
        EXPECT_EQ(reinterpret_cast<HANDLE>(SendMessageW(host, WM_WEBF_READY, 0, 0)), file);
        EXPECT_EQ(temp.Pages().size(), 1u);

        // SET answers the number of bytes written in UTF-16: the single byte order mark is 2, and
        // the 8 characters of <p>x</p> are 16. The second text is added behind the first, as the
        // file's bytes show further down.
        EXPECT_EQ(SendMessageW(host, WM_WEBF_SET, 0, reinterpret_cast<LPARAM>(L"\xFEFF")), 2);
        EXPECT_EQ(SendMessageW(host, WM_WEBF_SET, 0, reinterpret_cast<LPARAM>(L"<p>x</p>")), 16);
        // An empty text shows the page written so far; other tests set a URL here and expect a
        // navigation to it.
        SetWindowTextW(host, L"");
        const std::wstring path = temp.Folder() + L"\\" + pages[0];
        EXPECT_EQ(FileBytes(path), Utf16Bytes(L"\xFEFF<p>x</p>"));
        ASSERT_EQ(web->TempFiles().size(), 1u);
        EXPECT_EQ(web->TempFiles()[0], path);
        // Once shown, the page is no longer open for writing, but it stays listed so that it can
        // be deleted later.
        EXPECT_TRUE(web->OpenPath().empty());
        // The page's own navigation went through: nothing was intercepted.
        EXPECT_EQ(parent.Count(WFN_SUBMIT), 0);
        EXPECT_EQ(SendMessageW(host, WM_WEBF_GETURL, 0, 0), 0);

        // No document under Wine (no HTML engine): both answers are null, and the log says why.
        EXPECT_EQ(SendMessageW(host, WM_WEBF_GETDOCUMENT, 0, 0), 0);
        EXPECT_EQ(SendMessageW(host, WM_WEBF_GETELEMENT, 0, reinterpret_cast<LPARAM>(L"x")), 0);
        EXPECT_EQ(SendMessageW(host, WM_WEBF_GETELEMENT, 0, 0), 0);
        DestroyWindow(host);
    });
    EXPECT_TRUE(Logged(capture.Messages(), "The browser shows no document")) << Joined(capture.Messages());
    EXPECT_TRUE(temp.Pages().empty());
}

// A navigation that the page starts (here one asked of the browser itself) is cancelled before any
// connection, and its URL and fields are reported.
TEST_F(WebformHostTest, RealControl_CancelsANavigationAndReportsItsFields)
{
    // Keeps a real port open, so that a navigation that was let through would show up as a
    // connection.
    Listener listener;
    // The fields decode to "A" (from %41) and "c d" (the plus is a blank), while the URL itself is
    // expected back undecoded.
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(listener.port) + L"/p?a=%41&b=c+d";
    OnOleThread([&] {
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        ASSERT_NE(HostObject(host), nullptr);
        // The answer carries a reference that the caller has to give back, hence the Release after
        // the navigation.
        auto* browser = reinterpret_cast<IWebBrowser2*>(SendMessageW(host, WM_WEBF_GETBROWSER, 0, 0));
        ASSERT_NE(browser, nullptr);
        BSTR target = SysAllocString(url.c_str());
        // One empty VARIANT serves for all four optional arguments of Navigate.
        VARIANT none;
        VariantInit(&none);
        browser->Navigate(target, &none, &none, &none, &none);
        SysFreeString(target);
        browser->Release();

        EXPECT_EQ(parent.Count(WFN_SUBMIT), 1);
        // Guards the access to the first notification: without it a missing one would end the run
        // instead of failing the test.
        ASSERT_FALSE(parent.notifications.empty());
        EXPECT_EQ(parent.notifications[0].id, kHostId);
        EXPECT_EQ(parent.notifications[0].from, host);
        const auto* last = reinterpret_cast<const wchar_t*>(SendMessageW(host, WM_WEBF_GETURL, 0, 0));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(std::wstring(last), url);
        const auto* a = reinterpret_cast<const wchar_t*>(SendMessageW(host, WM_WEBF_GETFIELD, 0, (LPARAM)L"a"));
        const auto* b = reinterpret_cast<const wchar_t*>(SendMessageW(host, WM_WEBF_GETFIELD, 0, (LPARAM)L"b"));
        EXPECT_EQ(std::wstring(a != nullptr ? a : L"<null>"), L"A");
        EXPECT_EQ(std::wstring(b != nullptr ? b : L"<null>"), L"c d");
        NotifiedParent::Pump();
        DestroyWindow(host);
    });
    // Waits a while because a browser connects asynchronously, so a connection could still arrive
    // after the window is gone.
    EXPECT_FALSE(listener.Connected(300)) << "the cancelled navigation connected";
}

// Calls the event on the host's own IDispatch, so the test need not wait for a real document to
// load.
TEST_F(WebformHostTest, RealControl_ADocumentCompletePostsOneNotification)
{
    OnOleThread([&] {
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        TWebf* web = HostObject(host);
        ASSERT_NE(web, nullptr);
        IDispatch* sink = nullptr;
        ASSERT_EQ(web->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink)), S_OK);
        EXPECT_EQ(FireEvent(sink, DISPID_DOCUMENTCOMPLETE, L"about:blank", nullptr, 2), S_OK);
        // A reference kept past this point could hold the host object alive after its window, and
        // TearDown would then count it as never freed.
        sink->Release();
        EXPECT_EQ(parent.Count(WFN_DOCCOMPLETE), 1);
        EXPECT_EQ(parent.notifications[0].id, kHostId);
        DestroyWindow(host);
    });
}

// Pages go when the next one is shown, unless the browser still holds them; none is left once the
// window goes, and then the host object is freed too.
TEST_F(WebformHostTest, RealControl_PagesAreDeletedOnceNoLongerShown)
{
    TemporaryFolderScope temp(WorkPath(L"temp-pages"));
    OnOleThread([&] {
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        TWebf* web = HostObject(host);
        ASSERT_NE(web, nullptr);
        // Takes one page through the whole cycle and answers the path listed last, which is the
        // new page, or an empty string if the host lists none.
        auto show = [&](const wchar_t* text) {
            SendMessageW(host, WM_WEBF_READY, 0, 0);
            SendMessageW(host, WM_WEBF_SET, 0, reinterpret_cast<LPARAM>(text));
            SetWindowTextW(host, L"");
            return web->TempFiles().empty() ? std::wstring() : web->TempFiles().back();
        };
        const std::wstring first = show(L"one");
        ASSERT_FALSE(first.empty());
        const std::wstring second = show(L"two");
        EXPECT_EQ(GetFileAttributesW(first.c_str()), INVALID_FILE_ATTRIBUTES) << "the first page stayed";
        EXPECT_EQ(web->TempFiles(), std::vector<std::wstring>{second});

        // Held open (as a browser would hold it): it stays listed until a later page is shown.
        const HANDLE held = CreateFileW(second.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // The handle shares reading but not deleting, so Windows refuses to delete the second page
        // while it is open.
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const std::wstring third = show(L"three");
        EXPECT_EQ(web->TempFiles(), (std::vector<std::wstring>{second, third}));
        CloseHandle(held);
        // With the handle closed, this one call has two pages to remove: the second, left over
        // from the failed deletion, and the third.
        const std::wstring fourth = show(L"four");
        EXPECT_EQ(web->TempFiles(), std::vector<std::wstring>{fourth});
        EXPECT_EQ(temp.Pages().size(), 1u);

        // An unfinished page goes with the window too.
        SendMessageW(host, WM_WEBF_READY, 0, 0);
        // One is the fourth page, still shown; the other was just made by READY and has neither
        // text nor a navigation.
        EXPECT_EQ(temp.Pages().size(), 2u);
        DestroyWindow(host);
        // Checked right after DestroyWindow and before the parent goes, so the deletion has to
        // happen while the window is being destroyed.
        EXPECT_TRUE(temp.Pages().empty());
    });
}

// The fake completes the document while the host is still inside the call that shows the page.
// That completion must reach the parent once: neither lost, nor reported both by the event and by
// the end of the call.
TEST_F(WebformHostTest, ACompletionDuringGoIsReportedOnce)
{
    TemporaryFolderScope temp(WorkPath(L"temp-go"));
    // The test keeps the reference that comes with new, so the fake can still be examined after
    // the host has let go of it.
    auto* fake = new FakeBrowser(FakeStep::None);
    fake->completeInNavigate = true;
    {
        FakeBrowserScope scope(fake);
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        ASSERT_NE(HostObject(host), nullptr);
        SendMessageW(host, WM_WEBF_READY, 0, 0);
        SendMessageW(host, WM_WEBF_SET, 0, reinterpret_cast<LPARAM>(L"<p>done</p>"));
        SetWindowTextW(host, L"");
        EXPECT_EQ(fake->navigations, 1);
        EXPECT_EQ(parent.Count(WFN_DOCCOMPLETE), 1);
        EXPECT_EQ(parent.Count(WFN_SUBMIT), 0);
        // A later completion (no Go under way) is reported by the event itself.
        EXPECT_EQ(FireEvent(fake->sink, DISPID_DOCUMENTCOMPLETE, L"x", nullptr, 2), S_OK);
        EXPECT_EQ(parent.Count(WFN_DOCCOMPLETE), 2);
    }
    // The parent and the scope have ended with the block, so a count of 1 means that only the
    // test's own reference is left.
    EXPECT_EQ(fake->count.load(), 1);
    EXPECT_EQ(fake->site, nullptr) << "the host left its client site with the browser";
    EXPECT_TRUE(fake->closed);
    fake->Release();
}

// A host navigates to its creation name, but a window made without one navigates nowhere.
TEST_F(WebformHostTest, OnlyANamedHostNavigatesWhenMade)
{
    auto* fake = new FakeBrowser(FakeStep::None);
    {
        FakeBrowserScope scope(fake);
        NotifiedParent parent;
        // The window is destroyed before the count is read, so a navigation made while it was
        // created or while it went would show.
        DestroyWindow(parent.MakeHost(L""));
        EXPECT_EQ(fake->navigations, 0);
        parent.MakeHost(L"http://127.0.0.1:9/start");
        EXPECT_EQ(fake->navigations, 1);
        EXPECT_EQ(fake->lastNavigation, L"http://127.0.0.1:9/start");
        fake->Drop();
    }
    fake->Release();
}

// The whole target is passed, however long.
TEST_F(WebformHostTest, ALongTargetIsPassedWhole)
{
    auto* fake = new FakeBrowser(FakeStep::None);
    {
        FakeBrowserScope scope(fake);
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        // The target comes to 19 + 600 + 6 = 625 characters. Its distinct ending would be the
        // first thing lost if it were cut to a fixed length.
        std::wstring target = L"http://127.0.0.1:9/";
        target.append(600, L'x');
        target += L"?end=1";
        SetWindowTextW(host, target.c_str());
        EXPECT_EQ(fake->lastNavigation, target);
    }
    fake->Release();
}

// Pairs a step that the fake makes fail with the part of the log line that must then appear.
struct CreationFailure {
    FakeStep step;
    // Also names the case in the text of a failed expectation.
    const char* logged;
};

// Whatever creation step fails: no host object, a log line naming the step, every host message
// answered with 0, and the browser holding nothing of the host (its count back where it was).
TEST_F(WebformHostTest, ACreationStepThatFailsLeavesNoHostAndNothingHeld)
{
    const CreationFailure failures[] = {
        {FakeStep::Create, "CoCreateInstance failed"},
        {FakeStep::QueryOle, "QueryInterface(IOleObject) failed"},
        {FakeStep::SetClientSite, "SetClientSite failed"},
        {FakeStep::SetHostNames, "SetHostNames failed"},
        {FakeStep::DoVerb, "DoVerb failed"},
        {FakeStep::QueryContainer, "QueryInterface(IConnectionPointContainer) failed"},
        {FakeStep::FindConnectionPoint, "FindConnectionPoint failed"},
        {FakeStep::Advise, "Advise failed"},
        {FakeStep::QueryBrowser, "QueryInterface(IWebBrowser2) failed"},
    };
    // One folder serves all the steps, so a page left behind by any of them is noticed.
    TemporaryFolderScope temp(WorkPath(L"temp-failures"));
    for (const CreationFailure& failure : failures) {
        // Each step gets a fake and a log of its own, so neither counts nor messages carry over
        // from the step before.
        auto* fake = new FakeBrowser(failure.step);
        LogCapture capture(WorkPath(L"failures.log"));
        {
            FakeBrowserScope scope(fake);
            NotifiedParent parent;
            const HWND host = parent.MakeHost();
            // The window itself is still created; only the host object behind it is missing.
            ASSERT_NE(host, nullptr) << failure.logged;
            EXPECT_EQ(HostObject(host), nullptr) << failure.logged;
            // Goes through the message numbers from READY to GETELEMENT, so a host message
            // numbered outside that range is not covered. The argument is a readable string
            // throughout, as some of these messages take a name or a text.
            for (UINT message = WM_WEBF_READY; message <= WM_WEBF_GETELEMENT; ++message)
                EXPECT_EQ(SendMessageW(host, message, 0, reinterpret_cast<LPARAM>(L"a")), 0)
                    << failure.logged << " message " << message;
            // Setting the text is the other way to start a navigation, which the loop above does
            // not reach.
            SetWindowTextW(host, L"http://127.0.0.1:9/");
            EXPECT_EQ(fake->navigations, 0) << failure.logged;
            EXPECT_EQ(parent.Count(WFN_SUBMIT) + parent.Count(WFN_DOCCOMPLETE), 0) << failure.logged;
        }
        // These checks come after the block, when the window is gone. Whatever the steps before
        // the failing one had handed to the browser must have been taken back by then.
        EXPECT_EQ(fake->site, nullptr) << failure.logged << ": the browser kept the client site";
        EXPECT_EQ(fake->sink, nullptr) << failure.logged << ": the browser kept the event sink";
        EXPECT_EQ(fake->count.load(), 1) << failure.logged;
        // TearDown makes the same check, but only here can the message name the step.
        EXPECT_EQ(TWebf::LiveCount(), livingBefore_) << failure.logged << ": the host object was never freed";
        EXPECT_TRUE(temp.Pages().empty()) << failure.logged;
        const std::vector<std::string> messages = capture.Messages();
        EXPECT_TRUE(Logged(messages, failure.logged)) << failure.logged << " not in\n" << Joined(messages);
        fake->Release();
    }
}

// READY has no file to give, so it answers 0. The calls that normally follow must cope with that:
// SET writes nothing and answers 0, and showing the page starts no navigation.
TEST_F(WebformHostTest, WithoutATemporaryFolderReadyGivesNoPageAtOnce)
{
    TemporaryFolderScope temp(WorkPath(L"no-such-folder\\below"), false);
    auto* fake = new FakeBrowser(FakeStep::None);
    LogCapture capture(WorkPath(L"no-temp.log"));
    {
        FakeBrowserScope scope(fake);
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        ASSERT_NE(HostObject(host), nullptr);
        EXPECT_EQ(SendMessageW(host, WM_WEBF_READY, 0, 0), 0);
        EXPECT_EQ(SendMessageW(host, WM_WEBF_SET, 0, reinterpret_cast<LPARAM>(L"<p>x</p>")), 0);
        SetWindowTextW(host, L"");
        EXPECT_EQ(fake->navigations, 0);
    }
    // Error 3 is ERROR_PATH_NOT_FOUND: the folder that should hold the page does not exist.
    EXPECT_TRUE(Logged(capture.Messages(), "could not be made (error 3)")) << Joined(capture.Messages());
    fake->Release();
}

// One malformed call of BeforeNavigate2. A proper one has seven arguments, with the URL as a
// VARIANT by reference and the cancel flag as a VARIANT_BOOL by reference; each case departs from
// that in a single point.
struct BadEvent {
    const char* what;
    UINT count;
    VARTYPE urlType;
    VARTYPE cancelType;
};

// An event whose arguments are not what BeforeNavigate2 carries is refused: nothing is read or
// written through them, and nothing is reported.
TEST_F(WebformHostTest, ABeforeNavigateWithUnexpectedArgumentsIsRefused)
{
    const BadEvent events[] = {
        {"six arguments", 6, VT_VARIANT | VT_BYREF, VT_BOOL | VT_BYREF},
        {"eight arguments", 8, VT_VARIANT | VT_BYREF, VT_BOOL | VT_BYREF},
        {"a number for the URL", 7, VT_I4, VT_BOOL | VT_BYREF},
        {"a cancel flag by value", 7, VT_VARIANT | VT_BYREF, VT_BOOL},
        {"a number for the cancel flag", 7, VT_VARIANT | VT_BYREF, VT_I4 | VT_BYREF},
    };
    auto* fake = new FakeBrowser(FakeStep::None);
    {
        FakeBrowserScope scope(fake);
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        ASSERT_NE(fake->sink, nullptr);
        for (const BadEvent& event : events) {
            // Sized for the largest count in the table. Arguments in DISPPARAMS stand in reverse
            // order, so of the seven the cancel flag is at index 0 and the URL at index 5.
            VARIANT arguments[8];
            for (VARIANT& argument : arguments)
                VariantInit(&argument);
            VARIANT url;
            VariantInit(&url);
            url.vt = VT_BSTR;
            url.bstrVal = SysAllocString(L"http://h/p?a=1");
            // This number and the cancel flag are the possible targets of a write; both are
            // checked after the call to show that neither was touched.
            LONG number = 0;
            VARIANT_BOOL cancel = VARIANT_FALSE;
            arguments[5].vt = event.urlType;
            if (event.urlType == (VT_VARIANT | VT_BYREF))
                arguments[5].pvarVal = &url;
            else
                arguments[5].lVal = 12345;
            // For the flag passed by value no pointer is set, as there is nothing to write back
            // to.
            arguments[0].vt = event.cancelType;
            if (event.cancelType == (VT_BOOL | VT_BYREF))
                arguments[0].pboolVal = &cancel;
            else if (event.cancelType == (VT_I4 | VT_BYREF))
                arguments[0].plVal = &number;
            DISPPARAMS parameters = {arguments, nullptr, event.count, 0};
            const HRESULT result = fake->sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD,
                                                      &parameters, nullptr, nullptr, nullptr);
            EXPECT_TRUE(FAILED(result)) << event.what;
            EXPECT_EQ(cancel, VARIANT_FALSE) << event.what;
            EXPECT_EQ(number, 0) << event.what;
            VariantClear(&url);
        }
        EXPECT_EQ(parent.Count(WFN_SUBMIT), 0);
        // A refused event leaves no URL behind, so the answer is still the one given before any
        // navigation.
        EXPECT_EQ(SendMessageW(host, WM_WEBF_GETURL, 0, 0), 0);
    }
    fake->Release();
}

// A fault inside an event answers a failure to the browser; nothing unwinds through the browser.
TEST_F(WebformHostTest, AFaultInsideAnEventIsCaught)
{
    // Lets a structured exception such as an access violation arrive as a C++ exception, which the
    // log below names SE_Exception.
    InstallSeTranslator();
    auto* fake = new FakeBrowser(FakeStep::None);
    LogCapture capture(WorkPath(L"fault.log"));
    {
        FakeBrowserScope scope(fake);
        NotifiedParent parent;
        const HWND host = parent.MakeHost();
        ASSERT_NE(fake->sink, nullptr);
        VARIANT arguments[7];
        for (VARIANT& argument : arguments)
            VariantInit(&argument);
        VARIANT_BOOL cancel = VARIANT_FALSE;
        arguments[5].vt = VT_VARIANT | VT_BYREF;
        // The count and the types are right, so the event is not refused for its arguments and the
        // fault comes when the URL is read.
        arguments[5].pvarVal = reinterpret_cast<VARIANT*>(static_cast<uintptr_t>(0x10)); // unreadable
        arguments[0].vt = VT_BOOL | VT_BYREF;
        arguments[0].pboolVal = &cancel;
        DISPPARAMS parameters = {arguments, nullptr, 7, 0};
        // Starts as success, so E_FAIL can only come from the call.
        HRESULT result = S_OK;
        EXPECT_NO_THROW(result = fake->sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &parameters,
                                                    nullptr, nullptr, nullptr));
        EXPECT_EQ(result, E_FAIL);
        EXPECT_EQ(parent.Count(WFN_SUBMIT), 0);
        // The window procedure is guarded too: a failure inside a message fails that message only.
        fake->throwInNavigate = true;
        EXPECT_NO_THROW(SetWindowTextW(host, L"http://127.0.0.1:9/"));
        // The count of 1 shows that the call did reach the browser and failed there. The host
        // object must survive that, as the next line checks.
        EXPECT_EQ(fake->navigations, 1);
        EXPECT_NE(HostObject(host), nullptr);
    }
    const std::vector<std::string> messages = capture.Messages();
    // The first line belongs to the unreadable URL, the second to the exception thrown inside
    // Navigate.
    EXPECT_TRUE(Logged(messages, "Unknown Exception SE_Exception")) << Joined(messages);
    EXPECT_TRUE(Logged(messages, "C Exception std::bad_alloc")) << Joined(messages);
    fake->Release();
}

} // namespace
