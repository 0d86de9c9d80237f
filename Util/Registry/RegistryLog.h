#pragma once
#include <windows.h>

// Logs a failed registry call at level 0 under `function`: `notFound` for the system error 2 (file
// not found), `otherFormat` with the code ("%d") for every other error. Any thread.
void LogRegistryFailure(const wchar_t* function, LONG code, const wchar_t* notFound, const wchar_t* otherFormat);
