#pragma once
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "Forms/Pages/OrvelPanel.h"

// The Login page: user name, password, the destinations (its Repository button) and automatic
// login. Its Login button starts an asynchronous login that the frame window completes; its Cancel
// button goes Home and releases a job waiting for the login. User-interface thread only, except
// the flag of a login under way, which the login's result clears.

// The page's record (its offset map is the layout's memory of each child's place).
extern OrvelPanel g_LoginPanel;

// Set while a login the page started runs; a second one is not started meanwhile.
extern std::atomic<bool> g_LoginUnderWay;
// The frame window got a login's result: the page may start another.
void LoginResultArrived();

INT_PTR CALLBACK LoginProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The layout's child enumeration: the block of controls stays centred as the page changes size.
BOOL CALLBACK LayoutLoginChild(HWND child, LPARAM value);

// Where a child with `offset` from the page's corner goes (x, y) on a page of window rectangle
// `page`, the initial rectangle being `initial`.
POINT LoginChildPosition(POINT offset, const RECT& initial, const RECT& page);

// Starts the asynchronous login with a typed name and password, unless one is under way; input
// that can't be sent is refused on the status line. The page and the Change Login panel share it.
void StartLogin(const std::wstring& name, const std::wstring& password);

// Makes a typed name (upper-cased) and password, which LoginInputRefusal accepted, the user's; the
// user is logged out until a login with them is accepted.
void TakeTypedLogin(const std::wstring& name, const std::wstring& password);

// Shows why the person is on the Login page (a refused login, a destination that refused them),
// under its buttons, until the person acts there (Login, Cancel, Repository) or the page is left.
// Only while the Login page is the current page; otherwise nothing. User-interface thread.
void ShowLoginReason(const std::wstring& reason);
// The reason the page shows now; empty when none.
std::wstring LoginReason();

// What the Login page asks of a person sent there without a login to send, its fields showing the
// user record's `shownName` and `shownPassword`: the name and password, or, when it shows both
// already, only the press on Login.
std::wstring LoginPageRequest(const std::string& shownName, const std::string& shownPassword);

// Why a typed name and password can't be sent (empty, or holding characters the 8-bit text of
// the account can't carry), as a status text; none when they can.
std::optional<std::wstring> LoginInputRefusal(const std::wstring& name, const std::wstring& password);
