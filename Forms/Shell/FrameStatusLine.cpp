/*
 * Keeps the frame's status text and paints it, with the band, shades and size grip, through an
 * off-screen bitmap. A change of text only stores it in g_StatusText and invalidates the frame;
 * the next paint redraws the whole picture from g_StatusText and g_VersionText and copies the
 * invalid part to the window. The memory context and its bitmap live together in g_Picture, and
 * MakeFramePicture has to run first, because SizeFramePicture does nothing without the context.
 * When there is no bitmap, the same drawing goes straight to the target context.
 */
#include "Forms/Shell/FrameStatusLine.h"

#include "Class/HistoryFolder.h"
#include "Class/Version.h"
#include "Controls/ControlWindow.h"
#include "Controls/GdiPlus.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/GdiScope.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Base/ShellPort.h"

#include <memory>
#include <utility>

namespace {

// The frame's off-screen picture and the bitmap its context held first.
struct FramePicture {
    HDC context = nullptr;
    HBITMAP bitmap = nullptr;
    // Kept so that FreeFramePicture can select it back: GDI does not delete a bitmap that is still
    // selected into a context.
    HGDIOBJ first = nullptr;
    // The bitmap holds the frame's picture (a new bitmap is blank until the next paint).
    bool drawn = false;
};
FramePicture g_Picture;

std::function<void(const NOTIFYICONDATAW&)>& BalloonObserver()
{
    static std::function<void(const NOTIFYICONDATAW&)> observer;
    return observer;
}

constexpr int kBandHeight = 55;
constexpr int kShadeDepth = 200;

// The top byte is the opacity: 0xc8232323 is grey 35 at 200 of 255.
Gdiplus::Color Argb(uint32_t value)
{
    return Gdiplus::Color(static_cast<Gdiplus::ARGB>(value));
}

// The notification-area icon of the main window shows what the hidden windows would.
void ShowBalloon(const std::wstring& text)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = g_MainWindow.load();
    data.uID = kTrayIconId;
    data.uFlags = NIF_INFO;
    // lstrcpyn cuts to the buffer, 255 characters and the terminator.
    lstrcpynW(data.szInfo, text.c_str(), static_cast<int>(sizeof(data.szInfo) / sizeof(data.szInfo[0])));
    lstrcpynW(data.szInfoTitle, L"Orvel Backup", static_cast<int>(sizeof(data.szInfoTitle) / sizeof(data.szInfoTitle[0])));
    data.dwInfoFlags = NIIF_INFO;
    data.uTimeout = 4;
    // The observer gets the request even when there is no main window, in which case no icon is
    // changed.
    if (BalloonObserver())
        BalloonObserver()(data);
    if (data.hWnd != nullptr)
        Shell_NotifyIconW(NIM_MODIFY, &data);
}

// Both ends have the same grey and only the opacity falls, from 200 at `edge` to 0 at `inside`.
// Over the fill of grey 10 this gives nearly 30 at the frame's edge, fading back to 10.
void FillShade(Gdiplus::Graphics& graphics, const Gdiplus::Rect& area, const Gdiplus::Point& edge,
               const Gdiplus::Point& inside)
{
    Gdiplus::LinearGradientBrush shade(edge, inside, Argb(0xc8232323), Argb(0x00232323));
    graphics.FillRectangle(&shade, area);
}

// With a bottom of 600 the band starts at 545 and its gradient runs from 544 to 601. The four
// shades stop at 545, so the band stays free of them; in the corners two shades overlap and add
// up.
void DrawBandAndShades(Gdiplus::Graphics& graphics, int right, int bottom)
{
    const int bandTop = bottom - kBandHeight;
    // End points one pixel beyond the filled area: a gradient brush starts its pattern again at them.
    Gdiplus::LinearGradientBrush band(Gdiplus::Point(0, bandTop - 1), Gdiplus::Point(0, bottom + 1), Argb(0xff323232),
                                      Argb(0xc8646464));
    graphics.FillRectangle(&band, 0, bandTop, right, kBandHeight);
    Gdiplus::Pen line(Argb(0xc8646464), 1.0f);
    graphics.DrawLine(&line, 0, bandTop, right, bandTop);

    const int depth = kShadeDepth;
    FillShade(graphics, Gdiplus::Rect(0, 0, right, depth), Gdiplus::Point(0, -1), Gdiplus::Point(0, depth + 1));
    FillShade(graphics, Gdiplus::Rect(0, bandTop - depth, right, depth), Gdiplus::Point(0, bandTop + 1),
              Gdiplus::Point(0, bandTop - depth - 1));
    FillShade(graphics, Gdiplus::Rect(0, 0, depth, bandTop), Gdiplus::Point(-1, 0), Gdiplus::Point(depth + 1, 0));
    FillShade(graphics, Gdiplus::Rect(right - depth, 0, depth, bandTop), Gdiplus::Point(right + 1, 0),
              Gdiplus::Point(right - depth - 1, 0));
}

void DrawLineText(Gdiplus::Graphics& graphics, const std::wstring& text, int x, int y, int width, uint32_t colour)
{
    const Gdiplus::FontFamily* family = ArialFamily();
    if (family == nullptr || text.empty() || width <= 0)
        return;
    Gdiplus::Font font(family, 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush brush(Argb(colour));
    // The text is centred in the 30 pixels of height, so `y` is the top of the box and not of the
    // letters.
    const Gdiplus::RectF box(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), 30.0f);
    graphics.DrawString(text.c_str(), static_cast<int>(text.size()), &font, box, &format, &brush);
}

void DrawSizeGrip(HDC context, int right, int bottom)
{
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) {
            // Leaves out three of the nine places, so that six dots form a triangle filling the
            // bottom-right corner.
            if (i + j <= 1)
                continue;
            const int x = right - 26 + 4 * i;
            const int y = bottom - 46 + 4 * j;
            SetPixel(context, x, y, RGB(160, 160, 160));
            SetPixel(context, x + 1, y, RGB(60, 60, 60));
            SetPixel(context, x, y + 1, RGB(40, 40, 40));
            SetPixel(context, x + 1, y + 1, RGB(20, 20, 20));
        }
}

void DrawPicture(HDC context, const RECT& client)
{
    const int right = client.right;
    const int bottom = client.bottom;
    GdiObject<HBRUSH> dark(CreateSolidBrush(RGB(10, 10, 10)));
    // The shades and the band are partly transparent, so the opaque fill must come first;
    // otherwise each redraw would build up on the picture before it.
    FillRect(context, &client, dark.Get());
    {
        // The inner block ends the Graphics object, and with it any drawing still pending, before
        // DrawSizeGrip writes to the same context with plain GDI.
        Gdiplus::Graphics graphics(context);
        DrawBandAndShades(graphics, right, bottom);
        graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        DrawLineText(graphics, g_VersionText, right - 160, bottom - 58, 160, 0x64f0f0f0);
        // For a width of 800 the status text gets 30 to 630 and the version text 640 to 800, so
        // they cannot overlap. At 200 or less the status text has no width left and is skipped.
        DrawLineText(graphics, g_StatusText, 30, bottom - 58, right - 200, 0xffffffff);
    }
    DrawSizeGrip(context, right, bottom);
}

} // namespace

void TakeStatusText(HWND frame, WPARAM text)
{
    // The text is ours from the moment it arrives, whatever happens below.
    const std::unique_ptr<wchar_t[]> owned(reinterpret_cast<wchar_t*>(text));
    // Setting a timer whose id is already running on the window replaces it, so each new text
    // starts the full time again.
    SetTimer(frame, IDT_STATUS_LINE, kStatusLineMs, nullptr);
    g_StatusText = owned != nullptr ? owned.get() : L"";
    if (g_WindowHidden != 0)
        ShowBalloon(g_StatusText);
    InvalidateRect(frame, nullptr, FALSE);
}

void ClearStatusLine(HWND frame)
{
    g_StatusText.clear();
    // A window timer repeats until it is killed; the next text sets it anew.
    KillTimer(frame, IDT_STATUS_LINE);
    InvalidateRect(frame, nullptr, FALSE);
}

std::wstring StatusLineText()
{
    return g_StatusText;
}

// Goes through the shell's StatusText and does not touch g_StatusText, which belongs to the
// user-interface thread.
void RepeatHistoryNotice()
{
    if (const std::wstring notice = HistoryProtectionNotice(); !notice.empty())
        Shell().StatusText(notice.c_str());
}

void MakeFramePicture(HWND frame)
{
    // Frees an earlier picture first, so that a repeated call leaks nothing. Only the context is
    // made here; the bitmap follows once a size is known.
    FreeFramePicture();
    WindowContext screen(frame);
    g_Picture.context = CreateCompatibleDC(screen.Get());
    if (g_Picture.context != nullptr)
        g_Picture.first = GetCurrentObject(g_Picture.context, OBJ_BITMAP);
}

void SizeFramePicture(HWND frame, int clientWidth, int clientHeight)
{
    if (g_Picture.context == nullptr || clientWidth <= 0 || clientHeight <= 0)
        return;
    WindowContext screen(frame);
    // Made compatible with the window's context, since a new memory context holds a monochrome
    // bitmap and would yield another. A client area of 800 x 600 gets 835 x 620.
    const HBITMAP fresh = CreateCompatibleBitmap(screen.Get(), clientWidth + 35, clientHeight + 20);
    if (fresh == nullptr)
        return;
    // Selecting the new bitmap releases the old one from the context, and only then can the old
    // one be deleted. If creation failed above, the old bitmap is still in place.
    SelectObject(g_Picture.context, fresh);
    g_Picture.drawn = false;
    if (g_Picture.bitmap != nullptr)
        DeleteObject(g_Picture.bitmap);
    g_Picture.bitmap = fresh;
}

void FreeFramePicture()
{
    // The reset at the end makes a second call return here, so MakeFramePicture and the frame's
    // destruction can both call this.
    if (g_Picture.context == nullptr)
        return;
    if (g_Picture.first != nullptr)
        SelectObject(g_Picture.context, g_Picture.first);
    if (g_Picture.bitmap != nullptr)
        DeleteObject(g_Picture.bitmap);
    DeleteDC(g_Picture.context);
    g_Picture = FramePicture();
}

void PaintStatusLine(HWND frame)
{
    if (!GetUpdateRect(frame, nullptr, FALSE))
        return;
    PaintScope paint(frame);
    const RECT client = ClientRectOf(frame);
    // Covers a paint that comes before any size message has produced a bitmap.
    if (g_Picture.bitmap == nullptr)
        SizeFramePicture(frame, client.right, client.bottom);
    if (g_Picture.bitmap == nullptr) {
        DrawPicture(paint.Context(), client);
        return;
    }
    // The whole picture is redrawn however small the invalid area is, so that PrintFramePicture
    // can later copy all of it.
    DrawPicture(g_Picture.context, client);
    g_Picture.drawn = true;
    const RECT& area = paint.Area();
    BitBlt(paint.Context(), area.left, area.top, area.right - area.left, area.bottom - area.top, g_Picture.context,
           area.left, area.top, SRCCOPY);
}

void PrintFramePicture(HWND frame, HDC context)
{
    const RECT client = ClientRectOf(frame);
    // A bitmap not yet painted has no picture to copy, so the drawing is made directly in the
    // caller's context; `drawn` stays false until a real paint.
    if (g_Picture.bitmap == nullptr || !g_Picture.drawn) {
        DrawPicture(context, client);
        return;
    }
    BitBlt(context, 0, 0, client.right, client.bottom, g_Picture.context, 0, 0, SRCCOPY);
}

void SetStatusBalloonObserver(std::function<void(const NOTIFYICONDATAW&)> observer)
{
    BalloonObserver() = std::move(observer);
}
