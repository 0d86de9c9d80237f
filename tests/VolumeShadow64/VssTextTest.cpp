/*
 * Checks the text helpers around volume shadow copies: path completion, names for result codes,
 * GUID text in both directions, a writable loan of a string's characters, and trace lines. Where
 * the printed text matters, a capture object installs itself as the console sink and takes the
 * sink away again in its destructor. The sink and the trace switch are process-wide, so a test
 * that changes them has to put them back before it ends.
 */
#include <gtest/gtest.h>

#include "VolumeShadow64/VssErrorText.h"
#include "VolumeShadow64/VssGuidText.h"
#include "VolumeShadow64/VssTrace.h"
#include "VolumeShadow64/VssVolumeNames.h"

#include <windows.h>
#include <cguid.h>
#include <vsserror.h>

#include <mutex>
#include <string>

namespace {

// Collects the trace's console text for its lifetime.
class ConsoleCapture {
public:
    // The sink holds a pointer to this object, so the capture has to outlive the calls whose text
    // it collects. Two captures can't be nested: the destructor sets the sink to nullptr and does
    // not bring back an earlier one.
    ConsoleCapture()
    {
        SetVssConsoleSink([this](const std::wstring& text) {
            std::lock_guard<std::mutex> guard(lock_);
            text_ += text;
        });
    }
    ~ConsoleCapture() { SetVssConsoleSink(nullptr); }
    std::wstring Text()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::wstring text_;
};

TEST(VssText, AppendBackslashAddsExactlyOne)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"", L"\\"},
        {L"C:", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"C:\\dir", L"C:\\dir\\"},
        {L"C:\\dir\\\\", L"C:\\dir\\\\"},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-00000000004d}\\",
         L"\\\\?\\Volume{00000000-0000-0000-0000-00000000004d}\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppendBackslash(c.path), c.expected) << c.path;
}

TEST(VssText, HResultToTextNamesKnownCodesBeforeTheSystem)
{
    struct Case {
        HRESULT code;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {S_OK, L"S_OK"},
        {S_FALSE, L"S_FALSE"},
        {VSS_S_ASYNC_FINISHED, L"VSS_S_ASYNC_FINISHED"},
        // The system has a message for these; the name wins.
        {E_OUTOFMEMORY, L"E_OUTOFMEMORY"},
        {E_UNEXPECTED, L"E_UNEXPECTED"},
        {VSS_E_OBJECT_NOT_FOUND, L"VSS_E_OBJECT_NOT_FOUND"},
        {VSS_E_INSUFFICIENT_STORAGE, L"VSS_E_INSUFFICIENT_STORAGE"},
        {static_cast<HRESULT>(0x12345678), L"<Unknown error code>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HResultToText(c.code), c.expected) << std::hex << c.code;

    // Named by the system: "Access is denied." on Windows, "Access denied." under Wine.
    const std::wstring accessDenied = HResultToText(static_cast<HRESULT>(0x80070005));
    // With a start position of 0, rfind can match at index 0 and nowhere else, so this is a test
    // for a prefix.
    EXPECT_EQ(accessDenied.rfind(L"Access", 0), 0u) << accessDenied;
}

TEST(VssText, GuidTextsAreLowerCaseAndReadBack)
{
    const GUID guid = {0xABCDEF01, 0x2345, 0x6789, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05}};
    EXPECT_EQ(Guid2WString(guid), L"{abcdef01-2345-6789-abcd-ef0102030405}");
    EXPECT_TRUE(IsEqualGUID(WString2Guid(L"{ABCDEF01-2345-6789-ABCD-EF0102030405}"), guid));
}

TEST(VssText, ATextThatIsNoGuidThrowsInvalidArgAfterSayingSo)
{
    ConsoleCapture console;
    // Starts as S_OK so that a call which returns without throwing fails the comparison below.
    HRESULT thrown = S_OK;
    try {
        WString2Guid(L"x");
    } catch (HRESULT hr) {
        thrown = hr;
    }
    EXPECT_EQ(thrown, E_INVALIDARG);
    EXPECT_EQ(console.Text(), L"ERROR: The string 'x' is not formatted as a GUID!\n");
}

TEST(VssText, ABufferLoanHandsBackTheTextUpToItsFirstNul)
{
    std::wstring text = L"abcdef";
    {
        // The inner scope ends the loan. The text is compared after the destructor has run, which
        // is when it shrinks from six characters to the two before the NUL.
        WString2Buffer buffer(text);
        wchar_t* characters = buffer;
        EXPECT_EQ(std::wstring(characters), L"abcdef");
        characters[2] = L'\0';
        SetLastError(ERROR_MORE_DATA);
    }
    EXPECT_EQ(text, L"ab");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA)) << "the call's last error survives";
}

TEST(VssText, DetailLinesOnlyWhileTheTraceIsOn)
{
    struct Case {
        uint8_t traceOn;
        bool detailLines;
    };
    const Case cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        g_VssTraceOn = c.traceOn;
        ConsoleCapture console;
        Guid2WString(GUID_NULL);
        VssTrace::Out(L"console %d", 7);
        // Switched off before the checks, so later tests start with a quiet trace whatever happens
        // here.
        g_VssTraceOn = 0;
        const std::wstring text = console.Text();
        EXPECT_NE(text.find(L"console 7\n"), std::wstring::npos) << text;
        for (const wchar_t* detail : {L"ENTER Guid2WString", L"EXIT Guid2WString", L"OUTPUT: console 7", L"[["})
            EXPECT_EQ(text.find(detail) != std::wstring::npos, c.detailLines) << detail;
    }
}

} // namespace
