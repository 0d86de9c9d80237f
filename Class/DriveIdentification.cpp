#include "Class/DriveIdentification.h"

#include "Platform/RawDevice.h"
#include "Base/TextConvert.h"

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
        field.push_back(static_cast<char>(words[i] >> 8));
        field.push_back(static_cast<char>(words[i] & 0xFF));
    }
    for (size_t i = field.size(); i-- > 1;) {
        if (!IsBlank(static_cast<unsigned char>(field[i])))
            break;
        field[i] = '\0';
    }
    return field;
}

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

// A hexadecimal digit in either case, white space counting as 0; -1 for any other character.
int HexDigit(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c - 'A' + 'a');
    return IsBlank(c) ? 0 : HexValue(c);
}

// The bytes a text of hexadecimal digits stands for (an odd last digit is left out); false when the
// text is not made of digits or a byte is neither 0 nor printable, i.e. the text is no hex dump.
bool DecodeHexText(const std::string& text, std::string& bytes)
{
    for (unsigned char c : text) {
        if (HexDigit(c) < 0)
            return false;
    }
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const unsigned char byte = static_cast<unsigned char>(HexDigit(static_cast<unsigned char>(text[i])) * 16 +
                                                              HexDigit(static_cast<unsigned char>(text[i + 1])));
        if (byte != 0 && !IsPrintable(byte))
            return false;
        bytes.push_back(static_cast<char>(byte));
    }
    return true;
}

bool IsPrintableText(const std::string& text)
{
    for (unsigned char c : text) {
        if (!IsPrintable(c))
            return false;
    }
    return true;
}

// Each pair of characters exchanged, up to the first zero; an odd last character trades places
// with the terminator and so is lost.
std::string SwappedPairs(std::string text)
{
    if (text.size() % 2 != 0)
        text.push_back('\0');
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        std::swap(text[i], text[i + 1]);
    return FieldText(text);
}

// The string at `offset` of a reply, up to its zero; a string that runs to the end of the reply
// ends there.
std::string StringAt(const unsigned char* reply, size_t size, size_t offset)
{
    const unsigned char* start = reply + offset;
    const unsigned char* zero = static_cast<const unsigned char*>(memchr(start, 0, size - offset));
    return std::string(reinterpret_cast<const char*>(start),
                       zero != nullptr ? static_cast<size_t>(zero - start) : size - offset);
}

} // namespace

std::string IdentifyString(const std::vector<uint16_t>& words, size_t first, size_t count)
{
    return FieldText(IdentifyField(words, first, count));
}

void DecodeIdentifyData(const std::vector<uint16_t>& words, DriveIdentity& identity)
{
    if (words.size() < 256)
        return;
    const std::string serial = IdentifyField(words, 10, 10);
    const std::string model = IdentifyField(words, 27, 20);
    const bool accepted = IsLetterOrDigit(static_cast<unsigned char>(serial[0])) ||
                          IsLetterOrDigit(static_cast<unsigned char>(serial[19]));
    if (identity.serial.empty() && accepted) {
        identity.serial = FieldText(serial);
        identity.model = FieldText(model);
    }
}

std::string FlipIdentifyString(const unsigned char* descriptor, size_t size, size_t offset, bool swap)
{
    if (descriptor == nullptr || offset == 0 || offset >= size)
        return {};
    const std::string text = StringAt(descriptor, size, offset);
    std::string output;
    std::string bytes;
    if (DecodeHexText(text, bytes))
        output = FieldText(bytes);
    else if (IsPrintableText(text))
        output = text;
    else
        return {};
    if (swap && !output.empty())
        output = SwappedPairs(output);
    return TrimBlanks(output);
}

namespace {

// The device map of the drive's SMART version; 0 when it has no SMART or does not answer.
BYTE SmartDeviceMap(RawDevice& device)
{
    GETVERSIONINPARAMS version = {};
    DWORD returned = 0;
    if (!device.Control(SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), returned) ||
        returned <= offsetof(GETVERSIONINPARAMS, bIDEDeviceMap))
        return 0;
    return version.bIDEDeviceMap;
}

// Identify packet device for an ATAPI drive (bit 4 of the map), identify device for any other.
SENDCMDINPARAMS IdentifyCommand(BYTE deviceMap)
{
    SENDCMDINPARAMS command = {};
    command.cBufferSize = 512;
    command.irDriveRegs.bFeaturesReg = 0;
    command.irDriveRegs.bSectorCountReg = 1;
    command.irDriveRegs.bSectorNumberReg = 0;
    command.irDriveRegs.bCylLowReg = 0;
    command.irDriveRegs.bCylHighReg = 0;
    command.irDriveRegs.bDriveHeadReg = 0xA0;
    command.irDriveRegs.bCommandReg = (deviceMap & 0x10) != 0 ? 0xA1 : 0xEC;
    command.bDriveNumber = 0;
    return command;
}

// The 256 identify words of a reply, each stored low byte first.
std::vector<uint16_t> IdentifyWords(const std::vector<unsigned char>& reply, size_t header)
{
    std::vector<uint16_t> words(256);
    for (size_t i = 0; i < 256; ++i)
        words[i] = static_cast<uint16_t>(reply[header + 2 * i] | (reply[header + 2 * i + 1] << 8));
    return words;
}

// The device descriptor of the storage stack, as many bytes of it as count: those the device
// returned and its descriptor claims. False when it gave less than the descriptor's fixed part.
bool ReadDeviceDescriptor(const std::wstring& path, std::vector<unsigned char>& buffer, size_t& valid)
{
    RawDevice device;
    if (!device.Open(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0))
        return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    buffer.assign(10000, 0);
    DWORD returned = 0;
    if (!device.Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer.data(),
                        static_cast<DWORD>(buffer.size()), returned))
        return false;
    valid = std::min<size_t>(returned, buffer.size());
    const size_t fixed = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
    if (valid < fixed)
        return false;
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    memcpy(&descriptor, buffer.data(), fixed);
    valid = std::min<size_t>(valid, descriptor.Size);
    return true;
}

} // namespace

bool ReadSmartIdentify(const std::wstring& path, DriveIdentity& identity)
{
    RawDevice device;
    if (!device.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0))
        return false;
    const BYTE deviceMap = SmartDeviceMap(device);
    if (deviceMap == 0)
        return false;
    SENDCMDINPARAMS command = IdentifyCommand(deviceMap);
    // A fresh reply for every drive, and only a whole one counts.
    const size_t header = offsetof(SENDCMDOUTPARAMS, bBuffer);
    std::vector<unsigned char> reply(header + 512, 0);
    DWORD returned = 0;
    if (!device.Control(SMART_RCV_DRIVE_DATA, &command, static_cast<DWORD>(offsetof(SENDCMDINPARAMS, bBuffer)),
                        reply.data(), static_cast<DWORD>(reply.size()), returned) ||
        returned < reply.size())
        return false;
    DecodeIdentifyData(IdentifyWords(reply, header), identity);
    return true;
}

bool QueryStorageProperty(const std::wstring& path, DriveIdentity& identity)
{
    std::vector<unsigned char> buffer;
    size_t valid = 0;
    if (!ReadDeviceDescriptor(path, buffer, valid))
        return false;
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    const size_t fixed = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
    memcpy(&descriptor, buffer.data(), fixed);
    // Strings can't start inside the descriptor's fixed fields.
    auto stringAt = [&](DWORD offset, bool swap) {
        return offset >= fixed ? FlipIdentifyString(buffer.data(), valid, offset, swap) : std::string();
    };
    const std::string model = stringAt(descriptor.ProductIdOffset, false);
    std::string serial;
    // Behind a USB bridge or a RAID controller the serial is the bridge's or the array's, not the drive's.
    if (descriptor.BusType != BusTypeUsb && descriptor.BusType != BusTypeRAID)
        serial = stringAt(descriptor.SerialNumberOffset, true);

    const bool result = identity.serial.empty() && AcceptedSerial(serial);
    if (result)
        identity.serial = serial;
    identity.model = model;
    return result;
}

void GetDiskId(std::wstring path, std::wstring& model, std::wstring& serial)
{
    DriveIdentity identity;
    if (!ReadSmartIdentify(path, identity))
        QueryStorageProperty(path, identity);
    model = ToWide(identity.model);
    serial = ToWide(identity.serial);
}
