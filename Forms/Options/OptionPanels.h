#pragma once
#include <windows.h>

#include "Forms/Pages/OrvelPanel.h"

// The creators and procedures of the Options page's eight panels. Each creator makes its panel from
// its template under the frame, sets its controls from the options and places it. User-interface
// thread only.

HWND CreateGeneralPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateBackupPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateSchedulePanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateAdvancedPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateRestorePanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateExclusionsPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateChangeLoginPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);
HWND CreateChangePasswordPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context);

INT_PTR CALLBACK OptionsGeneralProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsBackupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsScheduleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsAdvancedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsExclusionsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsLoginProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsPasswordProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The Change Password panel's layout of a child after a size change (the main window's client
// rectangle in `rectangle`): children keep their offsets, centred on the size change. Returns TRUE.
BOOL CALLBACK LayoutPasswordChild(HWND child, LPARAM rectangle);
INT_PTR CALLBACK OptionsRestoreProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Writes the scheduled time into the Schedule panel's time label.
void ShowOptionsScheduleTime(OrvelPanel& record);
