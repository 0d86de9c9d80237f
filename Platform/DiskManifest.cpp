/*
 * Turns a text manifest into disk and volume records, one per line, and looks them up by number or
 * drive letter. Load reads the file and hands its text to Parse, which passes each line to
 * ParseLine; that splits it into words and picks AddDisk or AddVolume by the first. Disks must
 * come before their volumes, because a volume is checked against the records gathered so far. The
 * helpers report a fault without its position, and Parse puts the line number in front. The first
 * fault ends the parse, and the caller's manifest is replaced only when the whole text is
 * accepted.
 */
#include "Platform/DiskManifest.h"

#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"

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
        // Quotes only switch the state, so quoted and bare pieces join into one word: model="A
        // \"B\"" gives model=A "B". A pair of quotes with nothing inside gives an empty word, not
        // none.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            const char c = line[i++];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                // A backslash escapes only inside quotes and before a quote or another backslash;
                // anywhere else it is kept as an ordinary character.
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

// Takes decimal digits only: no sign, blank or hex prefix. UINT64_MAX has 20 digits, so longer
// text is refused at once, even if the excess is leading zeros. On failure the value stays
// untouched.
bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, as the product could wrap. After 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX; for a digit 6 the bound drops to 1844674407370955160
        // and the text is refused.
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
    // The range is tested while the value is still 64 bits wide, so a huge number can't wrap into
    // range in the cast to int.
    if (!ParseUnsigned(text, value) || value > static_cast<uint64_t>(kManifestMaxDisk))
        return false;
    number = static_cast<int>(value);
    return true;
}

bool ParseBus(const std::string& text, uint32_t& bus)
{
    // Names match in lower case only. Other text must be a decimal number up to 255, so "nvme" and
    // "17" give the same bus.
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

// Splits "key=value"; false when the word has no "=".
bool SplitKeyValue(const std::string& word, std::string& key, std::string& value)
{
    const size_t equals = word.find('=');
    if (equals == std::string::npos)
        return false;
    key = word.substr(0, equals);
    value = word.substr(equals + 1);
    return true;
}

// BadValue and UnknownKey both reject the line; they differ only in the message KeyTaken writes.
enum class KeyResult { Taken, BadValue, UnknownKey };

// Names the fault of a key that was not taken; true when it was.
bool KeyTaken(KeyResult result, const wchar_t* kind, const std::string& key, std::wstring& error)
{
    if (result == KeyResult::UnknownKey)
        error = std::wstring(L"unknown ") + kind + L" key " + ToWide(key);
    else if (result == KeyResult::BadValue)
        error = L"bad value for " + ToWide(key);
    return result == KeyResult::Taken;
}

// May write to the record even when the value is bad; ParseDisk then fails and AddDisk drops the
// whole record. Keys can come in any order, and a repeated key overwrites the earlier value.
KeyResult TakeDiskValue(const std::string& key, const std::string& value, ManifestDisk& disk)
{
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
        // Tells a serial given as empty from one not given at all, since an empty value passes the
        // check above.
        disk.hasDescriptorSerial = true;
    } else if (key == "bus") {
        ok = ParseBus(value, disk.busType);
    } else if (key == "smart") {
        ok = value == "yes" || value == "no" || value == "packet";
        disk.smart =
            value == "yes" ? SmartSupport::Device : (value == "packet" ? SmartSupport::Packet : SmartSupport::None);
    } else if (key == "descriptor") {
        ok = ParseYesNo(value, disk.descriptor);
    } else if (key == "sector") {
        ok = value == "512" || value == "1024" || value == "2048" || value == "4096";
        // stoul throws on text that is no number, so it runs only on the values accepted above.
        disk.sectorSize = ok ? static_cast<uint32_t>(std::stoul(value)) : 512;
    } else {
        return KeyResult::UnknownKey;
    }
    return ok ? KeyResult::Taken : KeyResult::BadValue;
}

bool ParseDisk(const std::vector<std::string>& words, ManifestDisk& disk, std::wstring& error)
{
    if (words.size() < 2 || !ParseDiskNumber(words[1], disk.number)) {
        error = L"a disk needs its number (0 to 63)";
        return false;
    }
    // Words 0 and 1 are the record's kind and the disk number. Every key is optional: "disk 0"
    // alone leaves the other fields as ManifestDisk starts them.
    for (size_t i = 2; i < words.size(); ++i) {
        std::string key, value;
        if (!SplitKeyValue(words[i], key, value)) {
            error = L"expected key=value: " + ToWide(words[i]);
            return false;
        }
        if (!KeyTaken(TakeDiskValue(key, value, disk), L"disk", key, error))
            return false;
    }
    return true;
}

// The keys a volume can't do without.
struct VolumeKeys {
    bool disk = false;
    bool offset = false;
    bool length = false;
};

KeyResult TakeVolumeValue(const std::string& key, const std::string& value, ManifestVolume& volume, VolumeKeys& seen)
{
    bool ok = true;
    if (key == "disk") {
        // Each flag takes the result of its parse, so CheckVolumeSpan can tell a missing key from
        // an explicit 0, which is a valid disk number and offset.
        ok = seen.disk = ParseDiskNumber(value, volume.disk);
    } else if (key == "offset") {
        ok = seen.offset = ParseUnsigned(value, volume.offset);
    } else if (key == "length") {
        ok = seen.length = ParseUnsigned(value, volume.length);
    } else if (key == "folder") {
        ok = !value.empty() && value[0] == '/';
        volume.folder = value;
    } else {
        return KeyResult::UnknownKey;
    }
    return ok ? KeyResult::Taken : KeyResult::BadValue;
}

bool ParseVolumeLetter(const std::vector<std::string>& words, ManifestVolume& volume)
{
    if (words.size() < 2 || words[1].size() != 2 || words[1][1] != ':' ||
        !((words[1][0] >= 'A' && words[1][0] <= 'Z') || (words[1][0] >= 'a' && words[1][0] <= 'z')))
        return false;
    const char letter = words[1][0];
    // Stored in upper case, the form FindVolume searches for, so m: and M: name the same volume
    // and count as a duplicate.
    volume.letter = static_cast<wchar_t>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    return true;
}

// A volume must name its disk and span whole sectors of it, and fit in 64 bits.
bool CheckVolumeSpan(const ManifestVolume& volume, const VolumeKeys& seen, std::wstring& error)
{
    if (!seen.disk || !seen.offset || !seen.length) {
        error = L"a volume needs disk, offset and length";
        return false;
    }
    // The end is tested by subtraction because offset + length could itself wrap: offset 2^64 -
    // 512 with length 512 would end at 0, and is refused.
    if (volume.length == 0 || volume.offset % kManifestSectorSize != 0 || volume.length % kManifestSectorSize != 0 ||
        volume.offset > UINT64_MAX - volume.length) {
        error = L"offset and length must be whole sectors and the length not 0";
        return false;
    }
    return true;
}

bool ParseVolume(const std::vector<std::string>& words, ManifestVolume& volume, std::wstring& error)
{
    if (!ParseVolumeLetter(words, volume)) {
        error = L"a volume needs its drive letter, as M:";
        return false;
    }
    VolumeKeys seen;
    for (size_t i = 2; i < words.size(); ++i) {
        std::string key, value;
        if (!SplitKeyValue(words[i], key, value)) {
            error = L"expected key=value: " + ToWide(words[i]);
            return false;
        }
        if (!KeyTaken(TakeVolumeValue(key, value, volume, seen), L"volume", key, error))
            return false;
    }
    return CheckVolumeSpan(volume, seen, error);
}

// Adds a disk record; a disk listed twice would make its device ambiguous.
bool AddDisk(const std::vector<std::string>& words, DiskManifest& manifest, std::wstring& error)
{
    ManifestDisk disk;
    if (!ParseDisk(words, disk, error))
        return false;
    if (manifest.FindDisk(disk.number) != nullptr) {
        error = L"disk " + std::to_wstring(disk.number) + L" is listed twice";
        return false;
    }
    manifest.disks.push_back(disk);
    return true;
}

// Adds a volume record, which must lie on a disk listed before it.
bool AddVolume(const std::vector<std::string>& words, DiskManifest& manifest, std::wstring& error)
{
    ManifestVolume volume;
    if (!ParseVolume(words, volume, error))
        return false;
    if (manifest.FindVolume(volume.letter) != nullptr) {
        error = std::wstring(L"volume ") + volume.letter + L": is listed twice";
        return false;
    }
    // ParseVolume can't know the disk's sector size, so the finer check waits until the disk is
    // found. With 4096-byte sectors, offset 32256 (63 * 512) leaves a remainder of 3584 and is
    // refused.
    const ManifestDisk* disk = manifest.FindDisk(volume.disk);
    if (disk == nullptr) {
        error = L"the volume's disk is not listed before it";
        return false;
    }
    // A partition starts and ends on its own disk's sectors.
    if (volume.offset % disk->sectorSize != 0 || volume.length % disk->sectorSize != 0) {
        error = L"offset and length must be whole sectors of the volume's disk";
        return false;
    }
    manifest.volumes.push_back(volume);
    return true;
}

// One line of the manifest (without its line end): blank, a comment or a record.
bool ParseLine(const std::string& line, DiskManifest& manifest, std::wstring& error)
{
    std::vector<std::string> words;
    if (!SplitWords(line, words)) {
        error = L"unterminated quote";
        return false;
    }
    // A # opens a comment only as the line's first character after blanks; further on it is part
    // of a word. If the first word is an empty quoted one, index 0 of the empty string reads as
    // the null character, so the line ends up as an unknown record.
    if (words.empty() || words[0][0] == '#')
        return true;
    if (words[0] == "disk")
        return AddDisk(words, manifest, error);
    if (words[0] == "volume")
        return AddVolume(words, manifest, error);
    error = L"unknown record " + ToWide(words[0]);
    return false;
}

} // namespace

bool DiskManifest::Parse(const std::string& text, DiskManifest& manifest, std::wstring& error)
{
    DiskManifest result;
    size_t lineNumber = 0;
    size_t start = 0;
    // With <= the text after the last newline is still taken as a line, so a final record needs no
    // line end. When no newline is left, start becomes text.size() + 1 and the loop ends. Empty
    // text is one blank line and gives an empty manifest, not an error.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Blank and comment lines count too, so the number in an error matches what an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::wstring fault;
        if (!ParseLine(line, result, fault)) {
            error = LineError(lineNumber, fault);
            return false;
        }
    }
    manifest = std::move(result);
    return true;
}

namespace {

// The whole text of a manifest file; false when it can't be read or is larger than any manifest
// (1 MiB), which means the variable names the wrong file.
bool ReadText(HANDLE file, std::string& text)
{
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file. A failed read leaves ok false, so a
    // text cut short by an error is not parsed.
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &got, nullptr) != FALSE) && got > 0) {
        text.append(buffer, got);
        // Tested after each piece, so a huge file is given up at most 4096 bytes past the limit;
        // exactly 1 MiB still passes.
        if (text.size() > 1024 * 1024)
            return false;
    }
    return ok;
}

} // namespace

bool DiskManifest::Load(const std::wstring& path, DiskManifest& manifest, std::wstring& error)
{
    std::string text;
    {
        // The inner block ends the handle's scope before parsing, which needs only the text. The
        // share flags let the open succeed while another program has the file open for writing.
        const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            error = L"cannot open " + path + L" (error " + std::to_wstring(GetLastError()) + L")";
            return false;
        }
        if (!ReadText(file.Get(), text)) {
            error = L"cannot read " + path;
            return false;
        }
    }
    return Parse(text, manifest, error);
}

// The result points into the manifest's own list, so don't keep it once the manifest is changed or
// destroyed. Null means no such disk, which AddDisk relies on to detect duplicates.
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
    // Only the argument is folded. Stored letters must already be upper case, as ParseVolumeLetter
    // leaves them; a volume added with a lower-case letter would not be found.
    if (letter >= L'a' && letter <= L'z')
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    for (const ManifestVolume& volume : volumes) {
        if (volume.letter == letter)
            return &volume;
    }
    return nullptr;
}
