#pragma once
#include <windows.h>

#include <exception>
#include <string>

// A structured exception of the processor or the system (access violation, division by zero...)
// as an ordinary C++ exception, so catch blocks can log it and carry on.
class SE_Exception : public std::exception {
public:
    SE_Exception(unsigned int code, EXCEPTION_POINTERS* pointers);
    SE_Exception(const SE_Exception& other);
    SE_Exception& operator=(const SE_Exception&) = delete;
    ~SE_Exception() override;

    // "SE_Exception: code = 0x<hex> (<name>)", built anew at each call.
    const char* what() const noexcept override;
    std::string Explanation() const;

    unsigned int Code() const { return code_; }
    EXCEPTION_POINTERS* Pointers() const { return pointers_; }

private:
    mutable std::string message_;
    unsigned int code_;
    EXCEPTION_POINTERS* pointers_;
};

// A Windows error code with a fixed text; thrown and caught by value.
struct WinException {
    DWORD error;
    const wchar_t* text;
};

// Throws the SE_Exception of a structured exception; never returns.
[[noreturn]] void TranslateSeException(unsigned int code, EXCEPTION_POINTERS* pointers);

// Turns structured exceptions on the calling thread into SE_Exception from now on. Only faults of
// this program's own code are translated, and never a stack overflow (there is no stack left to
// unwind on).
void InstallSeTranslator();
