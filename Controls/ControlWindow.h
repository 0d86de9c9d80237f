#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <new>

// What every custom control shares: its class registration, its creation, and its state record,
// whose address lives in the window's 8 bytes of extra data from WM_NCCREATE to WM_NCDESTROY.

// Registers a control class: style 0 (no double-click messages), 8 bytes of window extra data, the
// program's module, the given cursor, the system button-face brush as background. The result is
// not checked: a second registration of the same class fails harmlessly.
void RegisterControlClass(const wchar_t* className, WNDPROC procedure, LPCWSTR cursor = IDC_ARROW);

// Creates a control: WS_EX_CONTROLPARENT, WS_CHILD | WS_VISIBLE | `extraStyle`, placed by a RECT
// whose fields hold x, y, width and height; `menuValue` is the control id (0 for none). Null when
// no window could be made.
HWND CreateControlWindow(const wchar_t* className, const wchar_t* text, DWORD extraStyle, const RECT& place,
                         HWND parent, INT_PTR menuValue);

// True when `window` is a live window of the named class. Reads no record, sends no message: safe
// from any thread.
bool IsWindowOfClass(HWND window, const wchar_t* className);
// True when the calling thread is the one that owns `window`.
bool OnWindowThread(HWND window);

// The shared off-screen drawing context the controls take on creation (the main window's, or a
// test's own; null before either exists).
HDC SharedDrawingContext();
// The stock default GUI font every record starts with.
HFONT DefaultGuiFont();
// Gives the window the text its creation structure names, as DefWindowProc's WM_NCCREATE would
// (the controls answer that message themselves).
void SetTextFromCreation(HWND window, const CREATESTRUCTW& creation);
// The window's text, at most `limit` - 1 characters.
std::wstring WindowTextOf(HWND window, int limit = 400);
RECT ClientRectOf(HWND window);

// The record in the window's slot; only the control's own procedure calls this.
template <typename Record>
Record* SlotRecord(HWND window)
{
    return reinterpret_cast<Record*>(GetWindowLongPtrW(window, 0));
}

// The record of a control of the named class on the calling thread; null for a null window, a
// window of another class, or a control of another thread (whose record that thread may free).
template <typename Record>
Record* RecordOf(HWND window, const wchar_t* className)
{
    if (!IsWindowOfClass(window, className) || !OnWindowThread(window))
        return nullptr;
    return SlotRecord<Record>(window);
}

// A fresh record with its class defaults, or null when memory ran out.
template <typename Record>
std::unique_ptr<Record> NewRecord(HWND window)
{
    std::unique_ptr<Record> record(new (std::nothrow) Record());
    if (record != nullptr) {
        record->window = window;
        record->font = DefaultGuiFont();
        record->drawingContext = SharedDrawingContext();
    }
    return record;
}

// Puts the record in the window's slot; the window owns it from now on.
template <typename Record>
void StoreRecord(HWND window, std::unique_ptr<Record> record)
{
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(record.release()));
}

// Takes the record out of the slot and frees it.
template <typename Record>
void FreeRecord(HWND window)
{
    delete reinterpret_cast<Record*>(SetWindowLongPtrW(window, 0, 0));
}
