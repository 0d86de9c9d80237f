#include <gtest/gtest.h>

#include "Forms/Options/OptionsFrame.h"
#include "Forms/Options/ScheduleTime.h"
#include "Forms/Shell/HelpTexts.h"

#include <string>

namespace {

TEST(OptionsTablesTest, ScheduleTimeTextAndSteps)
{
    enum Button { None, Later, Earlier };
    const struct {
        uint16_t hour, minute;
        Button button;
        uint16_t hourAfter, minuteAfter;
        const wchar_t* text;
    } cases[] = {
        {0, 0, None, 0, 0, L"12:00 AM"},       {12, 0, None, 12, 0, L"12:00 PM"},
        {13, 5, None, 13, 5, L"1:05 PM"},      {23, 59, Later, 0, 0, L"12:00 AM"},
        {0, 0, Earlier, 23, 59, L"11:59 PM"},  {12, 59, Later, 13, 0, L"1:00 PM"},
        {12, 0, Earlier, 11, 59, L"11:59 AM"}, {9, 30, Later, 9, 31, L"9:31 AM"},
        {11, 59, Later, 12, 0, L"12:00 PM"},   {1, 0, Earlier, 0, 59, L"12:59 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " button " + std::to_string(c.button));
        uint16_t hour = c.hour;
        uint16_t minute = c.minute;
        if (c.button == Later)
            StepScheduleLater(hour, minute);
        if (c.button == Earlier)
            StepScheduleEarlier(hour, minute);
        EXPECT_EQ(hour, c.hourAfter);
        EXPECT_EQ(minute, c.minuteAfter);
        EXPECT_EQ(ScheduleTimeText(hour, minute), c.text);
    }
}

TEST(OptionsTablesTest, PanelPlacesForTwoFrameSizes)
{
    const struct {
        int w, h;
        PanelPlace general, backup, password, exclusions;
    } cases[] = {
        {700, 540, {185, 35, 600, 470}, {185, 35, 683, 520}, {185, 35, 400, 470}, {185, 35, 683, 470}},
        {900, 640, {185, 35, 800, 570}, {185, 35, 883, 620}, {185, 35, 600, 570}, {185, 35, 883, 570}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        for (const int panel : {kPanelGeneral, kPanelSchedule, kPanelAdvanced, kPanelRestore, kPanelChangeLogin})
            EXPECT_EQ(OptionPanelPlace(panel, c.w, c.h), c.general) << panel;
        EXPECT_EQ(OptionPanelPlace(kPanelBackup, c.w, c.h), c.backup);
        EXPECT_EQ(OptionPanelPlace(kPanelChangePassword, c.w, c.h), c.password);
        EXPECT_EQ(OptionPanelPlace(kPanelExclusions, c.w, c.h), c.exclusions);
    }
}

TEST(OptionsTablesTest, NavigationButtonsChooseTheirPanelAndHelp)
{
    const struct {
        int id, panel, help;
    } cases[] = {
        {11002, kPanelGeneral, kHelpGeneral},         {11003, kPanelBackup, kHelpBackup},
        {11004, kPanelSchedule, kHelpSchedule},       {11005, kPanelRestore, kHelpRestore},
        {11007, kPanelExclusions, kHelpExclusions},   {11008, kPanelAdvanced, kHelpAdvanced},
        {11009, kPanelChangeLogin, kHelpChangeLogin}, {11010, kPanelChangePassword, kHelpChangePassword},
    };
    for (const auto& c : cases) {
        int panel = -1;
        int help = -1;
        ASSERT_TRUE(NavigationTarget(c.id, panel, help)) << c.id;
        EXPECT_EQ(panel, c.panel) << c.id;
        EXPECT_EQ(help, c.help) << c.id;
    }
    int panel = -1;
    int help = -1;
    for (const int other : {11001, 11006, 11011, 0})
        EXPECT_FALSE(NavigationTarget(other, panel, help)) << other;
}

} // namespace
