#include "Forms/Shell/FrameRegion.h"

#include "Controls/GdiScope.h"

namespace {

constexpr int kCorner = 15;

} // namespace

HRGN MakeFrameRegion(int right, int bottom, FrameTop top)
{
    // The pieces are combined into the result and deleted here, on every size change.
    GdiObject<HRGN> left(CreateRoundRectRgn(10, 30, 130, bottom, kCorner, kCorner));
    GdiObject<HRGN> rightColumn(CreateRoundRectRgn(right - 120, 30, right, bottom, kCorner, kCorner));
    GdiObject<HRGN> band(CreateRectRgn(120, 40, right - 110, bottom - 1));
    GdiObject<HRGN> notch(CreateRoundRectRgn(130, 30, right - 120, 55, kCorner, kCorner));
    GdiObject<HRGN> shape(CreateRectRgn(0, 0, 0, 0));
    if (left.Get() == nullptr || rightColumn.Get() == nullptr || band.Get() == nullptr || notch.Get() == nullptr ||
        shape.Get() == nullptr)
        return nullptr;
    CombineRgn(shape.Get(), left.Get(), rightColumn.Get(), RGN_OR);
    CombineRgn(shape.Get(), shape.Get(), band.Get(), RGN_OR);
    if (top == FrameTop::Notched) {
        CombineRgn(shape.Get(), shape.Get(), notch.Get(), RGN_DIFF);
        return shape.Release();
    }
    // Closed: the strip above the band between the columns, overlapping their inner edges so that
    // their rounded inner corners leave no gap.
    GdiObject<HRGN> strip(CreateRectRgn(120, 30, right - 110, 40));
    if (strip.Get() == nullptr)
        return nullptr;
    CombineRgn(shape.Get(), shape.Get(), strip.Get(), RGN_OR);
    return shape.Release();
}

void ApplyFrameRegion(HWND frame, int right, int bottom, FrameTop top)
{
    GdiObject<HRGN> shape(MakeFrameRegion(right, bottom, top));
    if (shape.Get() == nullptr)
        return;
    // From a successful call on the region is the system's: it deletes it with the next one.
    if (SetWindowRgn(frame, shape.Get(), TRUE) != 0)
        shape.Release();
}
