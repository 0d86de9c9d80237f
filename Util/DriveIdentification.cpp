/*
 * Reads a drive's model and serial number from the device and turns the raw bytes into text.
 * GetDiskId tries the SMART identify command first and sends the storage property query only when
 * no whole identify reply arrives. The identify reply is rebuilt as 256 words and decoded from
 * fixed positions; the property reply gives offsets to strings, which may be hex-coded or have
 * their characters swapped in pairs. Both ways fill the same DriveIdentity and keep a serial that
 * is already in it.
 */
#include "Util/DriveIdentification.h"

#include "Platform/RawDevice.h"
#include "Util/TextConvert.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Character classes of the C locale, for bytes of any value.
bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
bool IsLetterOrDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Knows lower-case letters only, so callers lower the character first; -1 marks anything that is
// no hex digit.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The text of a fixed field up to its first zero.
std::string FieldText(const std::string& field)
{
    return field.substr(0, field.find('\0'));
}

// The ATA field as it stands once its trailing white space is zeroed (the first character stays).
std::string IdentifyField(const std::vector<uint16_t>& words, size_t first, size_t count)
{
    std::string field;
    for (size_t i = first; i < first + count && i < words.size(); ++i) {
        // ATA text keeps the first character of each pair in the high byte: the word 0x4142 gives
        // "AB".
        field.push_back(static_cast<char>(words[i] >> 8));
        field.push_back(static_cast<char>(words[i] & 0xFF));
    }
    // Runs from the last index down to 1 and leaves index 0 alone; an empty field never enters the
    // loop. Blanks are zeroed rather than removed, so the field keeps its length and
    // DecodeIdentifyData can index its last character.
    for (size_t i = field.size(); i-- > 1;) {
        if (!IsBlank(static_cast<unsigned char>(field[i])))
            break;
        field[i] = '\0';
    }
    return field;
}

// Looks at the first and the twentieth character; a serial shorter than twenty is judged by its
// first alone.
bool AcceptedSerial(const std::string& serial)
{
    return !serial.empty() && (IsLetterOrDigit(static_cast<unsigned char>(serial[0])) ||
                               (serial.size() >= 20 && IsLetterOrDigit(static_cast<unsigned char>(serial[19]))));
}

std::string TrimBlanks(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size() && IsBlank(static_cast<unsigned char>(text[begin])))
        ++begin;
    if (begin == text.size())
        return text; // all white space stays as it is
    size_t end = text.size();
    while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::string IdentifyString(const std::vector<uint16_t>& words, size_t first, size_t count)
{
    return FieldText(IdentifyField(words, first, count));
}

void DecodeIdentifyData(const std::vector<uint16_t>& words, DriveIdentity& identity)
{
    // With all 256 words present the serial field has its full 20 characters, which makes
    // serial[19] below valid.
    if (words.size() < 256)
        return;
    const std::string serial = IdentifyField(words, 10, 10);
    const std::string model = IdentifyField(words, 27, 20);
    // The last character covers a serial padded with blanks at the front, whose first character
    // fails the test. Model and serial are taken together or not at all.
    const bool accepted = IsLetterOrDigit(static_cast<unsigned char>(serial[0])) ||
                          IsLetterOrDigit(static_cast<unsigned char>(serial[19]));
    if (identity.serial.empty() && accepted) {
        identity.serial = FieldText(serial);
        identity.model = FieldText(model);
    }
}

// Decodes a descriptor string as hex pairs if it can, else takes it as plain text, then swaps
// pairs if asked and trims. With swap, "3132" decodes to "12" and ends as "21". "1234" is all hex
// digits too, but 0x12 isn't printable, so the text stays "1234" and ends as "2143".
std::string FlipIdentifyString(const unsigned char* descriptor, size_t size, size_t offset, bool swap)
{
    // Offset zero is how the descriptor says that the device has no such string.
    if (descriptor == nullptr || offset == 0 || offset >= size)
        return {};
    const unsigned char* start = descriptor + offset;
    const unsigned char* zero = static_cast<const unsigned char*>(memchr(start, 0, size - offset));
    // A string that runs to the end of the reply ends there.
    const std::string text(reinterpret_cast<const char*>(start),
                           zero != nullptr ? static_cast<size_t>(zero - start) : size - offset);

    std::string output;
    bool hex = true;
    std::string bytes;
    // First test: every character must be a hex digit or a blank, which counts as the digit 0.
    for (size_t i = 0; i < text.size() && hex; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (IsBlank(c))
            c = '0';
        if (HexValue(c) < 0)
            hex = false;
    }
    // Second test, made while decoding: each byte must be printable or zero. If one isn't, the
    // bytes gathered so far are ignored and the plain text is used. An odd last character has no
    // partner and is not decoded.
    for (size_t i = 0; hex && i + 1 < text.size(); i += 2) {
        auto digit = [&](size_t at) {
            unsigned char c = static_cast<unsigned char>(text[at]);
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
            return IsBlank(c) ? 0 : HexValue(c);
        };
        const unsigned char byte = static_cast<unsigned char>(digit(i) * 16 + digit(i + 1));
        if (byte != 0 && !IsPrintable(byte))
            hex = false;
        bytes.push_back(static_cast<char>(byte));
    }
    if (hex) {
        output = FieldText(bytes);
    } else {
        for (unsigned char c : text) {
            if (!IsPrintable(c))
                return {};
        }
        output = text;
    }

    if (swap && !output.empty()) {
        if (output.size() % 2 != 0)
            output.push_back('\0'); // the last character trades places with the terminator
        for (size_t i = 0; i + 1 < output.size(); i += 2)
            std::swap(output[i], output[i + 1]);
        output = FieldText(output);
    }
    return TrimBlanks(output);
}

// True means that a whole identify reply arrived, not that its serial was accepted.
bool ReadSmartIdentify(const std::wstring& path, DriveIdentity& identity)
{
    RawDevice device;
    if (!device.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0))
        return false;
    GETVERSIONINPARAMS version = {};
    DWORD returned = 0;
    // The returned length must reach past bIDEDeviceMap before that byte means anything; a zero
    // map reports no device to ask.
    if (!device.Control(SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), returned) ||
        returned <= offsetof(GETVERSIONINPARAMS, bIDEDeviceMap) || version.bIDEDeviceMap == 0)
        return false;

    SENDCMDINPARAMS command = {};
    command.cBufferSize = 512;
    command.irDriveRegs.bFeaturesReg = 0;
    command.irDriveRegs.bSectorCountReg = 1;
    command.irDriveRegs.bSectorNumberReg = 0;
    command.irDriveRegs.bCylLowReg = 0;
    command.irDriveRegs.bCylHighReg = 0;
    command.irDriveRegs.bDriveHeadReg = 0xA0;
    // Packet (ATAPI) devices answer a different identify command from plain ATA drives.
    command.irDriveRegs.bCommandReg = (version.bIDEDeviceMap & 0x10) != 0 ? 0xA1 : 0xEC;
    command.bDriveNumber = 0;

    // A fresh reply for every drive, and only a whole one counts.
    const size_t header = offsetof(SENDCMDOUTPARAMS, bBuffer);
    std::vector<unsigned char> reply(header + 512, 0);
    if (!device.Control(SMART_RCV_DRIVE_DATA, &command, static_cast<DWORD>(offsetof(SENDCMDINPARAMS, bBuffer)),
                        reply.data(), static_cast<DWORD>(reply.size()), returned) ||
        returned < reply.size())
        return false;
    std::vector<uint16_t> words(256);
    // The reply holds each word with its low byte first: bytes 0x42 0x41 become 0x4142, which
    // IdentifyField reads as "AB".
    for (size_t i = 0; i < 256; ++i)
        words[i] = static_cast<uint16_t>(reply[header + 2 * i] | (reply[header + 2 * i + 1] << 8));
    DecodeIdentifyData(words, identity);
    return true;
}

bool QueryStorageProperty(const std::wstring& path, DriveIdentity& identity)
{
    RawDevice device;
    // The property query needs no read or write access, so it can work where the SMART open is
    // denied.
    if (!device.Open(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0))
        return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<unsigned char> buffer(10000, 0);
    DWORD returned = 0;
    if (!device.Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer.data(),
                        static_cast<DWORD>(buffer.size()), returned))
        return false;

    // Only what the device returned and its descriptor claims counts; strings can't start inside
    // the descriptor's fixed fields.
    size_t valid = std::min<size_t>(returned, buffer.size());
    const size_t fixed = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
    if (valid < fixed)
        return false;
    // Copied out instead of cast, so the byte buffer's alignment doesn't matter. Just the fixed
    // part is filled, and nothing past it is read from this copy.
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    memcpy(&descriptor, buffer.data(), fixed);
    // From here on valid bounds the search for a string's end, so bytes beyond the descriptor's
    // own size never become text.
    valid = std::min<size_t>(valid, descriptor.Size);
    auto stringAt = [&](DWORD offset, bool swap) {
        return offset >= fixed ? FlipIdentifyString(buffer.data(), valid, offset, swap) : std::string();
    };
    const std::string model = stringAt(descriptor.ProductIdOffset, false);
    std::string serial;
    // For USB and RAID the serial stays empty, so the function returns false, though the model is
    // still stored.
    if (descriptor.BusType != BusTypeUsb && descriptor.BusType != BusTypeRAID)
        serial = stringAt(descriptor.SerialNumberOffset, true);

    const bool result = identity.serial.empty() && AcceptedSerial(serial);
    if (result)
        identity.serial = serial;
    // Set whether or not the serial was accepted; the return value speaks for the serial alone.
    identity.model = model;
    return result;
}

void GetDiskId(std::wstring path, std::wstring& model, std::wstring& serial)
{
    DriveIdentity identity;
    // The second query's result is ignored, because it may have found a model without a serial.
    // Both output texts are assigned in any case.
    if (!ReadSmartIdentify(path, identity))
        QueryStorageProperty(path, identity);
    model = ToWide(identity.model);
    serial = ToWide(identity.serial);
}
