#include "Controls/GdiScope.h"
#include "Controls/Painters.h"

HPEN BackgroundPen()
{
    // Made once and kept for the life of the process: every page and control paints with it.
    static const HPEN pen = CreatePen(PS_SOLID, 1, RGB(30, 0, 30));
    return pen;
}

HBRUSH BackgroundBrush()
{
    static const HBRUSH brush = CreateSolidBrush(RGB(30, 0, 30));
    return brush;
}

void DrawFormBackground(HDC context, const RECT& area)
{
    SelectionScope pen(context, BackgroundPen());
    SelectionScope brush(context, BackgroundBrush());
    Rectangle(context, area.left, area.top, area.right, area.bottom);
}
