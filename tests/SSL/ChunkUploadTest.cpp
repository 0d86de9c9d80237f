#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/BackupStream.h"
#include "SSL/ChunkCrypt.h"
#include "SSL/ChunkUpload.h"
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
#include <functional>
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
    void NewTree(const std::wstring& name)
    {
        tree_.reset();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tree_ = std::make_unique<UploadTree>(TestDriveFolder(L'J', ToWide(test) + name));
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

BOOL WINAPI HandleDiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_HANDLE_DISK_FULL);
    return FALSE;
}
BOOL WINAPI DeviceFault(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_CRC);
    return FALSE;
}

// A chunk write into a local repository that fails logs the system's error, leaves nothing behind,
// and notes what it shows of the repository for the summary: a full disk, or its folder gone (a
// drive or share lost part way); any other error is no such cause.
TEST_F(ChunkUploadTest, FailedLocalWritesLogTheSystemsErrorAndNoteTheCause)
{
    struct Case {
        const char* name;
        ChunkWriteCall write;
        ChunkFolderCall folderCreate;
        bool folderGone;
        const char* logged;
        RepositoryFault fault;
    };
    const Case cases[] = {
        {"a disk that fills part way through the chunk", FillsPartWay, CreateDirectoryW, false,
         "Chunk could not be written: ", RepositoryFault::DiskFull},
        {"a full disk", HandleDiskFull, CreateDirectoryW, false, "Chunk could not be written: ",
         RepositoryFault::DiskFull},
        {"no room for the chunk's folder", WriteFile, NoRoomForAFolder, false, "Folder could not be made: ",
         RepositoryFault::DiskFull},
        {"a device error", DeviceFault, CreateDirectoryW, false, "Chunk could not be written: ",
         RepositoryFault::None},
        {"the repository's folder moved away", WriteFile, CreateDirectoryW, true, "Folder could not be made: ",
         RepositoryFault::Unreachable},
    };
    const DWORD errors[] = {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL, ERROR_CRC, ERROR_PATH_NOT_FOUND};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        UseDestination(true);
        const std::wstring chosen = ToWide(host_) + L"\\";
        XRunStats& statistics = tree_->Inventory().statistics;
        statistics.repositoryFaults.Clear();
        const std::string digest = tree_->DigestOf(L"twinA");
        LogCapture log(scratch_ + L"\\write-" + std::to_wstring(k) + L".log");
        const std::wstring folder = ToWide(host_);
        {
            ChunkWriteFault fault(c.write, c.folderCreate);
            Upload({digest}, 1, [&] {
                if (c.folderGone) {
                    EXPECT_TRUE(MoveFileW(folder.c_str(), (folder + L"-gone").c_str()));
                }
            });
            if (c.folderGone) {
                ASSERT_TRUE(MoveFileW((folder + L"-gone").c_str(), folder.c_str()));
            }
        }
        const std::vector<std::string> lines = log.Messages();
        const std::string error = "(" + std::to_string(errors[k]) + ")";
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
        EXPECT_EQ(note.folder, c.fault == RepositoryFault::None ? L"" : chosen);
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
