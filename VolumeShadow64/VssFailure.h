#pragma once
#include <windows.h>

// How the shadow-copy client reports a failed platform call: three level-0 log lines naming the
// call, then the call's HRESULT thrown as the exception object (a signed 32-bit value, caught by the
// job's handler for any type). `function` is the log's function field; `callText` names the call
// as the log shows it. Any thread.

// Logs a failed COM call without throwing (for a call whose failure is passed over).
void LogComFailure(const wchar_t* function, const wchar_t* callText, HRESULT hr);
[[noreturn]] void ThrowComFailure(const wchar_t* function, const wchar_t* callText, HRESULT hr);
// Throws when `hr` is a failure; S_FALSE and other success codes pass.
void CheckCom(const wchar_t* function, const wchar_t* callText, HRESULT hr);

// After a Win32 call that answered `succeeded`: a failure with a last error of 0 counts as success;
// any other is logged and thrown as HRESULT_FROM_WIN32 of the error.
void CheckWin32(const wchar_t* function, const wchar_t* callText, BOOL succeeded);

// An asynchronous operation of the service that ended with `status` below 0: console and log lines,
// then the status thrown.
[[noreturn]] void ThrowAsyncFailure(HRESULT status);

// A failure of the client's own, with one log line giving its reason; `hr` is thrown.
[[noreturn]] void ThrowClientFailure(const wchar_t* function, const wchar_t* reason, HRESULT hr);
