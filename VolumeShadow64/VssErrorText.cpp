/*
 * Turns an HRESULT into text for the logs. HResultToText looks through a fixed table of code names
 * first and asks the system for a message only when the code isn't there, so a result is found for
 * any value.
 */
#include "VolumeShadow64/VssErrorText.h"

#include <vsserror.h>

#include <iterator>

namespace {

// One table row; the name is a string literal, so nothing has to free it.
struct NamedCode {
    HRESULT code;
    const wchar_t* name;
};

// #code takes the argument as spelled, before macro expansion, so S_FALSE yields the value 1 with
// the text L"S_FALSE".
#define VSS_NAMED_CODE(code) {code, L## #code}

// Named by their own names even where the system has a message: a support request quotes them so.
const NamedCode kNamedCodes[] = {
    VSS_NAMED_CODE(S_OK),
    VSS_NAMED_CODE(S_FALSE),
    VSS_NAMED_CODE(VSS_S_ASYNC_PENDING),
    VSS_NAMED_CODE(VSS_S_ASYNC_FINISHED),
    VSS_NAMED_CODE(VSS_S_ASYNC_CANCELLED),
    VSS_NAMED_CODE(E_UNEXPECTED),
    VSS_NAMED_CODE(E_OUTOFMEMORY),
    VSS_NAMED_CODE(VSS_E_BAD_STATE),
    VSS_NAMED_CODE(VSS_E_PROVIDER_ALREADY_REGISTERED),
    VSS_NAMED_CODE(VSS_E_PROVIDER_NOT_REGISTERED),
    VSS_NAMED_CODE(VSS_E_PROVIDER_VETO),
    VSS_NAMED_CODE(VSS_E_PROVIDER_IN_USE),
    VSS_NAMED_CODE(VSS_E_OBJECT_NOT_FOUND),
    VSS_NAMED_CODE(VSS_E_VOLUME_NOT_SUPPORTED),
    VSS_NAMED_CODE(VSS_E_OBJECT_ALREADY_EXISTS),
    VSS_NAMED_CODE(VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER),
    VSS_NAMED_CODE(VSS_E_UNEXPECTED_PROVIDER_ERROR),
    VSS_NAMED_CODE(VSS_E_INVALID_XML_DOCUMENT),
    VSS_NAMED_CODE(VSS_E_MAXIMUM_NUMBER_OF_VOLUMES_REACHED),
    VSS_NAMED_CODE(VSS_E_FLUSH_WRITES_TIMEOUT),
    VSS_NAMED_CODE(VSS_E_HOLD_WRITES_TIMEOUT),
    VSS_NAMED_CODE(VSS_E_UNEXPECTED_WRITER_ERROR),
    VSS_NAMED_CODE(VSS_E_SNAPSHOT_SET_IN_PROGRESS),
    VSS_NAMED_CODE(VSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED),
    VSS_NAMED_CODE(VSS_E_WRITER_INFRASTRUCTURE),
    VSS_NAMED_CODE(VSS_E_WRITER_NOT_RESPONDING),
    VSS_NAMED_CODE(VSS_E_WRITER_ALREADY_SUBSCRIBED),
    VSS_NAMED_CODE(VSS_E_UNSUPPORTED_CONTEXT),
    VSS_NAMED_CODE(VSS_E_VOLUME_IN_USE),
    VSS_NAMED_CODE(VSS_E_MAXIMUM_DIFFAREA_ASSOCIATIONS_REACHED),
    VSS_NAMED_CODE(VSS_E_INSUFFICIENT_STORAGE),
};

#undef VSS_NAMED_CODE

std::wstring SystemMessage(HRESULT hr)
{
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in
    // `message`, hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such
    // as %1 alone, as no arguments are supplied.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0x400, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr)
        return L"<Unknown error code>";
    // Copied before LocalFree releases the system's buffer.
    std::wstring text(message, length);
    LocalFree(message);
    return text;
}

} // namespace

std::wstring HResultToText(HRESULT hr)
{
    for (const NamedCode& named : kNamedCodes) {
        if (named.code == hr)
            return named.name;
    }
    return SystemMessage(hr);
}
