/*
 * Checks how a backup's file name becomes a readable date. The date and time are counted from the
 * end, so dashes in the user name do no harm. FormatBackupName throws when fields are missing,
 * while BackupNameOrRaw gives the name back unchanged.
 */
#include <gtest/gtest.h>

#include "Controls/List/OrvelList.h"

#include <stdexcept>

namespace {

struct NameCase {
    const wchar_t* name;
    const wchar_t* shown;
};

TEST(BackupNameTest, TheDateAndTimeComeFromTheLastSixFields)
{
    const NameCase cases[] = {
        {L"ANNE-2010-05-13-14-22-05.(C).0123.OBFV.zip", L"Backup at 05/13/2010 14:22:05"},
        {L"ANNE-2010-5-3-4-2-5.zip", L"Backup at 5/3/2010 4:2:5"},
        // A user name holding dashes shifts nothing.
        {L"ANNE-MARIE-2010-05-13-14-22-05.zip", L"Backup at 05/13/2010 14:22:05"},
        {L"A-B-C-2011-12-31-23-59-58.(C).0123.OBFU.zip", L"Backup at 12/31/2011 23:59:58"},
        // Empty fields between dashes don't count.
        {L"ANNE--2010-05-13-14-22-05.zip", L"Backup at 05/13/2010 14:22:05"},
        {L"ANNE-2010-05-13-14-22-05", L"Backup at 05/13/2010 14:22:05"},
    };
    for (const NameCase& c : cases) {
        // Narrows each character to one byte for the trace, which suits these plain ASCII names.
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        EXPECT_EQ(FormatBackupName(c.name), c.shown);
        EXPECT_EQ(BackupNameOrRaw(c.name), c.shown);
    }
}

TEST(BackupNameTest, ANameOfSixFieldsFailsAndShowsAsItself)
{
    // The first name lacks the user part and the second the seconds; both have six fields, one too
    // few.
    const wchar_t* const names[] = {L"2010-05-13-14-22-05.zip", L"ANNE-2010-05-13-14-22", L"", L"plain.zip"};
    for (const wchar_t* name : names) {
        EXPECT_THROW(FormatBackupName(name), std::out_of_range);
        EXPECT_EQ(BackupNameOrRaw(name), name);
    }
}

} // namespace
