#include "Platform/DiskManifest.h"

#include "Platform/RawDevice.h"
#include "Util/TextConvert.h"

#include <winioctl.h>

#include <cstring>
#include <map>

namespace {

std::wstring LineError(size_t line, const std::wstring& text)
{
    return L"line " + std::to_wstring(line) + L": " + text;
}

// Splits a line into words; a double-quoted word may hold blanks and the escapes \" and \\, and
// a key=value word may quote its value. False on an unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words)
{
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            const char c = line[i++];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                word.push_back(line[i++]);
            } else {
                word.push_back(c);
            }
        }
        if (quoted)
            return false;
        words.push_back(word);
    }
    return true;
}

bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool ParseDiskNumber(const std::string& text, int& number)
{
    uint64_t value = 0;
    if (!ParseUnsigned(text, value) || value > static_cast<uint64_t>(kManifestMaxDisk))
        return false;
    number = static_cast<int>(value);
    return true;
}

bool ParseBus(const std::string& text, uint32_t& bus)
{
    static const std::map<std::string, uint32_t> names = {
        {"scsi", 1}, {"atapi", 2}, {"ata", 3}, {"usb", 7}, {"raid", 8}, {"sas", 10}, {"sata", 11}, {"nvme", 17}};
    const auto found = names.find(text);
    if (found != names.end()) {
        bus = found->second;
        return true;
    }
    uint64_t value = 0;
    if (!ParseUnsigned(text, value) || value > 0xFF)
        return false;
    bus = static_cast<uint32_t>(value);
    return true;
}

bool ParseYesNo(const std::string& text, bool& value)
{
    if (text == "yes" || text == "no") {
        value = text == "yes";
        return true;
    }
    return false;
}

// Printable ASCII only: the texts end up in fixed ATA and descriptor fields.
bool IsPlainText(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

bool ParseDisk(const std::vector<std::string>& words, ManifestDisk& disk, std::wstring& error)
{
    if (words.size() < 2 || !ParseDiskNumber(words[1], disk.number)) {
        error = L"a disk needs its number (0 to 63)";
        return false;
    }
    for (size_t i = 2; i < words.size(); ++i) {
        const size_t equals = words[i].find('=');
        const std::string key = words[i].substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : words[i].substr(equals + 1);
        if (equals == std::string::npos) {
            error = L"expected key=value: " + ToWide(words[i]);
            return false;
        }
        bool ok = true;
        if (key == "model") {
            ok = value.size() <= 40 && IsPlainText(value);
            disk.model = value;
        } else if (key == "serial") {
            ok = value.size() <= 20 && IsPlainText(value);
            disk.serial = value;
        } else if (key == "descriptor-serial") {
            ok = value.size() <= 200 && IsPlainText(value);
            disk.descriptorSerial = value;
            disk.hasDescriptorSerial = true;
        } else if (key == "bus") {
            ok = ParseBus(value, disk.busType);
        } else if (key == "smart") {
            ok = value == "yes" || value == "no" || value == "packet";
            disk.smart = value == "yes" ? SmartSupport::Device
                                        : (value == "packet" ? SmartSupport::Packet : SmartSupport::None);
        } else if (key == "descriptor") {
            ok = ParseYesNo(value, disk.descriptor);
        } else {
            error = L"unknown disk key " + ToWide(key);
            return false;
        }
        if (!ok) {
            error = L"bad value for " + ToWide(key);
            return false;
        }
    }
    return true;
}

bool ParseVolume(const std::vector<std::string>& words, ManifestVolume& volume, std::wstring& error)
{
    if (words.size() < 2 || words[1].size() != 2 || words[1][1] != ':' ||
        !((words[1][0] >= 'A' && words[1][0] <= 'Z') || (words[1][0] >= 'a' && words[1][0] <= 'z'))) {
        error = L"a volume needs its drive letter, as M:";
        return false;
    }
    const char letter = words[1][0];
    volume.letter = static_cast<wchar_t>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    bool haveDisk = false, haveOffset = false, haveLength = false;
    for (size_t i = 2; i < words.size(); ++i) {
        const size_t equals = words[i].find('=');
        if (equals == std::string::npos) {
            error = L"expected key=value: " + ToWide(words[i]);
            return false;
        }
        const std::string key = words[i].substr(0, equals);
        const std::string value = words[i].substr(equals + 1);
        bool ok = true;
        if (key == "disk") {
            ok = haveDisk = ParseDiskNumber(value, volume.disk);
        } else if (key == "offset") {
            ok = haveOffset = ParseUnsigned(value, volume.offset);
        } else if (key == "length") {
            ok = haveLength = ParseUnsigned(value, volume.length);
        } else if (key == "folder") {
            ok = !value.empty() && value[0] == '/';
            volume.folder = value;
        } else {
            error = L"unknown volume key " + ToWide(key);
            return false;
        }
        if (!ok) {
            error = L"bad value for " + ToWide(key);
            return false;
        }
    }
    if (!haveDisk || !haveOffset || !haveLength) {
        error = L"a volume needs disk, offset and length";
        return false;
    }
    if (volume.length == 0 || volume.offset % kManifestSectorSize != 0 || volume.length % kManifestSectorSize != 0 ||
        volume.offset > UINT64_MAX - volume.length) {
        error = L"offset and length must be whole sectors and the length not 0";
        return false;
    }
    return true;
}

} // namespace

bool DiskManifest::Parse(const std::string& text, DiskManifest& manifest, std::wstring& error)
{
    DiskManifest result;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words;
        if (!SplitWords(line, words)) {
            error = LineError(lineNumber, L"unterminated quote");
            return false;
        }
        if (words.empty() || words[0][0] == '#')
            continue;
        std::wstring fault;
        if (words[0] == "disk") {
            ManifestDisk disk;
            if (!ParseDisk(words, disk, fault)) {
                error = LineError(lineNumber, fault);
                return false;
            }
            if (result.FindDisk(disk.number) != nullptr) {
                error = LineError(lineNumber, L"disk " + std::to_wstring(disk.number) + L" is listed twice");
                return false;
            }
            result.disks.push_back(disk);
        } else if (words[0] == "volume") {
            ManifestVolume volume;
            if (!ParseVolume(words, volume, fault)) {
                error = LineError(lineNumber, fault);
                return false;
            }
            if (result.FindVolume(volume.letter) != nullptr) {
                error = LineError(lineNumber, std::wstring(L"volume ") + volume.letter + L": is listed twice");
                return false;
            }
            if (result.FindDisk(volume.disk) == nullptr) {
                error = LineError(lineNumber, L"the volume's disk is not listed before it");
                return false;
            }
            result.volumes.push_back(volume);
        } else {
            error = LineError(lineNumber, L"unknown record " + ToWide(words[0]));
            return false;
        }
    }
    manifest = std::move(result);
    return true;
}

bool DiskManifest::Load(const std::wstring& path, DiskManifest& manifest, std::wstring& error)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = L"cannot open " + path + L" (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &got, nullptr) != FALSE) && got > 0) {
        text.append(buffer, got);
        if (text.size() > 1024 * 1024) {
            ok = false;
            break;
        }
    }
    CloseHandle(file);
    if (!ok) {
        error = L"cannot read " + path;
        return false;
    }
    return Parse(text, manifest, error);
}

const ManifestDisk* DiskManifest::FindDisk(int number) const
{
    for (const ManifestDisk& disk : disks) {
        if (disk.number == number)
            return &disk;
    }
    return nullptr;
}

const ManifestVolume* DiskManifest::FindVolume(wchar_t letter) const
{
    if (letter >= L'a' && letter <= L'z')
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    for (const ManifestVolume& volume : volumes) {
        if (volume.letter == letter)
            return &volume;
    }
    return nullptr;
}

namespace {

// Wine's mount manager exchanges a drive definition as this record followed by its strings: the
// label as UTF-16, the Unix mount point and device as UTF-8, each at an offset from the record's
// start (0 when absent). Layout measured on Wine 8 through its query request.
struct WineUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
static_assert(sizeof(WineUnixDrive) == 32, "Wine's drive record is 32 bytes");

constexpr DWORD kWineDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD kWineQueryUnixDrive = CTL_CODE('m', 33, METHOD_BUFFERED, FILE_READ_ACCESS);

std::string StringAt(const std::vector<unsigned char>& reply, size_t length, USHORT offset)
{
    if (offset == 0 || offset >= length)
        return {};
    const char* start = reinterpret_cast<const char*>(reply.data()) + offset;
    const void* end = memchr(start, 0, length - offset);
    return end == nullptr ? std::string() : std::string(start, static_cast<const char*>(end));
}

// True when the mount manager already shows the letter with this folder and without a device (a
// device would make Wine read the file system from it).
bool AlreadyDefined(HANDLE manager, const ManifestVolume& volume)
{
    if ((GetLogicalDrives() & (1u << (volume.letter - L'A'))) == 0)
        return false;
    WineUnixDrive query = {};
    query.size = sizeof(query);
    query.letter = static_cast<WCHAR>(volume.letter - L'A' + L'a');
    std::vector<unsigned char> reply(4096, 0);
    DWORD returned = 0;
    if (!DeviceIoControl(manager, kWineQueryUnixDrive, &query, sizeof(query), reply.data(),
                         static_cast<DWORD>(reply.size()), &returned, nullptr) ||
        returned < sizeof(WineUnixDrive))
        return false;
    WineUnixDrive found;
    memcpy(&found, reply.data(), sizeof(found));
    const size_t length = returned < reply.size() ? returned : reply.size();
    return (found.letter == query.letter || found.letter == volume.letter) &&
           StringAt(reply, length, found.mountPointOffset) == volume.folder &&
           StringAt(reply, length, found.deviceOffset).empty();
}

} // namespace

bool DefineManifestDrives(const DiskManifest& manifest, std::wstring& error)
{
    if (!RawDevice::RunningOnWine()) {
        error = L"not running under Wine";
        return false;
    }
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        error = L"cannot open the mount manager (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    bool ok = true;
    for (const ManifestVolume& volume : manifest.volumes) {
        if (volume.folder.empty() || AlreadyDefined(manager, volume))
            continue;
        std::vector<unsigned char> request(sizeof(WineUnixDrive), 0);
        WineUnixDrive drive = {};
        drive.type = DRIVE_FIXED;
        drive.letter = static_cast<WCHAR>(volume.letter - L'A' + L'a');
        drive.mountPointOffset = static_cast<USHORT>(request.size());
        request.insert(request.end(), volume.folder.begin(), volume.folder.end());
        request.push_back(0);
        drive.size = static_cast<ULONG>(request.size());
        memcpy(request.data(), &drive, sizeof(drive));
        DWORD returned = 0;
        if (request.size() > 0xFFFF ||
            !DeviceIoControl(manager, kWineDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()),
                             nullptr, 0, &returned, nullptr)) {
            error = std::wstring(L"defining ") + volume.letter + L": failed (error " + std::to_wstring(GetLastError()) +
                    L")";
            ok = false;
        }
    }
    CloseHandle(manager);
    return ok;
}
