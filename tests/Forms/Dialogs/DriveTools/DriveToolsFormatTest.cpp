/*
 * Pins the exact text that the drive tools' formatters give for sizes, integers and GUIDs. One
 * table drives the size checks in units of 1024 and of 1000, so each byte count is held against
 * both at once. The inputs sit near unit boundaries and at the ends of the integer ranges.
 */
#include <gtest/gtest.h>

#include "Forms/Dialogs/DriveTools/DriveToolsFormat.h"
#include "Base/TextConvert.h"

#include <cstdint>

namespace {

TEST(DriveToolsFormat, SizesRoundDownInTheirUnit)
{
    // Sizes are cut, not rounded: 1048575 / 1024 is 1023.99, shown as 1023 KB, and one byte more
    // gives 1 MB. No unit follows TB, so UINT64_MAX runs to 16777215 TB.
    const struct {
        uint64_t bytes;
        const wchar_t* binary;
        const wchar_t* decimal;
    } cases[] = {
        {0, L"0 KB", L"0 KB"},
        {1023, L"0 KB", L"1 KB"},
        {999999, L"976 KB", L"999 KB"},
        {1000000, L"976 KB", L"1 MB"},
        {1048575, L"1023 KB", L"1 MB"},
        {1048576, L"1 MB", L"1 MB"},
        {1073741823, L"1023 MB", L"1 GB"},
        {500107862016ull, L"465 GB", L"500 GB"},
        {999999999999ull, L"931 GB", L"999 GB"},
        {1000000000000ull, L"931 GB", L"1 TB"},
        {1ull << 40, L"1 TB", L"1 TB"},
        {UINT64_MAX, L"16777215 TB", L"18446744 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSizeBinary(c.bytes), c.binary) << c.bytes;
        EXPECT_EQ(FormatSizeDecimal(c.bytes), c.decimal) << c.bytes;
    }
}

TEST(DriveToolsFormat, Numbers)
{
    EXPECT_EQ(FormatInt(0), L"0");
    EXPECT_EQ(FormatInt(-7), L"-7");
    EXPECT_EQ(FormatInt(INT32_MIN), L"-2147483648");
    EXPECT_EQ(FormatUInt64(0), L"0");
    EXPECT_EQ(FormatUInt64(UINT64_MAX), L"18446744073709551615");
    EXPECT_EQ(FormatUInt64(4294967296ull), L"4294967296");
}

TEST(DriveToolsFormat, GuidInLowerCaseWithTheFourthGroupFromTheFinalBytes)
{
    const GUID guid = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
    EXPECT_EQ(FormatGuid(guid), L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
    // Small values show that each group is padded with zeros to its full width.
    const GUID small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(FormatGuid(small), L"{00000001-0002-0003-0001-020304050607}");
    const GUID full = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(FormatGuid(full), L"{ffffffff-ffff-ffff-ffff-ffffffffffff}");
}

} // namespace
