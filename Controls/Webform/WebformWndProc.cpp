#include "Controls/Webform/Webform.h"

#include "Controls/Webform/TWebf.h"
#include "Controls/WindowGuard.h"

namespace {

TWebf* HostOf(HWND window)
{
    return reinterpret_cast<TWebf*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A window text, a creation name or a message argument as a navigation target (empty: none).
const wchar_t* TargetOf(LPARAM text)
{
    const auto* target = reinterpret_cast<const wchar_t*>(text);
    return target != nullptr && *target != L'\0' ? target : nullptr;
}

LRESULT OnCreate(HWND window, const CREATESTRUCTW& creation)
{
    // The new object's own reference becomes the window's; without a browser it is let go, and
    // the count frees it once the browser has let go of it too.
    TWebf* web = new TWebf(window);
    if (!web->HasBrowser()) {
        web->Release();
        web = nullptr;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(web));
    if ((creation.style & (WS_VSCROLL | WS_HSCROLL)) != 0)
        SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) & ~(WS_VSCROLL | WS_HSCROLL));
    if (web != nullptr)
        if (const wchar_t* name = TargetOf(reinterpret_cast<LPARAM>(creation.lpszName)))
            web->Go(name);
    return DefWindowProcW(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&creation));
}

LRESULT OnDestroy(HWND window, TWebf* web, WPARAM wParam, LPARAM lParam)
{
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    web->Close();
    web->DeleteTempFiles();
    web->Release();
    return DefWindowProcW(window, WM_DESTROY, wParam, lParam);
}

LRESULT HostMessage(HWND window, TWebf* web, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        return OnDestroy(window, web, wParam, lParam);
    case WM_SIZE:
        web->SizeBrowser(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SETTEXT:
        web->Go(TargetOf(lParam));
        break;
    case WM_WEBF_READY:
        return reinterpret_cast<LRESULT>(web->Ready());
    case WM_WEBF_SET:
        return static_cast<LRESULT>(web->Set(reinterpret_cast<const wchar_t*>(lParam)));
    case WM_WEBF_GETURL:
        return reinterpret_cast<LRESULT>(web->LastUrl());
    case WM_WEBF_GETFIELD:
        return reinterpret_cast<LRESULT>(web->GetField(reinterpret_cast<const wchar_t*>(lParam)));
    case WM_WEBF_GETDOCUMENT:
        return reinterpret_cast<LRESULT>(web->GetDocument());
    case WM_WEBF_GETBROWSER:
        return reinterpret_cast<LRESULT>(web->Browser());
    case WM_WEBF_GETELEMENT:
        return reinterpret_cast<LRESULT>(web->GetElement(reinterpret_cast<const wchar_t*>(lParam)));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT WebformMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE)
        return OnCreate(window, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
    if (TWebf* web = HostOf(window))
        return HostMessage(window, web, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK WebformWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"WebformWndProc"), window, message, wParam, lParam,
                           [&] { return WebformMessage(window, message, wParam, lParam); });
}
