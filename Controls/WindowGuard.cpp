#include "Controls/WindowGuard.h"

#include "Class/XLog.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"

#include <exception>
#include <string>

namespace {

void Log(const WindowProcSite& site, const wchar_t* format, const std::wstring& text)
{
    g_Log.Write(LogLevelError, site.source, site.line, site.function, format, text.c_str());
}

void LogCurrentException(const WindowProcSite& site)
{
    try {
        throw;
    } catch (const WinException& e) {
        std::wstring text = e.text != nullptr ? e.text : L"";
        text += L", Error " + std::to_wstring(static_cast<unsigned long>(e.error));
        Log(site, L"Windows Exception %s\n", text);
    } catch (const wchar_t* text) {
        Log(site, L"C Exception %s\n", text != nullptr ? text : L"");
    } catch (const char* text) {
        Log(site, L"C Exception %s\n", ToWide(text != nullptr ? text : ""));
    } catch (const SE_Exception& e) {
        Log(site, L"Unknown Exception %s\n", ToWide(e.what()));
    } catch (const std::exception& e) {
        Log(site, L"C Exception %s\n", ToWide(e.what()));
    } catch (...) {
        g_Log.Write(LogLevelError, site.source, site.line, site.function, L"Unknown Exception\n");
    }
}

} // namespace

void LogCaughtException(const WindowProcSite& site)
{
    try {
        LogCurrentException(site);
    } catch (...) {
    }
}

LRESULT ReportWindowProcFailure(const WindowProcSite& site, HWND window, UINT message, WPARAM wParam,
                                LPARAM lParam)
{
    // Logging itself may fail (no memory); nothing may leave here either.
    try {
        LogCurrentException(site);
    } catch (...) {
    }
    if (message == WM_NCCREATE)
        return FALSE;
    return DefWindowProcW(window, message, wParam, lParam);
}
