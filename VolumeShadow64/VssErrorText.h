#pragma once
#include <windows.h>

#include <string>

// The name of an HRESULT the shadow-copy client meets (S_OK, the VSS codes ...), else the system's
// message for it, else "<Unknown error code>". Any thread.
std::wstring HResultToText(HRESULT hr);
