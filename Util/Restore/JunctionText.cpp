/*
 * Turns the text of a junction into the bytes of a mount point's reparse buffer, or refuses it
 * with a reason. SplitJunctionText cuts the directory's path off, and BuildMountPointBuffer takes
 * the rest through splitting, number parsing, checking and filling, in that order. Fill tests no
 * bounds of its own, so it may run only after CheckFields has passed. The caller's buffer and
 * length stay untouched when a text is refused.
 */
#include "Util/Restore/JunctionText.h"

#include <cstring>

namespace {

constexpr size_t kFieldCount = 12; // "?" and the eleven fields
constexpr DWORD kHeaderBytes = 8;  // tag, data length, reserved
constexpr DWORD kPathBufferAt = 16; // a mount point's names follow its four offsets and lengths

// The numbers of the text, in its order.
struct MountPointFields {
    uint32_t tag = 0;
    uint32_t dataLength = 0;
    uint32_t reserved = 0;
    uint32_t substituteOffset = 0;
    uint32_t substituteLength = 0;
    uint32_t printOffset = 0;
    uint32_t printLength = 0;
    uint32_t extra = 0;
};

// The pieces between the text's "|" marks, the one after the last mark included.
std::vector<std::wstring> SplitFields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (size_t bar = text.find(L'|'); bar != std::wstring::npos; bar = text.find(L'|', start)) {
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    // Added even when empty, so "?|1|" gives "?", "1" and "": a closing mark always shows up as
    // one more piece.
    fields.push_back(text.substr(start));
    return fields;
}

bool Refuse(std::wstring& reason, const wchar_t* why)
{
    reason = why;
    return false;
}

// Reads fields 1 to 8 into the numbers. The 16-bit limit matters twice: Put16 would silently store
// 65537 as 1, and the sums in NamesFit stay far below 32-bit overflow.
bool ParseNumbers(const std::vector<std::wstring>& fields, MountPointFields& out, std::wstring& reason)
{
    uint32_t* const targets[] = {&out.tag,         &out.dataLength,       &out.reserved,
                                 &out.substituteOffset, &out.substituteLength, &out.printOffset,
                                 &out.printLength,      &out.extra};
    for (size_t i = 0; i < 8; ++i) {
        if (!ParseULong(fields[1 + i], *targets[i]))
            return Refuse(reason, L"a number field is not a number");
        // Only the tag and the last number are 32 bits wide in the buffer.
        if (i != 0 && i != 7 && *targets[i] > 0xFFFF)
            return Refuse(reason, L"a 16-bit field is out of range");
    }
    return true;
}

// Each name lies inside the data after the four offsets and lengths, and the text holds exactly
// the bytes its length gives.
bool NamesFit(const MountPointFields& f, const std::wstring& substitute, const std::wstring& print,
              std::wstring& reason)
{
    // Can't wrap below zero, because CheckFields has already refused a data length under 8. With a
    // data length of 60, the names have 52 bytes.
    const uint32_t room = f.dataLength - kHeaderBytes;
    if (f.substituteOffset + f.substituteLength > room || f.printOffset + f.printLength > room)
        return Refuse(reason, L"a name lies outside the reparse data");
    // Lengths count bytes and a character takes two, so a name of 14 characters must say 28. Fill
    // copies by these lengths, and a larger one would read past the end of the string.
    if (substitute.size() * 2 != f.substituteLength || print.size() * 2 != f.printLength)
        return Refuse(reason, L"a name's length disagrees with its text");
    return true;
}

bool CheckFields(const MountPointFields& f, const std::wstring& substitute, const std::wstring& print,
                 std::wstring& reason)
{
    if (f.tag != IO_REPARSE_TAG_MOUNT_POINT)
        return Refuse(reason, L"not a mount point's tag");
    // The largest data length accepted is 16376, which fills the 16384 bytes exactly with the
    // header.
    if (f.dataLength < kHeaderBytes || f.dataLength + kHeaderBytes > kReparseBufferBytes)
        return Refuse(reason, L"the data length does not fit the reparse buffer");
    return NamesFit(f, substitute, print, reason);
}

void Put16(std::vector<BYTE>& buffer, size_t at, uint32_t value)
{
    buffer[at] = static_cast<BYTE>(value);
    buffer[at + 1] = static_cast<BYTE>(value >> 8);
}

void Put32(std::vector<BYTE>& buffer, size_t at, uint32_t value)
{
    // Low half first, each half low byte first: 0x12345678 is stored as 78 56 34 12.
    Put16(buffer, at, value);
    Put16(buffer, at + 2, value >> 16);
}

void Fill(const MountPointFields& f, const std::wstring& substitute, const std::wstring& print,
          std::vector<BYTE>& buffer)
{
    // The whole buffer is zeroed, so gaps between and after the names hold zeros. Its size is
    // always the maximum; only the length given back tells how much is used.
    buffer.assign(kReparseBufferBytes, 0);
    Put32(buffer, 0, f.tag);
    Put16(buffer, 4, f.dataLength);
    Put16(buffer, 6, f.reserved);
    Put16(buffer, 8, f.substituteOffset);
    Put16(buffer, 10, f.substituteLength);
    Put16(buffer, 12, f.printOffset);
    Put16(buffer, 14, f.printLength);
    // Shares its bytes with the start of the names, so it is written before them: a name at offset
    // 0 overwrites it.
    Put32(buffer, 16, f.extra);
    std::memcpy(buffer.data() + kPathBufferAt + f.substituteOffset, substitute.data(), f.substituteLength);
    std::memcpy(buffer.data() + kPathBufferAt + f.printOffset, print.data(), f.printLength);
}

} // namespace

bool ParseULong(const std::wstring& text, uint32_t& value)
{
    // Ten digits are enough for 4294967295 and keep the sum well inside 64 bits. Longer texts are
    // refused even if they only have leading zeros.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - L'0');
    }
    if (number > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

bool SplitJunctionText(const std::wstring& text, std::wstring& directory, std::wstring& reparseText)
{
    // A drive's colon doesn't match: "C:\Link:?|" splits into "C:\Link" and "?|", keeping the "?"
    // that BuildMountPointBuffer expects as its first piece.
    const size_t mark = text.find(L":?");
    if (mark == std::wstring::npos || mark == 0)
        return false;
    directory = text.substr(0, mark);
    reparseText = text.substr(mark + 1);
    return true;
}

bool BuildMountPointBuffer(const std::wstring& reparseText, std::vector<BYTE>& buffer, DWORD& length,
                           std::wstring& reason)
{
    const std::vector<std::wstring> fields = SplitFields(reparseText);
    // "?", eleven fields, and nothing after the last mark.
    if (fields.size() != kFieldCount + 1 || fields[0] != L"?" || !fields[11].empty() || !fields[12].empty())
        return Refuse(reason, L"not eleven fields");
    MountPointFields numbers;
    if (!ParseNumbers(fields, numbers, reason))
        return false;
    if (!CheckFields(numbers, fields[9], fields[10], reason))
        return false;
    Fill(numbers, fields[9], fields[10], buffer);
    length = numbers.dataLength + kHeaderBytes;
    return true;
}
