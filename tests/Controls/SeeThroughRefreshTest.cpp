#include <gtest/gtest.h>

#include "Controls/OrvelLabel.h"
#include "Platform/RawDevice.h"
#include "Platform/SeeThroughShape.h"
#include "tests/support/ControlHarness.h"

#include <optional>
#include <vector>

namespace {

constexpr COLORREF kKey = RGB(30, 0, 30);

// Where the window beneath was asked to draw its picture from: the origin of each context it was
// handed, in that context's points; and how many times the display had been waited for then.
std::vector<POINT> g_printOrigins;
std::vector<uint64_t> g_waitsAtPrint;

LRESULT CALLBACK BeneathProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PRINTCLIENT) {
        POINT origin = {};
        GetViewportOrgEx(reinterpret_cast<HDC>(wParam), &origin);
        g_printOrigins.push_back(origin);
        g_waitsAtPrint.push_back(DisplayWaits());
        const RECT client = {0, 0, 400, 300};
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window lying beneath a see-through window it owns, as the program's frame and main window do,
// with a label at (30, 40) of the see-through window. Made once for the program: Wine without a
// window manager takes seconds to take a shown top-level window away.
struct SeeThroughWindows {
    HWND beneath = nullptr;
    HWND keyed = nullptr;
    HWND label = nullptr;

    static SeeThroughWindows& Shared(HDC picture)
    {
        static SeeThroughWindows windows = [picture] {
            RegisterHarnessClass(L"SeeThroughBeneath", BeneathProc);
            RegisterHarnessClass(L"SeeThroughKeyed", DefWindowProcW);
            SeeThroughWindows made;
            made.beneath = CreateWindowExW(WS_EX_TOPMOST, L"SeeThroughBeneath", L"beneath", WS_POPUP | WS_VISIBLE,
                                           150, 150, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            made.keyed = CreateWindowExW(WS_EX_TOPMOST, L"SeeThroughKeyed", L"keyed", WS_POPUP | WS_CLIPCHILDREN,
                                         160, 170, 380, 260, made.beneath, nullptr, GetModuleHandleW(nullptr),
                                         nullptr);
            made.label = CreateOrvelLabel(made.keyed, 71, RECT{30, 40, 200, 20}, L"Uploading Data...", 0, 0xFFF0F0F0,
                                          0, 0, 12, picture, LABEL_PLAIN);
            ShowWindow(made.keyed, SW_SHOWNOACTIVATE);
            return made;
        }();
        return windows;
    }

    // The see-through window as the row has it: layered with the given flags, or plain.
    void Restyle(DWORD layeredStyle, DWORD layeredFlags) const
    {
        SetWindowLongPtrW(keyed, GWL_EXSTYLE, WS_EX_TOPMOST | layeredStyle);
        if (layeredStyle != 0)
            SetLayeredWindowAttributes(keyed, kKey, 200, layeredFlags);
        SetLabelText(label, L"Uploading Data...", 0xFFF0F0F0);
        RedrawWindow(keyed, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        PumpFor(30);
    }
};

class WineScope {
public:
    explicit WineScope(bool wine) { RawDevice::OverrideWine(wine); }
    ~WineScope() { RawDevice::OverrideWine(std::nullopt); }
};

} // namespace

// Where the display makes the see-through colour a hole (Wine), a label whose text changes first has
// the window beneath draw into the label's own rectangle and hands that to the display: the holes
// its new text opens show the window beneath at once, never the old text. It draws its see-through
// colour only once the display took that covering: never the see-through colour itself on the screen.
TEST(SeeThroughRefreshTest, ANewTextFirstCoversTheLabelWithWhatLiesBeneath)
{
    RegisterControlClasses();
    static PixelCanvas canvas(640, 480);
    const struct Row {
        const char* what;
        DWORD layeredStyle;
        DWORD layeredFlags;
        bool wine;
        bool changeText;
        size_t prints;
    } rows[] = {
        {"a new text on a colour-keyed window, under Wine", WS_EX_LAYERED, LWA_COLORKEY, true, true, 1},
        {"a repaint without a new text", WS_EX_LAYERED, LWA_COLORKEY, true, false, 0},
        {"a new text where the desktop composes the windows", WS_EX_LAYERED, LWA_COLORKEY, false, true, 0},
        {"a new text on a window seen through by its alpha alone", WS_EX_LAYERED, LWA_ALPHA, true, true, 0},
        {"a new text on a plain window", 0, 0, true, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WineScope wine(row.wine);
        const SeeThroughWindows& windows = SeeThroughWindows::Shared(canvas.Context());
        ASSERT_NE(windows.label, nullptr) << "windows need a display (DISPLAY)";
        windows.Restyle(row.layeredStyle, row.layeredFlags);
        g_printOrigins.clear();
        g_waitsAtPrint.clear();
        const uint64_t waitsBefore = DisplayWaits();
        if (row.changeText)
            SetLabelText(windows.label, L"Validating Backup... (512 of 1122 chunks)", 0xFFF0F0F0);
        else
            InvalidateRect(windows.label, nullptr, FALSE);
        UpdateWindow(windows.label);
        PumpFor(30);
        ASSERT_EQ(g_printOrigins.size(), row.prints);
        if (row.prints == 0) {
            EXPECT_EQ(DisplayWaits(), waitsBefore) << "the display was waited for with nothing handed to it";
            continue;
        }
        // The label draws its see-through colour over the covering only once the display took the
        // covering: one wait, after the picture beneath was drawn.
        EXPECT_EQ(g_waitsAtPrint[0], waitsBefore);
        EXPECT_EQ(DisplayWaits(), waitsBefore + 1);
        // The label's top left corner lies at (40, 60) of the window beneath: the picture is drawn
        // from there.
        EXPECT_EQ(g_printOrigins[0].x, -40);
        EXPECT_EQ(g_printOrigins[0].y, -60);
        EXPECT_EQ(LabelStateOf(windows.label).text, L"Validating Backup... (512 of 1122 chunks)");
    }
}
