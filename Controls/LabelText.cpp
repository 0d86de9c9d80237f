/*
 * Keeps text and colour by window handle in one table for the process. Writer and reader take the
 * same lock, and the reader gets a copy, so later writes don't change what it holds.
 */
#include "Controls/LabelText.h"

#include <map>
#include <mutex>

namespace {

// Never destroyed: job threads may still write a label while the process exits.
std::mutex& TableLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<HWND, LabelState>& Table()
{
    static auto* table = new std::map<HWND, LabelState>;
    return *table;
}

} // namespace

bool SetLabelText(HWND label, const wchar_t* text, uint32_t colour)
{
    {
        // The lock ends with this block, before the window is invalidated.
        std::lock_guard<std::mutex> hold(TableLock());
        LabelState& state = Table()[label];
        state.text = text != nullptr ? text : L"";
        state.colour = colour;
    }
    if (label != nullptr)
        InvalidateRect(label, nullptr, FALSE);
    return true;
}

LabelState LabelStateOf(HWND label)
{
    std::lock_guard<std::mutex> hold(TableLock());
    auto found = Table().find(label);
    return found != Table().end() ? found->second : LabelState();
}
