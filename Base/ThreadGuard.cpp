/*
 * Runs a thread's body behind a catch for every C++ exception type, logs what arrived and then
 * calls the failure handler. An SE_Exception comes in as a std::exception, so processor faults are
 * reported here too on threads that installed the translator.
 */
#include "Base/ThreadGuard.h"

#include "Base/LogPort.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"

#include <exception>
#include <string>

namespace {

// `kind` is itself the format string and must hold one %s; null means an unknown exception. The
// ErrorOn style ignores it and chooses its line by whether there is text.
void Report(const wchar_t* function, ThreadFailureText style, const wchar_t* kind, const std::wstring& text)
{
    if (style == ThreadFailureText::ErrorOn) {
        if (text.empty())
            BASE_LOG(LogLevelError, function, L" Error on %s\n", function);
        else
            BASE_LOG(LogLevelError, function, L" Error on %s: %s \n", function, text.c_str());
        return;
    }
    if (kind == nullptr)
        BASE_LOG(LogLevelError, function, L"Unknown Exception\n");
    else
        BASE_LOG(LogLevelError, function, kind, text.c_str());
}

} // namespace

bool RunThreadGuarded(const wchar_t* function, const std::function<void()>& body,
                      const std::function<void()>& onFailure, ThreadFailureText style)
{
    try {
        body();
        return true;
    } catch (const WinException& e) {
        std::wstring text = e.text != nullptr ? e.text : L"";
        // Text "Read failed" with error 5 becomes "Read failed, Error 5".
        text += L", Error " + std::to_wstring(static_cast<unsigned long>(e.error));
        Report(function, style, L"Windows Exception %s\n", text);
    } catch (const wchar_t* text) {
        Report(function, style, L"C Exception %s\n", text != nullptr ? text : L"");
    } catch (const char* text) {
        Report(function, style, L"C Exception %s\n", ToWide(text != nullptr ? text : ""));
    } catch (const std::exception& e) {
        Report(function, style, L"C Exception %s\n", ToWide(e.what()));
    } catch (...) {
        Report(function, style, nullptr, L"");
    }
    // Calling an empty std::function would throw, so a missing handler is skipped.
    if (onFailure) {
        // The failure handler must not throw out of the thread either.
        try {
            onFailure();
        } catch (...) {
            BASE_LOG(LogLevelError, function, L"Unknown Exception\n");
        }
    }
    return false;
}
