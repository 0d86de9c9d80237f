#pragma once
#include <cstdint>

// The deflate compressor of the zip writer: turns the byte stream supplied by `read` into a raw
// deflate stream (RFC 1951, no zlib or gzip wrapper), handed to `flush` one output buffer at a
// time. Lazy matching over hash chains in a sliding window; every block goes out as stored,
// fixed-code or dynamic-code block, whichever is smallest.

// Bytes read into `destination` (at most `count`); 0 or -1 at the end of the input.
using DeflateReadFn = int (*)(void* owner, unsigned char* destination, unsigned count);
// Writes buffer[0..*length) and sets *length to 0 when the write succeeded.
using DeflateFlushFn = void (*)(void* owner, unsigned char* buffer, unsigned* length);

// One compression at a time. The state is large (about 500 KiB): allocate it on the heap, once,
// and reuse it; InitBlockCoder and InitMatcher reset everything an earlier item left behind.
struct DeflateState {
    void* owner = nullptr;
    DeflateReadFn read = nullptr;
    DeflateFlushFn flush = nullptr;
    int level = 8;
    unsigned char* outBuffer = nullptr; // the owner's output buffer
    unsigned outSize = 0;               // at least 2 bytes
    unsigned outCount = 0;              // bytes waiting in outBuffer
    // Null, or the text of the first failure: an internal consistency check, "bad pack level", or
    // a failed flush. Non-null after Compress means the item failed.
    const char* message = nullptr;

    // Call order per item: reset `message`, set the fields above, then these three.
    void InitBlockCoder();
    // Levels 1 to 3 match greedily, 4 to 8 lazily; others record "bad pack level". Adds the zip
    // general-purpose flag bits of the level to *flags (4 for levels up to 2, 2 for 8).
    void InitMatcher(int level, uint16_t* flags);
    // Runs to the end of the input (or to the first failed flush); returns the compressed length.
    uint64_t Compress();

private:
    static constexpr unsigned kWindowSize = 32768;          // the largest distance deflate can code
    static constexpr unsigned kWindowBytes = 2 * kWindowSize; // room for one slide's worth ahead
    // Zeroed bytes after the window: the match compare reads whole words up to 258 bytes past the
    // current position, which near the end of the input lies beyond the window.
    static constexpr unsigned kWindowSlack = 512;
    static constexpr unsigned kHashSize = 1u << 15;       // heads of the 5-byte chains
    static constexpr unsigned kShortHashSize = 1u << 16;  // latest position of each 3-byte string
    static constexpr unsigned kMiddleHashSize = 1u << 16; // latest position of each 4-byte string
    static constexpr unsigned kSymbolBufferSize = 0x4000;
    static constexpr unsigned kForgetLimit = 8192; // up to here hashing again beats clearing
    static constexpr unsigned kTrialSymbols = 0x1000; // a block's first symbols, priced to spot random input
    static constexpr int kLiteralCodes = 286;
    static constexpr int kDistanceCodes = 30;
    static constexpr int kBitLengthCodes = 19;
    static constexpr int kMaxNodes = 2 * kLiteralCodes; // leaves plus internal nodes of the largest tree

    struct Tree {
        uint32_t freq[kLiteralCodes];
        uint16_t code[kLiteralCodes]; // bit-reversed, ready to send least significant bit first
        uint8_t length[kLiteralCodes];
        int maxCode;                   // the highest symbol with a code
    };

    bool Ready() const;
    void Fail(const char* text);

    // Matching (DeflateMatch.cpp).
    bool TakeLevel(int level, uint16_t* flags);
    void ResetMatcher();
    void ForgetStrings(unsigned end);
    void EndInput(unsigned end);
    void ReadFirstWindow();
    void FillWindow();
    void SlideWindow();
    struct Candidates {
        unsigned chain = 0;   // head of the 5-byte chain
        unsigned recent3 = 0; // latest string with the same three bytes (by hash)
        unsigned recent4 = 0; // latest string with the same four bytes (by hash)
    };
    inline Candidates InsertString(unsigned position);
    unsigned LongestMatch(const Candidates& candidates);
    inline void FindLazyMatch();
    inline void TakePreviousMatch();
    void CompressLazy();
    inline bool GreedyStep();
    void CompressGreedy();

    // Incompressible input (DeflateStored.cpp).
    bool TrialSaysStore();
    bool SegmentCompresses(unsigned count) const;
    void CopySegment(unsigned count);
    void SendStoredBlock(bool last);
    void CopyIncompressible();

    // Block coding (DeflateBlocks.h/.cpp).
    struct BlockCost {
        int literalMax = 0;     // the highest literal/length symbol with a code
        int distanceMax = 0;    // the highest distance code with a code
        int bitLengthCount = 0; // bit-length code lengths sent
        uint64_t dynamicBits = 0;
        uint64_t fixedBits = 0;
    };
    void StartBlock();
    inline bool Tally(unsigned distance, unsigned lengthOrLiteral);
    __attribute__((noinline)) bool CheckpointCloses();
    bool ShouldCloseEarly() const;
    void FlushBlock(bool last);
    BlockCost PriceBlock();
    void SendBlock(const BlockCost& cost, bool last);
    void FinishStream();
    void PrepareLengthBits(const uint16_t* literalCode, const uint8_t* literalLength);
    void SendSymbols(const uint16_t* literalCode, const uint8_t* literalLength, const uint16_t* distanceCode,
                     const uint8_t* distanceLength);
    void SendStored(const unsigned char* data, unsigned length, bool last);

    // Huffman codes (DeflateHuffman.cpp).
    int BuildTree(Tree& tree, int symbols, int maxBits);
    void SiftDown(int k, int heapLength);
    int PlantLeaves(Tree& tree, int symbols, int& maxCode);
    int MergeNodes(int heapLength, int symbols);
    bool CountDepths(int orderStart, int symbols, int maxBits, int* lengthCount);
    void TakeDepths(Tree& tree, int symbols, int orderStart);
    void LimitLengths(Tree& tree, int symbols, int maxBits, int* lengthCount);
    void AssignCodes(Tree& tree, int maxCode, int maxBits);
    void CountCodeLengthRuns(int literalCount, int distanceCount);
    void AddLengthRun(int value, int run);
    void AddLengthToken(int symbol, int extra);
    void SendTreeDescription(int literalCount, int distanceCount, int bitLengthCount);

    // Output (DeflateBits.h/.cpp).
    inline void PutBits(uint64_t bits, unsigned count);
    inline void EmitPendingBits();
    void PutShort(unsigned value);
    void PutByte(unsigned value);
    void AlignToByte();
    void FlushOutput();
    void AddCompressedBits(uint64_t bits);
    void RoundCompressedToByte();

    // Parameters of the level.
    bool levelValid_ = false;
    unsigned goodLength_ = 0;
    unsigned maxLazy_ = 0;
    unsigned niceLength_ = 0;
    unsigned maxChain_ = 0;

    // Window and matcher.
    unsigned lookahead_ = 0;
    unsigned strStart_ = 0;
    int64_t blockStart_ = 0; // negative once the block's first bytes have slid out of the window
    unsigned matchStart_ = 0;
    unsigned matchLength_ = 0;
    unsigned prevMatch_ = 0;
    unsigned prevLength_ = 0;
    bool matchAvailable_ = false;
    bool endOfInput_ = false;
    bool copyAhead_ = false;      // the trial found the block's input incompressible: copy it
    bool streamFinished_ = false; // the copy reached the end of the input and closed the stream
    bool trialStaysRaw_ = false;  // the trial's bytes are copied too, its block is not sent
    // What the last item left in the tables: all of them may hold entries unless they were
    // cleared once; after a slide any entry may be anywhere, else the strings of window_[0..usedEnd_)
    // are the only ones.
    bool tablesClean_ = false;
    bool windowSlid_ = false;
    unsigned usedEnd_ = 0;

    // Symbols of the current block: literal bytes or match lengths minus 3, distances minus 1,
    // and one flag bit per symbol (set for matches), least significant first.
    unsigned symbolCount_ = 0;
    unsigned distanceCount_ = 0;
    unsigned flagCount_ = 0;
    unsigned flags_ = 0;
    unsigned flagBit_ = 1;

    Tree literalTree_;
    Tree distanceTree_;
    Tree bitLengthTree_;

    // Tree construction.
    int heap_[kMaxNodes + 1];
    int order_[kMaxNodes];         // nodes in the order they left the heap, root first
    uint32_t weight_[kMaxNodes];
    uint8_t depth_[kMaxNodes];
    uint8_t nodeLength_[kMaxNodes];
    uint16_t parent_[kMaxNodes];
    // Run-length coded code lengths of the dynamic trees: symbol 0..18 and its extra bits.
    uint8_t lengthTokens_[kLiteralCodes + kDistanceCodes];
    uint8_t lengthTokenExtra_[kLiteralCodes + kDistanceCodes];
    unsigned lengthTokenCount_ = 0;
    // Length symbol plus extra bits per match length, for the tree in use while sending a block.
    uint32_t lengthBits_[256];
    uint8_t lengthBitCount_[256];

    // Output.
    uint64_t bitBuffer_ = 0;
    unsigned bitCount_ = 0;
    unsigned fastOutEnd_ = 0;   // while outCount is below this, 8 bytes may be stored at once
    bool outputFailed_ = false;
    uint64_t compressedBytes_ = 0; // what the blocks should have produced
    unsigned compressedBitRemainder_ = 0;
    uint64_t flushedBytes_ = 0;    // what actually went to the flush callback

    // The large tables last, so the fields above share cache lines. Window positions fit in 16
    // bits; the narrow chain tables keep the chain walk, which is bound by memory latency, faster.
    uint16_t head_[kHashSize];
    uint16_t prev_[kWindowSize];
    uint16_t recent3_[kShortHashSize];
    uint16_t recent4_[kMiddleHashSize];
    uint16_t distances_[kSymbolBufferSize];
    uint8_t symbols_[kSymbolBufferSize];
    uint8_t flagBuffer_[kSymbolBufferSize / 8];
    unsigned char window_[kWindowBytes + kWindowSlack];
};
