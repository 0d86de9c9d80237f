#pragma once
#include <windows.h>

// No critical-error boxes while it lives: an empty drive or an unreachable share then fails the
// call quietly instead of asking the user. The mode found at construction comes back at the end
// (another enumeration may be quieting errors at the same time).
class QuietErrors {
public:
    QuietErrors() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
    ~QuietErrors() { SetErrorMode(previous_); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    UINT previous_;
};
