#include "Class/XGPTMBR.h"

// The three texts that describe what `DeviceCopy` holds, shown by the drive tools. Each is a title
// line, a blank line and one line per field; hex fields print every byte as two upper-case digits
// in stored order. The texts print whatever bytes the views show; nothing is checked.

namespace {

const wchar_t kDigits[] = L"0123456789ABCDEF";

// The bytes [from, from + count) as hex pairs, `group` bytes per group, groups joined by " - ".
std::wstring HexGroups(const uint8_t* bytes, size_t from, size_t count, size_t group)
{
    std::wstring text;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0 && i % group == 0)
            text += L" - ";
        const uint8_t b = bytes[from + i];
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::wstring Line(const wchar_t* label, const std::wstring& value)
{
    return std::wstring(label) + value + L"\n";
}

} // namespace

std::wstring XGPTMBR::PrintMBR() const
{
    const uint8_t* mbr = DeviceCopy.Mbr;
    return L"MBR:  " + DeviceCopy.MbrPath + L"\n\n" + Line(L"Disk Signature: ", HexGroups(mbr, 440, 4, 2)) +
           Line(L"MBR Signature: ", HexGroups(mbr, 510, 2, 2));
}

std::wstring XGPTMBR::PrintVBR() const
{
    const uint8_t* vbr = DeviceCopy.Vbr;
    // The OEM name as eight characters; a zero byte shows as a blank so the line is never cut short.
    std::wstring oem;
    for (size_t i = 3; i <= 10; ++i)
        oem += vbr[i] == 0 ? L' ' : static_cast<wchar_t>(vbr[i]);
    return L"VBR:  " + DeviceCopy.VbrPath + L"\n\n" + Line(L"File System: ", oem) +
           Line(L"Volume Serial: ", HexGroups(vbr, 72, 8, 2));
}

std::wstring XGPTMBR::PrintGPT() const
{
    const uint8_t* gpt = DeviceCopy.Gpt;
    return L"GPT:  " + DeviceCopy.MbrPath + L"\n\n" + Line(L"EFI Signature: ", HexGroups(gpt, 0, 8, 2)) +
           Line(L"EFI Revision: ", HexGroups(gpt, 8, 4, 2)) + Line(L"Disk GUID: ", HexGroups(gpt, 56, 8, 2)) +
           Line(L"Header CRC: ", HexGroups(gpt, 16, 4, 2)) + Line(L"Partition Array CRC: ", HexGroups(gpt, 88, 4, 2));
}
