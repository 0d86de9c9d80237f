#include "Class/InventoryFormat.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XVolume.h"

#include <cstring>
#include <new>

using namespace InventoryFormat;

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

enum class Step { Done, NeedMore, Failed, Finished };

// A name field as it stands in the stream, packed as the record's kind.
XString* PackStreamName(const uint8_t* bytes, size_t length, bool wide, XStringPool& pool)
{
    std::wstring text;
    if (wide) {
        text.resize(length / 2);
        for (size_t i = 0; i < length / 2; ++i)
            text[i] = static_cast<wchar_t>(Get16(bytes + 2 * i));
    } else {
        text.assign(bytes, bytes + length);
    }
    return PackXString(text.c_str(), pool);
}

// A name of at most 256 characters: 8-bit bytes, or an even number of UTF-16 bytes.
bool NameLengthOk(size_t length, bool wide)
{
    return wide ? (length % 2 == 0 && length <= 2 * kMaxXStringChars) : length <= kMaxXStringChars;
}

} // namespace

void XInventory::ResetParser()
{
    parser = InventoryParserState();
    for (int64_t& counter : loadCounters)
        counter = 0;
}

bool XInventory::ParseComplete() const
{
    return (parser.stage == InventoryParserState::Records || parser.stage == InventoryParserState::Done) &&
           parser.volumeMarker && parser.current == nullptr && parser.carry.empty();
}

bool XInventory::FParseBinaryStream(const uint8_t* bytes, size_t length)
{
    InventoryParserState& ps = parser;
    if (ps.stage == InventoryParserState::Failed)
        return false;
    if (ps.stage == InventoryParserState::Done)
        return true;
    const uint8_t* data = bytes;
    size_t size = length;
    if (!ps.carry.empty()) {
        ps.carry.insert(ps.carry.end(), bytes, bytes + length);
        data = ps.carry.data();
        size = ps.carry.size();
    }
    size_t at = 0;
    auto fail = [&](const wchar_t* why) {
        ps.stage = InventoryParserState::Failed;
        ps.failure = why;
        XLOG(LogLevelError, L"XInventory::FParseBinaryStream", L"Inventory stream refused at byte %I64u: %s\n",
             static_cast<unsigned long long>(ps.consumed + at), why);
        return Step::Failed;
    };

    // One unit (a header byte, a table field, a record) at a time; NeedMore leaves `at` at the
    // unit's start so the next piece completes it.
    auto parseOne = [&]() -> Step {
        const size_t left = size - at;
        const uint8_t* p = data + at;
        switch (ps.stage) {
        case InventoryParserState::Magic:
            if (left < 2)
                return Step::NeedMore;
            if (p[0] != 'O' || p[1] != 'B')
                return fail(L"no inventory magic");
            at += 2;
            ps.stage = InventoryParserState::Header;
            return Step::Done;
        case InventoryParserState::Header: {
            if (left < 1)
                return Step::NeedMore;
            const char c = static_cast<char>(p[0]);
            at += 1;
            if (c != '\n') {
                // Lines 5 and 6 (the phrase digest and the version) are kept; all are bounded.
                if (ps.headerLines == 4 || ps.headerLines == 5) {
                    if (ps.headerLine.size() >= kMaxHeaderLine)
                        return fail(L"header line too long");
                    ps.headerLine.push_back(c);
                }
                return Step::Done;
            }
            ++ps.headerLines;
            if (ps.headerLines == 5)
                ps.digestLine = ps.headerLine;
            if (ps.headerLines == 6)
                ps.versionLine = ps.headerLine;
            ps.headerLine.clear();
            if (ps.headerLines == 7) {
                auto inner = [](const std::string& line) {
                    return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
                };
                phraseDigest = inner(ps.digestLine);
                version = inner(ps.versionLine);
                ps.stage = InventoryParserState::Table;
            }
            return Step::Done;
        }
        case InventoryParserState::Table:
            if (!ps.tableCounted) {
                if (left < 4)
                    return Step::NeedMore;
                ps.tableEntries = Get32(p);
                ps.tableCounted = true;
                at += 4;
                return Step::Done;
            }
            if (ps.tableRead < ps.tableEntries) {
                if (left < 4)
                    return Step::NeedMore;
                const uint32_t entry = Get32(p);
                if (entry > kMaxDescriptor)
                    return fail(L"security descriptor larger than its field");
                if (left < 4 + size_t(entry))
                    return Step::NeedMore;
                InternAcl(p + 4, entry);
                ps.tableBytes += entry;
                ++ps.tableRead;
                at += 4 + entry;
                return Step::Done;
            }
            if (left < 6)
                return Step::NeedMore;
            XLOG(LogLevelDetail, L"XInventory::FParseBinaryStream", L"Loading ACLS: %i\n",
                 static_cast<int>(securityTable.Size()));
            XLOG(LogLevelDetail, L"XInventory::FParseBinaryStream", L"ACLS (Bytes): %I64u\n",
                 static_cast<unsigned long long>(ps.tableBytes));
            if (std::memcmp(p, "<VOL>", 5) != 0)
                return fail(L"no volume marker after the security table");
            at += 6;
            ps.volumeMarker = true;
            ps.stage = InventoryParserState::Records;
            return Step::Done;
        case InventoryParserState::Records:
            break;
        default:
            return Step::Finished;
        }

        if (left < 1)
            return Step::NeedMore;
        const char tag = static_cast<char>(p[0]);
        const size_t tableSize = securityTable.Size();
        switch (tag) {
        case kVolumeNarrow:
        case kVolumeWide: {
            if (left < 1 + kVolumeBlock + 2)
                return Step::NeedMore;
            const size_t nameLength = Get16(p + 1 + kVolumeBlock);
            const bool wide = tag == kVolumeWide;
            if (!NameLengthOk(nameLength, wide))
                return fail(L"volume identity too long");
            if (left < 1 + kVolumeBlock + 2 + nameLength)
                return Step::NeedMore;
            if (ps.current != nullptr)
                return fail(L"volume record inside a directory");
            const uint8_t* block = p + 1;
            void* memory = pool->Alloc(sizeof(XDrive), PoolDrive);
            if (memory == nullptr)
                return fail(L"out of pool memory");
            XDrive* drive = new (memory) XDrive();
            drive->rootCreationTime = Get64(block);
            drive->rootLastWriteTime = Get64(block + 8);
            drive->rootAttributes = Get32(block + 16);
            std::memcpy(drive->rootReserved, block + 20, 16);
            drive->rootSecurityIndex = Get16(block + 36);
            XString* identity = PackStreamName(block + kVolumeBlock + 2, nameLength, wide, *pool);
            SplitVolumeIdentity(drive, identity, *pool);
            XDir* root = NewDir(drive, XWString(drive->name).c_str());
            if (root == nullptr)
                return fail(L"out of pool memory");
            root->isRoot = 1;
            root->creationTime = drive->rootCreationTime;
            root->lastWriteTime = drive->rootLastWriteTime;
            root->attributes = drive->rootAttributes;
            root->securityIndex = drive->rootSecurityIndex;
            drive->root = root;
            AppendVolume(*this, drive);
            ps.volume = drive;
            ps.current = root;
            at += 1 + kVolumeBlock + 2 + nameLength;
            return Step::Done;
        }
        case kDirNarrow:
        case kDirWide:
        case kReparseDirNarrow:
        case kReparseDirWide: {
            if (left < 1 + kDirBlock + 2)
                return Step::NeedMore;
            const size_t nameLength = Get16(p + 1 + kDirBlock);
            const bool wide = tag == kDirWide || tag == kReparseDirWide;
            if (!NameLengthOk(nameLength, wide))
                return fail(L"directory name too long");
            if (left < 1 + kDirBlock + 2 + nameLength)
                return Step::NeedMore;
            if (ps.current == nullptr)
                return fail(L"directory record outside any volume");
            const uint8_t* block = p + 1;
            XDir* dir = NewDir(ps.current, L"");
            if (dir == nullptr)
                return fail(L"out of pool memory");
            dir->creationTime = Get64(block);
            dir->lastWriteTime = Get64(block + 8);
            dir->attributes = Get32(block + 16);
            dir->securityIndex = Get16(block + 20);
            dir->name = PackStreamName(block + kDirBlock + 2, nameLength, wide, *pool);
            ++loadCounters[wide ? 3 : 2];
            loadCounters[wide ? 7 : 6] += static_cast<int64_t>(nameLength);
            AppendDir(ps.current, dir);
            ps.current = dir;
            if (dir->securityIndex > tableSize && dir->securityIndex != kNoSecurity)
                XLOG(LogLevelDetail, L"XInventory::FParseBinaryStream", L"ACL out of range: %i of %i\n",
                     static_cast<int>(dir->securityIndex), static_cast<int>(tableSize));
            at += 1 + kDirBlock + 2 + nameLength;
            return Step::Done;
        }
        case kFileNarrow:
        case kFileWide: {
            if (left < 1 + kFileBlock + 2)
                return Step::NeedMore;
            const size_t nameLength = Get16(p + 1 + kFileBlock);
            const bool wide = tag == kFileWide;
            if (!NameLengthOk(nameLength, wide))
                return fail(L"file name too long");
            if (left < 1 + kFileBlock + 2 + nameLength + 2)
                return Step::NeedMore;
            const int16_t chunks = static_cast<int16_t>(Get16(p + 1 + kFileBlock + 2 + nameLength));
            if (chunks < 0)
                return fail(L"negative chunk count");
            const size_t total = 1 + kFileBlock + 2 + nameLength + 2 + size_t(chunks) * kChunkEntry;
            if (left < total)
                return Step::NeedMore;
            if (ps.current == nullptr)
                return fail(L"file record outside any volume");
            const uint8_t* block = p + 1;
            XFile* file = NewFile(ps.current, L"");
            if (file == nullptr)
                return fail(L"out of pool memory");
            file->creationTime = Get64(block);
            file->lastWriteTime = Get64(block + 8);
            file->attributes = Get32(block + 16);
            file->sizeHigh = Get32(block + 20);
            file->sizeLow = Get32(block + 24);
            file->securityIndex = Get16(block + 28);
            file->name = PackStreamName(block + kFileBlock + 2, nameLength, wide, *pool);
            ++loadCounters[wide ? 5 : 4];
            loadCounters[wide ? 7 : 6] += static_cast<int64_t>(nameLength);
            AppendFile(ps.current, file);
            const uint8_t* entry = block + kFileBlock + 2 + nameLength + 2;
            for (int i = 0; i < chunks; ++i, entry += kChunkEntry) {
                LinkHash(file, entry + 4, Get32(entry));
                loadCounters[8] += kChunkEntry;
            }
            if (file->securityIndex > tableSize && file->securityIndex != kNoSecurity)
                XLOG(LogLevelDetail, L"XInventory::FParseBinaryStream", L"ACL out of range: %i of %i\n",
                     static_cast<int>(file->securityIndex), static_cast<int>(tableSize));
            at += total;
            return Step::Done;
        }
        case kEndOfDir:
            at += 1;
            if (ps.current == nullptr) {
                // An end with no enclosing directory ends the stream.
                ps.stage = InventoryParserState::Done;
                return Step::Finished;
            }
            ps.current = ps.current->isRoot ? nullptr : static_cast<XDir*>(ps.current->parent);
            return Step::Done;
        default:
            at += 1;
            return Step::Done;
        }
    };

    Step step = Step::Done;
    while (at < size) {
        step = parseOne();
        if (step != Step::Done)
            break;
    }
    ps.consumed += at;
    if (step == Step::Failed) {
        ps.carry.clear();
        return false;
    }
    if (step == Step::Finished) {
        ps.carry.clear();
        return true;
    }
    std::vector<uint8_t> rest(data + at, data + size);
    ps.carry.swap(rest);
    return true;
}
