// The ageing of a local repository: which chunks no kept backup can need, and their removal after
// the index that no longer lists them is in place.

#include "Class/XRep.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/Base/RepFolders.h"

#include <cwctype>
#include <string>
#include <unordered_set>

namespace {

// One day in FILETIME units: a name's local time is never further than that from UTC.
constexpr uint64_t kOneDay = 864000000000ULL;

// "...\VUVOZAVI" of its "...\VUVOZAVI\DATA".
std::wstring RepositoryFolder(const std::wstring& root)
{
    const size_t last = root.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : root.substr(0, last);
}

// A field of one to four digits at `at`, which moves past it.
bool ReadField(const std::wstring& text, size_t& at, WORD& value)
{
    size_t digits = 0;
    value = 0;
    while (at < text.size() && digits < 4 && std::iswdigit(text[at])) {
        value = static_cast<WORD>(value * 10 + (text[at] - L'0'));
        ++at;
        ++digits;
    }
    return digits > 0 && (at == text.size() || !std::iswdigit(text[at]));
}

// The validated inventory `name` of `user` ("NAME-YYYY-MM-DD-hh-mm-ss..." in local time): the UTC
// time before which none of its chunks was stamped, its start less a day.
bool KeptSince(const std::wstring& name, const std::wstring& user, uint64_t& since)
{
    if (name.size() <= user.size() || _wcsnicmp(name.c_str(), user.c_str(), user.size()) != 0 ||
        name[user.size()] != L'-')
        return false;
    size_t at = user.size() + 1;
    WORD fields[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && (at >= name.size() || name[at++] != L'-'))
            return false;
        if (!ReadField(name, at, fields[i]))
            return false;
    }
    SYSTEMTIME start = {};
    start.wYear = fields[0];
    start.wMonth = fields[1];
    start.wDay = fields[2];
    start.wHour = fields[3];
    start.wMinute = fields[4];
    start.wSecond = fields[5];
    FILETIME time;
    if (!SystemTimeToFileTime(&start, &time))
        return false;
    const uint64_t count = FileTimeCount(time);
    since = count > kOneDay ? count - kOneDay : 0;
    return true;
}

// The earliest KeptSince of every user's validated inventories (UINT64_MAX when there are none).
// False when a folder can't be listed or an inventory can't be dated: then nothing may age.
bool OldestKeptInventory(const std::wstring& repository, uint64_t& oldest)
{
    oldest = UINT64_MAX;
    const std::wstring users = repository + L"\\USER\\";
    std::vector<std::wstring> names;
    if (!ListSubfolders(users, names)) {
        XLOG(LogLevelError, L"XRep::Refresh", L"Cannot list the users of %s: no chunk is aged\n", repository.c_str());
        return false;
    }
    bool dated = true;
    for (const std::wstring& user : names) {
        const bool listed = ForEachEntry(users + user + L"\\*V.zip", [&](const WIN32_FIND_DATAW& entry) {
            uint64_t since = 0;
            if (!KeptSince(entry.cFileName, user, since)) {
                XLOG(LogLevelError, L"XRep::Refresh",
                     L"Cannot read the date of the kept inventory %s: no chunk is aged\n", entry.cFileName);
                dated = false;
            } else if (since < oldest) {
                oldest = since;
            }
        });
        if (!listed) {
            XLOG(LogLevelError, L"XRep::Refresh", L"Cannot list the inventories of %s: no chunk is aged\n",
                 user.c_str());
            return false;
        }
    }
    return dated;
}

// Removes a chunk's file: "HEX.zip", or when there is none every file of its folder that begins
// with its digits (its encrypted forms).
void DeleteAgedChunk(const std::wstring& root, const uint8_t* digest)
{
    const std::wstring folder = ChunkFolder(root, digest);
    const std::wstring hex = HashToHex(digest);
    if (DeleteFileW((folder + hex + L".zip").c_str())) {
        XLOG(LogLevelDetail, L"XRep::Refresh", L"Deleting Aged Chunk %s\n", hex.c_str());
        return;
    }
    std::vector<std::wstring> names;
    ListFileNames(folder + hex + L"*.*", names);
    for (const std::wstring& name : names) {
        DeleteFileW((folder + name).c_str());
        XLOG(LogLevelDetail, L"XRep::Refresh", L"Deleting Aged Chunk %s\n", name.c_str());
    }
}

std::string DigestKey(const uint8_t* digest)
{
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

} // namespace

bool XRep::Refresh()
{
    if (!Ready()) {
        XLOG(LogLevelError, L"XRep::Refresh", L"The chunk index of %s is not ready: not refreshed\n", root_.c_str());
        return false;
    }
    // Every index file must be in memory: a record left on the disk would bring a deleted chunk
    // back into the index.
    bool ageing = ReadNewIndexFiles();
    if (!ageing)
        XLOG(LogLevelError, L"XRep::Refresh", L"Chunk index files of %s unread: no chunk is aged\n", root_.c_str());
    uint64_t keptSince = 0;
    ageing = ageing && OldestKeptInventory(RepositoryFolder(root_), keptSince);

    // A chunk ages when every record of it is unseen for 365 days and older than every kept
    // inventory: uploading and validating an inventory stamps all the chunks it references.
    std::unordered_set<std::string> aged;
    if (ageing) {
        const std::vector<RepRecordBytes> records = Records();
        const auto isAged = [&](const RepRecordBytes& record) {
            return IsAged(record.lastSeen) && record.lastSeen < keptSince;
        };
        for (const RepRecordBytes& record : records) {
            if (isAged(record))
                aged.insert(DigestKey(record.digest));
        }
        for (const RepRecordBytes& record : records) {
            if (!isAged(record))
                aged.erase(DigestKey(record.digest));
        }
    }
    bool replacedGone = false;
    if (!WriteIndexFile([&](const RepRecordBytes& record) { return aged.count(DigestKey(record.digest)) != 0; }, true,
                        replacedGone))
        return false;
    if (!aged.empty() && !replacedGone) {
        XLOG(LogLevelError, L"XRep::Refresh", L"Old chunk index files of %s remain: %i aged chunks kept\n",
             root_.c_str(), static_cast<int>(aged.size()));
    } else if (!aged.empty()) {
        for (const std::string& digest : aged)
            DeleteAgedChunk(root_, reinterpret_cast<const uint8_t*>(digest.data()));
        XLOG(LogLevelError, L"XRep::Refresh", L"Aged chunks deleted from %s: %i\n", root_.c_str(),
             static_cast<int>(aged.size()));
    }
    auto fresh = std::make_shared<XRep>(root_);
    fresh->LoadOrScan();
    ReplaceCurrentRep(this, std::move(fresh));
    return true;
}
