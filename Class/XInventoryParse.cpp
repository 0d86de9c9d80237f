#include "Class/InventoryFormat.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XVolume.h"

#include <cstring>
#include <new>

using namespace InventoryFormat;

namespace {

constexpr const wchar_t* kWhere = L"XInventory::FParseBinaryStream";

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// The bytes of one piece (behind what the last piece left unread), taken unit by unit. A unit is
// taken whole or not at all, so a piece that ends inside one leaves all of it for the next.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Has(size_t count) const { return size_ - at_ >= count; }
    bool AtEnd() const { return at_ == size_; }
    size_t Offset() const { return at_; }
    // Looks at the bytes ahead without taking them.
    uint8_t PeekU8(size_t offset) const { return data_[at_ + offset]; }
    uint16_t PeekU16(size_t offset) const { return Get16(data_ + at_ + offset); }
    uint32_t PeekU32(size_t offset) const { return Get32(data_ + at_ + offset); }
    // Takes `count` bytes, which Has(count) vouched for, and gives their start.
    const uint8_t* Take(size_t count)
    {
        const uint8_t* start = data_ + at_;
        at_ += count;
        return start;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The fields of a unit already taken, read front to back.
class Fields {
public:
    explicit Fields(const uint8_t* bytes) : p_(bytes) {}
    void Skip(size_t count) { p_ += count; }
    uint16_t U16() { return Get16(Advance(2)); }
    uint32_t U32() { return Get32(Advance(4)); }
    uint64_t U64() { return Get64(Advance(8)); }
    const uint8_t* Bytes(size_t count) { return Advance(count); }

private:
    const uint8_t* Advance(size_t count)
    {
        const uint8_t* start = p_;
        p_ += count;
        return start;
    }
    const uint8_t* p_;
};

// How the reading of one unit ended.
enum class Step {
    Done,     // the unit was read
    NeedMore, // the piece ends inside the unit: nothing of it was taken
    Failed,   // the stream is broken; nothing more is read
    Finished, // the stream's end: later bytes are not read
};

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

// One function per unit of the stream, each reading its unit from the cursor into the inventory
// and moving the parser's stage on.
class StreamParser {
public:
    StreamParser(XInventory& inventory, Cursor& cursor) : inv_(inventory), ps_(inventory.parser), in_(cursor) {}

    // Reads the unit that the stage calls for next.
    Step Next()
    {
        unitStart_ = in_.Offset();
        switch (ps_.stage) {
        case InventoryParserState::Magic:
            return ReadMagic();
        case InventoryParserState::Header:
            return ReadHeaderByte();
        case InventoryParserState::TableCount:
            return ReadTableCount();
        case InventoryParserState::TableEntries:
            return ReadTableEntry();
        case InventoryParserState::VolumeMarker:
            return ReadVolumeMarker();
        case InventoryParserState::Records:
            return ReadRecord();
        default:
            return Step::Finished;
        }
    }

private:
    Step ReadMagic();
    Step ReadHeaderByte();
    Step ReadTableCount();
    Step ReadTableEntry();
    Step ReadVolumeMarker();
    Step ReadRecord();
    Step ReadVolume(bool wide);
    Step ReadDir(bool wide);
    Step ReadFile(bool wide);
    Step ReadEndOfDir();

    void EndTable();
    Step Fail(const wchar_t* why);
    // Counts a record (`narrowRecord` names its 8-bit counter; the UTF-16 one follows it) and its name.
    void CountRecord(LoadCounter narrowRecord, bool wide, size_t nameBytes);
    void CheckSecurityIndex(uint16_t index) const;

    XInventory& inv_;
    InventoryParserState& ps_;
    Cursor& in_;
    size_t unitStart_ = 0;
};

Step StreamParser::Fail(const wchar_t* why)
{
    ps_.stage = InventoryParserState::Failed;
    ps_.failure = why;
    XLOG(LogLevelError, kWhere, L"Inventory stream refused at byte %I64u: %s\n",
         static_cast<unsigned long long>(ps_.consumed + unitStart_), why);
    return Step::Failed;
}

void StreamParser::CountRecord(LoadCounter narrowRecord, bool wide, size_t nameBytes)
{
    ++inv_.loadCounters[narrowRecord + (wide ? 1 : 0)];
    inv_.loadCounters[wide ? kSbu : kSba] += static_cast<int64_t>(nameBytes);
}

void StreamParser::CheckSecurityIndex(uint16_t index) const
{
    const size_t tableSize = inv_.securityTable.Size();
    if (index > tableSize && index != kNoSecurity)
        XLOG(LogLevelDetail, kWhere, L"ACL out of range: %i of %i\n", static_cast<int>(index),
             static_cast<int>(tableSize));
}

Step StreamParser::ReadMagic()
{
    if (!in_.Has(2))
        return Step::NeedMore;
    if (in_.PeekU8(0) != 'O' || in_.PeekU8(1) != 'B')
        return Fail(L"no inventory magic");
    in_.Take(2);
    ps_.stage = InventoryParserState::Header;
    return Step::Done;
}

Step StreamParser::ReadHeaderByte()
{
    if (!in_.Has(1))
        return Step::NeedMore;
    const char c = static_cast<char>(*in_.Take(1));
    if (c != '\n') {
        // Lines 5 and 6 (the phrase digest and the version) are kept; all are bounded.
        if (ps_.headerLines == 4 || ps_.headerLines == 5) {
            if (ps_.headerLine.size() >= kMaxHeaderLine)
                return Fail(L"header line too long");
            ps_.headerLine.push_back(c);
        }
        return Step::Done;
    }
    ++ps_.headerLines;
    if (ps_.headerLines == 5)
        ps_.digestLine = ps_.headerLine;
    if (ps_.headerLines == 6)
        ps_.versionLine = ps_.headerLine;
    ps_.headerLine.clear();
    if (ps_.headerLines == 7) {
        // The lines are enclosed in angle brackets.
        auto inner = [](const std::string& line) {
            return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
        };
        inv_.phraseDigest = inner(ps_.digestLine);
        inv_.version = inner(ps_.versionLine);
        ps_.stage = InventoryParserState::TableCount;
    }
    return Step::Done;
}

Step StreamParser::ReadTableCount()
{
    if (!in_.Has(4))
        return Step::NeedMore;
    const uint32_t count = in_.PeekU32(0);
    // Records refer to entries by a 16-bit index whose highest value means "none".
    if (count > kNoSecurity)
        return Fail(L"security table larger than its indexes reach");
    in_.Take(4);
    ps_.tableEntries = count;
    ps_.tableRead = 0;
    if (count == 0)
        EndTable();
    else
        ps_.stage = InventoryParserState::TableEntries;
    return Step::Done;
}

Step StreamParser::ReadTableEntry()
{
    if (!in_.Has(4))
        return Step::NeedMore;
    const uint32_t length = in_.PeekU32(0);
    if (length > kMaxDescriptor)
        return Fail(L"security descriptor larger than its field");
    if (!in_.Has(4 + size_t(length)))
        return Step::NeedMore;
    const uint8_t* descriptor = in_.Take(4 + size_t(length)) + 4;
    // Entry i keeps index i even when it repeats an earlier one: the records refer to the
    // entries by their place in the stream.
    if (!inv_.securityTable.Append(descriptor, length))
        return Fail(L"security table larger than its indexes reach");
    ps_.tableBytes += length;
    if (++ps_.tableRead == ps_.tableEntries)
        EndTable();
    return Step::Done;
}

void StreamParser::EndTable()
{
    XLOG(LogLevelDetail, kWhere, L"Loading ACLS: %i\n", static_cast<int>(inv_.securityTable.Size()));
    XLOG(LogLevelDetail, kWhere, L"ACLS (Bytes): %I64u\n", static_cast<unsigned long long>(ps_.tableBytes));
    ps_.stage = InventoryParserState::VolumeMarker;
}

Step StreamParser::ReadVolumeMarker()
{
    if (!in_.Has(6))
        return Step::NeedMore;
    if (std::memcmp(in_.Take(6), "<VOL>", 5) != 0)
        return Fail(L"no volume marker after the security table");
    ps_.stage = InventoryParserState::Records;
    return Step::Done;
}

Step StreamParser::ReadRecord()
{
    if (!in_.Has(1))
        return Step::NeedMore;
    switch (static_cast<char>(in_.PeekU8(0))) {
    case kVolumeNarrow:
        return ReadVolume(false);
    case kVolumeWide:
        return ReadVolume(true);
    case kDirNarrow:
    case kReparseDirNarrow:
        return ReadDir(false);
    case kDirWide:
    case kReparseDirWide:
        return ReadDir(true);
    case kFileNarrow:
        return ReadFile(false);
    case kFileWide:
        return ReadFile(true);
    case kEndOfDir:
        return ReadEndOfDir();
    default:
        // Not a tag: passed over.
        in_.Take(1);
        return Step::Done;
    }
}

Step StreamParser::ReadVolume(bool wide)
{
    constexpr size_t fixed = 1 + kVolumeBlock + 2;
    if (!in_.Has(fixed))
        return Step::NeedMore;
    const size_t identityLength = in_.PeekU16(1 + kVolumeBlock);
    if (!NameLengthOk(identityLength, wide))
        return Fail(L"volume identity too long");
    if (!in_.Has(fixed + identityLength))
        return Step::NeedMore;
    if (ps_.current != nullptr)
        return Fail(L"volume record inside a directory");
    void* memory = inv_.pool->Alloc(sizeof(XDrive), PoolDrive);
    if (memory == nullptr)
        return Fail(L"out of pool memory");
    XDrive* drive = new (memory) XDrive();
    Fields block(in_.Take(fixed + identityLength));
    block.Skip(1);
    drive->rootCreationTime = block.U64();
    drive->rootLastWriteTime = block.U64();
    drive->rootAttributes = block.U32();
    std::memcpy(drive->rootReserved, block.Bytes(16), 16);
    drive->rootSecurityIndex = block.U16();
    block.Skip(2);
    XString* identity = PackStreamName(block.Bytes(identityLength), identityLength, wide, *inv_.pool);
    SplitVolumeIdentity(drive, identity, *inv_.pool);
    XDir* root = inv_.NewDir(drive, XWString(drive->name).c_str());
    if (root == nullptr) {
        // Not in the volume list, so nothing else would release its texts.
        drive->~XDrive();
        return Fail(L"out of pool memory");
    }
    root->isRoot = 1;
    root->creationTime = drive->rootCreationTime;
    root->lastWriteTime = drive->rootLastWriteTime;
    root->attributes = drive->rootAttributes;
    root->securityIndex = drive->rootSecurityIndex;
    drive->root = root;
    AppendVolume(inv_, drive);
    ps_.volume = drive;
    ps_.current = root;
    return Step::Done;
}

Step StreamParser::ReadDir(bool wide)
{
    constexpr size_t fixed = 1 + kDirBlock + 2;
    if (!in_.Has(fixed))
        return Step::NeedMore;
    const size_t nameLength = in_.PeekU16(1 + kDirBlock);
    if (!NameLengthOk(nameLength, wide))
        return Fail(L"directory name too long");
    if (!in_.Has(fixed + nameLength))
        return Step::NeedMore;
    if (ps_.current == nullptr)
        return Fail(L"directory record outside any volume");
    XDir* dir = inv_.NewDir(ps_.current, L"");
    if (dir == nullptr)
        return Fail(L"out of pool memory");
    Fields block(in_.Take(fixed + nameLength));
    block.Skip(1);
    dir->creationTime = block.U64();
    dir->lastWriteTime = block.U64();
    dir->attributes = block.U32();
    dir->securityIndex = block.U16();
    block.Skip(2);
    dir->name = PackStreamName(block.Bytes(nameLength), nameLength, wide, *inv_.pool);
    CountRecord(kDab, wide, nameLength);
    AppendDir(ps_.current, dir);
    ps_.current = dir;
    CheckSecurityIndex(dir->securityIndex);
    return Step::Done;
}

Step StreamParser::ReadFile(bool wide)
{
    constexpr size_t fixed = 1 + kFileBlock + 2;
    if (!in_.Has(fixed))
        return Step::NeedMore;
    const size_t nameLength = in_.PeekU16(1 + kFileBlock);
    if (!NameLengthOk(nameLength, wide))
        return Fail(L"file name too long");
    if (!in_.Has(fixed + nameLength + 2))
        return Step::NeedMore;
    // The chunk count is a signed 16-bit field.
    const int16_t chunks = static_cast<int16_t>(in_.PeekU16(fixed + nameLength));
    if (chunks < 0)
        return Fail(L"negative chunk count");
    const size_t total = fixed + nameLength + 2 + size_t(chunks) * kChunkEntry;
    if (!in_.Has(total))
        return Step::NeedMore;
    if (ps_.current == nullptr)
        return Fail(L"file record outside any volume");
    XFile* file = inv_.NewFile(ps_.current, L"");
    if (file == nullptr)
        return Fail(L"out of pool memory");
    Fields block(in_.Take(total));
    block.Skip(1);
    file->creationTime = block.U64();
    file->lastWriteTime = block.U64();
    file->attributes = block.U32();
    file->sizeHigh = block.U32();
    file->sizeLow = block.U32();
    file->securityIndex = block.U16();
    block.Skip(2);
    file->name = PackStreamName(block.Bytes(nameLength), nameLength, wide, *inv_.pool);
    CountRecord(kFab, wide, nameLength);
    AppendFile(ps_.current, file);
    block.Skip(2);
    for (int i = 0; i < chunks; ++i) {
        const uint32_t value = block.U32();
        inv_.LinkHash(file, block.Bytes(16), value);
        inv_.loadCounters[kThb] += kChunkEntry;
    }
    CheckSecurityIndex(file->securityIndex);
    return Step::Done;
}

Step StreamParser::ReadEndOfDir()
{
    in_.Take(1);
    if (ps_.current == nullptr) {
        // An end with no enclosing directory ends the stream.
        ps_.stage = InventoryParserState::Done;
        return Step::Finished;
    }
    ps_.current = ps_.current->isRoot ? nullptr : static_cast<XDir*>(ps_.current->parent);
    return Step::Done;
}

} // namespace

bool XInventory::FParseBinaryStream(const uint8_t* bytes, size_t length)
{
    InventoryParserState& ps = parser;
    if (ps.stage == InventoryParserState::Failed)
        return false;
    if (ps.stage == InventoryParserState::Done)
        return true;
    // A unit that the last piece cut off is completed from this one.
    const uint8_t* data = bytes;
    size_t size = length;
    if (!ps.carry.empty()) {
        ps.carry.insert(ps.carry.end(), bytes, bytes + length);
        data = ps.carry.data();
        size = ps.carry.size();
    }
    Cursor cursor(data, size);
    StreamParser units(*this, cursor);
    Step step = Step::Done;
    while (step == Step::Done && !cursor.AtEnd())
        step = units.Next();
    ps.consumed += cursor.Offset();
    if (step == Step::Failed || step == Step::Finished) {
        ps.carry.clear();
        return step == Step::Finished;
    }
    std::vector<uint8_t> rest(data + cursor.Offset(), data + size);
    ps.carry.swap(rest);
    return true;
}
