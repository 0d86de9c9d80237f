#include <gtest/gtest.h>

#include "Forms/Shell/ResourceIds.h"

#include <windows.h>

#include <vector>

namespace {

struct Colour {
    int red, green, blue, alpha;
};

// The pixel at (x, y) of the icon's colour image, read as a top-down 32-bit DIB.
Colour IconPixel(HICON icon, int size, int x, int y)
{
    ICONINFO info = {};
    EXPECT_TRUE(GetIconInfo(icon, &info));
    std::vector<RGBQUAD> pixels(static_cast<size_t>(size) * size);
    BITMAPINFO header = {};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = size;
    header.bmiHeader.biHeight = -size;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(lines, size);
    const RGBQUAD& p = pixels[static_cast<size_t>(y) * size + x];
    return {p.rgbRed, p.rgbGreen, p.rgbBlue, p.rgbReserved};
}

// The notification area shows these when the newest backup is over a day or over a week old; a
// missing one would leave the icon blank, and a hidden program out of reach.
TEST(HomeTrayIcons, OldAndStaleIconsAreTheProgramIconInYellowAndRed)
{
    struct Case {
        int id;
        bool green;
    };
    for (const Case& c : {Case{IDI_ORVEL_TRAY_OLD, true}, Case{IDI_ORVEL_TRAY_STALE, false}}) {
        for (int size : {16, 32}) {
            SCOPED_TRACE(testing::Message() << c.id << " at " << size);
            HICON icon = static_cast<HICON>(
                LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.id), IMAGE_ICON, size, size, 0));
            ASSERT_NE(icon, nullptr);
            // On the ring, right of the centre.
            const Colour ring = IconPixel(icon, size, size / 2 + size * 31 / 100, size / 2);
            DestroyIcon(icon);
            EXPECT_GT(ring.red, 200);
            EXPECT_LT(ring.blue, 60);
            if (c.green)
                EXPECT_GT(ring.green, 200);
            else
                EXPECT_LT(ring.green, 60);
        }
    }
}

} // namespace
