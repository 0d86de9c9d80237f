#include "Platform/RawDevice.h"

#include "Class/XLog.h"
#include "Platform/DiskManifest.h"
#include "Zip/Crc32.h"

#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>

namespace {

constexpr uint64_t kSector = 512;

// ---- little-endian fields of on-disk structures ----

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

GUID GuidAt(const unsigned char* p)
{
    GUID guid;
    guid.Data1 = Le32(p);
    guid.Data2 = Le16(p + 4);
    guid.Data3 = Le16(p + 6);
    memcpy(guid.Data4, p + 8, 8);
    return guid;
}

bool IsZero(const unsigned char* p, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// ---- MBR ----

constexpr size_t kMbrTable = 446;
constexpr unsigned char kProtectiveType = 0xEE;
constexpr int kMaxExtendedRecords = 128;

bool IsContainer(unsigned char type) { return IsContainerPartition(type); }

struct MbrSlot {
    unsigned char boot;
    unsigned char type;
    uint32_t start; // relative sector, as stored
    uint32_t count;
};

MbrSlot SlotAt(const unsigned char* sector, int index)
{
    const unsigned char* p = sector + kMbrTable + 16 * index;
    return MbrSlot{p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

bool HasBootSignature(const unsigned char* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

PARTITION_INFORMATION_EX MbrEntry(const MbrSlot& slot, uint64_t baseSector, DWORD& nextNumber)
{
    PARTITION_INFORMATION_EX entry = {};
    entry.PartitionStyle = PARTITION_STYLE_MBR;
    if (slot.type == 0)
        return entry; // unused slots are reported with type 0 and nothing else
    entry.StartingOffset.QuadPart = static_cast<LONGLONG>((baseSector + slot.start) * kSector);
    entry.PartitionLength.QuadPart = static_cast<LONGLONG>(static_cast<uint64_t>(slot.count) * kSector);
    entry.Mbr.PartitionType = slot.type;
    entry.Mbr.BootIndicator = slot.boot == 0x80;
    entry.Mbr.HiddenSectors = slot.start;
    if (!IsContainer(slot.type)) {
        entry.PartitionNumber = nextNumber++;
        entry.Mbr.RecognizedPartition = IsRecognizedPartition(slot.type) ? TRUE : FALSE;
    }
    return entry;
}

bool ReadMbrLayout(const SectorReader& read, uint64_t diskSize, const unsigned char* mbr, DiskLayout& layout)
{
    layout.PartitionStyle = PARTITION_STYLE_MBR;
    layout.Mbr.Signature = Le32(mbr + 440);
    DWORD number = 1;
    int container = -1;
    for (int i = 0; i < 4; ++i) {
        const MbrSlot slot = SlotAt(mbr, i);
        layout.entries.push_back(MbrEntry(slot, 0, number));
        if (container < 0 && IsContainer(slot.type))
            container = i;
    }
    if (container < 0)
        return true;

    // The logical partitions: each extended boot record holds one partition (relative to the
    // record) and a link to the next record (relative to the extended partition's start).
    const MbrSlot extended = SlotAt(mbr, container);
    const uint64_t extendedStart = extended.start;
    const uint64_t extendedEnd = extendedStart + extended.count;
    const uint64_t diskSectors = diskSize / kSector;
    std::set<uint64_t> visited;
    uint64_t record = extendedStart;
    for (int n = 0; n < kMaxExtendedRecords; ++n) {
        if (record < extendedStart || record >= extendedEnd || record >= diskSectors || !visited.insert(record).second)
            break;
        unsigned char sector[kSector];
        if (!read(record * kSector, sector, sizeof(sector)) || !HasBootSignature(sector))
            break;
        uint64_t next = 0;
        bool linked = false;
        for (int i = 0; i < 4; ++i) {
            const MbrSlot slot = SlotAt(sector, i);
            const bool link = IsContainer(slot.type);
            layout.entries.push_back(MbrEntry(slot, link ? extendedStart : record, number));
            if (link && !linked) {
                linked = true;
                next = extendedStart + slot.start;
            }
        }
        if (!linked)
            break;
        record = next;
    }
    return true;
}

// ---- GPT ----

constexpr size_t kGptMinHeader = 92;
constexpr uint32_t kGptMaxEntries = 16384;
constexpr uint32_t kGptMaxEntrySize = 4096;
constexpr uint64_t kGptMaxArrayBytes = 4 * 1024 * 1024;

// Checks one copy of the GPT (header at `headerSector`) and, when it is sound, fills the layout.
bool ReadGptCopy(const SectorReader& read, uint64_t diskSectors, uint64_t headerSector, DiskLayout& layout,
                 std::wstring& fault)
{
    unsigned char header[kSector];
    if (!read(headerSector * kSector, header, sizeof(header))) {
        fault = L"the header can't be read";
        return false;
    }
    if (memcmp(header, "EFI PART", 8) != 0) {
        fault = L"no GPT signature";
        return false;
    }
    const uint32_t headerSize = Le32(header + 12);
    if (headerSize < kGptMinHeader || headerSize > kSector) {
        fault = L"bad header size";
        return false;
    }
    const uint32_t headerCrc = Le32(header + 16);
    unsigned char copy[kSector];
    memcpy(copy, header, sizeof(copy));
    memset(copy + 16, 0, 4);
    if (Crc32Update(0, copy, headerSize) != headerCrc) {
        fault = L"header CRC mismatch";
        return false;
    }
    const uint64_t myLba = Le64(header + 24);
    const uint64_t firstUsable = Le64(header + 40);
    const uint64_t lastUsable = Le64(header + 48);
    const uint64_t arrayLba = Le64(header + 72);
    const uint32_t count = Le32(header + 80);
    const uint32_t entrySize = Le32(header + 84);
    const uint32_t arrayCrc = Le32(header + 88);
    if (myLba != headerSector) {
        fault = L"the header names another sector as its own";
        return false;
    }
    if (firstUsable > lastUsable || lastUsable >= diskSectors || firstUsable < 2) {
        fault = L"the usable area lies outside the disk";
        return false;
    }
    if (entrySize < 128 || entrySize > kGptMaxEntrySize || (entrySize & (entrySize - 1)) != 0) {
        fault = L"bad partition entry size";
        return false;
    }
    if (count > kGptMaxEntries || static_cast<uint64_t>(count) * entrySize > kGptMaxArrayBytes) {
        fault = L"too many partition entries";
        return false;
    }
    const uint64_t arrayBytes = static_cast<uint64_t>(count) * entrySize;
    const uint64_t arraySectors = (arrayBytes + kSector - 1) / kSector;
    // The array must lie inside the disk, clear of the boot record, the header and the usable area.
    const bool arrayInside = arrayLba >= 1 && arrayLba < diskSectors && arraySectors <= diskSectors - arrayLba;
    const uint64_t arrayEnd = arrayLba + arraySectors; // exclusive; no overflow once inside
    const bool clearOfUsable = arrayEnd <= firstUsable || arrayLba > lastUsable;
    const bool clearOfHeader = headerSector < arrayLba || headerSector >= arrayEnd;
    if (!arrayInside || !clearOfUsable || !clearOfHeader) {
        fault = L"the partition entry array lies outside its place";
        return false;
    }
    std::vector<unsigned char> entries(static_cast<size_t>(arrayBytes));
    if (arrayBytes > 0 && !read(arrayLba * kSector, entries.data(), entries.size())) {
        fault = L"the partition entries can't be read";
        return false;
    }
    if (Crc32Update(0, entries.data(), entries.size()) != arrayCrc) {
        fault = L"partition entry array CRC mismatch";
        return false;
    }

    DiskLayout result;
    result.valid = true;
    result.PartitionStyle = PARTITION_STYLE_GPT;
    result.Gpt.DiskId = GuidAt(header + 56);
    result.Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(firstUsable * kSector);
    result.Gpt.UsableLength.QuadPart = static_cast<LONGLONG>((lastUsable - firstUsable + 1) * kSector);
    result.Gpt.MaxPartitionCount = count;
    DWORD number = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = entries.data() + static_cast<size_t>(i) * entrySize;
        if (IsZero(e, 16))
            continue;
        const uint64_t first = Le64(e + 32);
        const uint64_t last = Le64(e + 40);
        if (first > last || first < firstUsable || last > lastUsable) {
            fault = L"partition entry " + std::to_wstring(i + 1) + L" lies outside the usable area";
            return false;
        }
        PARTITION_INFORMATION_EX entry = {};
        entry.PartitionStyle = PARTITION_STYLE_GPT;
        entry.StartingOffset.QuadPart = static_cast<LONGLONG>(first * kSector);
        entry.PartitionLength.QuadPart = static_cast<LONGLONG>((last - first + 1) * kSector);
        entry.PartitionNumber = number++;
        entry.Gpt.PartitionType = GuidAt(e);
        entry.Gpt.PartitionId = GuidAt(e + 16);
        entry.Gpt.Attributes = Le64(e + 48);
        for (int c = 0; c < 36; ++c)
            entry.Gpt.Name[c] = static_cast<WCHAR>(Le16(e + 56 + 2 * c));
        result.entries.push_back(entry);
    }
    layout = std::move(result);
    return true;
}

bool ReadGptLayout(const SectorReader& read, uint64_t diskSize, DiskLayout& layout, std::wstring& error)
{
    const uint64_t diskSectors = diskSize / kSector;
    if (diskSectors < 4) {
        error = L"the disk is too small for a GPT";
        return false;
    }
    std::wstring primaryFault, backupFault;
    if (ReadGptCopy(read, diskSectors, 1, layout, primaryFault))
        return true;
    if (ReadGptCopy(read, diskSectors, diskSectors - 1, layout, backupFault)) {
        XLOG(LogLevelConfig, L"ReadPartitionTable", L"Primary GPT damaged (%s); using the backup\n",
             primaryFault.c_str());
        return true;
    }
    error = L"primary GPT: " + primaryFault + L"; backup GPT: " + backupFault;
    return false;
}

// ---- the process-wide settings of the raw-device layer ----

struct Settings {
    std::mutex mutex;
    std::shared_ptr<const DiskManifest> manifest;
    bool manifestLoaded = false;
    RawFaultHook hook;
    std::optional<bool> wineOverride;
    int wine = -1;
};

Settings& GlobalSettings()
{
    static Settings settings;
    return settings;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::wstring DiskPath(int number) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(number); }

// The disk number of "\\.\PhysicalDrive<n>", or -1.
int DiskNumber(const std::wstring& path)
{
    const std::wstring prefix = L"\\\\.\\PhysicalDrive";
    if (!StartsWithNoCase(path, prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 2)
        return -1;
    int number = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < L'0' || path[i] > L'9')
            return -1;
        number = number * 10 + (path[i] - L'0');
    }
    if (path.size() == prefix.size() + 2 && path[prefix.size()] == L'0')
        return -1;
    return number;
}

// The drive letter of "\\.\X:", or of a volume GUID path whose first mount path is a drive root.
wchar_t VolumeLetter(const std::wstring& path)
{
    if (path.size() == 6 && path.compare(0, 4, L"\\\\.\\") == 0 && path[5] == L':' && iswalpha(path[4]))
        return static_cast<wchar_t>(towupper(path[4]));
    if (StartsWithNoCase(path, L"\\\\?\\Volume{")) {
        std::wstring name = path;
        if (name.back() != L'\\')
            name.push_back(L'\\');
        wchar_t paths[MAX_PATH + 1] = {};
        DWORD length = 0;
        if (GetVolumePathNamesForVolumeNameW(name.c_str(), paths, MAX_PATH, &length) && wcslen(paths) == 3 &&
            paths[1] == L':' && paths[2] == L'\\')
            return static_cast<wchar_t>(towupper(paths[0]));
    }
    return 0;
}

std::string SwappedPairs(std::string text)
{
    if (text.size() % 2 != 0)
        text.push_back(' ');
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        std::swap(text[i], text[i + 1]);
    return text;
}

void PutAtaString(std::vector<uint16_t>& words, size_t first, size_t count, const std::string& text)
{
    std::string padded = text.substr(0, count * 2);
    padded.resize(count * 2, ' ');
    for (size_t i = 0; i < count; ++i)
        words[first + i] = static_cast<uint16_t>((static_cast<unsigned char>(padded[2 * i]) << 8) |
                                                 static_cast<unsigned char>(padded[2 * i + 1]));
}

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

} // namespace

// ---- shared helpers ----

bool SameGeometry(const DISK_GEOMETRY& a, const DISK_GEOMETRY& b)
{
    return a.Cylinders.QuadPart == b.Cylinders.QuadPart && a.MediaType == b.MediaType &&
           a.TracksPerCylinder == b.TracksPerCylinder && a.SectorsPerTrack == b.SectorsPerTrack &&
           a.BytesPerSector == b.BytesPerSector;
}

bool SamePartition(const PARTITION_INFORMATION_EX& a, const PARTITION_INFORMATION_EX& b)
{
    if (a.PartitionStyle != b.PartitionStyle || a.StartingOffset.QuadPart != b.StartingOffset.QuadPart ||
        a.PartitionLength.QuadPart != b.PartitionLength.QuadPart || a.PartitionNumber != b.PartitionNumber ||
        (a.RewritePartition != 0) != (b.RewritePartition != 0))
        return false;
    if (a.PartitionStyle == PARTITION_STYLE_MBR)
        return a.Mbr.PartitionType == b.Mbr.PartitionType && (a.Mbr.BootIndicator != 0) == (b.Mbr.BootIndicator != 0) &&
               (a.Mbr.RecognizedPartition != 0) == (b.Mbr.RecognizedPartition != 0) &&
               a.Mbr.HiddenSectors == b.Mbr.HiddenSectors;
    if (a.PartitionStyle == PARTITION_STYLE_GPT)
        return IsEqualGUID(a.Gpt.PartitionType, b.Gpt.PartitionType) &&
               IsEqualGUID(a.Gpt.PartitionId, b.Gpt.PartitionId) && a.Gpt.Attributes == b.Gpt.Attributes &&
               memcmp(a.Gpt.Name, b.Gpt.Name, sizeof(a.Gpt.Name)) == 0;
    return true;
}

bool SameLayout(const DiskLayout& a, const DiskLayout& b)
{
    if (a.valid != b.valid || a.PartitionStyle != b.PartitionStyle || a.entries.size() != b.entries.size())
        return false;
    if (a.PartitionStyle == PARTITION_STYLE_MBR && a.Mbr.Signature != b.Mbr.Signature)
        return false;
    if (a.PartitionStyle == PARTITION_STYLE_GPT &&
        (!IsEqualGUID(a.Gpt.DiskId, b.Gpt.DiskId) ||
         a.Gpt.StartingUsableOffset.QuadPart != b.Gpt.StartingUsableOffset.QuadPart ||
         a.Gpt.UsableLength.QuadPart != b.Gpt.UsableLength.QuadPart ||
         a.Gpt.MaxPartitionCount != b.Gpt.MaxPartitionCount))
        return false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        if (!SamePartition(a.entries[i], b.entries[i]))
            return false;
    }
    return true;
}

std::vector<unsigned char> LayoutBytes(const DiskLayout& layout)
{
    const size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    std::vector<unsigned char> bytes(header + layout.entries.size() * sizeof(PARTITION_INFORMATION_EX), 0);
    DRIVE_LAYOUT_INFORMATION_EX head = {};
    head.PartitionStyle = layout.PartitionStyle;
    head.PartitionCount = static_cast<DWORD>(layout.entries.size());
    if (layout.PartitionStyle == PARTITION_STYLE_GPT)
        head.Gpt = layout.Gpt;
    else
        head.Mbr = layout.Mbr;
    memcpy(bytes.data(), &head, header);
    if (!layout.entries.empty())
        memcpy(bytes.data() + header, layout.entries.data(), layout.entries.size() * sizeof(PARTITION_INFORMATION_EX));
    return bytes;
}

bool LayoutFromBytes(const void* data, size_t size, DiskLayout& layout)
{
    const size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    if (data == nullptr || size < header)
        return false;
    DRIVE_LAYOUT_INFORMATION_EX head;
    memcpy(&head, data, header);
    if (head.PartitionCount > (size - header) / sizeof(PARTITION_INFORMATION_EX))
        return false;
    DiskLayout result;
    result.valid = true;
    result.PartitionStyle = head.PartitionStyle;
    if (head.PartitionStyle == PARTITION_STYLE_GPT)
        result.Gpt = head.Gpt;
    else if (head.PartitionStyle == PARTITION_STYLE_MBR)
        result.Mbr = head.Mbr;
    result.entries.resize(head.PartitionCount);
    if (head.PartitionCount > 0)
        memcpy(result.entries.data(), static_cast<const unsigned char*>(data) + header,
               head.PartitionCount * sizeof(PARTITION_INFORMATION_EX));
    layout = std::move(result);
    return true;
}

bool ReadPartitionTable(const SectorReader& read, uint64_t diskSize, DiskLayout& layout, std::wstring& error)
{
    if (diskSize < kSector) {
        error = L"the disk is smaller than one sector";
        return false;
    }
    unsigned char mbr[kSector];
    if (!read(0, mbr, sizeof(mbr))) {
        error = L"the first sector can't be read";
        return false;
    }
    DiskLayout result;
    result.valid = true;
    if (!HasBootSignature(mbr)) {
        result.PartitionStyle = PARTITION_STYLE_RAW;
        layout = std::move(result);
        return true;
    }
    for (int i = 0; i < 4; ++i) {
        if (SlotAt(mbr, i).type == kProtectiveType)
            return ReadGptLayout(read, diskSize, layout, error);
    }
    ReadMbrLayout(read, diskSize, mbr, result);
    layout = std::move(result);
    return true;
}

DISK_GEOMETRY GeometryForSize(uint64_t size)
{
    DISK_GEOMETRY geometry = {};
    geometry.MediaType = FixedMedia;
    geometry.BytesPerSector = kSector;
    geometry.SectorsPerTrack = 63;
    geometry.TracksPerCylinder = 255;
    geometry.Cylinders.QuadPart = static_cast<LONGLONG>(size / kSector / (63 * 255));
    return geometry;
}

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
    // Integrity word: signature 0xA5 and a checksum that makes all 512 bytes sum to 0.
    unsigned sum = 0xA5;
    for (int i = 0; i < 255; ++i)
        sum += (words[i] & 0xFF) + (words[i] >> 8);
    words[255] = static_cast<uint16_t>(0xA5 | (((256 - (sum & 0xFF)) & 0xFF) << 8));
    return words;
}

// ---- RawDevice ----

struct RawDevice::Emulation {
    bool volume = false;
    int disk = -1;
    uint64_t base = 0;     // where the device starts in the image
    uint64_t length = 0;   // bytes the device spans
    uint64_t diskSize = 0; // the image's size
    ManifestDisk info;
};

RawDevice::RawDevice() = default;

RawDevice::~RawDevice()
{
    Close();
}

std::wstring RawDevice::DevicePath(const std::wstring& name)
{
    if (!name.empty() && name[0] == L'\\')
        return name;
    return L"\\\\.\\" + name;
}

bool RawDevice::RunningOnWine()
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    if (settings.wineOverride)
        return *settings.wineOverride;
    if (settings.wine < 0) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        settings.wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? 1 : 0;
    }
    return settings.wine == 1;
}

void RawDevice::OverrideWine(std::optional<bool> wine)
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.wineOverride = wine;
}

void RawDevice::UseManifest(std::shared_ptr<const DiskManifest> manifest)
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.manifest = std::move(manifest);
    settings.manifestLoaded = true;
}

std::shared_ptr<const DiskManifest> RawDevice::Manifest()
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    if (!settings.manifestLoaded) {
        settings.manifestLoaded = true;
        wchar_t path[MAX_PATH + 1] = {};
        const DWORD length = GetEnvironmentVariableW(kDiskManifestVariable, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            auto manifest = std::make_shared<DiskManifest>();
            std::wstring error;
            if (DiskManifest::Load(path, *manifest, error)) {
                settings.manifest = manifest;
                XLOG(LogLevelConfig, L"RawDevice::Manifest", L"Disk manifest %s: %d disks, %d volumes\n", path,
                     static_cast<int>(manifest->disks.size()), static_cast<int>(manifest->volumes.size()));
            } else {
                XLOG(LogLevelError, L"RawDevice::Manifest", L"Disk manifest not used: %s\n", error.c_str());
            }
        }
    }
    return settings.manifest;
}

void RawDevice::SetFaultHook(RawFaultHook hook)
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.hook = std::move(hook);
}

bool RawDevice::Fault(RawOperation operation, DWORD code, RawFault& fault) const
{
    RawFaultHook hook;
    {
        Settings& settings = GlobalSettings();
        std::lock_guard<std::mutex> lock(settings.mutex);
        hook = settings.hook;
    }
    if (!hook)
        return false;
    const std::optional<RawFault> answer = hook(operation, path_, code);
    if (!answer)
        return false;
    fault = *answer;
    return true;
}

bool RawDevice::Open(const std::wstring& name, DWORD access, DWORD share, DWORD creation, DWORD flags)
{
    Close();
    path_ = DevicePath(name);
    RawFault fault;
    if (Fault(RawOperation::Open, 0, fault) && fault.error != 0) {
        SetLastError(fault.error);
        return false;
    }

    std::unique_ptr<Emulation> emulation;
    std::wstring target = path_;
    DWORD openAccess = access;
    if (RunningOnWine()) {
        if (const std::shared_ptr<const DiskManifest> manifest = Manifest()) {
            const int number = DiskNumber(path_);
            const wchar_t letter = number < 0 ? VolumeLetter(path_) : 0;
            const ManifestVolume* volume = letter != 0 ? manifest->FindVolume(letter) : nullptr;
            const ManifestDisk* disk = manifest->FindDisk(volume != nullptr ? volume->disk : number);
            if (disk != nullptr && (number >= 0 || volume != nullptr)) {
                emulation = std::make_unique<Emulation>();
                emulation->disk = disk->number;
                emulation->info = *disk;
                if (volume != nullptr) {
                    emulation->volume = true;
                    emulation->base = volume->offset;
                    emulation->length = volume->length;
                }
                target = DiskPath(disk->number);
                // The layout is read from the image whatever access the caller asked for.
                openAccess |= GENERIC_READ;
            }
        }
    }

    HANDLE handle = CreateFileW(target.c_str(), openAccess, share, nullptr, creation, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (emulation) {
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(handle, &size)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            SetLastError(error);
            return false;
        }
        emulation->diskSize = static_cast<uint64_t>(size.QuadPart);
        if (!emulation->volume) {
            emulation->length = emulation->diskSize;
        } else if (emulation->base > emulation->diskSize || emulation->length > emulation->diskSize - emulation->base) {
            XLOG(LogLevelError, L"RawDevice::Open", L"%s lies beyond the end of its disk image\n", path_.c_str());
            CloseHandle(handle);
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
    }
    handle_ = handle;
    access_ = access;
    position_ = 0;
    emulation_ = std::move(emulation);
    return true;
}

void RawDevice::Close()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    emulation_.reset();
    position_ = 0;
}

bool RawDevice::Seek(uint64_t offset)
{
    if (!IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) {
        SetLastError(IsOpen() ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_HANDLE);
        return false;
    }
    position_ = offset;
    return true;
}

bool RawDevice::Read(void* buffer, DWORD length, DWORD& transferred)
{
    return Transfer(false, buffer, length, transferred);
}

bool RawDevice::Write(const void* buffer, DWORD length, DWORD& transferred)
{
    return Transfer(true, const_cast<void*>(buffer), length, transferred);
}

bool RawDevice::Transfer(bool write, void* buffer, DWORD length, DWORD& transferred)
{
    transferred = 0;
    if (!IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    RawFault fault;
    const bool faulted = Fault(write ? RawOperation::Write : RawOperation::Read, 0, fault);
    if (faulted && fault.error != 0) {
        SetLastError(fault.error);
        return false;
    }
    DWORD count = faulted ? std::min(length, fault.byteLimit) : length;
    uint64_t offset = position_;
    if (emulation_) {
        const DWORD needed = write ? (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)
                                   : (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
        if ((access_ & needed) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // A device ends where its disk or partition ends: reads stop there, and writes that would
        // run past it (and so grow the image, which no disk does) are refused whole.
        const uint64_t remaining = offset < emulation_->length ? emulation_->length - offset : 0;
        if (write && length > remaining) {
            SetLastError(ERROR_SECTOR_NOT_FOUND);
            return false;
        }
        if (count > remaining)
            count = static_cast<DWORD>(remaining);
        if (count == 0)
            return true;
        offset += emulation_->base;
    }
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, where, nullptr, FILE_BEGIN))
        return false;
    DWORD done = 0;
    const BOOL ok = write ? WriteFile(handle_, buffer, count, &done, nullptr)
                          : ReadFile(handle_, buffer, count, &done, nullptr);
    if (!ok)
        return false;
    position_ += done;
    transferred = done;
    return true;
}

bool RawDevice::ReadImage(uint64_t offset, void* buffer, size_t length)
{
    if (offset > emulation_->diskSize || length > emulation_->diskSize - offset)
        return false;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        LARGE_INTEGER where;
        where.QuadPart = static_cast<LONGLONG>(offset);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1 << 20));
        DWORD done = 0;
        if (!SetFilePointerEx(handle_, where, nullptr, FILE_BEGIN) || !ReadFile(handle_, out, chunk, &done, nullptr) ||
            done == 0)
            return false;
        out += done;
        offset += done;
        length -= done;
    }
    return true;
}

bool RawDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned)
{
    returned = 0;
    if (!IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    RawFault fault;
    const bool faulted = Fault(RawOperation::Control, code, fault);
    if (faulted && fault.error != 0) {
        SetLastError(fault.error);
        return false;
    }
    auto run = [&](void* target, DWORD& got) {
        return emulation_ ? EmulatedControl(code, in, inSize, target, outSize, got)
                          : DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, target, outSize, &got,
                                            nullptr) != FALSE;
    };
    if (!faulted || out == nullptr)
        return run(out, returned);
    // A short reply: only the first byteLimit bytes reach the caller's buffer.
    std::vector<unsigned char> scratch(outSize, 0);
    DWORD got = 0;
    if (!run(scratch.data(), got))
        return false;
    returned = std::min(got, fault.byteLimit);
    memcpy(out, scratch.data(), returned);
    return true;
}

bool RawDevice::EmulatedControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned)
{
    const Emulation& device = *emulation_;
    auto fail = [](DWORD error) {
        SetLastError(error);
        return false;
    };
    auto put = [&](const void* data, size_t size) {
        if (out == nullptr || outSize < size)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        memcpy(out, data, size);
        returned = static_cast<DWORD>(size);
        return true;
    };
    auto layoutOf = [&](DiskLayout& layout) {
        std::wstring error;
        const SectorReader reader = [this](uint64_t offset, void* buffer, size_t length) {
            return ReadImage(offset, buffer, length);
        };
        if (ReadPartitionTable(reader, device.diskSize, layout, error))
            return true;
        XLOG(LogLevelError, L"RawDevice::Control", L"Partition table of %s unreadable: %s\n", path_.c_str(),
             error.c_str());
        return fail(ERROR_DISK_CORRUPT);
    };

    switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        const DISK_GEOMETRY geometry = GeometryForSize(device.diskSize);
        return put(&geometry, sizeof(geometry));
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        DISK_GEOMETRY_EX geometry = {};
        geometry.Geometry = GeometryForSize(device.diskSize);
        geometry.DiskSize.QuadPart = static_cast<LONGLONG>(device.diskSize);
        return put(&geometry, offsetof(DISK_GEOMETRY_EX, Data));
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION length = {};
        length.Length.QuadPart = static_cast<LONGLONG>(device.length);
        return put(&length, sizeof(length));
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX partition = {};
        DiskLayout layout;
        if (!device.volume) {
            // The whole disk as partition 0, whether or not its table can be read.
            std::wstring error;
            const SectorReader reader = [this](uint64_t offset, void* buffer, size_t length) {
                return ReadImage(offset, buffer, length);
            };
            const bool known = ReadPartitionTable(reader, device.diskSize, layout, error);
            partition.PartitionStyle = static_cast<PARTITION_STYLE>(known ? layout.PartitionStyle : static_cast<DWORD>(PARTITION_STYLE_RAW));
            partition.PartitionLength.QuadPart = static_cast<LONGLONG>(device.diskSize);
            return put(&partition, sizeof(partition));
        }
        if (!layoutOf(layout))
            return false;
        for (const PARTITION_INFORMATION_EX& entry : layout.entries) {
            if (entry.PartitionNumber != 0 && static_cast<uint64_t>(entry.StartingOffset.QuadPart) == device.base &&
                static_cast<uint64_t>(entry.PartitionLength.QuadPart) == device.length)
                return put(&entry, sizeof(entry));
        }
        XLOG(LogLevelError, L"RawDevice::Control", L"No partition of disk %d lies where the manifest puts %s\n",
             device.disk, path_.c_str());
        return fail(ERROR_NOT_FOUND);
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        DiskLayout layout;
        if (!layoutOf(layout))
            return false;
        const std::vector<unsigned char> bytes = LayoutBytes(layout);
        return put(bytes.data(), bytes.size());
    }
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (!device.volume)
            return fail(ERROR_INVALID_FUNCTION);
        VOLUME_DISK_EXTENTS extents = {};
        extents.NumberOfDiskExtents = 1;
        extents.Extents[0].DiskNumber = static_cast<DWORD>(device.disk);
        extents.Extents[0].StartingOffset.QuadPart = static_cast<LONGLONG>(device.base);
        extents.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(device.length);
        return put(&extents, sizeof(extents));
    }
    case SMART_GET_VERSION: {
        GETVERSIONINPARAMS version = {};
        version.bVersion = 1;
        version.bRevision = 1;
        if (device.info.smart == SmartSupport::Device) {
            version.bIDEDeviceMap = 0x01;
            version.fCapabilities = CAP_ATA_ID_CMD | CAP_SMART_CMD;
        } else if (device.info.smart == SmartSupport::Packet) {
            version.bIDEDeviceMap = 0x11;
            version.fCapabilities = CAP_ATAPI_ID_CMD;
        }
        return put(&version, sizeof(version));
    }
    case SMART_RCV_DRIVE_DATA: {
        if (device.info.smart == SmartSupport::None)
            return fail(ERROR_NOT_SUPPORTED);
        const size_t request = offsetof(SENDCMDINPARAMS, bBuffer);
        if (in == nullptr || inSize < request)
            return fail(ERROR_INVALID_PARAMETER);
        SENDCMDINPARAMS command;
        memcpy(&command, in, request);
        const BYTE expected = device.info.smart == SmartSupport::Packet ? 0xA1 : 0xEC;
        if (command.irDriveRegs.bCommandReg != expected)
            return fail(ERROR_INVALID_FUNCTION);
        const std::vector<uint16_t> words = MakeIdentifyData(device.info.model, device.info.serial,
                                                             device.diskSize / kSector,
                                                             device.info.smart == SmartSupport::Packet);
        const size_t header = offsetof(SENDCMDOUTPARAMS, bBuffer);
        std::vector<unsigned char> reply(header + 512, 0);
        const DWORD bufferSize = 512;
        memcpy(reply.data(), &bufferSize, sizeof(bufferSize));
        for (size_t i = 0; i < 256; ++i) {
            reply[header + 2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
            reply[header + 2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
        }
        return put(reply.data(), reply.size());
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        if (in == nullptr || inSize < 8)
            return fail(ERROR_INVALID_PARAMETER);
        const DWORD property = Le32(static_cast<const unsigned char*>(in));
        const DWORD query = Le32(static_cast<const unsigned char*>(in) + 4);
        if (property != StorageDeviceProperty || !device.info.descriptor)
            return fail(ERROR_NOT_SUPPORTED);
        if (query == PropertyExistsQuery)
            return true;
        if (query != PropertyStandardQuery)
            return fail(ERROR_INVALID_PARAMETER);
        const std::vector<unsigned char> bytes = DescriptorBytes(device.info);
        if (out == nullptr || outSize < sizeof(STORAGE_DESCRIPTOR_HEADER))
            return fail(ERROR_INSUFFICIENT_BUFFER);
        // Like the system: as much of the descriptor as fits; its Size tells the whole.
        returned = static_cast<DWORD>(std::min<size_t>(outSize, bytes.size()));
        memcpy(out, bytes.data(), returned);
        return true;
    }
    case IOCTL_DISK_UPDATE_PROPERTIES:
        // Every request reads the image's table anew; there is nothing cached to refresh.
        return true;
    default:
        return DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) != FALSE;
    }
}

bool RawDevice::QueryLayout(DiskLayout& layout)
{
    // Room for four entries first, as most disks need; more when the device asks for it.
    size_t size = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + 4 * sizeof(PARTITION_INFORMATION_EX);
    const size_t largest = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
                           kGptMaxEntries * sizeof(PARTITION_INFORMATION_EX);
    for (;;) {
        std::vector<unsigned char> buffer(size, 0);
        DWORD returned = 0;
        if (Control(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), static_cast<DWORD>(size), returned)) {
            if (LayoutFromBytes(buffer.data(), std::min<size_t>(returned, size), layout))
                return true;
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) || size >= largest)
            return false;
        size = std::min(size * 4, largest);
    }
}
