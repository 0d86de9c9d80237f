/*
 * Draws the header and below it either the visible rows or, for an event detail, one block of
 * text. A full paint and the repaint of a single slot share the same row drawing, so a row looks
 * alike either way. The row view supplies the device context and calls back into the drawing code
 * here. Text style, font and brush come from the list's own state.
 */
#include "Controls/List/OrvelList.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/PainterShapes.h"
#include "Controls/ControlHost.h"

#include <shellapi.h>

#include <algorithm>

namespace {

const wchar_t* HeaderText(const OrvelListState& list)
{
    switch (list.type) {
    case LIST_BACKUP_NAMES:
    case LIST_BACKUP_VOLUMES:
    case LIST_MAPPED_DRIVES:
        return list.title.c_str();
    case LIST_EXCLUSIONS:
        return L"Custom Exclusions";
    case LIST_EVENT_DETAIL:
        return L"Event Detail";
    default:
        return L"Name";
    }
}

// The shell's icon for the name alone (the disk is not touched), destroyed after drawing.
class FileIcon {
public:
    explicit FileIcon(const std::wstring& path)
    {
        // If the shell finds no icon, the handle stays null and nothing is destroyed later.
        SHFILEINFOW info = {};
        if (SHGetFileInfoW(path.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                           SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | SHGFI_OPENICON | SHGFI_SMALLICON) != 0)
            icon_ = info.hIcon;
    }
    ~FileIcon()
    {
        if (icon_ != nullptr)
            DestroyIcon(icon_);
    }
    // The object owns the handle; a copy would destroy the same icon twice.
    FileIcon(const FileIcon&) = delete;
    FileIcon& operator=(const FileIcon&) = delete;
    HICON Get() const { return icon_; }

private:
    HICON icon_ = nullptr;
};

// The row index is not checked here, so callers must pass an existing row.
void DrawListRowAt(OrvelListState& list, HDC picture, int row, int y, int width)
{
    const ListRow& shown = list.rows[static_cast<size_t>(row)];
    // Must live until DrawRow returns, as its destructor destroys the icon being drawn.
    FileIcon icon(shown.path);
    DrawRow(picture, icon.Get(), 0, y, width, 22, 0xFF282828, RowTextStyle(list, shown.text.c_str()), shown.flags,
            list.scrollBarShown != 0);
}

void DrawDetail(OrvelListState& list, HDC picture, int height)
{
    auto graphics = GraphicsOn(picture);
    if (graphics == nullptr)
        return;
    // The returned style is not used; the call comes before the font and brush are read from the
    // list, and without both of them nothing is drawn.
    RowTextStyle(list, L"");
    if (list.textFont == nullptr || list.textBrush == nullptr)
        return;
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    format.SetTrimming(Gdiplus::StringTrimmingWord);
    const std::wstring text = ShownText(list.detail);
    // The width passed is 0 because ListDetailArea ignores it.
    const RECT area = ListDetailArea(0, height);
    // RectF takes a width and height, not right and bottom edges. A layout width of 0 tells GDI+
    // not to wrap, so only line breaks in the text start new lines.
    const Gdiplus::RectF layout(static_cast<float>(area.left), static_cast<float>(area.top),
                                static_cast<float>(area.right - area.left), static_cast<float>(area.bottom - area.top));
    graphics->DrawString(text.c_str(), static_cast<INT>(text.size()), list.textFont.get(), layout, &format,
                         list.textBrush.get());
}

} // namespace

RECT ListDetailArea(int width, int height)
{
    (void)width; // no wrapping: the lines run on to the right
    // A window lower than the header would otherwise give a bottom above the top and so a negative
    // height.
    return RECT{0, kHeaderHeight, 0, std::max(kHeaderHeight, height)};
}

void PaintList(OrvelListState& list)
{
    PaintWholeRowView(list, [&list](HDC picture, const RECT& client) {
        DrawRow(picture, g_SharedIcons.shell15Small, 0, 0, client.right, kHeaderHeight, 0xFF000000,
                RowTextStyle(list, HeaderText(list)), 0, false);
        // The detail type has no rows, so painting ends after the text.
        if (list.type == LIST_EVENT_DETAIL) {
            DrawDetail(list, picture, client.bottom);
            return;
        }
        for (int i = 0; i < list.visibleRows; ++i) {
            const int row = list.firstRow + i;
            // The window can have room for more rows than remain from firstRow on.
            if (row >= list.RowCount())
                break;
            // The first extra kRowHeight skips the header: i = 0 is drawn directly below it.
            DrawListRowAt(list, picture, row, kRowHeight + kRowHeight * i, client.right);
        }
    });
}

void PaintListRow(OrvelListState& list, int row, int slot)
{
    // The slot is where the band lies, the row what it shows; the two differ by the scroll
    // position.
    PaintRowBand(list, row, slot, [&list](HDC picture, int shown, int top, int width) {
        DrawListRowAt(list, picture, shown, top, width);
    });
}

// Below the last whole row the list shows only its background, as a full paint does.
void OrvelListState::PaintRowSlot(int row, int slot)
{
    // With visibleRows 10, slot 11 is the partly visible band at the bottom and gets -1, meaning
    // no row.
    PaintListRow(*this, slot > visibleRows ? -1 : row, slot);
}
