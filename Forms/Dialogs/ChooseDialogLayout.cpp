#include "Forms/Dialogs/OrvelChooseDLG.h"

namespace {

RECT Box(int x, int y, int width, int height)
{
    return RECT{x, y, width, height};
}

bool PickPlace(ChooseRole role, int W, int H, const RECT& c, RECT& place)
{
    switch (role) {
    case ChooseRole::Main:
        place = Box(30, 100, W - 60, H - 220);
        return true;
    case ChooseRole::Title:
        place = Box(30, 70, W - 60, 20);
        return true;
    case ChooseRole::FirstCaption:
        place = Box(c.left, H - 177, c.right, 15);
        return true;
    case ChooseRole::FirstEdit:
        place = Box(c.left, H - 160, W - 60, 22);
        return true;
    default:
        return false;
    }
}

bool ExclusionPlace(ChooseRole role, int W, int H, const RECT& c, RECT& place)
{
    switch (role) {
    case ChooseRole::ExtraList:
        place = Box(c.left, 100, W - 40 - c.left, H - 300);
        return true;
    case ChooseRole::Main:
    case ChooseRole::Splitter:
        place = Box(c.left, 100, c.right, H - 300);
        return true;
    case ChooseRole::Title:
        place = Box(30, 70, W - 60, 20);
        return true;
    case ChooseRole::FirstEdit:
    case ChooseRole::SecondEdit:
        place = Box(c.left, H - 150, c.right, 22);
        return true;
    case ChooseRole::FirstCaption:
    case ChooseRole::SecondCaption:
        place = Box(c.left, H - 167, c.right, 15);
        return true;
    default:
        return false;
    }
}

bool DestinationsPlace(ChooseRole role, int W, int H, const RECT& c, RECT& place)
{
    switch (role) {
    case ChooseRole::Main:
        place = Box(30, 100, W - 60, H - 290);
        return true;
    case ChooseRole::Title:
        place = Box(30, 70, W - 60, 20);
        return true;
    case ChooseRole::FirstCaption:
        place = Box(c.left, H - 175, c.right, 15);
        return true;
    case ChooseRole::FirstEdit:
        place = Box(c.left, H - 155, W - 60, 22);
        return true;
    default:
        return false;
    }
}

bool OtherPlace(ChooseRole role, int W, int H, RECT& place)
{
    switch (role) {
    case ChooseRole::Main:
        place = Box(30, 100, W - 60, H - 220);
        return true;
    case ChooseRole::Title:
        place = Box(30, 70, W - 60, 20);
        return true;
    default:
        return false;
    }
}

} // namespace

bool ChooseControlPlace(int kind, ChooseRole role, int W, int H, const RECT& current, RECT& place)
{
    if (role == ChooseRole::Cancel) {
        place = Box(W - 120, H - 100, 92, 30);
        return true;
    }
    if (role == ChooseRole::Ok) {
        place = Box(W - 220, H - 100, 92, 30);
        return true;
    }
    switch (kind) {
    case CHOOSE_KIND_PICK:
        return PickPlace(role, W, H, current, place);
    case CHOOSE_KIND_EXCLUSION:
        return ExclusionPlace(role, W, H, current, place);
    case CHOOSE_KIND_DESTINATIONS:
        return DestinationsPlace(role, W, H, current, place);
    default:
        return OtherPlace(role, W, H, place);
    }
}

void ChooseState::Layout(int W, int H)
{
    const struct {
        HWND window;
        ChooseRole role;
    } controls[] = {
        {cancelButton, ChooseRole::Cancel}, {okButton, ChooseRole::Ok},
        {mainTree, ChooseRole::Main},       {titleLabel, ChooseRole::Title},
        {firstCaption, ChooseRole::FirstCaption}, {secondCaption, ChooseRole::SecondCaption},
        {edit, ChooseRole::FirstEdit},      {edit2, ChooseRole::SecondEdit},
        {extraList1, ChooseRole::ExtraList}, {splitter, ChooseRole::Splitter},
    };
    for (const auto& control : controls) {
        if (control.window == nullptr || GetParent(control.window) == nullptr)
            continue;
        // The control's place relative to the dialog window, which lies at the frame's corner.
        RECT now = {};
        GetWindowRect(control.window, &now);
        MapWindowPoints(HWND_DESKTOP, GetParent(control.window), reinterpret_cast<POINT*>(&now), 2);
        const RECT current = {now.left, now.top, now.right - now.left, now.bottom - now.top};
        RECT place = {};
        if (ChooseControlPlace(kind, control.role, W, H, current, place))
            MoveWindow(control.window, place.left, place.top, place.right, place.bottom, TRUE);
    }
}
