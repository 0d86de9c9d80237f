/*
 * Keeps the state the pages share: the main window's size, the children's offsets and the painting
 * of the background. A page calls Prepare before creating its window, then TakeMainRect at a size
 * change to learn whether its children must be laid out again.
 */
#include "Forms/Pages/OrvelPanel.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/Painters.h"

bool IsEmptyRect(const RECT& rect)
{
    return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
}

void OrvelPanel::Prepare(HWND parentWindow, HDC* context)
{
    parent = parentWindow;
    drawingContext = context;
    initialised = 0;
    selectedNavigationId = -1;
}

bool OrvelPanel::TakeMainRect(const RECT& mainClient)
{
    // Compared before currentRect is overwritten. From all zeros, a width of 700 gives false and
    // fills both rectangles; 900 next gives true and leaves initialRect at 700.
    const bool changed = !IsEmptyRect(currentRect) && !EqualRect(&currentRect, &mainClient);
    if (IsEmptyRect(initialRect))
        initialRect = mainClient;
    currentRect = mainClient;
    return changed;
}

POINT OrvelPanel::OffsetOf(int32_t id, POINT measured)
{
    const auto found = controlOffsets.find(id);
    if (found != controlOffsets.end())
        return found->second;
    controlOffsets.emplace(id, measured);
    return measured;
}

RECT MainClientRect(const OrvelPanel& panel)
{
    RECT client = {};
    if (panel.parent != nullptr)
        GetClientRect(panel.parent, &client);
    return client;
}

void PaintPageBackground(const OrvelPanel& panel, HWND window)
{
    PaintScope paint(window);
    const RECT client = ClientRectOf(window);
    const HDC shared = panel.drawingContext != nullptr ? *panel.drawingContext : nullptr;
    if (shared == nullptr) {
        DrawFormBackground(paint.Context(), client);
        return;
    }
    // Drawn off screen and copied in one step, so no half-drawn background shows.
    DrawFormBackground(shared, client);
    BitBlt(paint.Context(), 0, 0, client.right, client.bottom, shared, 0, 0, SRCCOPY);
}
