/*
 * Turns the exception being handled into one log line. The entry point calls a helper that
 * rethrows the exception, and the helper's catch clauses choose the format and the text by its
 * type.
 */
#include "Controls/ControlFailure.h"

#include "Class/XLog.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"

#include <exception>
#include <string>

namespace {

void Write(const WindowProcSite& site, const wchar_t* format, const std::wstring& text)
{
    g_Log.Write(LogLevelError, site.source, site.line, site.function, format, text.c_str());
}

void LogCurrent(const WindowProcSite& site, const FailureTexts& texts)
{
    try {
        // A bare throw needs an exception in flight; without one the program terminates.
        throw;
    } catch (const WinException& e) {
        std::wstring text = e.text != nullptr ? e.text : L"";
        // A text of "Denied" with code 5 is logged as "Denied, Error 5".
        text += L", Error " + std::to_wstring(static_cast<int>(e.error));
        Write(site, texts.windows, text);
    } catch (const wchar_t* text) {
        Write(site, texts.text, text != nullptr ? text : L"");
    } catch (const char* text) {
        Write(site, texts.text, ToWide(text != nullptr ? text : ""));
    } catch (const SE_Exception&) {
        g_Log.Write(LogLevelError, site.source, site.line, site.function, texts.other);
    } catch (const std::exception& e) {
        Write(site, texts.text, ToWide(e.what()));
    } catch (...) {
        g_Log.Write(LogLevelError, site.source, site.line, site.function, texts.other);
    }
}

} // namespace

void LogControlFailure(const WindowProcSite& site, const FailureTexts& texts)
{
    try {
        // Building the text or writing the log may throw as well; that second exception is
        // swallowed here.
        LogCurrent(site, texts);
    } catch (...) {
    }
}
