/*
 * Turns processor and system faults into C++ exceptions. One vectored handler serves the whole
 * process but acts only on threads that have called InstallSeTranslator, so a thread must call it
 * before the code it wants covered. A fault is filtered by thread, code and address, and what
 * remains is thrown as an SE_Exception at the faulting instruction.
 */
#include "Base/SEException.h"

#include <atomic>
#include <mutex>
#include <sstream>

SE_Exception::SE_Exception(unsigned int code, EXCEPTION_POINTERS* pointers)
    : std::exception(), code_(code), pointers_(pointers)
{
}

// Copies share the pointer to the system's exception records; the records themselves aren't
// duplicated.
SE_Exception::SE_Exception(const SE_Exception& other)
    : std::exception(other), message_(other.message_), code_(other.code_), pointers_(other.pointers_)
{
}

SE_Exception::~SE_Exception() = default;

// The installed handler lets through only codes from 0xC0000000 up, without stack overflow, so the
// other names here serve exceptions constructed directly.
std::string SE_Exception::Explanation() const
{
    switch (code_) {
    case 0x80000001: return "EXCEPTION_GUARD_PAGE";
    case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0x80000004: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC0000008: return "EXCEPTION_INVALID_HANDLE";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    default: return "unknown explanation";
    }
}

const char* SE_Exception::what() const noexcept
{
    // Building the text may run out of memory, and an exception leaving a noexcept function would
    // end the process; the fallback literal needs no allocation.
    try {
        std::ostringstream text;
        text << "SE_Exception: code = 0x" << std::hex << code_ << " (" << Explanation() << ")";
        message_ = text.str();
    } catch (...) {
        return "SE_Exception";
    }
    // Points into this object, so it holds only until the next what() call on it or its
    // destruction.
    return message_.c_str();
}

void TranslateSeException(unsigned int code, EXCEPTION_POINTERS* pointers)
{
    throw SE_Exception(code, pointers);
}

namespace {

thread_local bool t_TranslateOnThisThread = false;

// The address range of the program's own image: faults inside system code are left to the system.
bool InOwnImage(const void* address)
{
    // Read once from the executable's headers. The end is exclusive: base 0x400000 and size 0x5000
    // cover addresses up to 0x404FFF. Code in a DLL lies outside.
    static const auto range = []() {
        auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        return std::make_pair(base, base + nt->OptionalHeader.SizeOfImage);
    }();
    auto p = static_cast<const unsigned char*>(address);
    return p >= range.first && p < range.second;
}

LONG CALLBACK SeVectoredHandler(EXCEPTION_POINTERS* pointers)
{
    if (!t_TranslateOnThisThread || pointers == nullptr || pointers->ExceptionRecord == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    // For example, 0xC0000005 goes on to the address test, while 0x80000003 falls below the range.
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    // Errors only (warnings, breakpoints and C++ throws pass through), and no stack overflow.
    if (code < 0xC0000000u || code > 0xCFFFFFFFu || code == EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    if (!InOwnImage(pointers->ExceptionRecord->ExceptionAddress))
        return EXCEPTION_CONTINUE_SEARCH;
    // Thrown from the handler itself: with -fnon-call-exceptions the faulting instruction is a
    // throw point, and the unwinder walks back through the dispatcher's frames to the catch.
    TranslateSeException(code, pointers);
}

} // namespace

void InstallSeTranslator()
{
    static std::once_flag once;
    // Registered once for the process, ahead of the handlers already there; the flag below is what
    // each thread sets for itself.
    std::call_once(once, []() { AddVectoredExceptionHandler(1, SeVectoredHandler); });
    t_TranslateOnThisThread = true;
}
