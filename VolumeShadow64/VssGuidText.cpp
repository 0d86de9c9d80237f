/*
 * Converts GUIDs to text and back, and lends strings to calls that write into plain character
 * buffers.
 */
#include "VolumeShadow64/VssGuidText.h"

#define STRSAFE_NO_DEPRECATE
#include <objbase.h>
#include <strsafe.h>

#include "VolumeShadow64/VssFailure.h"
#include "VolumeShadow64/VssTrace.h"

const wchar_t kGuidTextFormat[] = L"{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}";

WString2Buffer::WString2Buffer(std::wstring& text) : text_(text), buffer_(text)
{
    // Makes the terminator part of the buffer's own size, so a call may write there too.
    buffer_.push_back(L'\0');
}

WString2Buffer::~WString2Buffer()
{
    // Saved because the assignment may allocate and so change the last error.
    const DWORD lastError = GetLastError();
    text_.assign(buffer_.c_str());
    SetLastError(lastError);
}

std::wstring Guid2WString(const GUID& guid)
{
    VSS_TRACE_SCOPE(L"Guid2WString");
    // Room for 100 characters; the loan ends with the print statement and cuts the string to the
    // 38 written.
    std::wstring guidString(100, L'\0');
    const HRESULT hr = StringCchPrintfW(WString2Buffer(guidString), guidString.length(), kGuidTextFormat,
                                        VSS_GUID_FIELDS(guid));
    CheckCom(L"Guid2WString",
             L"\"StringCchPrintfW(WString2Buffer(guidString), guidString.length(), WSTR_GUID_FMT, "
             L"GUID_PRINTF_ARG(guid))\"",
             hr);
    return guidString;
}

GUID WString2Guid(std::wstring text)
{
    VSS_TRACE_SCOPE(L"WString2Guid");
    GUID guid = GUID_NULL;
    if (FAILED(CLSIDFromString(text.c_str(), &guid))) {
        VssTrace::Out(L"ERROR: The string '%s' is not formatted as a GUID!", text.c_str());
        throw static_cast<HRESULT>(E_INVALIDARG);
    }
    return guid;
}
