// The restore explorer's picture: the destination's caption and the newest backups as a stack of
// cards, the shown one in front.
#include "Forms/Pages/ExplorerPage.h"

#include "Class/XUser.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/GdiScope.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Painters.h"
#include "Forms/Pages/BackupCards.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Base/TextConvert.h"

#include <algorithm>

namespace {

constexpr Argb kCaptionColour = 0xC8F0F0F0;
constexpr Argb kOnlineOrb = 0xFF14E114;
constexpr Argb kLocalOrb = 0xFF6464FF;

// A region that frees itself.
class Region {
public:
    explicit Region(HRGN region) : region_(region) {}
    ~Region()
    {
        if (region_ != nullptr)
            DeleteObject(region_);
    }
    // A copy would delete the same handle a second time.
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    HRGN Get() const { return region_; }

private:
    HRGN region_;
};

// The card's frame: its rounded outline less the rounded inside where the tree and list show.
void PaintFrame(Gdiplus::Graphics& graphics, const RECT& card)
{
    // The ring is 5 pixels wide at the sides, 22 at the top and 4 at the bottom. On a strip 34
    // pixels high that leaves an inside of 8 pixels.
    Region outer(CreateRoundRectRgn(card.left, card.top, card.right, card.bottom, 7, 7));
    Region inner(CreateRoundRectRgn(card.left + 5, card.top + 22, card.right - 5, card.bottom - 4, 7, 7));
    // If just one of the two regions was made, its destructor still frees it on this return.
    if (outer.Get() == nullptr || inner.Get() == nullptr)
        return;
    // GDI allows the destination to be one of the sources, so outer itself becomes the ring.
    CombineRgn(outer.Get(), outer.Get(), inner.Get(), RGN_DIFF);
    const Gdiplus::Region clip(outer.Get());
    graphics.SetClip(&clip);
    const Gdiplus::Rect area(card.left, card.top, card.right - card.left, card.bottom - card.top);
    const Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    // The gradient starts partly transparent, so black goes under it; otherwise the card behind
    // would show through the ring.
    graphics.FillRectangle(&black, area);
    // GDI+ repeats a linear gradient beyond its ends. Starting one pixel above the card keeps the
    // rows that are filled between the two end points.
    const Gdiplus::LinearGradientBrush shade(Gdiplus::Point(0, card.top - 1), Gdiplus::Point(0, card.bottom),
                                             Gdiplus::Color(0xC8323232), Gdiplus::Color(0xFF141414));
    graphics.FillRectangle(&shade, area);
    // The caption and the orbs are drawn next and must not be cut to the ring.
    graphics.ResetClip();
}

void PaintCaption(Gdiplus::Graphics& graphics, const RECT& card, int points, const std::wstring& caption)
{
    const Gdiplus::FontFamily* family = ArialFamily();
    // The backmost card has size 1, so its caption would get 1 - 3 = -2 points and is left out;
    // the front card gets 14 - 3 = 11.
    if (points < 1 || family == nullptr || caption.empty())
        return;
    const Gdiplus::Font font(family, static_cast<Gdiplus::REAL>(points), Gdiplus::FontStyleRegular,
                             Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    const Gdiplus::SolidBrush brush{Gdiplus::Color(kCaptionColour)};
    const Gdiplus::RectF place(static_cast<Gdiplus::REAL>(card.left), static_cast<Gdiplus::REAL>(card.top),
                               static_cast<Gdiplus::REAL>(card.right - card.left), 30.0f);
    graphics.DrawString(caption.c_str(), static_cast<INT>(caption.size()), &font, place, &format, &brush);
}

// One orb per destination holding the backup: green "O" for the service's repository, blue with
// the drive letter for a local one.
void PaintOrbs(Gdiplus::Graphics& graphics, const RECT& card, int size, const BackupListEntry& entry)
{
    const std::string host = ToUpper(std::string(kServiceHost));
    // Orbs stand a quarter of their size apart, in whole pixels. At size 14 the gap is 3, so the
    // first starts at left + 3 and the next at left + 20.
    int x = card.left + size / 4;
    const int y = card.top + size / 4;
    // The flags were made when the list was built, while the repositories are read now. Both
    // lengths bound the loop in case the two differ.
    for (size_t j = 0; j < entry.destinations.size() && j < g_User.repositories.size(); ++j) {
        // A destination without the backup takes no room: x moves on only after an orb is drawn.
        if (!entry.destinations[j])
            continue;
        const std::string& repository = g_User.repositories[j];
        const bool online = ToUpper(repository) == host;
        const std::wstring caption = online ? L"O" : ToWide(repository.substr(0, 1));
        DrawOrb(graphics, x, y, size, size, online ? kOnlineOrb : kLocalOrb, caption.c_str());
        // Keeps a clip set while drawing this orb from cutting off the next orb or card.
        graphics.ResetClip();
        x += size / 4 + size;
    }
}

} // namespace

// The frame goes first because it fills the title band on which the caption and the orbs are then
// drawn. A null entry draws a card without orbs, as for the message that there are no backups.
void DrawBackupCard(Gdiplus::Graphics& graphics, const RECT& area, int depth, int size, const std::wstring& caption,
                    const BackupListEntry* entry)
{
    const RECT card = CardRect(area, depth);
    PaintFrame(graphics, card);
    PaintCaption(graphics, card, size - 3, caption);
    if (entry != nullptr)
        PaintOrbs(graphics, card, size, *entry);
}

// Draws the picture into the panel's shared drawing context when there is one and copies it to the
// window in one step, which avoids flicker. Without one it draws straight to the window.
void PaintExplorer(HWND page)
{
    PaintScope paint(page);
    RECT client = {};
    GetClientRect(page, &client);
    const ExplorerState& state = Explorer();
    // Two things can be missing: the pointer to the shared context, or the context it points to.
    const HDC shared = state.panel.drawingContext != nullptr ? *state.panel.drawingContext : nullptr;
    const HDC target = shared != nullptr ? shared : paint.Context();
    DrawFormBackground(target, client);
    if (GdiPlusReady()) {
        // The Graphics object lives in this block alone, so its drawing is finished before BitBlt
        // reads the same context with plain GDI.
        Gdiplus::Graphics graphics(target);
        graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        if (const Gdiplus::FontFamily* family = ArialFamily()) {
            const Gdiplus::Font font(family, 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
            Gdiplus::StringFormat format;
            format.SetAlignment(Gdiplus::StringAlignmentCenter);
            format.SetLineAlignment(Gdiplus::StringAlignmentNear);
            const Gdiplus::SolidBrush brush{Gdiplus::Color(kCaptionColour)};
            graphics.DrawString(L"Restore Destination:", -1, &font, Gdiplus::RectF(30.0f, 102.0f, 150.0f, 30.0f),
                                &format, &brush);
        }
        const RECT area = CardArea(client);
        if (state.count == 0 || g_BackupList.empty()) {
            DrawBackupCard(graphics, area, 0, CardSize(0), L"You don't have any backups yet", nullptr);
        } else {
            // The position is held within the list as it is now, so the indexes below stay valid.
            const int shown = std::min(state.current, static_cast<int>(g_BackupList.size()));
            // Back cards first, so that the front ones overlap them.
            for (int i = shown - kCardDepths; i < shown; ++i) {
                if (i < 0)
                    continue;
                const int depth = shown - 1 - i;
                const BackupListEntry& entry = g_BackupList[static_cast<size_t>(i)];
                DrawBackupCard(graphics, area, depth, CardSize(depth), BackupNameOrRaw(entry.name), &entry);
            }
        }
    }
    if (shared != nullptr)
        BitBlt(paint.Context(), 0, 0, client.right, client.bottom, shared, 0, 0, SRCCOPY);
}
