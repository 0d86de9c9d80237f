// Times the chunk upload into a fresh local repository: OpenSSL::SendChunks on one thread and on
// six, without and with a phrase, over every chunk of a corpus (analyzed untimed first), and
// zlib's level-8 deflate over the same chunks on one thread, and the upload's own reading and
// zipping without storing. Prints MB/s of source bytes (each the best of a few rounds) and the
// stored/source size of each run.
//
//     UploadBench.exe CORPUS-FOLDER REPOSITORY-FOLDER
//     UploadBench.exe --count CORPUS-FOLDER REPOSITORY-FOLDER
//
// With --count it makes one untimed upload on one thread without a phrase between two named
// events, "orvel-count-begin" and "orvel-count-end", for a trace of Wine's server calls
// (WINEDEBUG=+server) to count the calls made between them, and prints the chunks, the files and
// the chunk writer's own file calls per chunk, by kind.
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "SSL/ChunkFileCalls.h"
#include "SSL/OpenSSL.h"
#include "Class/FileHash.h"
#include "Base/TextConvert.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipWriter.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchWork.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rounds of every timed run; each figure is the best of them. Raise it on a busy machine.
constexpr int kRounds = 1;

struct Corpus {
    std::vector<std::string> digests;
    uint64_t bytes = 0;
    size_t files = 0;
};

void Remove(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                Remove(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

uint64_t TreeBytes(const std::wstring& path)
{
    uint64_t total = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += TreeBytes(path + L"\\" + name);
        else if (name.find(L".idx") == std::wstring::npos)
            total += (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return total;
}

// The corpus's files as inventory records with their chunks' digests, as the analyzer makes them.
void Analyze(XInventory& inventory, XDir* root, const std::wstring& folder, Corpus& corpus, std::vector<uint8_t>& buffer)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        XFile* file = inventory.NewFile(root, found.cFileName);
        AppendFile(root, file);
        file->state = 1;
        const uint64_t size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        const std::wstring path = folder + L"\\" + found.cFileName;
        for (uint64_t at = 0; at < size; at += Hashing::kChunkSize) {
            const int32_t length = static_cast<int32_t>(std::min<uint64_t>(Hashing::kChunkSize, size - at));
            uint8_t digest[16];
            if (Hashing::ReadFile(path.c_str(), digest, at, length, buffer.data(), 0) != 0)
                break;
            if (inventory.FindHash(digest, 16) == nullptr)
                corpus.digests.push_back(ToNarrow(HashToHex(digest)));
            inventory.LinkHash(file, digest, static_cast<uint32_t>(length));
        }
        corpus.bytes += size;
        ++corpus.files;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Counts the chunk writer's file calls by kind while it is started (one upload thread).
class WriterCallCount {
public:
    void Start()
    {
        const ChunkFileCalls system = SystemChunkFileCalls();
        ChunkFileCalls calls = system;
        calls.makeFolder = [this, system](const std::wstring& path) { return ++counts_[0], system.makeFolder(path); };
        calls.attributes = [this, system](const std::wstring& path) { return ++counts_[1], system.attributes(path); };
        calls.create = [this, system](const std::wstring& path) { return ++counts_[2], system.create(path); };
        calls.write = [this, system](HANDLE file, const uint8_t* bytes, DWORD count, DWORD* written) {
            return ++counts_[3], system.write(file, bytes, count, written);
        };
        calls.flush = [this, system](HANDLE file) { return ++counts_[4], system.flush(file); };
        calls.place = [this, system](HANDLE file, const std::wstring& target) {
            return ++counts_[5], system.place(file, target);
        };
        calls.rename = [this, system](const std::wstring& from, const std::wstring& to) {
            return ++counts_[6], system.rename(from, to);
        };
        calls.close = [this, system](HANDLE file) { return ++counts_[7], system.close(file); };
        calls.remove = [this, system](const std::wstring& path) { return ++counts_[8], system.remove(path); };
        SetChunkFileCalls(calls);
    }
    void Stop() { SetChunkFileCalls(SystemChunkFileCalls()); }
    void Print(size_t chunks) const
    {
        static const char* const kinds[] = {"folder creation", "attribute query", "create", "write", "flush",
                                            "rename by handle", "rename by name", "close", "delete"};
        uint64_t total = 0;
        for (uint64_t count : counts_)
            total += count;
        std::printf("chunk writer's file calls per chunk: %.2f (", double(total) / chunks);
        for (size_t i = 0; i < std::size(kinds); ++i)
            std::printf("%s%s %.2f", i == 0 ? "" : ", ", kinds[i], double(counts_[i]) / chunks);
        std::printf(")\n");
    }

private:
    uint64_t counts_[9] = {};
};

// zlib's deflate at level 8 over every chunk, one at a time: seconds and compressed bytes.
double DeflateAll(const std::wstring& folder, uint64_t& compressed)
{
    std::vector<uint8_t> in(Hashing::kChunkSize), out(compressBound(Hashing::kChunkSize));
    compressed = 0;
    double seconds = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const uint64_t size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        const std::wstring path = folder + L"\\" + found.cFileName;
        for (uint64_t at = 0; at < size; at += Hashing::kChunkSize) {
            const int32_t length = static_cast<int32_t>(std::min<uint64_t>(Hashing::kChunkSize, size - at));
            uint8_t digest[16];
            // The read is the upload's too (it reads every chunk again): timed on both sides.
            const double start = Seconds();
            Hashing::ReadFile(path.c_str(), digest, at, length, in.data(), 0);
            z_stream stream = {};
            deflateInit2(&stream, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(length);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, Z_FINISH);
            compressed += stream.total_out;
            deflateEnd(&stream);
            seconds += Seconds() - start;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return seconds;
}

// The upload's own packing without its storing: each chunk read again and zipped (member "F",
// level 8) into one reused block, one thread. Seconds and archive bytes. What the upload takes
// beyond this is the storing (a new file per chunk, flushed, renamed, indexed).
double ZipAll(const std::wstring& folder, uint64_t& archived)
{
    std::vector<uint8_t> in(Hashing::kChunkSize), out(11534336);
    archived = 0;
    double seconds = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const uint64_t size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        const std::wstring path = folder + L"\\" + found.cFileName;
        for (uint64_t at = 0; at < size; at += Hashing::kChunkSize) {
            const int32_t length = static_cast<int32_t>(std::min<uint64_t>(Hashing::kChunkSize, size - at));
            uint8_t digest[16];
            const double start = Seconds();
            Hashing::ReadFile(path.c_str(), digest, at, length, in.data(), 0);
            ZipHandle* zip = ZipWriter::Create(out.data(), static_cast<uint32_t>(out.size()), ZipFromMemory, nullptr);
            void* address = nullptr;
            uint32_t bytes = 0;
            const uint32_t count = static_cast<uint32_t>(length);
            if (zip != nullptr && ZipWriter::Add(zip, L"F", in.data(), count, ZipFromMemory) == ZipOk &&
                ZipWriter::GetMemory(zip, &address, &bytes) == ZipOk)
                archived += bytes;
            if (zip != nullptr)
                ZipClose(zip);
            seconds += Seconds() - start;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return seconds;
}

// Uploads every chunk of the corpus into a fresh data area on `threads` threads, each with its
// own connection and its share of the list: the seconds taken and the bytes stored.
// `bound` (may be empty) runs with true right before the threads start and with false right after
// they are joined.
bool TimeUpload(const std::wstring& root, const Corpus& corpus, int threads, double& seconds, uint64_t& storedBytes,
                const std::function<void(bool)>& bound = {})
{
    Remove(root + L"\\DATA");
    SetCurrentRep(nullptr);
    std::vector<std::unique_ptr<OpenSSL>> connections;
    for (int i = 0; i < threads; ++i)
        connections.push_back(std::make_unique<OpenSSL>(false, 0, true, false, false, 0));
    if (!connections[0]->client || !connections[0]->client->LoggedIn()) {
        std::fprintf(stderr, "the local repository could not be opened\n");
        return false;
    }
    CurrentRep()->WaitUntilReady();
    std::vector<std::vector<std::string>> parts(threads);
    for (size_t i = 0; i < corpus.digests.size(); ++i)
        parts[i % threads].push_back(corpus.digests[i]);
    std::vector<int> results(threads);
    if (bound)
        bound(true);
    const double start = Seconds();
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] { results[i] = connections[i]->SendChunks(parts[i]); });
    for (std::thread& worker : workers)
        worker.join();
    seconds = Seconds() - start;
    if (bound)
        bound(false);
    for (int result : results) {
        if (result != 1) {
            std::fprintf(stderr, "an upload thread failed (%d)\n", result);
            return false;
        }
    }
    storedBytes = TreeBytes(root + L"\\DATA");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool count = argc > 1 && std::string(argv[1]) == "--count";
    if (count) {
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: UploadBench [--count] CORPUS-FOLDER REPOSITORY-FOLDER\n");
        return 2;
    }
    const std::wstring corpusFolder = ToWide(argv[1]);
    const std::wstring host = ToWide(argv[2]);
    CreateDirectoryW(host.c_str(), nullptr);

    g_User.name = "BENCH";
    g_User.password = "bench";
    g_User.repositories = {ToNarrow(host)};
    g_User.repositoryKeys = {""};
    g_User.phraseMd5Hex = "00112233445566778899AABBCCDDEEFF";
    for (int i = 0; i < 32; ++i)
        g_User.phraseSha256[i] = static_cast<uint8_t>(3 * i + 5);
    // A repository with the user in it, so that the logins ask nothing.
    const std::wstring root = host + L"\\VUVOZAVI";
    for (const std::wstring& folder : {root, root + L"\\USER", root + L"\\USER\\BENCH"})
        CreateDirectoryW(folder.c_str(), nullptr);
    XUser stored;
    stored.name = g_User.name;
    stored.password = g_User.password;
    stored.saveRep(root + L"\\USER\\BENCH\\BENCH.usr");

    auto inventory = std::make_unique<XInventory>();
    inventory->backupRunning = 1;
    inventory->statistics.dataObjectsDone = {0};
    inventory->statistics.dataBytesDone = {0};
    inventory->statistics.dataBytesSent = {0};
    XDrive* drive = inventory->FindOrAddVolume(L"X:\\", corpusFolder);
    inventory->firstVolume = inventory->lastVolume = drive;
    g_Inventory = inventory.get();
    Corpus corpus;
    {
        std::vector<uint8_t> buffer(Hashing::kChunkSize);
        Analyze(*inventory, drive->root, corpusFolder, corpus, buffer);
    }
    std::printf("corpus: %.1f MB in %zu chunks\n", corpus.bytes / 1e6, corpus.digests.size());
    bench::RequireWork(corpus.digests.size(), "the chunks of the corpus");
    if (count) {
        g_Options.privateKeyEncryption = 0;
        double seconds = 0;
        uint64_t stored = 0;
        WriterCallCount count;
        // The named events show in the trace as the bounds of the upload's calls.
        const bool done = TimeUpload(root, corpus, 1, seconds, stored, [&count](bool begin) {
            CloseHandle(CreateEventW(nullptr, FALSE, FALSE, begin ? L"orvel-count-begin" : L"orvel-count-end"));
            if (begin)
                count.Start();
            else
                count.Stop();
        });
        g_Inventory = nullptr;
        if (!done)
            return 1;
        bench::RequireWork(stored, "the bytes stored in the repository");
        std::printf("counted upload: %zu chunks of %zu files\n", corpus.digests.size(), corpus.files);
        count.Print(corpus.digests.size());
        return 0;
    }

    // The machine may be shared: every figure is the best of its rounds, and the runs that are
    // compared with each other (with and without a phrase) follow each other in every round.
    uint64_t deflated = 0, zipped = 0;
    double zlibRate = 0, zipRate = 0;
    double rates[2][2] = {};
    uint64_t storedBytes[2][2] = {};
    for (int round = 0; round < kRounds; ++round) {
        zlibRate = std::max(zlibRate, corpus.bytes / 1e6 / DeflateAll(corpusFolder, deflated));
        zipRate = std::max(zipRate, corpus.bytes / 1e6 / ZipAll(corpusFolder, zipped));
        for (int t = 0; t < 2; ++t) {
            for (int phrase = 0; phrase < 2; ++phrase) {
                g_Options.privateKeyEncryption = static_cast<uint8_t>(phrase);
                double seconds = 0;
                if (!TimeUpload(root, corpus, t == 0 ? 1 : 6, seconds, storedBytes[phrase][t]))
                    return 1;
                bench::RequireWork(storedBytes[phrase][t], "the bytes stored in the repository");
                rates[phrase][t] = std::max(rates[phrase][t], corpus.bytes / 1e6 / seconds);
            }
        }
    }
    std::printf("zlib deflate 8, 1 thread: %.1f MB/s, stored/source %.3f\n", zlibRate, double(deflated) / corpus.bytes);
    std::printf("read and zip (no storing), 1 thread: %.1f MB/s, stored/source %.3f\n", zipRate,
                double(zipped) / corpus.bytes);
    for (int phrase = 0; phrase < 2; ++phrase) {
        for (int t = 0; t < 2; ++t) {
            const double ratio = double(storedBytes[phrase][t]) / corpus.bytes;
            std::printf("upload, %d thread%s, %s: %.1f MB/s, stored/source %.3f\n", t == 0 ? 1 : 6, t == 0 ? "" : "s",
                        phrase ? "phrase" : "no phrase", rates[phrase][t], ratio);
        }
    }
    std::printf("one thread / zlib: %.2f (target at least 0.75)\n", rates[0][0] / zlibRate);
    std::printf("one thread / read and zip: %.2f (the share of the time spent packing)\n", rates[0][0] / zipRate);
    std::printf("six threads / one: %.2f (target at least 4) on %u logical processors\n", rates[0][1] / rates[0][0],
                static_cast<unsigned>(std::thread::hardware_concurrency()));
    std::printf("phrase cost, one thread: %.1f%% (target at most 10%%)\n", 100.0 * (1 - rates[1][0] / rates[0][0]));
    std::printf("phrase cost, six threads: %.1f%%\n", 100.0 * (1 - rates[1][1] / rates[0][1]));
    g_Inventory = nullptr;
    return 0;
}
