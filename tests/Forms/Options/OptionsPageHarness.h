#pragma once
#include <gtest/gtest.h>

#include "Class/XOptions.h"
#include "Controls/ControlWindow.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelButton.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Options/OptionsFrame.h"
#include "Forms/Options/UpdateNow.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "Base/ShellPort.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/TestFiles.h"

#include <memory>
#include <string>
#include <vector>

// Records what the panels ask of the shell; ApplyAutoStart answers as the test says.
class RecordingShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override { statusTexts.emplace_back(text); }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t start, uint8_t xp, uint8_t tasks, uint8_t shortcut) override
    {
        autoStarts.push_back({start, xp, tasks, shortcut});
        return autoStartAnswer;
    }
    struct AutoStart {
        uint8_t start, xp, tasks, shortcut;
        bool operator==(const AutoStart& o) const
        {
            return start == o.start && xp == o.xp && tasks == o.tasks && shortcut == o.shortcut;
        }
    };
    std::vector<std::wstring> statusTexts;
    std::vector<AutoStart> autoStarts;
    int autoStartAnswer = 1;
};

// The Options page as the start-up builds it, under a main window of the shell's class, with the
// shell's port recording and the choose dialog's answers scripted; each test in a scratch folder
// of its own as the working folder.
class OptionsPageHarness : public ::testing::Test {
protected:
    // One main window for all the tests: Wine takes seconds to destroy a shown layered window.
    static void SetUpTestSuite()
    {
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        RegisterControlClasses();
        RegisterOrvelTree();
        RegisterOrvelList();
        // The questions the panels open are real choose dialogs.
        RegisterChooseDLG();
        main_ = CreateWindowExW(0, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP | WS_CLIPCHILDREN, 60, 40,
                                700, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        g_MainWindow = main_;
        ShowWindow(main_, SW_SHOW);
    }

    static void TearDownTestSuite()
    {
        // The program's exit work is not what these tests are about.
        g_ExitDone = 1;
        DestroyWindow(main_);
        g_MainWindow = nullptr;
        Pump();
    }

    // The options the panels start from, before the page is made.
    virtual void PrepareOptions() {}

    void SetUp() override
    {
        ASSERT_NE(main_, nullptr) << "windows need a display (DISPLAY)";
        InstallShellPort(&shell_);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(std::wstring(test.begin(), test.end()));
        directory_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        PrepareOptions();
        ASSERT_NE(CreateOptionsWindow(main_), nullptr);
        ForgetCurrentPage();
        ShowPanel(Page::Options, kNavOptions, kNavOptions, true);
        PumpFor(50);
    }

    void TearDown() override
    {
        InstallUpdateNowCalls(nullptr);
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
        DestroyWindow(g_OptionsFrame.page.window);
        g_Pages.options = nullptr;
        g_OptionsFrame = OptionsFrame();
        InstallShellPort(nullptr);
        directory_.reset();
        Pump();
    }

    HWND Frame() const { return g_OptionsFrame.page.window; }
    HWND Panel(int index) const { return g_OptionsFrame.panels[index].window; }
    HWND Control(int panel, int id) const { return GetDlgItem(Panel(panel), id); }

    void Navigate(int id, WORD code = CN_CLICK)
    {
        SendMessageW(Frame(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(Frame(), id)));
    }

    // The panels shown now, by index.
    std::vector<int> ShownPanels() const
    {
        std::vector<int> shown;
        for (int i = 0; i < kOptionPanelCount; ++i)
            if (IsWindowVisible(Panel(i)))
                shown.push_back(i);
        return shown;
    }

    std::vector<int> Highlighted() const
    {
        std::vector<int> ids;
        for (int id = 11002; id <= 11010; ++id)
            if (const HWND button = GetDlgItem(Frame(), id); button != nullptr && ButtonStateOf(button).selected)
                ids.push_back(id);
        return ids;
    }

    // A click on a check box as the user makes it: the box toggles and tells its panel.
    void Click(int panel, int id) { SendMessageW(Control(panel, id), BM_CLICK, 0, 0); }
    bool Checked(int panel, int id) { return IsDlgButtonChecked(Panel(panel), id) == BST_CHECKED; }

    // A held button: pressed, `ticks` repeat ticks, released over it.
    static void Hold(HWND button, int ticks)
    {
        SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        for (int i = 0; i < ticks; ++i)
            SendMessageW(button, WM_TIMER, IDT_BUTTON_REPEAT, 0);
        SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    }

    std::wstring Path(const wchar_t* name) const { return scratch_ + L"\\" + name; }

    RecordingShell shell_;
    std::wstring scratch_;
    std::unique_ptr<CurrentDirectoryScope> directory_;
    static inline HWND main_ = nullptr;
};
