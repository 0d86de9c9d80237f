/*
 * Writes failed platform calls to the log and turns them into exceptions. CheckCom passes a
 * failure to ThrowComFailure, which logs through LogComFailure and throws; the other functions log
 * in their own form and throw directly. What is thrown is the bare HRESULT, so a handler must
 * catch that type or everything.
 */
#include "VolumeShadow64/VssFailure.h"

#include "Class/XLog.h"
#include "VolumeShadow64/VssErrorText.h"
#include "VolumeShadow64/VssTrace.h"

#include <string>

void LogComFailure(const wchar_t* function, const wchar_t* callText, HRESULT hr)
{
    const std::wstring text = HResultToText(hr);
    XLOG(LogLevelError, function, L"\nERROR: COM call %s failed.\n", callText);
    XLOG(LogLevelError, function, L"- Returned HRESULT = 0x%08lx\n", static_cast<unsigned long>(hr));
    XLOG(LogLevelError, function, L"- Error text: %s\n", text.c_str());
}

void ThrowComFailure(const wchar_t* function, const wchar_t* callText, HRESULT hr)
{
    LogComFailure(function, callText, hr);
    throw hr;
}

void CheckCom(const wchar_t* function, const wchar_t* callText, HRESULT hr)
{
    // FAILED tests the sign, so S_FALSE (1) returns normally while E_OUTOFMEMORY (0x8007000E)
    // throws.
    if (FAILED(hr))
        ThrowComFailure(function, callText, hr);
}

void CheckWin32(const wchar_t* function, const wchar_t* callText, BOOL succeeded)
{
    if (succeeded)
        return;
    // Read before any other call, since logging or text lookup could overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS)
        return;
    // ERROR_ACCESS_DENIED (5), for example, becomes 0x80070005, which is negative and so counts as
    // a failure to callers.
    const HRESULT hr = HRESULT_FROM_WIN32(error);
    const std::wstring text = HResultToText(hr);
    XLOG(LogLevelError, function, L"\nERROR: Win32 call %s failed.\n", callText);
    XLOG(LogLevelError, function, L"- GetLastError() == %ld\n", static_cast<long>(error));
    XLOG(LogLevelError, function, L"- Error text: %s\n", text.c_str());
    throw hr;
}

void ThrowAsyncFailure(HRESULT status)
{
    const std::wstring text = HResultToText(status);
    const unsigned long code = static_cast<unsigned long>(status);
    // The same report goes to the trace output and then to the log.
    VssTrace::Out(L"Error during the last asynchronous operation.");
    VssTrace::Out(L"- Returned HRESULT = 0x%08lx", code);
    VssTrace::Out(L"- Error text: %s", text.c_str());
    VssTrace::Out(L"- Please re-run VSHADOW.EXE with the /tracing option to get more details");
    XLOG(LogLevelError, L"VSCreate", L"Error during the last asynchronous operation.\n");
    XLOG(LogLevelError, L"VSCreate", L"- Returned HRESULT = 0x%08lx\n", code);
    XLOG(LogLevelError, L"VSCreate", L"- Error text: %s\n", text.c_str());
    throw status;
}

void ThrowClientFailure(const wchar_t* function, const wchar_t* reason, HRESULT hr)
{
    XLOG(LogLevelError, function, L"%s (0x%08lx)\n", reason, static_cast<unsigned long>(hr));
    throw hr;
}
