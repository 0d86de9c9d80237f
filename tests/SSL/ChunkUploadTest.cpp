#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XRepWriterMarks.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/BackupStream.h"
#include "SSL/ChunkCrypt.h"
#include "SSL/ChunkFileCalls.h"
#include "SSL/ChunkUpload.h"
#include "SSL/LocalChunkWriter.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Class/FileHash.h"
#include "Base/JobFlags.h"
#include "Base/TextConvert.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"
#include "tests/SSL/support/ChunkWriteFaults.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kToken[] = "00112233445566778899AABBCCDDEEFF";

std::string Join(const std::vector<std::string>& digests)
{
    std::string text;
    for (const std::string& digest : digests)
        text += digest + "|";
    return text;
}

// Every file below `folder`, with its path relative to it.
void ListTree(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& files)
{
    for (const std::wstring& name : ListNames(folder)) {
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            ListTree(path, prefix + name + L"\\", files);
        else
            files.push_back(prefix + name);
    }
}

// The member "F" of a chunk archive.
std::string Unzip(const std::string& archive)
{
    ZipHandle* zip = ZipReader::Open(archive.data(), static_cast<uint32_t>(archive.size()), ZipFromMemory, nullptr);
    if (zip == nullptr)
        return "<not an archive>";
    std::string member(Hashing::kChunkSize, '\0');
    uint32_t delivered = 0;
    const int32_t result = ZipReader::ExtractToMemory(zip, member.data(), Hashing::kChunkSize, &delivered);
    ZipClose(zip);
    if (result != ZipOk)
        return "<broken archive>";
    member.resize(delivered);
    return member;
}

// The chunk writer's file calls, made as the system makes them and recorded in order: a flush
// when it has returned, a move onto the chunk's name when it begins. A test's hook runs before
// each call and can make it fail as the system would (ERROR_WRITE_FAULT, or the error it gives).
class WatchedCalls {
public:
    struct Call {
        std::string kind;
        std::wstring path; // the folder, the temporary or (for "attributes") the chunk's file
    };
    // Returns 0 to let the call be made, or the error the call fails with.
    using Hook = std::function<DWORD(const std::string& kind, const std::wstring& path)>;

    WatchedCalls()
    {
        const ChunkFileCalls system = SystemChunkFileCalls();
        ChunkFileCalls calls;
        calls.makeFolder = [this, system](const std::wstring& path) {
            return Made("makeFolder", path, [&] { return system.makeFolder(path); });
        };
        calls.attributes = [this, system](const std::wstring& path) {
            Record("attributes", path);
            return system.attributes(path);
        };
        calls.create = [this, system](const std::wstring& path) {
            if (const DWORD error = Fault("create", path)) {
                SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
            const HANDLE file = system.create(path);
            const DWORD error = GetLastError();
            if (file != INVALID_HANDLE_VALUE) {
                std::lock_guard<std::mutex> hold(lock_);
                open_[file] = path;
            }
            Record(file != INVALID_HANDLE_VALUE ? "create" : "failed create", path);
            SetLastError(error);
            return file;
        };
        calls.write = [this, system](HANDLE file, const uint8_t* bytes, DWORD count, DWORD* written) {
            return Made("write", PathOf(file), [&] { return system.write(file, bytes, count, written); });
        };
        calls.flush = [this, system](HANDLE file) {
            return Made("flush", PathOf(file), [&] { return system.flush(file); });
        };
        calls.place = [this, system](HANDLE file, const std::wstring& target) {
            const std::wstring path = PathOf(file);
            Record("place", path);
            if (const DWORD error = Fault("place", path)) {
                SetLastError(error);
                return FALSE;
            }
            return system.place(file, target);
        };
        calls.rename = [this, system](const std::wstring& from, const std::wstring& to) {
            Record("rename", from);
            if (const DWORD error = Fault("rename", from)) {
                SetLastError(error);
                return FALSE;
            }
            return system.rename(from, to);
        };
        // A close the hook fails is made all the same: the handle is gone, as after a close that
        // reports an error.
        calls.close = [this, system](HANDLE file) {
            const std::wstring path = PathOf(file);
            {
                std::lock_guard<std::mutex> hold(lock_);
                open_.erase(file);
            }
            const BOOL done = system.close(file);
            if (const DWORD error = Fault("close", path)) {
                SetLastError(error);
                return FALSE;
            }
            return done;
        };
        calls.remove = system.remove;
        SetChunkFileCalls(calls);
    }
    ~WatchedCalls() { SetChunkFileCalls(SystemChunkFileCalls()); }
    WatchedCalls(const WatchedCalls&) = delete;
    WatchedCalls& operator=(const WatchedCalls&) = delete;

    void SetHook(Hook hook)
    {
        std::lock_guard<std::mutex> hold(lock_);
        hook_ = std::move(hook);
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    // The calls of one kind, by path.
    std::map<std::wstring, int> Counts(const std::string& kind)
    {
        std::map<std::wstring, int> counts;
        for (const Call& call : Calls())
            counts[call.path] += call.kind == kind ? 1 : 0;
        for (auto it = counts.begin(); it != counts.end();)
            it = it->second == 0 ? counts.erase(it) : std::next(it);
        return counts;
    }

private:
    std::wstring PathOf(HANDLE file)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = open_.find(file);
        return found == open_.end() ? std::wstring() : found->second;
    }
    void Record(const std::string& kind, const std::wstring& path)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back({kind, path});
    }
    DWORD Fault(const std::string& kind, const std::wstring& path)
    {
        Hook hook;
        {
            std::lock_guard<std::mutex> hold(lock_);
            hook = hook_;
        }
        return hook ? hook(kind, path) : 0;
    }
    // A call that gives a BOOL: failed by the hook, or made and then recorded.
    template <typename Call>
    BOOL Made(const std::string& kind, const std::wstring& path, Call call)
    {
        if (const DWORD error = Fault(kind, path)) {
            SetLastError(error);
            return FALSE;
        }
        const BOOL done = call();
        const DWORD error = GetLastError();
        Record(kind, path);
        SetLastError(error);
        return done;
    }

    std::mutex lock_;
    Hook hook_;
    std::map<HANDLE, std::wstring> open_;
    std::vector<Call> calls_;
};

// The chunk name a temporary or chunk file path stands for (its digest), or empty.
std::string DigestIn(const std::wstring& path)
{
    std::wstring name = path.substr(path.rfind(L'\\') + 1);
    if (name.rfind(L"~upload-", 0) == 0) {
        // "~upload-...-<chunk name>": a chunk name holds no dash.
        name = name.substr(name.rfind(L'-') + 1);
    }
    return name.size() >= 32 ? ToNarrow(name.substr(0, 32)) : std::string();
}

class ChunkUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(L"chunk-" + ToWide(test));
        g_User.name = "ALICE";
        g_User.password = "secret";
        SetPhrase(false);
        g_Environment.currentDestination = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        ScriptDialogs(DialogScript());
        tree_ = std::make_unique<UploadTree>(TestDriveFolder(L'J', ToWide(test) + L"-tree"));
        ASSERT_EQ(tree_->Failure(), L"");
        if (server_.Available()) {
            server_.Reset();
            server_.User("alice", "secret");
            server_.ClearStore("ALICE");
            RemoveTree(ServerData());
        }
    }
    void TearDown() override
    {
        g_Paused = 0;
        g_AbortRequested = 0;
        g_Options.debugLogging = 0;
        SetPhrase(false);
        tree_.reset();
        SetCurrentRep(nullptr);
        ScriptDialogs(DialogScript());
    }

    static void SetPhrase(bool on)
    {
        g_Options.privateKeyEncryption = on ? 1 : 0;
        g_User.phraseMd5Hex = on ? kToken : "";
        for (int i = 0; i < 32; ++i)
            g_User.phraseSha256[i] = static_cast<uint8_t>(on ? 7 * i + 1 : 0);
    }

    std::wstring ServerData() const { return server_.StoreFolder("ALICE") + L"\\DATA"; }
    // A fresh tree and inventory (the old one gives the current inventory back first).
    void NewTree(const std::wstring& name, int smallFiles = 0)
    {
        tree_.reset();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tree_ = std::make_unique<UploadTree>(TestDriveFolder(L'J', ToWide(test) + name), smallFiles);
        ASSERT_EQ(tree_->Failure(), L"");
    }

    // The destination: the test server or a local repository on a drive of its own.
    void UseDestination(bool local)
    {
        local_ = local;
        if (local) {
            const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            host_ = ToNarrow(TestDriveFolder(L'K', ToWide(test)));
            ASSERT_FALSE(host_.empty());
            DialogScript yes;
            yes.okCancel = {true, true};
            ScriptDialogs(yes);
        } else {
            host_ = server_.Address();
        }
        g_User.repositories = {host_};
        g_User.repositoryKeys = {""};
        control_ = std::make_unique<OSSL>();
        ASSERT_EQ(control_->Connect(host_, "alice", "secret"), 1);
        control_->timeout = 3000;
        ScriptDialogs(DialogScript());
        PointHistory();
    }
    // The history folder that holds the saved inventory is the current destination's.
    void PointHistory()
    {
        g_Environment.historyFolders = {tree_->InventoryPath().substr(0, tree_->InventoryPath().rfind(L'\\') + 1)};
    }
    std::wstring StoreData() const { return local_ ? control_->DataArea() : ServerData(); }
    // The chunk files stored (names without their folders).
    std::vector<std::wstring> Stored() const
    {
        std::vector<std::wstring> files;
        ListTree(StoreData(), L"", files);
        std::vector<std::wstring> names;
        for (const std::wstring& file : files)
            if (file.find(L".idx") == std::wstring::npos)
                names.push_back(file.substr(file.rfind(L'\\') + 1));
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string StoredBytes(const std::wstring& name) const
    {
        if (!local_)
            return ReadFileBytes(ServerData() + L"\\" + name);
        return ReadFileBytes(StoreData() + L"\\" + name.substr(0, 1) + L"\\" + name.substr(1, 1) + L"\\" +
                             name.substr(2, 1) + L"\\" + name);
    }

    // The chunk upload of a backup: the list split among `threads` upload threads, each with its
    // own connection; `connected` runs once they are connected.
    std::vector<int> Upload(const std::vector<std::string>& list, int threads,
                            const std::function<void()>& connected = {})
    {
        std::vector<std::vector<std::string>> parts(threads);
        for (size_t i = 0; i < list.size(); ++i)
            parts[i % threads].push_back(list[i]);
        // Connected one after another, as the backup job does before it starts the threads: a
        // login points the environment's folders at the user's own.
        std::vector<std::unique_ptr<OpenSSL>> connections;
        for (int t = 0; t < threads; ++t) {
            connections.push_back(std::make_unique<OpenSSL>(false, 0, true, false, false, 0));
            connections.back()->retryDelayUnit = 10;
            if (connections.back()->client)
                connections.back()->client->timeout = 3000;
        }
        PointHistory();
        if (connected)
            connected();
        std::vector<int> results(threads, -2);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] { results[t] = connections[t]->SendChunks(parts[t]); });
        for (std::thread& worker : workers)
            worker.join();
        connections.clear();
        PointHistory();
        return results;
    }
    std::vector<std::string> Requested()
    {
        tree_->Inventory().requestedChunks.clear();
        std::string list;
        EXPECT_EQ(control_->SendInventory(tree_->InventoryPath(), tree_->InventoryName(), list), 1);
        return tree_->Inventory().requestedChunks;
    }
    // The digests the local repository's index holds, and those whose chunk files are stored.
    std::set<std::string> Indexed() const
    {
        std::set<std::string> digests;
        if (std::shared_ptr<XRep> rep = CurrentRepFor(control_->DataArea()))
            for (const RepRecordBytes& record : rep->Records())
                digests.insert(ToNarrow(HashToHex(record.digest)));
        return digests;
    }
    std::set<std::string> StoredDigests() const
    {
        std::set<std::string> digests;
        for (const std::wstring& name : Stored())
            if (name.rfind(L"~", 0) != 0)
                digests.insert(DigestIn(name));
        return digests;
    }
    // The temporaries of chunk writes left in the repository.
    std::vector<std::wstring> Temporaries() const
    {
        std::vector<std::wstring> left;
        for (const std::wstring& name : Stored())
            if (name.rfind(L"~upload-", 0) == 0)
                left.push_back(name);
        return left;
    }
    // The chunk file of `digest` as the writer names it without a phrase.
    std::wstring ChunkPath(const std::string& digest) const
    {
        uint8_t bytes[16];
        ReadHexDigest(digest, bytes, 16);
        return ChunkFolder(control_->DataArea(), bytes) + ToWide(digest) + L".zip";
    }
    void ResetRun()
    {
        auto& statistics = tree_->Inventory().statistics;
        statistics.failed = 0;
        statistics.result = JOB_OK;
        statistics.dataObjectsDone = {0};
        statistics.dataBytesDone = {0};
        statistics.dataBytesSent = {0};
        g_Paused = 0;
        g_AbortRequested = 0;
    }
    // The kept copy of the tree's inventory in the repository (a validation that passed keeps it),
    // or empty.
    std::wstring KeptInventory() const
    {
        const std::wstring data = control_->DataArea();
        const std::wstring repository = data.substr(0, data.rfind(L'\\'));
        const std::wstring name = tree_->InventoryName();
        const std::wstring kept = name.substr(0, name.size() - 5) + L"V.zip";
        std::vector<std::wstring> files;
        ListTree(repository, L"", files);
        for (const std::wstring& file : files)
            if (file.size() >= kept.size() && file.compare(file.size() - kept.size(), kept.size(), kept) == 0)
                return repository + L"\\" + file;
        return {};
    }
    uint64_t StoredSize() const
    {
        uint64_t bytes = 0;
        for (const std::wstring& name : Stored())
            bytes += StoredBytes(name).size();
        return bytes;
    }
    // The bytes of every chunk file and temporary in the local repository's DATA folder now, read
    // from their sizes (a temporary is still open in its writer).
    uint64_t WrittenSize() const
    {
        std::vector<std::wstring> files;
        ListTree(StoreData(), L"", files);
        uint64_t bytes = 0;
        for (const std::wstring& file : files) {
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            if (file.find(L".idx") == std::wstring::npos &&
                GetFileAttributesExW((StoreData() + L"\\" + file).c_str(), GetFileExInfoStandard, &data))
                bytes += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        return bytes;
    }

    int Sends() const
    {
        int sends = 0;
        for (const std::string& line : server_.Lines())
            sends += line.rfind("UPLOAD FILEDATA ", 0) == 0 ? 1 : 0;
        return sends;
    }

    RepoServer server_;
    std::wstring scratch_;
    std::unique_ptr<UploadTree> tree_;
    bool local_ = false;
    std::string host_;
    std::unique_ptr<OSSL> control_;
};

#define NEED_SERVER()                                                                                                  \
    if (!server_.Available())                                                                                          \
    GTEST_SKIP() << "no repository test server"

// A whole backup's chunks to each destination, without and with a phrase, on one and six threads:
// exactly the distinct chunks are stored, each restorable to its digest; the inventory is valid;
// a second upload finds nothing to send.
TEST_F(ChunkUploadTest, RoundTrip)
{
    NEED_SERVER();
    struct Case {
        bool local;
        bool phrase;
        int threads;
    };
    const Case cases[] = {{false, false, 1}, {false, true, 6}, {true, false, 6}, {true, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.local ? "local" : "server") + (c.phrase ? " phrase " : " plain ") +
                     std::to_string(c.threads));
        SetPhrase(c.phrase);
        NewTree(L"-" + std::to_wstring(&c - cases));
        UseDestination(c.local);
        const std::vector<std::string> requested = Requested();
        ASSERT_EQ(requested.size(), tree_->Digests().size());
        for (int result : Upload(requested, c.threads))
            EXPECT_EQ(result, 1);

        const std::vector<std::wstring> stored = Stored();
        std::set<std::string> digests;
        ChunkCipher encrypt, decrypt;
        ASSERT_EQ(AESInit(g_User.phraseSha256, kChunkSalt, encrypt, decrypt), 0);
        for (const std::wstring& name : stored) {
            std::vector<std::string> parts;
            TokenizeNarrow(ToNarrow(name), parts, ".");
            std::string archive = StoredBytes(name);
            if (c.phrase) {
                ASSERT_EQ(parts.size(), 3u);
                EXPECT_EQ(parts[1], kToken);
                EXPECT_EQ(Md5Text(archive), parts[2]);
                int32_t length = static_cast<int32_t>(archive.size());
                ChunkBuffer plain = AESDecrypt(decrypt, reinterpret_cast<const uint8_t*>(archive.data()), length);
                ASSERT_TRUE(plain);
                archive.assign(reinterpret_cast<const char*>(plain.get()), length);
            } else {
                ASSERT_EQ(parts.size(), 2u);
                EXPECT_EQ(parts[1], "zip");
            }
            EXPECT_EQ(Md5Text(Unzip(archive)), parts[0]);
            digests.insert(parts[0]);
        }
        const std::vector<std::string> expected = tree_->Digests();
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_EQ(digests, std::set<std::string>(expected.begin(), expected.end()));
        std::string missing;
        EXPECT_TRUE(control_->ValidateInventory(tree_->InventoryName(), missing));
        EXPECT_TRUE(Requested().empty());
        if (c.local)
            RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
        server_.ClearStore("ALICE");
        RemoveTree(ServerData());
    }
}

// A chunk that can't be read again (its file gone, or a read error) is left unsent and changes
// nothing; the validation lists it.
TEST_F(ChunkUploadTest, UnreadableChunkStaysUnsent)
{
    NEED_SERVER();
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "read error");
        NewTree(deleted ? L"-deleted" : L"-error");
        UseDestination(false);
        const std::string digest = tree_->DigestOf(L"one");
        Requested();
        if (deleted) {
            ASSERT_TRUE(DeleteFileW(tree_->PathOf(L"one").c_str()));
        }
        {
            BackupStreamFaults faults;
            if (!deleted)
                faults.dataErrorAt = 0;
            BackupStreamFaultScope scope(faults);
            EXPECT_EQ(Upload({digest}, 1), std::vector<int>{1});
        }
        EXPECT_EQ(Sends(), 0);
        EXPECT_EQ(tree_->DigestOf(L"one"), digest);
        EXPECT_EQ(tree_->Inventory().statistics.reuploadInventory, 0);
        std::string missing;
        EXPECT_FALSE(control_->ValidateInventory(tree_->InventoryName(), missing));
        EXPECT_NE(missing.find(digest + "|"), std::string::npos);
        control_.reset();
        server_.Reset();
        server_.User("alice", "secret");
    }
}

// The first of two holders changed since the analysis: its new data is stored under its new
// digest and recorded, the requested chunk comes from the second holder, and the index holds what
// was stored.
TEST_F(ChunkUploadTest, ChangedFirstHolder)
{
    UseDestination(true);
    const std::string shared = tree_->DigestOf(L"twinA");
    const std::string changed = PseudoRandomBytes(5000, 99);
    ASSERT_TRUE(WriteFileBytes(tree_->PathOf(L"twinA"), changed));
    EXPECT_EQ(Upload({shared}, 1), std::vector<int>{1});
    const std::vector<std::wstring> expected = {ToWide(Md5Text(changed)) + L".zip", ToWide(shared) + L".zip"};
    std::vector<std::wstring> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Stored(), sorted);
    EXPECT_EQ(tree_->DigestOf(L"twinA"), Md5Text(changed));
    EXPECT_EQ(tree_->DigestOf(L"twinB"), shared);
    EXPECT_EQ(tree_->Inventory().statistics.reuploadInventory, 1);
    std::shared_ptr<XRep> rep = CurrentRepFor(control_->DataArea());
    ASSERT_TRUE(rep);
    std::set<std::string> indexed;
    for (const RepRecordBytes& record : rep->Records())
        indexed.insert(ToNarrow(HashToHex(record.digest)));
    EXPECT_EQ(indexed, (std::set<std::string>{Md5Text(changed), shared}));
}

// A chunk folder that can't be made fails the store: no record, no file left behind.
TEST_F(ChunkUploadTest, BlockedFolderStoresNothing)
{
    UseDestination(true);
    const std::string digest = tree_->DigestOf(L"one");
    const std::wstring blocked = control_->DataArea() + L"\\" + ToWide(digest.substr(0, 1));
    ASSERT_TRUE(WriteFileBytes(blocked, "in the way"));
    EXPECT_EQ(control_->SendData(ToWide(digest + ".zip"), reinterpret_cast<const uint8_t*>("x"), 1), 0);
    EXPECT_EQ(Upload({digest}, 1), std::vector<int>{1});
    std::shared_ptr<XRep> rep = CurrentRepFor(control_->DataArea());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->RecordCount(), 0u);
    // Nothing but the file in the folder's way.
    EXPECT_EQ(Stored(), std::vector<std::wstring>{ToWide(digest.substr(0, 1))});
}

// A failed send is repeated on a fresh session, at most five times in all.
TEST_F(ChunkUploadTest, FailedSendsAreRepeated)
{
    NEED_SERVER();
    struct Case {
        const char* knob;
        const char* value;
        int sends;
        bool stored;
    };
    const Case cases[] = {
        {"upload_fail", "1", 2, true},
        {"upload_fail", "always", 5, false},
        {"drop_mid_chunk", "1", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.knob) + "=" + c.value);
        UseDestination(false);
        Requested();
        server_.Knob(c.knob, c.value);
        const std::string digest = tree_->DigestOf(L"twinA");
        EXPECT_EQ(Upload({digest}, 1), std::vector<int>{1});
        EXPECT_EQ(Sends(), c.sends);
        EXPECT_EQ(FileExists(ServerData() + L"\\" + ToWide(digest) + L".zip"), c.stored);
        server_.Knob(c.knob, "0");
        std::string missing;
        EXPECT_EQ(control_->ValidateInventory(tree_->InventoryName(), missing), false);
        EXPECT_EQ(missing.find(digest) != std::string::npos, !c.stored);
        control_.reset();
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        RemoveTree(ServerData());
    }
}

// An abort while paused stops the upload: before the first chunk, or while a later chunk waits for
// the server's "SendUp"; nothing more is sent after it.
TEST_F(ChunkUploadTest, AbortWhilePaused)
{
    NEED_SERVER();
    for (const int sendsBeforePause : {0, 2}) {
        SCOPED_TRACE(sendsBeforePause);
        NewTree(L"-" + std::to_wstring(sendsBeforePause));
        UseDestination(false);
        const std::vector<std::string> requested = Requested();
        ASSERT_GE(requested.size(), 3u);
        // Each command is answered late, so the second chunk's "UPLOAD FILEDATA" waits a while
        // for its "SendUp".
        server_.Knob("reply_delay", sendsBeforePause > 0 ? "2" : "0");
        g_Paused = sendsBeforePause == 0 ? 1 : 0;
        g_AbortRequested = g_Paused.load();
        std::vector<int> results;
        std::thread upload([&] { results = Upload(requested, 1); });
        for (int i = 0; i < 1000 && Sends() < sendsBeforePause; ++i)
            Sleep(10);
        const int sendsAtPause = Sends();
        g_Paused = 1;
        g_AbortRequested = 1;
        upload.join();
        EXPECT_EQ(sendsAtPause, sendsBeforePause);
        EXPECT_EQ(results, std::vector<int>{0});
        EXPECT_EQ(tree_->Inventory().statistics.result, JOB_ABORTED);
        EXPECT_EQ(Sends(), sendsBeforePause);
        // Only the chunks whose sends began before the pause went out; the one that waited for
        // its "SendUp" sent no byte.
        int payloads = 0;
        for (const RepoServer::Event& event : server_.Transcript())
            payloads += event.kind == "PAYLOAD" && event.session != 1 ? 1 : 0;
        EXPECT_EQ(payloads, std::max(sendsBeforePause - 1, 0));
        g_Paused = 0;
        g_AbortRequested = 0;
        control_.reset();
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        RemoveTree(ServerData());
    }
}

// With detailed logging on, every chunk sent is opened again as it went out (decrypted when a
// phrase is set), and its member must hash to the digest it is sent under: sound chunks, encrypted
// or not, and a changed chunk sent under its new digest, are never reported.
TEST_F(ChunkUploadTest, DetailedLoggingSelfTest)
{
    g_Options.debugLogging = 1;
    for (const bool phrase : {false, true}) {
        SCOPED_TRACE(phrase ? "phrase" : "plain");
        SetPhrase(phrase);
        NewTree(phrase ? L"-phrase" : L"-plain");
        UseDestination(true);
        ASSERT_TRUE(WriteFileBytes(tree_->PathOf(L"twinA"), PseudoRandomBytes(5000, 77)));
        std::vector<std::string> messages;
        {
            LogCapture log(scratch_ + L"\\selftest.log");
            for (int result : Upload(tree_->Digests(), 1))
                EXPECT_EQ(result, 1);
            messages = log.Messages();
        }
        int tested = 0, reported = 0, changed = 0;
        for (const std::string& message : messages) {
            tested += message.rfind("UPLOADING HASH: ", 0) == 0 ? 1 : 0;
            reported += message.find("TEST Hashes Different") != std::string::npos ? 1 : 0;
            changed += message.rfind("Hashes Different", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(tested, static_cast<int>(tree_->Digests().size()));
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(reported, 0);
        // Every chunk stored: the changed one under its new digest, besides the requested ones.
        EXPECT_EQ(Stored().size(), tree_->Digests().size());
        control_.reset();
        SetCurrentRep(nullptr);
    }
    g_Options.debugLogging = 0;
}

// Six threads over shared digests, with a changed chunk among them, again and again: the counters
// add up to what was handled and stored.
TEST_F(ChunkUploadTest, SixThreadsCountersAddUp)
{
    UseDestination(true);
    const std::vector<std::string> digests = tree_->Digests();
    ASSERT_TRUE(WriteFileBytes(tree_->PathOf(L"twinA"), PseudoRandomBytes(5000, 42)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto& statistics = tree_->Inventory().statistics;
        statistics.dataObjectsDone = {0};
        statistics.dataBytesSent = {0};
        // A fresh data area, and an index that a connection makes anew: one whose folder scan
        // loses its folder fails the job.
        if (std::shared_ptr<XRep> rep = CurrentRep())
            rep->WaitUntilReady();
        SetCurrentRep(nullptr);
        RemoveTree(control_->DataArea());
        CreateDirectoryW(control_->DataArea().c_str(), nullptr);
        std::vector<std::string> list;
        for (int copy = 0; copy < 6; ++copy)
            list.insert(list.end(), digests.begin(), digests.end());
        for (int result : Upload(list, 6))
            EXPECT_EQ(result, 1);
        uint64_t storedBytes = 0;
        for (const std::wstring& name : Stored())
            storedBytes += StoredBytes(name).size();
        EXPECT_EQ(statistics.dataObjectsDone[0], static_cast<int32_t>(list.size()));
        EXPECT_EQ(statistics.dataBytesSent[0], storedBytes);
    }
}

// A local upload writes its chunks in batches: every temporary of a batch is flushed before the
// first of them is moved onto its name, none is named before its own flush returned, and the
// process's writer mark can't be cleared while a temporary of the batch waits for its name.
TEST_F(ChunkUploadTest, ABatchIsFlushedBeforeItsNamesAndKeepsTheWriterMark)
{
    NewTree(L"-batch", 40);
    UseDestination(true);
    const std::vector<std::string> requested = Requested();
    ASSERT_GT(requested.size(), 2 * 16u);
    const std::wstring mark = WriterMarkFolder(control_->DataArea()) + L"\\" + OwnWriterMarkName();
    std::atomic<int> markMissing{0};
    WatchedCalls calls;
    calls.SetHook([&](const std::string& kind, const std::wstring&) -> DWORD {
        if (kind == "place") {
            // What the end of the process's writes would do: the mark stays while a batch is open.
            ClearWriterMark(control_->DataArea());
            markMissing += FileExists(mark) ? 0 : 1;
        }
        return 0;
    });
    EXPECT_EQ(Upload(requested, 1), std::vector<int>{1});
    EXPECT_EQ(markMissing, 0);

    std::map<std::wstring, size_t> flushed;
    size_t flushesBeforeFirstName = 0;
    bool named = false;
    const std::vector<WatchedCalls::Call> log = calls.Calls();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == "flush") {
            flushed[log[i].path] = i;
            flushesBeforeFirstName += named ? 0 : 1;
        } else if (log[i].kind == "place") {
            named = true;
            EXPECT_EQ(flushed.count(log[i].path), 1u) << "named before its flush returned: " << ToNarrow(log[i].path);
        }
    }
    EXPECT_EQ(flushesBeforeFirstName, 16u);
    EXPECT_EQ(flushed.size(), requested.size());
    EXPECT_EQ(StoredDigests(), std::set<std::string>(requested.begin(), requested.end()));
    EXPECT_EQ(Indexed(), StoredDigests());
    EXPECT_EQ(tree_->Inventory().statistics.dataBytesSent[0], StoredSize());
    // Every temporary placed: the end of the writes clears the mark.
    ClearWriterMark(control_->DataArea());
    EXPECT_FALSE(FileExists(mark));
}

// A flush or a rename that fails in a batch, and an abort between a batch's flushes and its
// renames: what was not named is not in the index, no temporary stays, the sent bytes are the
// stored ones, and the next backup asks for exactly the chunks not named and stores them.
TEST_F(ChunkUploadTest, ChunksABatchLeftUnnamedAreSentByTheNextBackup)
{
    enum class Fault { Flush, Rename, Abort };
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {{"flush fails", Fault::Flush}, {"rename fails", Fault::Rename}, {"abort", Fault::Abort}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewTree(L"-" + ToWide(c.name), 20);
        UseDestination(true);
        ResetRun();
        const std::vector<std::string> requested = Requested();
        ASSERT_GT(requested.size(), 16u);
        const std::string failing = tree_->DigestOf(L"one");
        std::atomic<int> flushes{0};
        {
            WatchedCalls calls;
            calls.SetHook([&](const std::string& kind, const std::wstring& path) -> DWORD {
                const bool mine = DigestIn(path) == failing;
                if (c.fault == Fault::Flush && kind == "flush" && mine)
                    return ERROR_WRITE_FAULT;
                if (c.fault == Fault::Rename && (kind == "place" || kind == "rename") && mine)
                    return ERROR_ACCESS_DENIED;
                if (c.fault == Fault::Abort && kind == "flush" && ++flushes == 18) {
                    // In the second batch, before its renames.
                    g_Paused = 1;
                    g_AbortRequested = 1;
                }
                return 0;
            });
            EXPECT_EQ(Upload(requested, 1), std::vector<int>{c.fault == Fault::Abort ? 0 : 1});
            if (c.fault == Fault::Abort) {
                EXPECT_EQ(calls.Counts("place").size(), 16u) << "only the first batch was named";
            }
        }
        EXPECT_TRUE(Temporaries().empty());
        std::set<std::string> unnamed(requested.begin(), requested.end());
        for (const std::string& digest : StoredDigests())
            unnamed.erase(digest);
        if (c.fault == Fault::Abort)
            EXPECT_EQ(unnamed.size(), requested.size() - 16);
        else
            EXPECT_EQ(unnamed, std::set<std::string>{failing});
        EXPECT_EQ(Indexed(), StoredDigests());
        EXPECT_EQ(tree_->Inventory().statistics.dataBytesSent[0], StoredSize());

        ResetRun();
        const std::vector<std::string> next = Requested();
        EXPECT_EQ(std::set<std::string>(next.begin(), next.end()), unnamed);
        EXPECT_EQ(Upload(next, 1), std::vector<int>{1});
        EXPECT_EQ(StoredDigests(), std::set<std::string>(requested.begin(), requested.end()));
        std::string missing;
        EXPECT_TRUE(control_->ValidateInventory(tree_->InventoryName(), missing)) << missing;
        RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
    }
}

// The compressed bytes sent that the Progress page and the summary read follow the chunk files
// written into a local repository as they are written, not at their batch's end, and a batch that
// is not named (a failed flush, an abort before its renames) takes its bytes back.
TEST_F(ChunkUploadTest, TheSentBytesFollowTheChunksAsTheyAreWritten)
{
    enum class Fault { None, Flush, Abort };
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {{"completed", Fault::None}, {"flush fails", Fault::Flush}, {"aborted", Fault::Abort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewTree(L"-sent-" + ToWide(c.name), 20);
        UseDestination(true);
        ResetRun();
        const std::vector<std::string> requested = Requested();
        ASSERT_GT(requested.size(), 16u);
        const std::string failing = tree_->DigestOf(L"one");
        XRunStats& statistics = tree_->Inventory().statistics;
        std::vector<std::pair<uint64_t, uint64_t>> atFlushes; // (sent, written) at each flush
        int flushes = 0;
        bool flushFailed = false;
        {
            WatchedCalls calls;
            calls.SetHook([&](const std::string& kind, const std::wstring& path) -> DWORD {
                if (kind != "flush")
                    return 0;
                // A temporary whose flush failed goes at once, its bytes taken back with its
                // batch's report: from then on the two differ until the batch is reported.
                if (!flushFailed)
                    atFlushes.emplace_back(statistics.dataBytesSent[0], WrittenSize());
                if (c.fault == Fault::Flush && DigestIn(path) == failing) {
                    flushFailed = true;
                    return ERROR_WRITE_FAULT;
                }
                if (c.fault == Fault::Abort && ++flushes == 18) {
                    g_Paused = 1;
                    g_AbortRequested = 1;
                }
                return 0;
            });
            Upload(requested, 1);
        }
        if (c.fault != Fault::Flush) {
            ASSERT_FALSE(atFlushes.empty());
            EXPECT_GT(atFlushes.front().first, 0u) << "nothing counted while the first batch was written";
        }
        for (size_t i = 0; i < atFlushes.size(); ++i)
            EXPECT_EQ(atFlushes[i].first, atFlushes[i].second) << "at flush " << i;
        EXPECT_EQ(statistics.dataBytesSent[0], StoredSize());
        g_Paused = 0;
        g_AbortRequested = 0;
        RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
    }
}

// Each chunk folder is made once in a run, not before every chunk; one that goes missing in the
// middle of the run is made again when its next chunk's temporary can't be made, and that chunk
// is stored.
TEST_F(ChunkUploadTest, AChunkFolderRemovedInTheRunIsMadeAgain)
{
    NewTree(L"-folders", 30);
    UseDestination(true);
    const std::vector<std::string> requested = Requested();
    ASSERT_GT(requested.size(), 20u);
    const std::string moved = requested[20];
    const std::wstring folder = ChunkPath(moved).substr(0, ChunkPath(moved).rfind(L'\\'));
    bool done = false;
    WatchedCalls calls;
    calls.SetHook([&](const std::string& kind, const std::wstring& path) -> DWORD {
        if (kind == "create" && DigestIn(path) == moved && !done) {
            done = true;
            // The chunk's folder goes away after this run made it (or found it).
            EXPECT_TRUE(MoveFileW(folder.c_str(), (folder + L"-aside").c_str()));
        }
        return 0;
    });
    EXPECT_EQ(Upload(requested, 1), std::vector<int>{1});
    EXPECT_EQ(StoredDigests(), std::set<std::string>(requested.begin(), requested.end()));
    EXPECT_TRUE(FileExists(ChunkPath(moved)));
    const std::map<std::wstring, int> made = calls.Counts("makeFolder");
    int total = 0;
    for (const auto& [path, count] : made) {
        total += count;
        EXPECT_EQ(count, folder.compare(0, path.size(), path) == 0 ? 2 : 1) << ToNarrow(path);
    }
    // Three levels for the chunk whose folder went, once more.
    EXPECT_EQ(total, static_cast<int>(made.size()) + 3);
}

// A chunk whose file is already in the repository is not written again: one the index doesn't
// know is looked for before anything is written; one this run's inventory upload found missing
// is not looked for before its write, and if it appears meanwhile the write is not named over it
// and counts nothing as sent (the name found taken is looked at once: only a file there is the
// chunk).
TEST_F(ChunkUploadTest, AChunkFileAlreadyThereIsNotSentAgain)
{
    struct Case {
        const char* name;
        bool foundMissingByThisRun;
        int lookups;
        int temporaries;
    };
    const Case cases[] = {
        {"there before the run, unknown to the index", false, 1, 0},
        {"there since this run found it missing", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewTree(L"-" + std::to_wstring(&c - cases));
        UseDestination(true);
        ResetRun();
        const std::string digest = tree_->DigestOf(L"one");
        const std::wstring path = ChunkPath(digest);
        std::vector<std::string> list = {digest};
        if (c.foundMissingByThisRun) {
            ASSERT_EQ(Upload(Requested(), 1), std::vector<int>{1});
            ASSERT_TRUE(DeleteFileW(path.c_str()));
            list = Requested();
            ASSERT_EQ(list, std::vector<std::string>{digest});
        }
        ResetRun();
        // The chunk's three folders, as the other run made them.
        std::wstring folder = control_->DataArea();
        for (size_t level = 0; level < 3; ++level) {
            folder += L"\\" + ToWide(digest.substr(level, 1));
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        ASSERT_TRUE(WriteFileBytes(path, "stored by another run"));
        WatchedCalls calls;
        EXPECT_EQ(Upload(list, 1), std::vector<int>{1});
        EXPECT_EQ(ReadFileBytes(path), "stored by another run");
        EXPECT_EQ(calls.Counts("attributes")[path], c.lookups);
        EXPECT_EQ(static_cast<int>(calls.Counts("create").size()), c.temporaries);
        EXPECT_EQ(tree_->Inventory().statistics.dataBytesSent[0], 0u);
        EXPECT_TRUE(Temporaries().empty());
        EXPECT_EQ(Indexed().count(digest), 1u);
        RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
    }
}

// An unchanged backup finds a chunk file removed before it and stores it again. The validation
// looks at every chunk file itself when it runs, whatever the run found before: a file removed
// after the inventory upload, or a folder at a chunk's name (which the writer does not take for
// the chunk), fails it and is named in the missing list, no inventory is kept, and the next
// backup stores the chunk again. With nothing removed, the run validates and keeps its inventory.
TEST_F(ChunkUploadTest, AnUnchangedBackupStoresAgainAChunkFileRemoved)
{
    enum class Removal { None, BeforeTheRun, AfterTheInventoryUpload, FolderAtTheName };
    struct Case {
        const char* name;
        Removal removal;
    };
    const Case cases[] = {
        {"nothing removed", Removal::None},
        {"before the run", Removal::BeforeTheRun},
        {"between the inventory upload and the validation", Removal::AfterTheInventoryUpload},
        {"a folder at the chunk's name", Removal::FolderAtTheName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewTree(L"-" + std::to_wstring(&c - cases));
        UseDestination(true);
        ResetRun();
        ASSERT_EQ(Upload(Requested(), 1), std::vector<int>{1});
        std::string missing;
        ASSERT_TRUE(control_->ValidateInventory(tree_->InventoryName(), missing));
        const std::string removed = tree_->DigestOf(L"one");
        const std::wstring path = ChunkPath(removed);
        // The first backup's kept copy goes: what the unchanged backup keeps is seen alone.
        ASSERT_NE(KeptInventory(), L"");
        ASSERT_TRUE(DeleteFileW(KeptInventory().c_str()));

        // The unchanged backup.
        ResetRun();
        tree_->Inventory().statistics.dataBytesHeld = {0};
        if (c.removal == Removal::BeforeTheRun || c.removal == Removal::FolderAtTheName)
            ASSERT_TRUE(DeleteFileW(path.c_str()));
        if (c.removal == Removal::FolderAtTheName)
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        const bool askedAgain = c.removal == Removal::BeforeTheRun || c.removal == Removal::FolderAtTheName;
        std::vector<std::string> requested = Requested();
        EXPECT_EQ(requested, askedAgain ? std::vector<std::string>{removed} : std::vector<std::string>{});
        LogCapture log(scratch_ + L"\\unchanged-" + std::to_wstring(&c - cases) + L".log");
        EXPECT_EQ(Upload(requested, 1), std::vector<int>{1});
        if (c.removal == Removal::AfterTheInventoryUpload)
            ASSERT_TRUE(DeleteFileW(path.c_str()));
        const bool fails = c.removal == Removal::AfterTheInventoryUpload || c.removal == Removal::FolderAtTheName;
        EXPECT_EQ(control_->ValidateInventory(tree_->InventoryName(), missing), !fails) << missing;
        EXPECT_EQ(missing, fails ? removed + "|" : std::string());
        EXPECT_EQ(KeptInventory() != L"", !fails) << "an inventory is kept only when it validates";
        EXPECT_EQ(FileExists(path) && !(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY), !fails);
        if (c.removal == Removal::FolderAtTheName) {
            // A folder is no chunk: not counted as held, and the write says why it stored nothing.
            EXPECT_EQ(tree_->Inventory().statistics.dataBytesHeld[0], 0u);
            const std::vector<std::string> lines = log.Messages();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("Chunk's name is taken by a folder") != std::string::npos;
            }));
            ASSERT_TRUE(RemoveDirectoryW(path.c_str()));
        }

        if (fails) {
            // The next backup.
            ResetRun();
            requested = Requested();
            EXPECT_EQ(requested, std::vector<std::string>{removed});
            EXPECT_EQ(Upload(requested, 1), std::vector<int>{1});
            EXPECT_TRUE(control_->ValidateInventory(tree_->InventoryName(), missing)) << missing;
            EXPECT_TRUE(FileExists(path));
            EXPECT_NE(KeptInventory(), L"");
        }
        // A validation with no inventory upload of its own before it checks every file.
        ASSERT_TRUE(DeleteFileW(path.c_str()));
        EXPECT_FALSE(control_->ValidateInventory(tree_->InventoryName(), missing));
        EXPECT_EQ(missing, removed + "|");
        RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
    }
}

// A folder that takes a stored chunk's name after its write (plain, or under a phrase) fails the
// validation, and the job notes that folder at the chunk's path: every later backup's write would
// meet it, so the summary must not advise backing up again. A chunk file merely gone notes nothing:
// the next backup sends it again.
TEST_F(ChunkUploadTest, AFolderAtAStoredChunksNameIsNoted)
{
    const struct {
        const char* name;
        bool phrase;
        bool folder;
    } cases[] = {
        {"a folder at the plain name", false, true},
        {"a folder at the name under a phrase", true, true},
        {"the chunk file gone", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPhrase(c.phrase);
        NewTree(L"-taken-" + std::to_wstring(&c - cases));
        UseDestination(true);
        ResetRun();
        const std::string digest = tree_->DigestOf(L"one");
        ASSERT_EQ(Upload(Requested(), 1), std::vector<int>{1});
        const std::wstring plain = ChunkPath(digest);
        const std::wstring folder = plain.substr(0, plain.rfind(L'\\') + 1);
        const std::vector<std::wstring> names = ListNames(folder, ToWide(digest) + L"*");
        ASSERT_EQ(names.size(), 1u);
        const std::wstring path = folder + names[0];
        ASSERT_TRUE(DeleteFileW(path.c_str()));
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        }
        XRunStats& statistics = tree_->Inventory().statistics;
        statistics.repositoryFaults.Clear();
        std::string missing;
        EXPECT_FALSE(control_->ValidateInventory(tree_->InventoryName(), missing));
        EXPECT_EQ(missing, digest + "|");
        const RepositoryFaultNote note = statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, c.folder ? RepositoryFault::ChunkNameTaken : RepositoryFault::None);
        EXPECT_EQ(note.folder, c.folder ? path : L"");
        RemoveDirectoryW(path.c_str());
        RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
        SetPhrase(false);
    }
}

// A chunk file whose close fails after its move onto the chunk's name is whole (its bytes were
// flushed before the move), and another writer may have found the name and counted on it
// meanwhile: it stays, counts as stored, validates and restores.
TEST_F(ChunkUploadTest, AChunkFileWhoseCloseFailsAfterItsMoveStays)
{
    UseDestination(true);
    ResetRun();
    const std::string digest = tree_->DigestOf(L"twinA");
    const std::wstring path = ChunkPath(digest);
    const std::wstring name = path.substr(path.rfind(L'\\') + 1);
    std::atomic<int> othersFound{0};
    {
        WatchedCalls calls;
        calls.SetHook([&](const std::string& kind, const std::wstring& temporary) -> DWORD {
            if (kind != "close" || DigestIn(temporary) != digest || !FileExists(path))
                return 0;
            // Another writer storing the same chunk finds the name between the move and the close.
            LocalChunkWriter other(control_->DataArea(), {});
            const uint8_t byte = 0;
            othersFound += other.Add(name, &byte, 1, 0, false) == LocalChunkWriter::Added::AlreadyThere ? 1 : 0;
            return ERROR_WRITE_FAULT;
        });
        EXPECT_EQ(Upload(Requested(), 1), std::vector<int>{1});
    }
    EXPECT_EQ(othersFound, 1);
    ASSERT_TRUE(FileExists(path)) << "the named chunk file stays";
    EXPECT_EQ(Md5Text(Unzip(StoredBytes(name))), digest);
    EXPECT_EQ(Indexed().count(digest), 1u);
    EXPECT_EQ(tree_->Inventory().statistics.dataBytesSent[0], StoredSize());
    EXPECT_TRUE(Temporaries().empty());
    std::string missing;
    EXPECT_TRUE(control_->ValidateInventory(tree_->InventoryName(), missing)) << missing;
    EXPECT_TRUE(Requested().empty());
}

// A run's temporaries are named its own. A run killed part way leaves its temporaries, and the
// next process of the same id (under Wine it often is) writes the same chunks: it takes none of
// those names, so no create fails and every left-over stays for the sweep. A create that still
// finds its name taken removes nothing there: the chunk is written under another name.
TEST_F(ChunkUploadTest, TemporariesOfAnotherRunAreNeitherTakenNorRemoved)
{
    struct Case {
        const char* name;
        bool theVeryName; // the left-over stands at the very name this run's create takes
    };
    const Case cases[] = {{"a killed run of the same process id", false}, {"the name this run creates", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewTree(L"-" + std::to_wstring(&c - cases), 6);
        UseDestination(true);
        ResetRun();
        const std::vector<std::string> requested = Requested();
        ASSERT_GT(requested.size(), 4u);
        std::map<std::wstring, std::string> leftOvers;
        if (!c.theVeryName) {
            // The killed run: its serials from the first, its temporaries left where it wrote them.
            ForgetUploadRunForTests();
            WatchedCalls calls;
            ASSERT_EQ(Upload(requested, 1), std::vector<int>{1});
            for (const auto& [temporary, count] : calls.Counts("create"))
                leftOvers[temporary] = "left by the killed run";
            ASSERT_EQ(leftOvers.size(), requested.size());
            for (const std::string& digest : requested)
                ASSERT_TRUE(DeleteFileW(ChunkPath(digest).c_str()));
            for (const auto& [temporary, bytes] : leftOvers)
                ASSERT_TRUE(WriteFileBytes(temporary, bytes));
            ResetRun();
            ASSERT_EQ(Requested(), requested);
        }
        // The next run of the same process id.
        ForgetUploadRunForTests();
        const std::string first = requested[0];
        WatchedCalls calls;
        calls.SetHook([&](const std::string& kind, const std::wstring& temporary) -> DWORD {
            if (c.theVeryName && kind == "create" && DigestIn(temporary) == first && leftOvers.empty()) {
                leftOvers[temporary] = "another run's";
                EXPECT_TRUE(WriteFileBytes(temporary, "another run's"));
            }
            return 0;
        });
        EXPECT_EQ(Upload(requested, 1), std::vector<int>{1});
        EXPECT_EQ(calls.Counts("failed create").size(), c.theVeryName ? 1u : 0u);
        ASSERT_FALSE(leftOvers.empty());
        for (const auto& [temporary, bytes] : leftOvers)
            EXPECT_EQ(ReadFileBytes(temporary), bytes) << ToNarrow(temporary);
        EXPECT_EQ(Temporaries().size(), leftOvers.size());
        EXPECT_EQ(StoredDigests(), std::set<std::string>(requested.begin(), requested.end()));
        for (const std::string& digest : requested)
            EXPECT_EQ(Md5Text(Unzip(StoredBytes(ChunkPath(digest).substr(ChunkPath(digest).rfind(L'\\') + 1)))),
                      digest);
        RemoveTree(control_->DataArea());
        control_.reset();
        SetCurrentRep(nullptr);
    }
}

BOOL WINAPI HandleDiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_HANDLE_DISK_FULL);
    return FALSE;
}
// A write the system refuses with `kError`, its folders all there.
template <DWORD kError>
BOOL WINAPI WriteRefused(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(kError);
    return FALSE;
}

// A chunk write into a local repository that fails logs the system's error, leaves nothing behind,
// and notes what it shows of the repository for the summary, with the system's error: a full
// disk; a folder on the way gone (the chosen folder's drive or share lost, the repository moved
// away with its drive still there), named; or, every folder there, a write the system refused
// (a device error, a drive not ready, a refused access), naming the repository's folder.
TEST_F(ChunkUploadTest, FailedLocalWritesLogTheSystemsErrorAndNoteTheCause)
{
    struct Case {
        const char* name;
        ChunkWriteCall write;
        ChunkFolderCall folderCreate;
        // What moves away part way, below the chosen folder ("" the chosen folder itself); null: nothing.
        const wchar_t* gone;
        const char* logged;
        DWORD error;
        RepositoryFault fault;
    };
    const Case cases[] = {
        {"a disk that fills part way through the chunk", FillsPartWay, CreateDirectoryW, nullptr,
         "Chunk could not be written: ", ERROR_DISK_FULL, RepositoryFault::DiskFull},
        {"a full disk", HandleDiskFull, CreateDirectoryW, nullptr, "Chunk could not be written: ",
         ERROR_HANDLE_DISK_FULL, RepositoryFault::DiskFull},
        {"no room for the chunk's folder", WriteFile, NoRoomForAFolder, nullptr, "Folder could not be made: ",
         ERROR_DISK_FULL, RepositoryFault::DiskFull},
        {"a device error", WriteRefused<ERROR_CRC>, CreateDirectoryW, nullptr, "Chunk could not be written: ",
         ERROR_CRC, RepositoryFault::WriteFailed},
        {"a path not found", WriteRefused<ERROR_PATH_NOT_FOUND>, CreateDirectoryW, nullptr,
         "Chunk could not be written: ", ERROR_PATH_NOT_FOUND, RepositoryFault::WriteFailed},
        {"a device not ready", WriteRefused<ERROR_NOT_READY>, CreateDirectoryW, nullptr,
         "Chunk could not be written: ", ERROR_NOT_READY, RepositoryFault::WriteFailed},
        {"an access refused", WriteRefused<ERROR_NOACCESS>, CreateDirectoryW, nullptr,
         "Chunk could not be written: ", ERROR_NOACCESS, RepositoryFault::WriteFailed},
        {"the repository's folder moved away", WriteFile, CreateDirectoryW, L"", "Folder could not be made: ",
         ERROR_PATH_NOT_FOUND, RepositoryFault::Moved},
        {"VUVOZAVI moved, its drive still there", WriteFile, CreateDirectoryW, L"\\VUVOZAVI",
         "Folder could not be made: ", ERROR_PATH_NOT_FOUND, RepositoryFault::Moved},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        UseDestination(true);
        const std::wstring chosen = ToWide(host_) + L"\\";
        XRunStats& statistics = tree_->Inventory().statistics;
        statistics.repositoryFaults.Clear();
        const std::string digest = tree_->DigestOf(L"twinA");
        LogCapture log(scratch_ + L"\\write-" + std::to_wstring(k) + L".log");
        const std::wstring moved = c.gone != nullptr ? ToWide(host_) + c.gone : std::wstring();
        {
            ChunkWriteFault fault(c.write, c.folderCreate);
            Upload({digest}, 1, [&] {
                if (c.gone != nullptr) {
                    EXPECT_TRUE(MoveFileW(moved.c_str(), (moved + L"-gone").c_str()));
                }
            });
            if (c.gone != nullptr) {
                ASSERT_TRUE(MoveFileW((moved + L"-gone").c_str(), moved.c_str()));
            }
        }
        const std::vector<std::string> lines = log.Messages();
        const std::string error = "(" + std::to_string(c.error) + ")";
        size_t failures = 0;
        for (const std::string& line : lines) {
            if (line.find(c.logged) == std::string::npos)
                continue;
            ++failures;
            EXPECT_NE(line.find(error), std::string::npos) << line;
        }
        EXPECT_GE(failures, 1u) << "every failed write is logged";
        const RepositoryFaultNote note = statistics.repositoryFaults.Of(0);
        EXPECT_EQ(note.fault, c.fault);
        EXPECT_EQ(note.error, c.error);
        const std::wstring named = c.fault == RepositoryFault::DiskFull      ? chosen
                                   : c.fault == RepositoryFault::WriteFailed ? ToWide(host_) + L"\\VUVOZAVI"
                                   : *c.gone == L'\0'                       ? chosen
                                                                             : moved;
        EXPECT_EQ(note.folder, named);
        EXPECT_EQ(Stored(), std::vector<std::wstring>()) << "nothing stored, no temporary left";
        control_.reset();
    }
}

// Chunks the repository holds though its index does not know them (stored by a run that failed
// before its index was written) are asked for again; the upload stores nothing and counts their
// bytes as held, so that the summary says the repository already had them.
TEST_F(ChunkUploadTest, ChunksTheRepositoryAlreadyHeldAreCountedAsHeld)
{
    UseDestination(true);
    const std::vector<std::string> digests = tree_->Digests();
    for (const std::string& digest : digests)
        ASSERT_EQ(control_->SendData(ToWide(digest + ".zip"), reinterpret_cast<const uint8_t*>("x"), 1), 1);
    // The run's counters start here.
    XRunStats& statistics = tree_->Inventory().statistics;
    statistics.MakeDestinationEntries(1);
    const std::vector<std::string> requested = Requested();
    ASSERT_EQ(requested.size(), digests.size()) << "the index does not know them";
    uint64_t bytes = 0;
    for (const std::string& digest : requested) {
        uint8_t raw[16];
        ReadHexDigest(digest, raw, 16);
        const XHash* hash = tree_->Inventory().FindHash(raw, 16);
        ASSERT_NE(hash, nullptr);
        bytes += hash->value;
    }
    EXPECT_EQ(Upload(requested, 1), std::vector<int>{1});
    EXPECT_EQ(statistics.dataBytesHeld[0], bytes);
    EXPECT_EQ(statistics.dataBytesSent[0], 0u);
    for (const std::wstring& name : Stored())
        EXPECT_EQ(StoredBytes(name), "x") << "a chunk held is not written again";
    EXPECT_TRUE(Requested().empty()) << "the index knows them now";
}

} // namespace
