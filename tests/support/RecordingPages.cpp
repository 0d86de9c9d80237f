/*
 * Replaces page switching with a double that notes the steps of a switch in order and keeps the
 * current page, the help text and a scripted login answer. A switch runs through button selection,
 * page display, help and the saving of options, and only then moves the current page on. Buttons a
 * test registers are really selected and disabled, and options are really saved. The free
 * functions reset, fill and read the one recorder of the process.
 */
#include "tests/support/RecordingPages.h"

#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/PageSwitch.h"
#include "Base/PagePort.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

const wchar_t* PageName(Page page)
{
    switch (page) {
    case Page::Login:
        return L"Login";
    case Page::Home:
        return L"Home";
    case Page::Progress:
        return L"Progress";
    case Page::RestoreExplorer:
        return L"RestoreExplorer";
    case Page::Summary:
        return L"Summary";
    case Page::Options:
        return L"Options";
    // Any page without a case of its own is recorded under this name.
    default:
        return L"ActivityLog";
    }
}

class RecordingPages : public PagePortDouble {
public:
    bool ShowPanel(Page page, int32_t id, int32_t key, bool force) override
    {
        // Read once, so the whole switch works from one starting page even if another thread
        // changes it meanwhile.
        const int32_t current = current_;
        // Asking for the page already shown succeeds without leaving a line, unless forced.
        if (id == current && !force)
            return true;
        Record(std::wstring(L"ShowPanel ") + PageName(page) + L" " + std::to_wstring(id) + L" " +
               std::to_wstring(key) + (force ? L" 1" : L" 0"));
        // The old button is released before the new one is selected: from Home to Options the
        // record shows the id of Home with 0, then that of Options with 1. After a reset there is
        // no old page and so no release.
        if (current != kNoPage)
            SelectButton(current, false);
        if (id != kNavLogin)
            SelectButton(id, true);
        Record(L"HidePages");
        Record(std::wstring(L"ShowPage ") + PageName(page));
        HandOverHelp(key);
        // Tests the page being left, so options are saved on the way out of their page, and also
        // when that page is forced to show again.
        if (current == kNavOptions) {
            g_Options.save();
            Record(L"SaveOptions");
        }
        // Set last: until here CurrentPageId still answers with the page being left.
        current_ = id;
        return true;
    }

    int32_t CurrentPageId() override { return current_; }

    void ShowContextHelp(const std::wstring& text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        helpText_ = text;
    }

    // Does not wait: it returns the scripted answer at once, after showing the login page if
    // needed. A user already logged in, or automatic login, gives true whatever the script says
    // and records nothing.
    bool WaitForLogin() override
    {
        bool answer = false;
        {
            // This hold must end before ShowPanel and Record below, which take the same lock; the
            // mutex is not recursive.
            std::lock_guard<std::mutex> hold(lock_);
            // Unnamed: a named "Login" event is one object for every program of the Wine prefix,
            // and this reset would take the signal from a test of the real login running beside.
            if (loginEvent_ == nullptr)
                loginEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (loginEvent_ != nullptr)
                ResetEvent(loginEvent_);
            answer = loginAnswer_;
        }
        if (g_User.loggedIn != 0 || g_Options.autoLogin != 0)
            return true;
        if (current_ != kNavLogin)
            ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
        Record(std::wstring(L"WaitForLogin ") + (answer ? L"1" : L"0"));
        return answer;
    }

    void Reset(bool loginAnswer)
    {
        // The login event is left alone, so a handle fetched earlier stays valid. The buttons are
        // forgotten and must be registered again after each reset.
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
        buttons_.clear();
        helpText_.clear();
        loginAnswer_ = loginAnswer;
        current_ = kNoPage;
    }

    std::vector<std::wstring> Calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }

    std::wstring HelpText()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return helpText_;
    }

    void Register(int32_t id, HWND button)
    {
        std::lock_guard<std::mutex> hold(lock_);
        buttons_[id] = button;
    }

    HANDLE LoginEvent()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return loginEvent_;
    }

private:
    void Record(std::wstring line)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(std::move(line));
    }

    HWND ButtonOf(int32_t id)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = buttons_.find(id);
        // An id nobody registered gives null; the callers still record the step, so a test can
        // follow a switch without real buttons.
        return found == buttons_.end() ? nullptr : found->second;
    }

    void SelectButton(int32_t id, bool selected)
    {
        // The button is looked up under the lock but changed after its release, so whatever the
        // control does in response can record or look up in turn.
        SetButtonSelected(ButtonOf(id), selected ? 1 : 0);
        Record(L"SetButtonSelected " + std::to_wstring(id) + (selected ? L" 1" : L" 0"));
    }

    void HandOverHelp(int32_t key)
    {
        // With the key of the full backup the four navigation buttons are disabled, and recorded
        // as such, before the help is looked up.
        if (key == kNavFullBackup) {
            for (const int32_t id : {kNavHome, kNavRestoreExplorer, kNavOptions, kNavActivityLog}) {
                SetButtonDisabled(ButtonOf(id), 1);
                Record(L"SetButtonDisabled " + std::to_wstring(id) + L" 1");
            }
        }
        const int slot = HelpSlotOfKey(key);
        // A key without a help slot leaves the previous text in place and adds no line.
        if (slot < 0)
            return;
        ShowContextHelp(PageHelpText(slot));
        Record(L"ShowContextHelp " + std::to_wstring(slot));
    }

    std::mutex lock_;
    std::vector<std::wstring> calls_;
    std::map<int32_t, HWND> buttons_;
    std::wstring helpText_;
    bool loginAnswer_ = false;
    HANDLE loginEvent_ = nullptr;
    // Atomic because it is read and written outside the lock, unlike the fields above.
    std::atomic<int32_t> current_{kNoPage};
};

RecordingPages& Recorder()
{
    // Never destroyed: a job thread may still switch pages while the process ends.
    static RecordingPages* const recorder = new RecordingPages();
    return *recorder;
}

} // namespace

void ResetPageSwitchStandIns(bool loginAnswer)
{
    PageHelpTexts();
    // Emptied before it is installed, so the first call through the port meets a clean record and
    // the new login answer.
    Recorder().Reset(loginAnswer);
    InstallPagePortDouble(&Recorder());
}

std::vector<std::wstring> PageSwitchCalls()
{
    return Recorder().Calls();
}

std::wstring CurrentContextHelp()
{
    return Recorder().HelpText();
}

std::wstring HelpSlotText(int slot)
{
    return PageHelpText(slot);
}

void RegisterNavigationButton(int32_t id, HWND button)
{
    Recorder().Register(id, button);
}

HANDLE LoginEventHandle()
{
    // Null until WaitForLogin has run once, since the event is made there; later calls reuse the
    // same one.
    return Recorder().LoginEvent();
}
