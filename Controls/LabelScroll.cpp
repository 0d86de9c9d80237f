/*
 * Scrolls a label by moving the pixels already on the window one line and having PaintLabel draw
 * the uncovered band. A thumb drag is collected in dragDistance as pixels and spent as lines, in
 * single steps when short and in one jump when long. What is left over goes to the scroll bar as
 * the thumb's offset, so the thumb moves smoothly between lines.
 */
#include "Controls/LabelScroll.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"

#include <algorithm>

namespace {

// The picture of the text (without its scroll bar) moved by one line on the window.
void ShiftPicture(HWND window, int by)
{
    // Just the sign of `by` counts. In a label 200 pixels high, moving up copies rows 17 to 199
    // onto 0 to 182 and leaves 183 to 199 for PaintBand.
    const RECT client = ClientRectOf(window);
    const int width = client.right - kLabelScrollBarWidth;
    const int height = client.bottom - kLabelLineHeight;
    WindowContext own(window);
    if (by > 0)
        BitBlt(own.Get(), 0, 0, width, height, own.Get(), 0, kLabelLineHeight, SRCCOPY);
    else
        BitBlt(own.Get(), 0, kLabelLineHeight, width, height, own.Get(), 0, 0, SRCCOPY);
}

void PaintBand(OrvelLabelState& label, int top)
{
    const RECT client = ClientRectOf(label.window);
    const RECT band{0, top, client.right - kLabelScrollBarWidth, kLabelLineHeight};
    PaintLabel(label, &band);
}

// Pixels of thumb travel per line. At least one pixel: for a label under about 120 pixels, or with
// as many lines as fit, the measure would be zero or negative and turn the drag around.
float PixelsPerLine(const OrvelLabelState& label)
{
    const int height = ClientRectOf(label.window).bottom;
    const int n = std::max(1, label.totalLines - label.visibleLines + 1);
    // For height 200, 30 lines in total and 11 visible, n is 20, the inner sum is 183 / 20 + 50 =
    // 59, and (200 - 59 - 17) / 20 gives 6.2 pixels per line.
    const float perLine =
        static_cast<float>((height - ((height - kLabelLineHeight) / n + 50) - kLabelLineHeight) * 100) /
        static_cast<float>(n * 100);
    return std::max(perLine, 1.0f);
}

// A long drag jumps: the whole label is painted anew at the new first line.
void JumpLines(OrvelLabelState& label, float perLine)
{
    InvalidateRect(label.window, nullptr, FALSE);
    const int wanted = static_cast<int>(label.firstLine + label.dragDistance / perLine);
    label.firstLine = std::clamp(wanted, 0, LastScrollLine(label));
    label.dragDistance = 0.0f;
}

void StepLines(OrvelLabelState& label, float perLine)
{
    // Each line uses up its share of the drag: 15 pixels at 6.2 per line scroll two lines and
    // leave 2.6 for the next move. The strip is left out of the steps and repainted once at the
    // end.
    while (label.dragDistance > perLine && label.firstLine < LastScrollLine(label)) {
        label.dragDistance -= perLine;
        ScrollLabelDown(label, false);
    }
    if (label.firstLine >= LastScrollLine(label) && label.dragDistance > 0.0f)
        label.dragDistance = 0.0f;
    while (label.dragDistance < -perLine && label.firstLine > 0) {
        label.dragDistance += perLine;
        ScrollLabelUp(label, false);
    }
    if (label.firstLine <= 0 && label.dragDistance < 0.0f)
        label.dragDistance = 0.0f;
    RepaintScrollStrip(label);
}

} // namespace

int LastScrollLine(const OrvelLabelState& label)
{
    return std::max(0, label.totalLines - label.visibleLines + 1);
}

void ScrollLabelDown(OrvelLabelState& label, bool withStrip)
{
    // The first line changes before PaintBand, which draws by it. Neither end is checked here or
    // in ScrollLabelUp, so the caller has to, as StepLines does.
    label.firstLine += 1;
    ShiftPicture(label.window, 1);
    if (withStrip)
        RepaintScrollStrip(label);
    PaintBand(label, ClientRectOf(label.window).bottom - kLabelLineHeight);
}

void ScrollLabelUp(OrvelLabelState& label, bool withStrip)
{
    label.firstLine -= 1;
    ShiftPicture(label.window, -1);
    if (withStrip)
        RepaintScrollStrip(label);
    PaintBand(label, 0);
}

void DrawLabelScrollBar(OrvelLabelState& label, HDC picture, int width, int height)
{
    label.thumb = DrawScrollBar(picture, width - kLabelScrollBarWidth, 0, kLabelScrollBarWidth, height, 0xFF000000,
                                ScrollView{label.firstLine, static_cast<int>(label.dragDistance), label.visibleLines,
                                           label.totalLines},
                                ScrollHover{label.hoverUp != 0, label.hoverThumb != 0, label.hoverDown != 0});
}

void RepaintScrollStrip(OrvelLabelState& label)
{
    const RECT client = ClientRectOf(label.window);
    const int left = client.right - kLabelScrollBarWidth;
    WindowContext own(label.window);
    const HDC picture = label.drawingContext != nullptr ? label.drawingContext : own.Get();
    DrawLabelScrollBar(label, picture, client.right, client.bottom);
    if (picture != own.Get())
        BitBlt(own.Get(), left, 0, kLabelScrollBarWidth, client.bottom, picture, left, 0, SRCCOPY);
}

void DragThumb(OrvelLabelState& label, int y)
{
    // dragY moves along with the pointer, so each call adds just the distance since the last one.
    label.dragDistance += static_cast<float>(y - label.dragY);
    label.dragY = y;
    if (label.firstLine <= 0 && label.dragDistance < 0.0f)
        label.dragDistance = 0.0f;
    if (label.firstLine >= LastScrollLine(label) && label.dragDistance > 0.0f)
        label.dragDistance = 0.0f;
    if (label.dragDistance == 0.0f)
        return;
    const float perLine = PixelsPerLine(label);
    // At 6.2 pixels per line, a drag of more than 18.6 pixels either way jumps.
    if (label.dragDistance > 3 * perLine || label.dragDistance < -3 * perLine)
        JumpLines(label, perLine);
    else
        StepLines(label, perLine);
}
