/*
 * Builds a dialog template in memory and lets the dialog manager create a button, a label and an
 * orb from their class names alone. No colours, fonts or drawing context are passed that way, so
 * the tests see the defaults the controls choose themselves and the context shared by the fixture.
 * The controls notify the dialog, whose procedure hands each command on to the test parent, where
 * the tests read it. Positions in the template are dialog units, not pixels.
 */
#include <gtest/gtest.h>

#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "tests/support/ControlHarness.h"

#include <string>
#include <vector>

namespace {

// An in-memory dialog template, as a resource compiler writes one: a header, then items naming
// their window class and caption as strings, each aligned to 4 bytes.
class DialogTemplate {
public:
    explicit DialogTemplate(short width, short height)
    {
        Align(4);
        DLGTEMPLATE header = {};
        // DS_SETFONT is left out, so no font size and name may follow the title; adding that style
        // would mean appending them too. DS_CONTROL lets the dialog live as a child of the test's
        // window.
        header.style = WS_CHILD | WS_VISIBLE | DS_CONTROL;
        header.cx = width;
        header.cy = height;
        Append(&header, sizeof header);
        Word(0); // no menu
        Word(0); // the default class
        Word(0); // no title
    }

    void Item(const wchar_t* className, const wchar_t* caption, WORD id, short x, short y, short cx, short cy)
    {
        // The dialog manager looks for each item on a 4-byte boundary. The first one starts at
        // byte 24, after an 18-byte header and three words, and takes 18 + 24 + 24 + 2 = 68 bytes,
        // so the next starts at 92.
        Align(4);
        DLGITEMTEMPLATE item = {};
        item.style = WS_CHILD | WS_VISIBLE;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        Append(&item, sizeof item);
        Text(className);
        Text(caption);
        Word(0); // no creation data
        // The header is looked up again only after the appends, since growing the vector may move
        // its bytes and leave an earlier pointer dangling. Without the raised count the dialog
        // manager would not read the new item.
        auto* header = reinterpret_cast<DLGTEMPLATE*>(bytes_.data());
        header->cdit += 1;
    }

    // The pointer holds until the next Item call or the end of this object.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    void Append(const void* data, size_t size)
    {
        const auto* from = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    void Word(WORD value) { Append(&value, sizeof value); }
    // The terminating zero is copied as well, because it is what separates the class name from the
    // caption.
    void Text(const wchar_t* text) { Append(text, (wcslen(text) + 1) * sizeof(wchar_t)); }
    void Align(size_t to)
    {
        while (bytes_.size() % to != 0)
            bytes_.push_back(0);
    }

    std::vector<unsigned char> bytes_;
};

// Passes wParam and lParam on unchanged, so the test parent sees the item id, the notification
// code and the handle of the control itself, not of the dialog.
INT_PTR CALLBACK PassCommands(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        SendMessageW(GetParent(dialog), WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

class ControlTemplateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        DialogTemplate page(300, 200);
        page.Item(L"OrvelButton", L"Full Backup", 101, 10, 10, 80, 20);
        page.Item(L"OrvelLabel", L"Status ready", 102, 10, 40, 120, 12);
        page.Item(L"OrvelOrb", L"!", 103, 10, 60, 20, 20);
        // Creation fails and returns null if a class named in the template is not registered,
        // which is why SetUp registers them first.
        dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), page.Get(), parent_.window, PassCommands, 0);
        ASSERT_NE(dialog_, nullptr);
        PumpFor(100);
        // Commands sent while the dialog was created or painted are dropped, as the click test
        // compares the whole list.
        parent_.Commands().clear();
    }

    PixelCanvas canvas_{640, 480};
    // Members are built in this order and destroyed in reverse: the canvas must exist before its
    // context is shared, and it outlives both the sharing and the window.
    SharedContextScope shared_{canvas_.Context()};
    TestParent parent_;
    HWND dialog_ = nullptr;
};

TEST_F(ControlTemplateTest, ControlsKeepTheTemplatesCaptionsAndTheirClassDefaults)
{
    const HWND button = GetDlgItem(dialog_, 101);
    const OrvelButtonState* buttonRecord = ButtonRecord(button);
    ASSERT_NE(buttonRecord, nullptr);
    EXPECT_EQ(ButtonStateOf(button).caption, L"Full Backup");
    EXPECT_EQ(buttonRecord->faceColour, 0xFF141414u);
    // The expected colour is asked of the system and not written as a constant, so the check
    // follows the colours set on the machine.
    EXPECT_EQ(buttonRecord->textColour, GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(buttonRecord->alignment, 0) << "until its page sets it";
    EXPECT_EQ(buttonRecord->lineAlignment, 0);
    EXPECT_EQ(buttonRecord->selected, 0);
    EXPECT_EQ(buttonRecord->disabled, 0);
    EXPECT_EQ(buttonRecord->drawingContext, canvas_.Context()) << "the shared drawing context";
    EXPECT_EQ(buttonRecord->font, GetStockObject(DEFAULT_GUI_FONT));

    const HWND label = GetDlgItem(dialog_, 102);
    const OrvelLabelState* labelRecord = LabelRecord(label);
    ASSERT_NE(labelRecord, nullptr);
    EXPECT_EQ(LabelStateOf(label).text, L"Status ready");
    EXPECT_EQ(labelRecord->textColour, 0xFFF0F0F0u);
    EXPECT_EQ(labelRecord->secondColour, GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(labelRecord->alignment, 2);
    EXPECT_EQ(labelRecord->lineAlignment, 1);
    EXPECT_EQ(labelRecord->fontSize, 12);
    EXPECT_EQ(labelRecord->mode, LABEL_PLAIN);
    EXPECT_EQ(labelRecord->drawingContext, canvas_.Context());
    EXPECT_EQ(GetWindowTextLengthW(label), 0) << "the label keeps its text in its record";

    const HWND orb = GetDlgItem(dialog_, 103);
    const OrvelOrbState* orbRecord = OrbRecord(orb);
    ASSERT_NE(orbRecord, nullptr);
    EXPECT_EQ(OrbStateOf(orb).caption, L"!");
    EXPECT_EQ(orbRecord->commandId, 103u) << "the item id";
    EXPECT_EQ(orbRecord->colour, GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(orbRecord->hoverColour, 0xFF000000u);
    EXPECT_EQ(orbRecord->helpText, L"");
    EXPECT_EQ(orbRecord->icon, nullptr);
}

TEST_F(ControlTemplateTest, TemplateControlsSendTheirItemIds)
{
    const HWND button = GetDlgItem(dialog_, 101);
    // SendMessageW returns once the control has handled the message, so the commands are already
    // recorded when they are compared, with no pumping between.
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    const HWND orb = GetDlgItem(dialog_, 103);
    SendMessageW(orb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    SendMessageW(orb, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    EXPECT_EQ(parent_.Commands(), (std::vector<Command>{{101, CN_CLICK, button}, {103, CN_ACTIVATE, orb}}));
}

TEST_F(ControlTemplateTest, TemplateCaptionsAreDrawn)
{
    UpdateWindow(dialog_);
    const HWND button = GetDlgItem(dialog_, 101);
    // The size is read back because the template gave it in dialog units, whose size in pixels
    // depends on the dialog's font.
    RECT client;
    GetClientRect(button, &client);
    // The default face 0xFF141414 has a blue of 0x14, so it stays below the limit of 0xA0 and only
    // lighter pixels are counted.
    int light = 0;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x)
            if ((WindowPixel(button, x, y) & 0xFF) > 0xA0)
                ++light;
    EXPECT_GT(light, 10);
}

} // namespace
