#pragma once
#include <windows.h>

#include <string>

// GUID texts of the shadow-copy client: "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}",
// lower-case hexadecimal, 38 characters. Any thread.

// The fields of a GUID in the order the GUID text prints them.
#define VSS_GUID_FIELDS(guid)                                                                                  \
    (guid).Data1, (guid).Data2, (guid).Data3, (guid).Data4[0], (guid).Data4[1], (guid).Data4[2], (guid).Data4[3], \
        (guid).Data4[4], (guid).Data4[5], (guid).Data4[6], (guid).Data4[7]

extern const wchar_t kGuidTextFormat[];

// Lends `text` to a platform call as a writable buffer of its length plus a terminating NUL; when
// the loan ends (at the end of the full expression) `text` becomes the buffer's text up to its first
// NUL. The thread's last error survives the hand-back, so the caller can still read the call's.
// A loan lives within one statement on one thread.
class WString2Buffer {
public:
    explicit WString2Buffer(std::wstring& text);
    ~WString2Buffer();
    WString2Buffer(const WString2Buffer&) = delete;
    WString2Buffer& operator=(const WString2Buffer&) = delete;

    operator wchar_t*() { return buffer_.data(); }

private:
    std::wstring& text_;
    std::wstring buffer_;
};

// The GUID text of `guid`; a failing print is a COM-call failure (logged, thrown as its HRESULT).
std::wstring Guid2WString(const GUID& guid);

// The GUID a GUID text names. A text that is not one writes a console line and throws E_INVALIDARG.
GUID WString2Guid(std::wstring text);
