/*
 * Drives the Exclusions panel through its own controls and checks each result in three places: the
 * rows the list shows, the table in the current job state and the rules a new table reads from
 * "Excludes.cfg". Tests put rules in the table first and then navigate to the panel, because it
 * fills its list when shown or reloaded. Clicks and held buttons then delete or add rules, with a
 * second thread answering the dialog that New opens. The reader of the saved rules also serves a
 * child program that prints them.
 */
#include <gtest/gtest.h>

#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/RowView.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Shell/Messages.h"
#include "Class/JobState.h"
#include "tests/Forms/Options/ChooseDialogAnswer.h"
#include "tests/Forms/Options/OptionsPageHarness.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnerPage.h"
#include "tests/support/RecordingDialogs.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kList = 1020;
constexpr int kNew = 172;
constexpr int kDelete = 174;

// The user rules of "Excludes.cfg" in the working folder as the next start reads them: "file  |  dir".
std::vector<std::wstring> SavedRules()
{
    // Nothing is loaded explicitly: constructing the table is what reads the file, so each call
    // sees the disk and not the table the panel works on.
    XExclusion saved;
    std::vector<std::wstring> rules;
    // Built-in rules come before firstUserRule and are left out. File and directory patterns are
    // parallel arrays, so one index gives both halves of a rule.
    for (int32_t i = saved.firstUserRule; i < saved.count; ++i)
        rules.push_back(saved.filePatterns[static_cast<size_t>(i)] + L"  |  " +
                        saved.directoryPatterns[static_cast<size_t>(i)]);
    return rules;
}

// The Exclusions panel under the real Options frame, over a job state whose table "Excludes.cfg"
// in the test's folder keeps.
class ExclusionsPanelTest : public OptionsPageHarness {
protected:
    // The job state is global, so each test puts in one of its own before it uses the panel.
    void PrepareOptions() override { ReplaceInventory(std::make_shared<XInventory>()); }

    void TearDown() override
    {
        ReplaceInventory(std::make_shared<XInventory>());
        OptionsPageHarness::TearDown();
    }

    // The reference points into the current job state. Fetch it again after ReplaceInventory, and
    // don't call this once the state was replaced with null.
    XExclusion& Table() const { return HoldInventory()->exclusions; }
    HWND List() const { return Control(kPanelExclusions, kList); }
    HWND Button(int id) const { return Control(kPanelExclusions, id); }
    bool DeleteDisabled() const { return ButtonStateOf(Button(kDelete)).disabled; }

    // A list without a record also gives no rows, so a test that expects none should check the
    // record as well.
    std::vector<std::wstring> Rows() const
    {
        std::vector<std::wstring> rows;
        if (const OrvelListState* list = ListRecord(List()))
            for (const ListRow& row : list->rows)
                rows.push_back(row.text);
        return rows;
    }

    // A click on row `row` of the list with the display's own pointer.
    bool SelectRow(int row)
    {
        // The point is 11 pixels below the row's top edge: row 1 is clicked at kHeaderHeight +
        // kRowHeight + 11. The condition ties success to the list having selected that very row.
        return RealClick(List(), 80, kHeaderHeight + kRowHeight * row + 11, 1,
                         [&] { return ListRecord(List())->selectedRow == row; });
    }

    void ShowPanelAgain()
    {
        // Another panel has to be shown in between, so that the return to 11007 is a new showing
        // that fills the list again.
        Navigate(11002);
        Navigate(11007);
    }
};

TEST_F(ExclusionsPanelTest, WithoutUserRulesTheListIsEmptyAndDeleteDisabled)
{
    Navigate(11007);
    EXPECT_EQ(ShownPanels(), std::vector<int>{kPanelExclusions});
    const OrvelListState* list = ListRecord(List());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, LIST_EXCLUSIONS);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(DeleteDisabled());
    EXPECT_EQ(ButtonStateOf(Button(kNew)).caption, L"New");
    EXPECT_EQ(ButtonStateOf(Button(kDelete)).caption, L"Delete");
    EXPECT_FALSE(IsWindowVisible(Control(kPanelExclusions, 11801)));
    // A disabled Delete sends nothing.
    Hold(Button(kDelete), 0);
    EXPECT_TRUE(shell_.statusTexts.empty());
}

TEST_F(ExclusionsPanelTest, DeleteRemovesTheSelectedRuleFromTheListAndTheFile)
{
    ASSERT_TRUE(Table().add(L"D:\\A", L"*.a"));
    ASSERT_TRUE(Table().add(L"E:\\B", L"b.txt"));
    Navigate(11007);
    // add takes the directory first, while a row shows the file pattern first. The directory D:\A
    // comes back as D:\A*.
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"*.a  |  D:\\A*", L"b.txt  |  E:\\B*"}));
    EXPECT_TRUE(DeleteDisabled());
    ASSERT_TRUE(SelectRow(1));
    EXPECT_FALSE(DeleteDisabled());
    EXPECT_TRUE(SaveScreenshot(L"options-exclusions.png"));

    // Held for 40 repeat ticks: one row deleted, on the release.
    Hold(Button(kDelete), 40);
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"*.a  |  D:\\A*"});
    EXPECT_EQ(SavedRules(), std::vector<std::wstring>{L"*.a  |  D:\\A*"});
    EXPECT_TRUE(DeleteDisabled());
    // A delete clears the selection instead of moving it to a neighbour, so the remaining row must
    // be clicked before Delete works again.
    EXPECT_EQ(ListRecord(List())->selectedRow, -1);

    ASSERT_TRUE(SelectRow(0));
    Hold(Button(kDelete), 0);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(SavedRules().empty());
    EXPECT_TRUE(DeleteDisabled());
    EXPECT_TRUE(shell_.statusTexts.empty());
}

TEST_F(ExclusionsPanelTest, ADeleteThatExcludesCfgDoesNotTakeKeepsTheRowAndSaysSo)
{
    ASSERT_TRUE(Table().add(L"D:\\A", L"*.a"));
    Navigate(11007);
    ASSERT_TRUE(SelectRow(0));
    const std::string before = ReadFileBytes(Path(L"Excludes.cfg"));
    // A share mode of 0 keeps every other open of the file from succeeding, so the delete can't be
    // stored. The handle must be closed before the file is read again below.
    HANDLE held = CreateFileW(Path(L"Excludes.cfg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Hold(Button(kDelete), 0);
    CloseHandle(held);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"The exclusion could not be deleted!"});
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"*.a  |  D:\\A*"});
    // The rule has to stay in memory too, otherwise the table and the file would disagree after
    // the failed delete.
    EXPECT_EQ(Table().count, XExclusion::kBuiltInRules + 1);
    EXPECT_EQ(ReadFileBytes(Path(L"Excludes.cfg")), before);
}

// The table lives in the job state, which a backup replaces: the panel reads the current one at
// each showing and reload, and without one lists nothing and adds or deletes nothing.
TEST_F(ExclusionsPanelTest, TheListFollowsTheCurrentJobStateAndNoneMeansNothingToDo)
{
    ASSERT_TRUE(Table().add(L"D:\\A", L"*.a"));
    Navigate(11007);
    ASSERT_EQ(Rows().size(), 1u);

    // The new state starts with the rule already in "Excludes.cfg", so adding one more gives the
    // two rows expected below.
    auto replaced = std::make_shared<XInventory>();
    ASSERT_TRUE(replaced->exclusions.add(L"F:\\C", L"*.c"));
    ReplaceInventory(replaced);
    ShowPanelAgain();
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"*.a  |  D:\\A*", L"*.c  |  F:\\C*"}));

    ASSERT_TRUE(SelectRow(0));
    // The row stays selected and drawn, so Delete is still enabled and the press really reaches
    // the panel with no job state behind it.
    ReplaceInventory(nullptr);
    const HWND dialogBefore = g_ChooseDlg.dialog.load();
    Hold(Button(kDelete), 0);
    EXPECT_EQ(SavedRules().size(), 2u);
    // The old rows remain because nothing has told the panel to fill its list again; the reload
    // below empties it.
    EXPECT_EQ(Rows().size(), 2u);
    Hold(Button(kNew), 0);
    EXPECT_EQ(g_ChooseDlg.dialog.load(), dialogBefore);
    SendMessageW(Panel(kPanelExclusions), WM_RELOAD_PANEL, 1, 0);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(DeleteDisabled());
}

TEST_F(ExclusionsPanelTest, NewAddsTheRuleTheDialogMakesAndCancelAddsNothing)
{
    ASSERT_TRUE(Table().add(L"D:\\A", L"*.a"));
    Navigate(11007);
    {
        // The answering thread must exist before New is pressed, since the press doesn't return
        // while the dialog is open. The end of the block joins that thread before the results are
        // checked.
        ChooseDialogAnswer person({{IDC_CHOOSE_EDIT, L"G:\\Cache"}, {IDC_CHOOSE_EDIT2, L"*.tmp"}}, IDC_CHOOSE_CANCEL);
        Hold(Button(kNew), 40);
        EXPECT_TRUE(person.opened.load());
    }
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"*.a  |  D:\\A*"});
    EXPECT_EQ(SavedRules(), std::vector<std::wstring>{L"*.a  |  D:\\A*"});
    EXPECT_TRUE(DeleteDisabled());

    {
        ChooseDialogAnswer person({{IDC_CHOOSE_EDIT, L"G:\\Cache"}, {IDC_CHOOSE_EDIT2, L"*.tmp"}}, IDC_CHOOSE_OK);
        Hold(Button(kNew), 0);
        EXPECT_TRUE(person.opened.load());
    }
    // The directory typed in the dialog is kept as G:\Cache, without the trailing star seen on the
    // rule made by add.
    const std::vector<std::wstring> both = {L"*.a  |  D:\\A*", L"*.tmp  |  G:\\Cache"};
    EXPECT_EQ(Rows(), both);
    EXPECT_EQ(SavedRules(), both);
    EXPECT_TRUE(DeleteDisabled());
}

} // namespace

namespace {

// Prints the user rules of "Excludes.cfg" in the working folder as the next start reads them, one
// "rule=<file>  |  <directory>" line each.
ORVEL_TEST_CHILD(PrintExclusions)
{
    // Without user rules nothing is printed and the exit code is still 0, so empty output means an
    // empty list.
    for (const std::wstring& rule : SavedRules())
        std::printf("rule=%ls\n", rule.c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace
