#include "Platform/EmulatedDevice.h"

#include "Platform/LittleEndian.h"
#include "Platform/PartitionTable.h"

#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

// Who the disk says it is, from the manifest: the SMART version and ATA identify data when the
// manifest gives the disk SMART, and the storage stack's device descriptor when it gives it one. The
// replies have the layout and quirks of real drives, so the drive identification reads them as it
// reads a real drive's.

namespace {

std::string SwappedPairs(std::string text)
{
    if (text.size() % 2 != 0)
        text.push_back(' ');
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        std::swap(text[i], text[i + 1]);
    return text;
}

// ATA strings hold two characters a word, the first in the high byte, padded with blanks.
void PutAtaString(std::vector<uint16_t>& words, size_t first, size_t count, const std::string& text)
{
    std::string padded = text.substr(0, count * 2);
    padded.resize(count * 2, ' ');
    for (size_t i = 0; i < count; ++i)
        words[first + i] = static_cast<uint16_t>((static_cast<unsigned char>(padded[2 * i]) << 8) |
                                                 static_cast<unsigned char>(padded[2 * i + 1]));
}

// Integrity word: signature 0xA5 and a checksum that makes all 512 bytes sum to 0.
uint16_t IntegrityWord(const std::vector<uint16_t>& words)
{
    unsigned sum = 0xA5;
    for (int i = 0; i < 255; ++i)
        sum += (words[i] & 0xFF) + (words[i] >> 8);
    return static_cast<uint16_t>(0xA5 | (((256 - (sum & 0xFF)) & 0xFF) << 8));
}

// The device descriptor with its strings after the fixed part. ATA disks report the serial with
// each character pair swapped, unless the manifest gives the descriptor's own text.
std::vector<unsigned char> DescriptorBytes(const ManifestDisk& disk)
{
    std::vector<unsigned char> bytes(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
    auto add = [&bytes](const std::string& text) -> DWORD {
        if (text.empty())
            return 0;
        const DWORD offset = static_cast<DWORD>(bytes.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return offset;
    };
    STORAGE_DEVICE_DESCRIPTOR descriptor = {};
    descriptor.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    descriptor.DeviceType = 0; // direct-access device
    descriptor.RemovableMedia = FALSE;
    descriptor.ProductIdOffset = add(disk.model);
    descriptor.ProductRevisionOffset = add("1.0");
    descriptor.SerialNumberOffset = add(disk.hasDescriptorSerial ? disk.descriptorSerial : SwappedPairs(disk.serial));
    descriptor.BusType = static_cast<STORAGE_BUS_TYPE>(disk.busType);
    descriptor.Size = static_cast<DWORD>(bytes.size());
    memcpy(bytes.data(), &descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    return bytes;
}

// The identify reply: the output header (its buffer size) and the 256 words, low byte first.
std::vector<unsigned char> IdentifyReply(const std::vector<uint16_t>& words)
{
    const size_t header = offsetof(SENDCMDOUTPARAMS, bBuffer);
    std::vector<unsigned char> reply(header + 512, 0);
    const DWORD bufferSize = 512;
    memcpy(reply.data(), &bufferSize, sizeof(bufferSize));
    for (size_t i = 0; i < 256; ++i) {
        reply[header + 2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
        reply[header + 2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
    }
    return reply;
}

} // namespace

std::vector<uint16_t> MakeIdentifyData(const std::string& model, const std::string& serial, uint64_t sectors,
                                       bool packetDevice)
{
    std::vector<uint16_t> words(256, 0);
    words[0] = packetDevice ? 0x8580 : 0x0040;
    PutAtaString(words, 10, 10, serial);
    PutAtaString(words, 23, 4, "1.0");
    PutAtaString(words, 27, 20, model);
    words[49] = 0x0200; // LBA
    const uint64_t sectors28 = std::min<uint64_t>(sectors, 0x0FFFFFFF);
    words[60] = static_cast<uint16_t>(sectors28 & 0xFFFF);
    words[61] = static_cast<uint16_t>(sectors28 >> 16);
    words[83] = 0x0400; // 48-bit addresses
    for (int i = 0; i < 4; ++i)
        words[100 + i] = static_cast<uint16_t>(sectors >> (16 * i));
    words[255] = IntegrityWord(words);
    return words;
}

namespace DeviceAnswers {

// A disk without SMART still answers the version request, with no device in its map.
bool AnswerSmartVersion(const ControlRequest& request)
{
    GETVERSIONINPARAMS version = {};
    version.bVersion = 1;
    version.bRevision = 1;
    if (request.device.info.smart == SmartSupport::Device) {
        version.bIDEDeviceMap = 0x01;
        version.fCapabilities = CAP_ATA_ID_CMD | CAP_SMART_CMD;
    } else if (request.device.info.smart == SmartSupport::Packet) {
        version.bIDEDeviceMap = 0x11;
        version.fCapabilities = CAP_ATAPI_ID_CMD;
    }
    return Reply(request, &version, sizeof(version));
}

// Only the identify command that fits the device (identify packet device for a packet device,
// identify device for any other) is answered, as a drive rejects the other.
bool AnswerIdentify(const ControlRequest& request)
{
    const ManifestDisk& info = request.device.info;
    if (info.smart == SmartSupport::None)
        return Refuse(ERROR_NOT_SUPPORTED);
    const size_t size = offsetof(SENDCMDINPARAMS, bBuffer);
    if (request.in == nullptr || request.inSize < size)
        return Refuse(ERROR_INVALID_PARAMETER);
    SENDCMDINPARAMS command;
    memcpy(&command, request.in, size);
    const BYTE expected = info.smart == SmartSupport::Packet ? 0xA1 : 0xEC;
    if (command.irDriveRegs.bCommandReg != expected)
        return Refuse(ERROR_INVALID_FUNCTION);
    const std::vector<uint16_t> words = MakeIdentifyData(
        info.model, info.serial, request.device.diskSize / PartitionTable::kSector, info.smart == SmartSupport::Packet);
    const std::vector<unsigned char> reply = IdentifyReply(words);
    return Reply(request, reply.data(), reply.size());
}

bool AnswerStorageQuery(const ControlRequest& request)
{
    if (request.in == nullptr || request.inSize < 8)
        return Refuse(ERROR_INVALID_PARAMETER);
    const DWORD property = Le32(static_cast<const unsigned char*>(request.in));
    const DWORD query = Le32(static_cast<const unsigned char*>(request.in) + 4);
    if (property != StorageDeviceProperty || !request.device.info.descriptor)
        return Refuse(ERROR_NOT_SUPPORTED);
    if (query == PropertyExistsQuery)
        return true;
    if (query != PropertyStandardQuery)
        return Refuse(ERROR_INVALID_PARAMETER);
    const std::vector<unsigned char> bytes = DescriptorBytes(request.device.info);
    if (request.out == nullptr || request.outSize < sizeof(STORAGE_DESCRIPTOR_HEADER))
        return Refuse(ERROR_INSUFFICIENT_BUFFER);
    // Like the system: as much of the descriptor as fits; its Size tells the whole.
    request.returned = static_cast<DWORD>(std::min<size_t>(request.outSize, bytes.size()));
    memcpy(request.out, bytes.data(), request.returned);
    return true;
}

} // namespace DeviceAnswers
