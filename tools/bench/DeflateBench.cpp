// Compresses each file named on the command line with our deflate compressor and with zlib's
// deflate at level 8 (the same matcher parameters), checks that both inflate back to the file,
// and prints speed and size of each and their ratios.

#include "Zip/Deflate.h"

#include <windows.h>

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchWork.h"
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Our compressor's output buffer and zlib's have this same size, so both hand their output over in
// equal pieces.
constexpr unsigned kOutBufferSize = 16384; // what the zip writer uses
constexpr size_t kZlibInputChunk = 65536;

using Bytes = std::vector<unsigned char>;

// Replaces the contents of bytes with the whole file. An empty file is no failure here: it gives
// true and no bytes, and main then stops at RequireWork.
bool ReadWholeFile(const char* path, Bytes& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + count);
    // fread gives 0 both at the end of the file and on an error, and only ferror tells them apart.
    // It has to be asked before fclose, which ends the stream's life.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The owner side of our compressor, as the zip writer has it: input handed out as the window
// asks for it, output collected from full buffers.
struct Owner {
    const Bytes* input = nullptr;
    size_t position = 0;
    Bytes* output = nullptr;
    unsigned char buffer[kOutBufferSize];
};

// Copies up to count bytes and moves position on. With 100 bytes left and a count of 4096 it
// returns 100, and 0 on each call after that, which is how the end of the input shows.
int ReadInput(void* owner, unsigned char* destination, unsigned count)
{
    Owner& o = *static_cast<Owner*>(owner);
    size_t take = o.input->size() - o.position;
    if (take > count)
        take = count;
    std::memcpy(destination, o.input->data() + o.position, take);
    o.position += take;
    return static_cast<int>(take);
}

// Appends the filled part of the buffer to the output and sets the caller's count back to 0, so
// the same buffer can be filled again from its start.
void WriteBuffer(void* owner, unsigned char* buffer, unsigned* length)
{
    Owner& o = *static_cast<Owner*>(owner);
    o.output->insert(o.output->end(), buffer, buffer + *length);
    *length = 0;
}

// Runs one compression with ReadInput and WriteBuffer as its two ends. The state holds plain
// pointers to the owner and its buffer, so the owner is made first and outlives it.
bool CompressOurs(const Bytes& input, Bytes& output)
{
    auto owner = std::make_unique<Owner>();
    owner->input = &input;
    owner->output = &output;
    auto state = std::make_unique<DeflateState>();
    uint16_t flags = 0;
    // Cleared beforehand because a message that is set after Compress is the sign of failure.
    state->message = nullptr;
    state->owner = owner.get();
    state->read = ReadInput;
    state->flush = WriteBuffer;
    state->level = 8;
    state->outBuffer = owner->buffer;
    state->outSize = kOutBufferSize;
    state->InitBlockCoder();
    state->InitMatcher(8, &flags);
    const uint64_t length = state->Compress();
    if (state->message != nullptr) {
        std::printf("  our compressor failed: %s\n", state->message);
        return false;
    }
    // The length the compressor reports must match the bytes that reached WriteBuffer; a
    // difference counts as a failed run.
    return length == output.size();
}

bool CompressZlib(const Bytes& input, Bytes& output)
{
    z_stream stream{};
    // Negative window bits make zlib write raw deflate data with a 32 KiB window, without its
    // header and checksum, so the sizes compare fairly and InflatesTo can read both outputs alike.
    if (deflateInit2(&stream, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    unsigned char buffer[kOutBufferSize];
    size_t position = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // New input is given only when the last piece is used up. For 100,000 bytes the pieces are
        // 65,536 and then 34,464.
        if (stream.avail_in == 0 && position < input.size()) {
            const size_t take = input.size() - position < kZlibInputChunk ? input.size() - position : kZlibInputChunk;
            stream.next_in = const_cast<Bytef*>(input.data() + position);
            stream.avail_in = static_cast<uInt>(take);
            position += take;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        // position moves when a piece is handed over, not when it is consumed, so Z_FINISH starts
        // with the last piece and stays on for every later call, as zlib requires until
        // Z_STREAM_END.
        status = deflate(&stream, position == input.size() ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress; the next round brings an
        // empty buffer and, if needed, more input.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return false;
        }
        output.insert(output.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    deflateEnd(&stream);
    return true;
}

bool InflatesTo(const Bytes& compressed, const Bytes& expected)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    // The spare byte exposes a stream that is too long: for 10 expected bytes there is room for
    // 11, so an eleventh makes the sizes differ.
    Bytes output(expected.size() + 1);
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&stream, Z_FINISH);
    const size_t produced = output.size() - stream.avail_out;
    inflateEnd(&stream);
    // Besides equal bytes this asks for a proper end of the stream and no input left over behind
    // it.
    return status == Z_STREAM_END && stream.avail_in == 0 && produced == expected.size() &&
           std::memcmp(output.data(), expected.data(), produced) == 0;
}

// One timed compression; ok is the compressor's own verdict, before the output is inflated for
// comparison.
struct Run {
    double seconds = 0;
    Bytes output;
    bool ok = false;
};

// The faster of `repeats` runs.
template <typename Compressor>
Run Measure(const Bytes& input, int repeats, Compressor compressor)
{
    Run best;
    for (int i = 0; i < repeats; ++i) {
        Run run;
        // Room is set aside before the clock starts, so growing the vector stays out of the time.
        // An input of 1,000,000 bytes reserves 1,011,024.
        run.output.reserve(input.size() + input.size() / 100 + 1024);
        const double start = Seconds();
        run.ok = compressor(input, run.output);
        run.seconds = Seconds() - start;
        // best starts at 0 seconds, which no run could beat, so the first run is taken as it is.
        if (i == 0 || run.seconds < best.seconds)
            best = std::move(run);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int repeats = 1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
        // A count that is no number, or is below 1, becomes a single run.
        repeats = std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 1;
        first = 3;
    }
    // "--repeat 5" without a file leaves first and argc both at 3 and ends here.
    if (first >= argc) {
        std::printf("usage: DeflateBench [--repeat N] FILE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        Bytes input;
        if (!ReadWholeFile(argv[i], input)) {
            std::printf("%s: cannot read\n", argv[i]);
            ++failures;
            continue;
        }
        const double megabytes = static_cast<double>(input.size()) / 1e6;
        std::printf("%s: %.1f MB\n", argv[i], megabytes);
        // An empty file ends the whole program here, before its size is used as a divisor below.
        bench::RequireWork(input.size(), "the bytes of the input file");
        const Run ours = Measure(input, repeats, CompressOurs);
        const Run zlib = Measure(input, repeats, CompressZlib);
        // Inflating happens outside the timing, and is skipped when the compressor itself reported
        // failure.
        const bool oursOk = ours.ok && InflatesTo(ours.output, input);
        const bool zlibOk = zlib.ok && InflatesTo(zlib.output, input);
        failures += !oursOk + !zlibOk;
        const double oursSpeed = megabytes / ours.seconds;
        const double zlibSpeed = megabytes / zlib.seconds;
        std::printf("  ours     %7.2f MB/s  %12llu bytes  %6.2f%%  %s\n", oursSpeed,
                    static_cast<unsigned long long>(ours.output.size()),
                    100.0 * static_cast<double>(ours.output.size()) / static_cast<double>(input.size()),
                    oursOk ? "inflates back" : "DOES NOT INFLATE BACK");
        std::printf("  zlib -8  %7.2f MB/s  %12llu bytes  %6.2f%%  %s\n", zlibSpeed,
                    static_cast<unsigned long long>(zlib.output.size()),
                    100.0 * static_cast<double>(zlib.output.size()) / static_cast<double>(input.size()),
                    zlibOk ? "inflates back" : "DOES NOT INFLATE BACK");
        // A speed above 1 means ours is faster, a size above 1 that ours is larger: 1,020,000
        // bytes against 1,000,000 prints 1.0200 (+2.00%).
        std::printf("  ours/zlib: speed %.3f, size %.4f (%+.2f%%)\n", oursSpeed / zlibSpeed,
                    static_cast<double>(ours.output.size()) / static_cast<double>(zlib.output.size()),
                    100.0 * (static_cast<double>(ours.output.size()) / static_cast<double>(zlib.output.size()) - 1));
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
