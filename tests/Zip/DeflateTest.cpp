/*
 * Runs a raw deflate compressor entirely in memory and judges the streams it produces. Generators
 * with fixed seeds build the inputs, Compress() connects an Io to a DeflateState as its reader and
 * writer, and the Result carries the stream, the reported length, the message and the output
 * buffer to the checks. Streams are decoded twice: by zlib for correctness, and by a small decoder
 * here that also records block types and symbols. Tests that expect exact blocks or symbols depend
 * on inputs built so that just the intended matches exist, so a change to a generator changes what
 * they measure.
 */
#include <gtest/gtest.h>

#include "Zip/Deflate.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Inputs

struct Random {
    // An xorshift generator: a state of 0 would stay 0 forever. The + 1 in the constructor gives
    // seed 0 the state 1. The same seed gives the same sequence on each run, which the expected
    // sizes further down depend on.
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    }
    // n must not be 0, since it is the divisor.
    unsigned Below(unsigned n) { return Next() % n; }
};

std::string RandomBytes(size_t size, uint64_t seed)
{
    Random random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random.Next());
    return bytes;
}

std::string RunOf(size_t size, char c = 'a')
{
    return std::string(size, c);
}

// Word salad with a skewed vocabulary: compresses like ordinary prose.
std::string Text(size_t size, uint64_t seed)
{
    Random random(seed);
    // The vocabulary comes from the seed as well, and the text is cut to size at the end. Two
    // texts with the same seed therefore share their beginning: Text(3000, 13) is the first 3,000
    // bytes of Text(5000, 13).
    std::vector<std::string> words(3000);
    for (std::string& word : words) {
        const unsigned length = 2 + random.Below(9);
        for (unsigned i = 0; i < length; ++i)
            word += static_cast<char>('a' + random.Below(26));
    }
    std::string text;
    text.reserve(size + 16);
    unsigned wordsInLine = 0;
    while (text.size() < size) {
        // The inner draw picks an upper bound and the outer one an index up to it, so low indices
        // come up far more often. If the inner draw gives 9, the word is one of 0 to 9. The + 1
        // keeps the outer range from being empty.
        text += words[random.Below(random.Below(static_cast<unsigned>(words.size())) + 1)];
        const unsigned punctuation = random.Below(20);
        text += punctuation == 0 ? ". " : punctuation == 1 ? ", " : " ";
        if (++wordsInLine == 12) {
            text += "\r\n";
            wordsInLine = 0;
        }
    }
    text.resize(size);
    return text;
}

// Bytes in which no 3-byte string occurs twice, so not a single match exists: every byte is a
// literal, and blocks close at exactly known places.
std::string Incompressible(size_t size, uint64_t seed)
{
    Random random(seed);
    // One flag for each possible 3-byte string, 2^24 in total. A byte that would complete a string
    // already used is drawn again. The sizes asked for here go up to 200,000, a small part of the
    // 16,777,216 strings, so a free byte turns up quickly; a size close to that number might never
    // finish.
    std::vector<bool> seen(1u << 24);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const unsigned c = random.Below(256);
        if (bytes.size() >= 2) {
            const unsigned key = (static_cast<unsigned char>(bytes[bytes.size() - 2]) << 16) |
                                 (static_cast<unsigned char>(bytes[bytes.size() - 1]) << 8) | c;
            if (seen[key])
                continue;
            seen[key] = true;
        }
        bytes += static_cast<char>(c);
    }
    return bytes;
}

// Text, noise, runs and copies of earlier stretches, some from beyond the window.
std::string Mixed(size_t size, uint64_t seed)
{
    Random random(seed);
    const std::string text = Text(1 << 20, seed + 1);
    std::string bytes;
    bytes.reserve(size + 70000);
    while (bytes.size() < size) {
        switch (random.Below(6)) {
        case 0:
        case 1: {
            const size_t length = 1 + random.Below(20000);
            bytes += text.substr(random.Below(static_cast<unsigned>(text.size() - length)), length);
            break;
        }
        case 2:
            bytes += RandomBytes(1 + random.Below(5000), random.Next());
            break;
        case 3:
            bytes += RunOf(1 + random.Below(3000), static_cast<char>(random.Next()));
            break;
        default:
            if (bytes.size() > 100) {
                // Distances go up to 50,000, past deflate's reach of 32,768, so some of these
                // repeats can't be coded as matches to the original.
                const size_t distance = 1 + random.Below(static_cast<unsigned>(bytes.size() < 50000 ? bytes.size() : 50000));
                const size_t length = 3 + random.Below(3000);
                const size_t from = bytes.size() - distance;
                // Appends byte by byte because length may exceed distance. The copy then reads
                // bytes it has just written: distance 1 gives a run of the last byte, distance 3
                // repeats the last three.
                for (size_t i = 0; i < length; ++i)
                    bytes += bytes[from + i];
            }
            break;
        }
    }
    bytes.resize(size);
    return bytes;
}

std::string OwnExecutable()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // GetModuleFileNameW returns 0 on failure and the buffer size when the path was cut off. Both
    // become an empty string, which the round-trip test refuses rather than taking it for an empty
    // input.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return ReadFileBytes(path);
}

// ---------------------------------------------------------------------------------------------
// Driving the compressor

struct Io {
    // Borrowed for the length of one compression. With a call such as Compress("") the string is a
    // temporary that is gone when the statement ends, so tests read the counters and copies in Io
    // afterwards, not this pointer.
    const std::string* input = nullptr;
    size_t position = 0;
    size_t readSize = 65536; // the most one read returns
    int endValue = 0;     // what a read returns at the end: 0 or -1
    int readsAfterEnd = 0;

    unsigned char* buffer = nullptr;
    unsigned bufferSize = 0;
    std::string output;
    int flushCalls = 0;
    int failAtCall = -1; // this flush call (counted from 0) and all later ones fail
    std::string bufferAtFailure;
};

int ReadInput(void* owner, unsigned char* destination, unsigned count)
{
    Io& io = *static_cast<Io*>(owner);
    size_t take = io.input->size() - io.position;
    // The end is reported by a read of its own: the read that hands over the last bytes returns
    // their count, and the next one returns endValue.
    if (take == 0) {
        ++io.readsAfterEnd;
        return io.endValue;
    }
    // Hands over the smallest of what is left, what was asked for and readSize. With a readSize of
    // 7 and 65,536 requested, the compressor gets 7 bytes and has to ask again, so short reads
    // must not be mistaken for the end.
    if (take > count)
        take = count;
    if (take > io.readSize)
        take = io.readSize;
    std::memcpy(destination, io.input->data() + io.position, take);
    io.position += take;
    return static_cast<int>(take);
}

void FlushOutput(void* owner, unsigned char* buffer, unsigned* length)
{
    Io& io = *static_cast<Io*>(owner);
    const int call = io.flushCalls++;
    if (io.failAtCall >= 0 && call >= io.failAtCall) {
        // Copies the whole output buffer, whatever `buffer` points at, and does so at the first
        // failing call alone. The failure test compares this copy with the buffer after the
        // compressor has returned.
        if (call == io.failAtCall)
            io.bufferAtFailure.assign(reinterpret_cast<const char*>(io.buffer), io.bufferSize);
        return; // *length stays: the write failed
    }
    // Setting *length to 0 is how a flush reports success; a length left as it was means that
    // nothing was accepted.
    io.output.append(reinterpret_cast<const char*>(buffer), *length);
    *length = 0;
}

struct Options {
    int level = 8;
    unsigned outSize = 16384;
    size_t readSize = 65536;
    int endValue = 0;
    int failAtCall = -1;
};

// The compressor is told about outSize bytes, but the buffer has this many more, filled with
// kGuard. A guard byte with another value afterwards means the compressor wrote past the end it
// was given.
constexpr size_t kGuardSize = 64;
constexpr unsigned char kGuard = 0xA5;

// io.buffer points into `buffer`, so a Result may be moved, which keeps the vector's storage in
// place, but in a copy io.buffer would still refer to the original.
struct Result {
    std::string bytes;
    uint64_t length = 0;
    const char* message = nullptr;
    uint16_t flags = 0;
    Io io;
    std::vector<unsigned char> buffer; // the output buffer followed by guard bytes
};

// Runs one compression on a state the caller owns and may have used before. The callbacks, buffer
// and level are set first, then the block coder and the matcher are initialised, then Compress()
// does the work. InitMatcher also fills in the flags. The result of a refused level is collected
// the same way, with a message and no output.
Result Compress(DeflateState& state, const std::string& input, const Options& options = Options())
{
    Result result;
    result.buffer.assign(options.outSize + kGuardSize, kGuard);
    Io& io = result.io;
    io.input = &input;
    io.readSize = options.readSize;
    io.endValue = options.endValue;
    io.failAtCall = options.failAtCall;
    io.buffer = result.buffer.data();
    io.bufferSize = options.outSize;

    // Cleared for each run, so that a message found afterwards belongs to this run and not to an
    // earlier failure on the same state.
    state.message = nullptr;
    // Points into this call's Result, so the state must not be run again without setting owner and
    // outBuffer anew, as this function does.
    state.owner = &io;
    state.read = ReadInput;
    state.flush = FlushOutput;
    state.level = options.level;
    state.outBuffer = result.buffer.data();
    state.outSize = options.outSize;
    state.InitBlockCoder();
    state.InitMatcher(options.level, &result.flags);
    result.length = state.Compress();
    result.message = state.message;
    result.bytes = io.output;
    return result;
}

Result Compress(const std::string& input, const Options& options = Options())
{
    // A new state for each call, so these runs can't depend on what was compressed before. Tests
    // of reuse call the other overload.
    auto state = std::make_unique<DeflateState>();
    return Compress(*state, input, options);
}

// zlib's raw inflate; false unless the stream ends exactly at its last byte.
bool Inflate(const std::string& compressed, std::string& output)
{
    output.clear();
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data without header or checksum; 15
    // stands for a window of 2^15 = 32,768 bytes.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::vector<char> chunk(1 << 16);
    int status;
    // Goes on while inflate makes progress. A truncated stream ends the loop too: once no input is
    // left, inflate returns Z_BUF_ERROR instead of Z_OK.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        output.append(chunk.data(), chunk.size() - stream.avail_out);
    } while (status == Z_OK);
    // Bytes left over after the end of the stream count as an error, so that surplus output from
    // the compressor is noticed.
    const bool ended = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return ended;
}

// ---------------------------------------------------------------------------------------------
// A decoder of our own that keeps what inflate hides: block types and the symbols.

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Extra bits that follow a length symbol, at the same index as its base, symbol - 257. Symbol 266
// has index 9, base 13 and one extra bit, so it stands for length 13 or 14.
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Works like the length tables, indexed by the distance code itself: code 4 has base 5 and one
// extra bit, so it covers the distances 5 and 6.
constexpr unsigned kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Searches down from the last code for the first base that is not above the distance. Distance 6
// passes code 5, whose base is 7, and stops at code 4 with base 5. The distance must be at least
// 1, or the search runs off the front of the table.
int DistanceCodeOf(unsigned distance)
{
    int code = 29;
    while (kDistanceBase[code] > distance)
        --code;
    return code;
}

struct Token {
    unsigned length = 0; // 0 for a literal
    unsigned distance = 0;
    unsigned char literal = 0;
    bool operator==(const Token& other) const
    {
        // The literal byte counts only when both tokens are literals; for matches, length and
        // distance decide.
        return length == other.length && distance == other.distance && (length != 0 || literal == other.literal);
    }
};

Token Literal(char c)
{
    Token token;
    token.literal = static_cast<unsigned char>(c);
    return token;
}

Token Match(unsigned length, unsigned distance)
{
    Token token;
    token.length = length;
    token.distance = distance;
    return token;
}

// Lets a failed comparison of token lists print readable symbols. It has to be in the same
// namespace as Token for gtest to find it. Literals appear as numbers because many are not
// printable.
std::ostream& operator<<(std::ostream& stream, const Token& token)
{
    if (token.length == 0)
        return stream << "literal " << int(token.literal);
    return stream << "match " << token.length << "/" << token.distance;
}

struct Block {
    int type = -1; // 0 stored, 1 fixed, 2 dynamic
    bool final = false;
    // Stored bytes go to Decoded::data and produce no tokens, so this length is the block's own
    // record of how much it held.
    unsigned storedLength = 0;
    std::vector<Token> tokens;
    std::vector<int> distanceLengths; // of a dynamic block

    std::string Describe() const
    {
        return type == 0 ? "stored " + std::to_string(storedLength) : type == 1 ? "fixed" : "dynamic";
    }
};

class BitReader {
public:
    explicit BitReader(const std::string& bytes) : bytes_(bytes) {}

    // Collects bits from the lowest bit of each byte upwards, the first one read becoming the
    // lowest of the value. The byte 0x03 gives Read(1) = 1 and then Read(2) = 1, a final block of
    // the fixed type. A count of 0 succeeds with value 0 and consumes nothing, which the symbols
    // without extra bits rely on. At the end of the data it returns false, and the value may be
    // incomplete.
    bool Read(int count, unsigned& value)
    {
        value = 0;
        for (int i = 0; i < count; ++i, ++position_) {
            if (position_ / 8 >= bytes_.size())
                return false;
            value |= ((static_cast<unsigned char>(bytes_[position_ / 8]) >> (position_ % 8)) & 1u) << i;
        }
        return true;
    }
    // Moves to the next byte boundary and stays put when already on one: position 3 becomes 8, and
    // 8 remains 8.
    void AlignToByte() { position_ = (position_ + 7) / 8 * 8; }
    // A byte that was partly read counts as used, since the last block usually ends in the middle
    // of a byte and the rest is padding.
    size_t BytesUsed() const { return (position_ + 7) / 8; }

private:
    // A reference, so the stream's string has to live longer than the reader.
    const std::string& bytes_;
    size_t position_ = 0;
};

// Canonical code from code lengths (RFC 1951 3.2.2), decoded one bit at a time.
class Huffman {
public:
    // Takes one length per symbol, from 0 to 15, where 0 means the symbol is unused. It returns
    // false if the lengths ask for more codes than exist. Incomplete codes are accepted, because a
    // block with a single distance may have one; Decode() returns -1 for a bit pattern that has no
    // symbol.
    bool Build(const std::vector<int>& lengths)
    {
        count_.assign(16, 0);
        symbols_.clear();
        for (int length : lengths)
            ++count_[length];
        // Unused symbols have no code, so they must not count in the sums here or in Decode().
        count_[0] = 0;
        long left = 1;
        for (int bits = 1; bits <= 15; ++bits) {
            // `left` is the number of codes still free at this length. Two 1-bit codes leave 2 - 2
            // = 0, which is a full code; a third would make it -1.
            left = left * 2 - count_[bits];
            if (left < 0)
                return false; // oversubscribed
        }
        // Sorts the symbols by code length and, within a length, by number, which is the order in
        // which canonical codes are assigned. Lengths {2, 1, 2} give the symbols 1, 0, 2 with the
        // codes 0, 10 and 11.
        for (int bits = 1; bits <= 15; ++bits)
            for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
                if (lengths[symbol] == bits)
                    symbols_.push_back(static_cast<int>(symbol));
        return true;
    }

    int Decode(BitReader& reader) const
    {
        // `first` is the lowest code of the current length and `index` the place of its symbol in
        // symbols_. With lengths {2, 1, 2} and the bits 1, 0: code 1 is not below the single 1-bit
        // code's limit, so index becomes 1 and first becomes 2; the next bit makes code 2, and 2 -
        // 2 = 0 selects symbols_[1], symbol 0.
        int code = 0, first = 0, index = 0;
        for (int bits = 1; bits <= 15; ++bits) {
            unsigned bit;
            if (!reader.Read(1, bit))
                return -1;
            code |= static_cast<int>(bit);
            const int count = count_[bits];
            if (code - first < count)
                return symbols_[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::vector<int> count_;
    std::vector<int> symbols_;
};

// An empty error means the whole stream was decoded. After an error, blocks holds the blocks
// completed before it, data may also contain part of the broken one, and bytesUsed stays 0.
struct Decoded {
    std::vector<Block> blocks;
    std::string data;
    size_t bytesUsed = 0;
    std::string error;

    std::vector<Token> AllTokens() const
    {
        std::vector<Token> tokens;
        for (const Block& block : blocks)
            tokens.insert(tokens.end(), block.tokens.begin(), block.tokens.end());
        return tokens;
    }
};

bool DecodeSymbols(BitReader& reader, const Huffman& literals, const Huffman& distances, Block& block,
                   std::string& data, std::string& error)
{
    // Runs until the end-of-block symbol 256. `data` holds the output of the whole stream so far,
    // not just this block, so a match may reach back into earlier blocks and the distance check is
    // made against the stream's start.
    for (;;) {
        const int symbol = literals.Decode(reader);
        // The fixed code has room for 288 symbols, so 286 and 287 can come out of Decode()
        // although the length tables have no entries for them.
        if (symbol < 0 || symbol > 285) {
            error = "bad literal/length symbol";
            return false;
        }
        if (symbol < 256) {
            block.tokens.push_back(Literal(static_cast<char>(symbol)));
            data += static_cast<char>(symbol);
            continue;
        }
        if (symbol == 256)
            return true;
        unsigned extra;
        if (!reader.Read(kLengthExtra[symbol - 257], extra)) {
            error = "truncated";
            return false;
        }
        const unsigned length = kLengthBase[symbol - 257] + extra;
        const int code = distances.Decode(reader);
        if (code < 0 || code > 29 || !reader.Read(kDistanceExtra[code], extra)) {
            error = "bad distance code";
            return false;
        }
        const unsigned distance = kDistanceBase[code] + extra;
        if (distance > data.size()) {
            error = "distance beyond the start";
            return false;
        }
        block.tokens.push_back(Match(length, distance));
        // data grows by one with each byte, so the source position moves along with it. A match
        // longer than its distance reads its own output: length 3 at distance 1 repeats the last
        // byte three times.
        for (unsigned i = 0; i < length; ++i)
            data += data[data.size() - distance];
    }
}

Decoded Decode(const std::string& stream)
{
    Decoded decoded;
    BitReader reader(stream);
    std::string& error = decoded.error;
    for (;;) {
        Block block;
        unsigned final, type;
        if (!reader.Read(1, final) || !reader.Read(2, type)) {
            error = "truncated";
            return decoded;
        }
        block.final = final != 0;
        block.type = static_cast<int>(type);
        if (type == 0) {
            // The rest of the byte after the 3 header bits is padding, and the two 16-bit length
            // fields start at the next byte.
            reader.AlignToByte();
            unsigned length, complement;
            // The second field is the bitwise complement of the first. For 1,000 bytes they are
            // 0x03E8 and 0xFC17, which give 0xFFFF when combined.
            if (!reader.Read(16, length) || !reader.Read(16, complement) || (length ^ complement) != 0xffff) {
                error = "bad stored header";
                return decoded;
            }
            block.storedLength = length;
            for (unsigned i = 0; i < length; ++i) {
                unsigned byte;
                if (!reader.Read(8, byte)) {
                    error = "truncated";
                    return decoded;
                }
                decoded.data += static_cast<char>(byte);
            }
        } else if (type == 1 || type == 2) {
            std::vector<int> literalLengths, distanceLengths;
            if (type == 1) {
                for (int n = 0; n < 288; ++n)
                    literalLengths.push_back(n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8);
                distanceLengths.assign(30, 5);
            } else {
                unsigned literalCount, distanceCount, codeLengthCount;
                if (!reader.Read(5, literalCount) || !reader.Read(5, distanceCount) || !reader.Read(4, codeLengthCount)) {
                    error = "truncated";
                    return decoded;
                }
                literalCount += 257;
                distanceCount += 1;
                codeLengthCount += 4;
                // The lengths arrive in the order of kCodeLengthOrder, and those the stream leaves
                // off at the end stay 0, which means unused.
                std::vector<int> codeLengthLengths(19, 0);
                for (unsigned i = 0; i < codeLengthCount; ++i) {
                    unsigned length;
                    if (!reader.Read(3, length)) {
                        error = "truncated";
                        return decoded;
                    }
                    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<int>(length);
                }
                Huffman codeLengths;
                if (!codeLengths.Build(codeLengthLengths)) {
                    error = "bad code length code";
                    return decoded;
                }
                std::vector<int> lengths;
                // The lengths for both alphabets come as one sequence, so a repeat may begin among
                // the literal lengths and go on into the distance lengths. That is why they are
                // split only after the loop.
                while (lengths.size() < literalCount + distanceCount) {
                    const int symbol = codeLengths.Decode(reader);
                    unsigned extra = 0;
                    if (symbol < 0) {
                        error = "bad code length symbol";
                        return decoded;
                    }
                    if (symbol < 16) {
                        lengths.push_back(symbol);
                    } else if (symbol == 16) {
                        if (lengths.empty() || !reader.Read(2, extra)) {
                            error = "bad repeat";
                            return decoded;
                        }
                        lengths.insert(lengths.end(), 3 + extra, lengths.back());
                    } else {
                        reader.Read(symbol == 17 ? 3 : 7, extra);
                        // Both symbols stand for a run of zeros: 17 for 3 to 10 and 18 for 11 to
                        // 138. Symbol 18 with 20 in its extra bits adds 31 unused entries.
                        lengths.insert(lengths.end(), (symbol == 17 ? 3 : 11) + extra, 0);
                    }
                }
                // A repeat can carry the sequence past the announced total, which the loop
                // condition does not notice by itself.
                if (lengths.size() != literalCount + distanceCount) {
                    error = "code lengths overrun";
                    return decoded;
                }
                literalLengths.assign(lengths.begin(), lengths.begin() + literalCount);
                distanceLengths.assign(lengths.begin() + literalCount, lengths.end());
                block.distanceLengths = distanceLengths;
            }
            Huffman literals, distances;
            if (!literals.Build(literalLengths) || !distances.Build(distanceLengths)) {
                error = "oversubscribed code";
                return decoded;
            }
            if (!DecodeSymbols(reader, literals, distances, block, decoded.data, error))
                return decoded;
        } else {
            error = "reserved block type";
            return decoded;
        }
        // Added once the block is complete, so a block that failed halfway never shows up in the
        // list.
        decoded.blocks.push_back(block);
        if (block.final)
            break;
    }
    decoded.bytesUsed = reader.BytesUsed();
    return decoded;
}

std::vector<std::string> Describe(const Decoded& decoded)
{
    std::vector<std::string> descriptions;
    for (const Block& block : decoded.blocks)
        descriptions.push_back(block.Describe());
    return descriptions;
}

// Every stream: well-formed, the input exactly, the returned length, one final block at the end.
void ExpectRoundTrip(const Result& result, const std::string& input, const std::string& name)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(result.message, nullptr) << result.message;
    EXPECT_EQ(result.length, result.bytes.size());
    std::string inflated;
    EXPECT_TRUE(Inflate(result.bytes, inflated));
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // binary data.
    EXPECT_TRUE(inflated == input) << "inflated " << inflated.size() << " of " << input.size() << " bytes";
    const Decoded decoded = Decode(result.bytes);
    // The second decoder checks the stream independently of zlib, and its bytesUsed shows that the
    // last block really ends in the last byte.
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.bytesUsed, result.bytes.size());
    EXPECT_TRUE(decoded.data == input);
    for (size_t i = 0; i < decoded.blocks.size(); ++i)
        EXPECT_EQ(decoded.blocks[i].final, i + 1 == decoded.blocks.size()) << "block " << i;
}

// ---------------------------------------------------------------------------------------------

TEST(Deflate, RoundTripsThroughInflate)
{
    // The sizes lie around 32,768, 65,274 and 65,536, where the window fills or slides. readSize
    // and endValue vary too, so that reads of 1 or 7 bytes and both ways of reporting the end are
    // covered.
    struct Case {
        std::string name;
        std::string input;
        size_t readSize;
        int endValue;
    } cases[] = {
        {"empty", "", 65536, 0},
        {"one byte", "x", 65536, -1},
        {"run of 1 MiB", RunOf(1 << 20), 16384, 0},
        {"random 300,000", RandomBytes(300000, 1), 65536, -1},
        {"text 2 MiB", Text(2 << 20, 2), 16384, 0},
        {"own executable", OwnExecutable(), 65536, 0},
        {"mixed 32,767", Mixed(32767, 3), 65536, 0},
        {"mixed 32,768", Mixed(32768, 4), 4096, -1},
        {"mixed 65,273", Mixed(65273, 5), 65536, 0},
        {"mixed 65,274", Mixed(65274, 6), 1, 0},
        {"mixed 65,536", Mixed(65536, 7), 65536, 0},
        {"mixed 65,537", Mixed(65537, 8), 7, -1},
        {"mixed 10 MiB", Mixed(10 << 20, 9), 16384, 0},
    };
    for (const Case& c : cases) {
        // If the executable can't be read, its input is empty and would pass as a second empty
        // case without testing anything.
        ASSERT_FALSE(c.name == "own executable" && c.input.empty());
        Options options;
        options.readSize = c.readSize;
        options.endValue = c.endValue;
        const Result result = Compress(c.input, options);
        ExpectRoundTrip(result, c.input, c.name);
        // Matches stay within the reach the window guarantees, and no 3-byte match comes from
        // so far back that three literals would be cheaper.
        for (const Token& token : Decode(result.bytes).AllTokens()) {
            if (token.length == 0)
                continue;
            // 32,506 is 262 less than the 32,768 the format allows, the same margin by which
            // 65,274 falls short of 65,536.
            ASSERT_LE(token.distance, 32506u) << c.name;
            ASSERT_FALSE(token.length == 3 && token.distance > 4096) << c.name << " " << token;
        }
        if (c.name == "mixed 10 MiB" || c.name == "text 2 MiB") {
            // A round trip alone would also succeed with a compressor that finds no matches, so
            // the two large compressible inputs have to shrink to less than half.
            EXPECT_LT(result.bytes.size(), c.input.size() / 2) << c.name;
        }
    }
}

TEST(Deflate, EmptyInputIsOneFixedBlockWithOnlyTheEndCode)
{
    const Result result = Compress("");
    // One final bit, two type bits and the 7-bit end code make 10 bits, so two bytes. The explicit
    // length keeps the NUL byte in the string.
    EXPECT_EQ(result.bytes, std::string("\x03\x00", 2));
    EXPECT_EQ(result.length, 2u);
    EXPECT_EQ(result.message, nullptr);
}

TEST(Deflate, RunOfOneByteIsTwoLiteralsThenLongestMatchesAtDistanceOne)
{
    for (size_t size : {2u, 3u, 5u, 262u, 263u, 1000u, 1u << 20}) {
        SCOPED_TRACE(size);
        const std::string input = RunOf(size, 'q');
        // Position 0 is no match candidate, so position 1 can't refer back to it either.
        std::vector<Token> expected = {Literal('q'), Literal('q')};
        expected.insert(expected.end(), (size - 2) / 258, Match(258, 1));
        // At size 262 the 260 bytes after the two literals make one match of 258 and a rest of 2,
        // too short for a match, so two more literals follow. At 263 the rest is 3 and becomes a
        // match.
        const size_t rest = (size - 2) % 258;
        if (rest >= 3)
            expected.push_back(Match(static_cast<unsigned>(rest), 1));
        else
            expected.insert(expected.end(), rest, Literal('q'));

        const Result result = Compress(input);
        ExpectRoundTrip(result, input, "run");
        EXPECT_EQ(Decode(result.bytes).AllTokens(), expected);
    }
}

TEST(Deflate, IncompressibleInputIsStoredWhileItIsInTheWindow)
{
    // Without a single match, the first 4,096 literals are priced as a trial; they would not code
    // smaller, so they and the rest go out as stored blocks, each sent before the window slides
    // at position 65,274 (the last with the bytes of a slide still to come).
    struct Case {
        size_t size;
        std::vector<std::string> blocks;
    } cases[] = {
        {1000, {"stored 1000"}},
        {4096, {"stored 4096"}},
        {32767, {"stored 32767"}},
        {32768, {"stored 32768"}},
        {60000, {"stored 60000"}},
        {65274, {"stored 65274", "fixed"}}, // the input's end shows only after the block went out
        {65536, {"stored 64513", "stored 1023", "fixed"}},
        {200000,
         {"stored 64513", "stored 1023", "stored 32768", "stored 32768", "stored 32768", "stored 32768", "stored 3072",
          "stored 320"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string input = Incompressible(c.size, c.size);
        const Result result = Compress(input);
        ExpectRoundTrip(result, input, "incompressible");
        const Decoded decoded = Decode(result.bytes);
        EXPECT_EQ(Describe(decoded), c.blocks);
        size_t stored = 0, storedBytes = 0;
        for (const Block& block : decoded.blocks) {
            if (block.type == 0) {
                ++stored;
                storedBytes += block.storedLength;
            }
        }
        if (stored == decoded.blocks.size()) {
            // Each stored block costs 5 bytes: its 3 header bits padded to a byte, and 4 bytes of
            // lengths. The 200,000 bytes in 8 blocks come to 200,040.
            EXPECT_EQ(result.bytes.size(), c.size + 5 * stored);
        } else {
            // What the stored blocks leave over may take 1 percent more than its input plus a few
            // bytes. With 65,274 bytes nothing is left over, so the closing fixed block must stay
            // under 8 bytes.
            EXPECT_LT(result.bytes.size() - storedBytes - 5 * stored, (c.size - storedBytes) * 101 / 100 + 8);
        }
    }
}

// Input that codes as exactly the given symbols: per step, `distance` literals of a pattern of
// fresh bytes, then the pattern repeated in `matches` matches of 258 bytes at that distance.
struct PatternStep {
    // Both the number of fresh literals and the distance of the matches that follow; it must be at
    // least 1.
    unsigned distance;
    unsigned matches;
};

std::string RepeatedPatterns(const std::vector<PatternStep>& steps, uint64_t seed)
{
    Random random(seed);
    std::vector<bool> seen(1u << 24);
    // Packs the three bytes starting at i into an index for `seen`, so i + 2 has to be inside the
    // string.
    auto key = [](const std::string& s, size_t i) {
        return (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
               static_cast<unsigned char>(s[i + 2]);
    };
    // A few leading literals: position 0 is never a match candidate, and the first pattern
    // must be one.
    std::string input = Incompressible(4, seed);
    for (size_t i = 0; i + 2 < input.size(); ++i)
        seen[key(input, i)] = true;
    for (const PatternStep& step : steps) {
        std::string pattern;
        for (;;) {
            pattern = RandomBytes(step.distance, random.Next());
            // Every 3-byte string from the end of what came before through the pattern's wrap
            // into its own repetition must be new, so nothing but the intended matches exists.
            const std::string probe = input.substr(input.size() - 2) + pattern + pattern + pattern;
            std::vector<unsigned> keys;
            // The first two strings begin in the old data and the others at each position of the
            // pattern. The last one starts at index 1 + distance and ends at 3 + distance. For
            // distance 1 that is index 4 of a 5-byte probe, which is why the pattern has to appear
            // three times in it.
            for (size_t i = 0; i < 2 + step.distance; ++i)
                keys.push_back(key(probe, i));
            bool fresh = true;
            // A string must differ from those used earlier and also from the others in this probe.
            // One clash rejects the whole pattern, and a new one is drawn.
            for (size_t i = 0; i < keys.size() && fresh; ++i) {
                fresh = !seen[keys[i]];
                for (size_t j = 0; j < i && fresh; ++j)
                    fresh = keys[i] != keys[j];
            }
            if (!fresh)
                continue;
            // Marked only once the pattern is accepted, so rejected attempts don't use up strings.
            for (unsigned k : keys)
                seen[k] = true;
            break;
        }
        input += pattern;
        for (size_t i = 0; i < size_t(258) * step.matches; ++i)
            input += pattern[i % step.distance];
    }
    return input;
}

TEST(Deflate, CodeLengthsAreLimitedTo15Bits)
{
    // Distance codes 0..16 used 1, 1, 2, 3, 5, ... 1597 times (Fibonacci): a plain Huffman code
    // for them is a chain 16 deep.
    std::vector<PatternStep> steps;
    std::vector<unsigned> expectedCounts(30, 0);
    unsigned previous = 0, current = 1;
    for (int code = 0; code <= 16; ++code) {
        // The base of a code is the smallest distance that uses it, so each step feeds exactly one
        // distance code, `current` times.
        steps.push_back({kDistanceBase[code], current});
        expectedCounts[code] = current;
        const unsigned next = previous + current;
        previous = current;
        current = next;
    }
    const std::string input = RepeatedPatterns(steps, 77);

    const Result result = Compress(input);
    ExpectRoundTrip(result, input, "fibonacci distances");
    const Decoded decoded = Decode(result.bytes);
    // The counts must meet in a single block. If the symbols were split over two, neither distance
    // code would be built from the full Fibonacci series and the limit might not be reached.
    ASSERT_EQ(Describe(decoded), std::vector<std::string>{"dynamic"});
    std::vector<unsigned> counts(30, 0);
    for (const Token& token : decoded.AllTokens()) {
        if (token.length != 0) {
            EXPECT_EQ(token.length, 258u);
            ++counts[DistanceCodeOf(token.distance)];
        }
    }
    EXPECT_EQ(counts, expectedCounts);
    int longest = 0;
    for (int length : decoded.blocks[0].distanceLengths)
        longest = length > longest ? length : longest;
    // Exactly 15: a smaller value would mean that the input no longer drives the code to its limit
    // and the test proves nothing.
    EXPECT_EQ(longest, 15);
}

TEST(Deflate, BlocksOfFewMatchesCoveringMuchInputCloseEvery4096Symbols)
{
    // Two literals and one 258-byte match per 260 bytes: fewer than half the symbols are matches
    // and they code in far less than half the input, so each block ends at its 4,096th symbol
    // instead of filling up to 32,767.
    const std::string input = RepeatedPatterns(std::vector<PatternStep>(3000, {2, 1}), 88);
    const Result result = Compress(input);
    ExpectRoundTrip(result, input, "literal pairs and long matches");
    const Decoded decoded = Decode(result.bytes);
    // Four leading literals plus 3 symbols for each of the 3,000 steps make 9,004. Rounded up that
    // is 3 blocks, of 4,096, 4,096 and 812 symbols.
    const size_t symbols = 4 + 3 * 3000;
    ASSERT_EQ(decoded.blocks.size(), (symbols + 4095) / 4096);
    for (size_t i = 0; i + 1 < decoded.blocks.size(); ++i)
        EXPECT_EQ(decoded.blocks[i].tokens.size(), 4096u) << "block " << i;
    EXPECT_EQ(decoded.blocks.back().tokens.size(), symbols % 4096);
}

TEST(Deflate, SameInputGivesSameOutputWhateverTheStateDidBefore)
{
    // Large items slide the window; small ones leave their strings behind in a window that never
    // slid, and short incompressible ones are copied.
    struct Case {
        std::string name;
        std::string a;
        std::string b;
    } cases[] = {
        {"large after large", Mixed(300000, 11), Text(500000, 12)},
        {"small after small", Text(3000, 13), Text(5000, 13)},
        {"small after its own start", Text(6000, 14).substr(0, 2000), Text(6000, 14)},
        {"small after large", Text(7000, 15), Mixed(200000, 16)},
        {"short random after small", RandomBytes(9000, 17), Text(8000, 18)},
        {"small after the largest forgotten", Text(4000, 19), Text(8192, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One state goes through a, b, a, a failing b and a again. The three results for a must
        // match each other and that of a new state, byte for byte.
        auto state = std::make_unique<DeflateState>();
        const Result first = Compress(*state, c.a);
        Compress(*state, c.b);
        const Result second = Compress(*state, c.a);
        Options failing;
        // The third flush fails, and with 64-byte output the run is given up early in the stream.
        // The state is left in the middle of its work, and the next run has to start cleanly from
        // there.
        failing.failAtCall = 2;
        failing.outSize = 64;
        EXPECT_NE(Compress(*state, c.b, failing).message, nullptr);
        const Result afterFailure = Compress(*state, c.a);
        const Result fresh = Compress(c.a);

        ExpectRoundTrip(first, c.a, "first");
        EXPECT_TRUE(second.bytes == first.bytes);
        EXPECT_TRUE(afterFailure.bytes == first.bytes);
        EXPECT_TRUE(fresh.bytes == first.bytes);
    }
}

TEST(Deflate, IncompressibleStretchesCostAtMostATenthOfAPercentMoreThanAMatchSearch)
{
    // `searched`: what the compressor produced when it searched every incompressible byte for
    // matches, as the ceiling for the copy that skips the search.
    const std::string random = RandomBytes(1 << 20, 31);
    // The sizes belong to exactly these inputs. A change to Random, RandomBytes, Text or Mixed, or
    // to a seed, makes them meaningless, and they would have to be measured again.
    struct Case {
        std::string name;
        std::string input;
        size_t searched;
    } cases[] = {
        {"random", random, 1048736},
        {"random, then text", random.substr(0, 600000) + Text(400000, 32), 762205},
        {"random, then zeros", random.substr(0, 300000) + RunOf(100000, '\0'), 300400},
        {"random, then a copy of it", random.substr(0, 20000) + random.substr(0, 20000), 20277},
        {"random, then its copy after more", random.substr(0, 90000) + random.substr(70000, 20000), 90292},
        {"text, then random", Text(400000, 33) + random.substr(0, 600000), 760225},
        {"text, random, text", Text(100000, 34) + random.substr(0, 100000) + Text(100000, 35), 187768},
        {"mixed", Mixed(400000, 36), 199484},
        {"1 random byte", random.substr(0, 1), 3},
        {"100 random bytes", random.substr(0, 100), 105},
        {"4095 random bytes", random.substr(0, 4095), 4100},
        {"4096 random bytes", random.substr(0, 4096), 4101},
        {"4097 random bytes", random.substr(0, 4097), 4102},
        {"5000 random bytes", random.substr(0, 5000), 5005},
        {"4096 random bytes, then text", random.substr(0, 4096) + Text(300, 37), 4401},
        {"65535 random bytes", random.substr(0, 65535), 65545},
        {"65536 random bytes", random.substr(0, 65536), 65546},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Compress(c.input);
        ExpectRoundTrip(result, c.input, c.name);
        // The integer division leaves no allowance below 1,000 bytes: 100 random bytes must fit in
        // 105. For the first case it adds 1,048 bytes.
        EXPECT_LE(result.bytes.size(), c.searched + c.searched / 1000);
    }
}

TEST(Deflate, FailedFlushStopsAllWritingIntoTheBuffer)
{
    const std::string text = Text(1 << 20, 21);
    const std::string incompressible = Incompressible(200000, 22);
    struct Case {
        std::string name;
        // A reference to one of the two strings above, which outlive the table; the large inputs
        // are not copied for each case.
        const std::string& input;
        unsigned outSize;
        int failAtCall;
    } cases[] = {
        {"text, first flush", text, 16384, 0},
        {"text, fourth flush", text, 16384, 3},
        {"text, small buffer", text, 17, 50},
        {"text, two-byte buffer", text, 2, 1000},
        {"stored, header flush", incompressible, 16384, 0},  // the buffer ahead of the stored bytes
        {"stored, data flush", incompressible, 16384, 1},    // the stored bytes themselves
        {"stored, second block", incompressible, 16384, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.outSize = c.outSize;
        options.failAtCall = c.failAtCall;
        const Result result = Compress(c.input, options);
        EXPECT_NE(result.message, nullptr);
        // Calls are counted from 0, so a failure at call 3 is the fourth flush and has to be the
        // last one.
        EXPECT_EQ(result.io.flushCalls, c.failAtCall + 1) << "flushes after the failure";
        for (size_t i = c.outSize; i < result.buffer.size(); ++i)
            ASSERT_EQ(result.buffer[i], kGuard) << "written past the buffer at " << i;
        // The guard bytes show writes past the end; this comparison shows writes inside the buffer
        // after the failed flush, which would destroy output that was never delivered.
        const std::string after(reinterpret_cast<const char*>(result.buffer.data()), c.outSize);
        EXPECT_TRUE(after == result.io.bufferAtFailure) << "buffer changed after the failure";
        // What went out before the failure is the start of the real stream.
        Options working;
        working.outSize = c.outSize;
        const Result reference = Compress(c.input, working);
        // result.bytes holds what the successful flushes delivered. A failure at call 0 delivers
        // nothing, and the empty string passes as a prefix. The size check below makes sure that
        // something really is missing.
        EXPECT_TRUE(reference.bytes.compare(0, result.bytes.size(), result.bytes) == 0);
        EXPECT_LT(result.bytes.size(), reference.bytes.size());
    }
}

TEST(Deflate, SmallOutputBuffersGiveTheSameStream)
{
    struct Case {
        std::string name;
        std::string input;
    } cases[] = {
        {"text", Text(200000, 31)},
        {"incompressible", Incompressible(70000, 32)},
        {"run", RunOf(5000)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const Result reference = Compress(c.input);
        ExpectRoundTrip(reference, c.input, c.name);
        // Tiny buffers force a flush in the middle of nearly everything that is written. Where the
        // flushes fall must not influence the stream, so the result has to equal the one made with
        // the default 16,384 bytes.
        for (unsigned outSize : {2u, 3u, 17u, 4096u}) {
            SCOPED_TRACE(c.name + " out " + std::to_string(outSize));
            Options options;
            options.outSize = outSize;
            const Result result = Compress(c.input, options);
            EXPECT_EQ(result.message, nullptr);
            EXPECT_TRUE(result.bytes == reference.bytes);
            EXPECT_EQ(result.length, reference.length);
            for (size_t i = outSize; i < result.buffer.size(); ++i)
                ASSERT_EQ(result.buffer[i], kGuard) << "written past the buffer at " << i;
        }
    }
}

TEST(Deflate, LevelsAndTheirFlags)
{
    const std::string input = Mixed(400000, 41);
    struct Case {
        int level;
        uint16_t flags;
    } cases[] = {{1, 4}, {2, 4}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 2}};
    // Holds the size from the previous pass. The cases have to stay in ascending order, or level 8
    // would be compared with something other than level 7. The sizes of the lower levels are not
    // compared with each other.
    size_t previousSize = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Options options;
        options.level = c.level;
        const Result result = Compress(input, options);
        ExpectRoundTrip(result, input, "level");
        EXPECT_EQ(result.flags, c.flags);
        if (c.level == 8) {
            EXPECT_LE(result.bytes.size(), previousSize) << "level 8 compresses worse than level 7";
        }
        previousSize = result.bytes.size();
    }
}

TEST(Deflate, LevelsOutsideOneToEightAreRefused)
{
    const std::string input = Text(1000, 51);
    // The nearest values outside the range on both sides, and a negative one.
    for (int level : {0, 9, -1}) {
        SCOPED_TRACE(level);
        Options options;
        options.level = level;
        const Result result = Compress(input, options);
        ASSERT_NE(result.message, nullptr);
        EXPECT_STREQ(result.message, "bad pack level");
        EXPECT_EQ(result.flags, 0);
        // The refusal has to come before any output: no flush is made, not even of an empty
        // stream.
        EXPECT_EQ(result.io.flushCalls, 0);
        EXPECT_EQ(result.length, 0u);
    }
    // The state works again for a valid level afterwards.
    auto state = std::make_unique<DeflateState>();
    Options bad;
    bad.level = 9;
    // The result is dropped; this run is here for what it leaves in the state. The helper clears
    // the message before the next run, so the round trip reports on that run alone.
    Compress(*state, input, bad);
    ExpectRoundTrip(Compress(*state, input), input, "after a bad level");
}

} // namespace
