#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/BackupStream.h"
#include "Platform/BackupStreamFaults.h"
#include "SSL/ChunkSources.h"
#include "Util/Restore/FilePlacement.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "SSL/RestoredFilePort.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Restore/DeferredReplace.h"
#include "Util/Restore/RestorePlacementPort.h"
#include "Class/FileHash.h"
#include "Base/JobFlags.h"
#include "Base/Privileges.h"
#include "Base/ScopedHandle.h"
#include "Base/RegistryKey.h"
#include "Base/TextConvert.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipWriter.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kToken[] = "00112233445566778899AABBCCDDEEFF";
constexpr uint32_t kHotChunk = 256 * 1024;

std::string Bytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A folder on one of the tests' drive letters (G: a tmpfs folder, H: a folder of the build).
std::wstring DriveFolder(wchar_t letter, const std::wstring& name)
{
    const std::wstring folder = std::wstring(1, letter) + L":\\" + name;
    RemoveTree(folder);
    return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
}

size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// Names in a folder that no restore should leave: its working files.
std::vector<std::wstring> Leftovers(const std::wstring& folder)
{
    return ListNames(folder, L"~orvel-*");
}

// A descriptor table entry as a backup stores it: the security stream's header, then the
// descriptor.
std::vector<uint8_t> DescriptorEntry(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG length = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, &length))
        return {};
    BackupStreamHeader header;
    header.id = BACKUP_SECURITY_DATA;
    header.attributes = STREAM_CONTAINS_SECURITY;
    header.size = length;
    std::vector<uint8_t> entry(kStreamHeaderSize + length);
    EncodeStreamHeader(header, entry.data());
    std::memcpy(entry.data() + kStreamHeaderSize, descriptor, length);
    LocalFree(descriptor);
    return entry;
}

uint64_t LastWriteOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// The value of pending renames as its strings.
std::vector<std::wstring> PendingRenames()
{
    ScopedRegKey key;
    std::vector<std::wstring> strings;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_QUERY_VALUE) !=
        ERROR_SUCCESS)
        return strings;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return strings;
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                     &size);
    for (size_t at = 0; at < size / sizeof(wchar_t);) {
        std::wstring one(text.data() + at);
        strings.push_back(one);
        at += one.size() + 1;
    }
    return strings;
}

// Takes the pairs that name `folder` out of the value again, so no later start of the prefix's
// wineserver carries them out.
void RemovePendingRenames(const std::wstring& folder)
{
    std::vector<std::wstring> strings = PendingRenames();
    std::vector<std::wstring> kept;
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (strings[i].find(folder.substr(2)) != std::wstring::npos)
            continue;
        kept.push_back(strings[i]);
        kept.push_back(strings[i + 1]);
    }
    ScopedRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_SET_VALUE) !=
        ERROR_SUCCESS)
        return;
    std::wstring joined;
    for (const std::wstring& s : kept)
        joined += s + L'\0';
    joined += L'\0';
    if (kept.empty())
        RegDeleteValueW(key.Get(), L"PendingFileRenameOperations");
    else
        RegSetValueExW(key.Get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(joined.data()), static_cast<DWORD>(joined.size() * sizeof(wchar_t)));
}

// A backed-up tree: its files on disk and the inventory that records them, installed as the
// current inventory of a running restore while it lives.
class Backup {
public:
    explicit Backup(const std::wstring& source) : inventory_(std::make_unique<XInventory>()), source_(source)
    {
        auto& statistics = inventory_->statistics;
        statistics.dataObjectsDone = {0};
        statistics.dataBytesDone = {0};
        statistics.dataBytesSent = {0};
        statistics.inventoryUploadDone = {0};
        statistics.inventoryUploadTotal = {0};
        drive_ = inventory_->FindOrAddVolume(L"X:\\", source_);
        inventory_->firstVolume = inventory_->lastVolume = drive_;
        inventory_->backupRunning = 1;
        saved_ = g_Inventory.exchange(inventory_.get());
    }
    ~Backup() { g_Inventory = saved_; }

    XFile* Add(const std::wstring& name, const std::string& bytes, uint32_t chunkSize = Hashing::kChunkSize,
               XDir* dir = nullptr)
    {
        if (dir == nullptr)
            dir = drive_->root;
        std::wstring path;
        XFile* file = inventory_->NewFile(dir, name.c_str());
        AppendFile(dir, file);
        NodeFullPath(file, path);
        WriteFileBytes(path, bytes);
        file->sizeLow = static_cast<uint32_t>(bytes.size());
        file->lastWriteTime = 0x01D9000000000000ull;
        file->attributes = FILE_ATTRIBUTE_ARCHIVE;
        file->state = 1;
        for (size_t at = 0; at < bytes.size(); at += chunkSize) {
            const size_t length = std::min<size_t>(chunkSize, bytes.size() - at);
            uint8_t digest[16];
            Hashing::HashMem(digest, static_cast<uint32_t>(length), bytes.data() + at);
            inventory_->LinkHash(file, digest, static_cast<uint32_t>(length));
        }
        contents_.push_back({file, bytes});
        return file;
    }
    XDir* Dir(const std::wstring& name)
    {
        XDir* dir = inventory_->NewDir(drive_->root, name.c_str());
        AppendDir(drive_->root, dir);
        CreateDirectoryW((source_ + L"\\" + name).c_str(), nullptr);
        return dir;
    }
    std::vector<std::string> Digests() const
    {
        std::vector<std::string> digests;
        for (const XLinkList& chain : inventory_->hashIndex)
            for (const XLink* link = chain.first; link != nullptr; link = link->next)
                digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
        return digests;
    }
    XInventory& Inventory() { return *inventory_; }
    const std::vector<std::pair<XFile*, std::string>>& Contents() const { return contents_; }
    const std::wstring& Source() const { return source_; }
    // The backup's files gone from the source, so no chunk can be reused from there.
    void ForgetSource()
    {
        for (const auto& entry : contents_) {
            std::wstring path;
            NodeFullPath(entry.first, path);
            DeleteFileW(path.c_str());
        }
    }

private:
    std::unique_ptr<XInventory> inventory_;
    XInventory* saved_ = nullptr;
    XDrive* drive_ = nullptr;
    std::wstring source_;
    std::vector<std::pair<XFile*, std::string>> contents_;
};

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        name_ = ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
        g_User.name = "ALICE";
        g_User.password = "secret";
        SetPhrase(false);
        g_Options.safeRestore = 1;
        g_Environment.currentDestination = 0;
        g_Environment.peMode = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        SetReplaceRetryTiming(2, 10);
        // These tests call the download directly, as the restore does after installing its placement.
        InstallRestorePlacement();
        SetRepositoryRootsSource([] { return std::vector<std::wstring>(); });
        source_ = DriveFolder(L'H', L"src-" + name_);
        destination_ = DriveFolder(L'G', L"dst-" + name_);
        ASSERT_FALSE(source_.empty()) << "drive H: of the download fixture";
        ASSERT_FALSE(destination_.empty()) << "drive G: of the download fixture";
        // The old backup gives the current inventory back before the new one takes it.
        backup_.reset();
        backup_ = std::make_unique<Backup>(source_);
        ASSERT_TRUE(server_.Available());
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        RemoveTree(server_.StoreFolder("ALICE") + L"\\DATA");
    }
    void TearDown() override
    {
        backup_.reset();
        SetPhrase(false);
        SetReplaceRetryTiming(10, 1000);
        SetRepositoryRootsSource({});
        SetCurrentRep(nullptr);
        g_Environment.peMode = 0;
        ScriptDialogs(DialogScript());
    }

    static void SetPhrase(bool on)
    {
        g_Options.privateKeyEncryption = on ? 1 : 0;
        g_User.phraseMd5Hex = on ? kToken : "";
        for (int i = 0; i < 32; ++i)
            g_User.phraseSha256[i] = static_cast<uint8_t>(on ? 7 * i + 1 : 0);
    }

    // The small tree every restore test starts from.
    void AddTree()
    {
        backup_->Add(L"empty", "");
        backup_->Add(L"one", "1");
        backup_->Add(L"big", Bytes(Hashing::kChunkSize + 1, 1));
        backup_->Add(L"hot.bin", Bytes(3 * kHotChunk + 100, 2), kHotChunk);
        const std::string shared = Bytes(5000, 3);
        backup_->Add(L"twinA", shared);
        backup_->Add(L"twinB", shared);
    }
    XFile* File(const std::wstring& name) const
    {
        for (const auto& entry : backup_->Contents())
            if (XWString(entry.first->name) == name)
                return entry.first;
        return nullptr;
    }
    const std::string& Content(const std::wstring& name) const
    {
        for (const auto& entry : backup_->Contents())
            if (XWString(entry.first->name) == name)
                return entry.second;
        static const std::string none;
        return none;
    }

    // Points the user at the test server or at a local repository on H:.
    void UseRepository(bool local)
    {
        if (local) {
            host_ = ToNarrow(DriveFolder(L'H', L"repo-" + name_));
            DialogScript yes;
            yes.okCancel = {true, true, true, true};
            ScriptDialogs(yes);
        } else {
            host_ = server_.Address();
        }
        g_User.repositories = {host_};
        g_User.repositoryKeys = {""};
    }
    std::unique_ptr<OpenSSL> Connection()
    {
        auto connection = std::make_unique<OpenSSL>(false, 0, true, false, false, 0);
        connection->retryDelayUnit = 10;
        connection->retryCount = 2;
        if (connection->client)
            connection->client->timeout = 3000;
        return connection;
    }
    // Backs the tree up with the upload code.
    void Upload()
    {
        auto connection = Connection();
        ASSERT_EQ(connection->SendChunks(backup_->Digests()), 1);
        server_.Reset();
        server_.User("alice", "secret");
    }
    // Gives the record a descriptor in the inventory's table; the entry's bytes, empty when that
    // failed.
    std::vector<uint8_t> GiveDescriptor(XFile* file)
    {
        std::vector<uint8_t> entry = DescriptorEntry(L"O:BAG:SYD:P(A;;FA;;;BA)(A;;FR;;;WD)");
        file->securityIndex = static_cast<uint16_t>(backup_->Inventory().securityTable.Size());
        if (entry.empty() ||
            !backup_->Inventory().securityTable.Append(entry.data(), static_cast<uint32_t>(entry.size())))
            entry.clear();
        return entry;
    }
    int Restore(XFile* file, const std::wstring& folder)
    {
        auto connection = Connection();
        return connection->DownloadXFile(file, folder + L"\\");
    }

    RepoServer server_;
    std::wstring name_, source_, destination_;
    std::string host_;
    std::unique_ptr<Backup> backup_;
};

// ---- whole restores ----

TEST_F(FileDownloadTest, RestoresIntoAnEmptyFolderByteForByte)
{
    for (const bool local : {false, true}) {
        for (const bool phrase : {false, true}) {
            SCOPED_TRACE(std::string(local ? "local" : "server") + (phrase ? " with phrase" : ""));
            SetUp();
            SetPhrase(phrase);
            AddTree();
            UseRepository(local);
            Upload();
            backup_->ForgetSource();
            for (const auto& entry : backup_->Contents()) {
                EXPECT_EQ(Restore(entry.first, destination_), 1) << XWString(entry.first->name);
                const std::wstring placed = destination_ + L"\\" + XWString(entry.first->name);
                EXPECT_EQ(ReadFileBytes(placed), entry.second) << XWString(entry.first->name);
                // It carries the record's time and attributes from the moment it has its name: a
                // restore ended right after would leave no file with the time of its writing.
                EXPECT_EQ(LastWriteOf(placed), entry.first->lastWriteTime) << XWString(entry.first->name);
                EXPECT_EQ(GetFileAttributesW(placed.c_str()), entry.first->attributes);
            }
            EXPECT_TRUE(FileExists(destination_ + L"\\empty"));
            EXPECT_TRUE(Leftovers(destination_).empty());
            // One per chunk of each file (the twins' shared chunk twice: no source copy is left).
            if (!local) {
                EXPECT_EQ(Count(server_.Lines(), phrase ? "DOWNLOADPKE FILEDATA " : "DOWNLOAD FILEDATA "), 9u);
            }
            TearDown();
        }
    }
}

// With detailed logging the placed file is hashed again; a job that ends part way through that hash
// leaves the file unjudged, never called different.
TEST_F(FileDownloadTest, AVerificationTheJobsEndStoppedCallsNoFileDifferent)
{
    for (const bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "aborted before the verification" : "running");
        SetUp();
        const std::string bytes = Bytes(3 * kHotChunk + 100, 4);
        backup_->Add(L"several", bytes, kHotChunk);
        UseRepository(true);
        Upload();
        backup_->ForgetSource();
        // The local repository's chunks are read without a wait the abort would end: the download
        // completes and only the verification meets the ended job.
        if (aborted)
            backup_->Inventory().statistics.Fail(JOB_ABORTED);
        g_Options.debugLogging = 1;
        std::vector<std::string> messages;
        int result = 0;
        {
            LogCapture log(MakeScratchDir(L"verify-log") + L"\\restore.log");
            result = Restore(File(L"several"), destination_);
            messages = log.Messages();
        }
        g_Options.debugLogging = 0;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ReadFileBytes(destination_ + L"\\several"), bytes);
        std::string joined;
        for (const std::string& line : messages)
            joined += line + "\n";
        EXPECT_EQ(joined.find("DIFFERENT File"), std::string::npos) << joined;
        EXPECT_NE(joined.find(aborted ? "stopped: the job ended" : "verified File: "), std::string::npos) << joined;
        TearDown();
    }
}

TEST_F(FileDownloadTest, OverAChangedCopyOnlyTheChangedChunkIsDownloaded)
{
    AddTree();
    UseRepository(false);
    Upload();
    const std::string original = Content(L"hot.bin");
    for (int round = 1; round <= 2; ++round) {
        // The source is the destination: the hot file's second chunk changed there.
        std::string changed = original;
        changed[kHotChunk + 10] ^= static_cast<char>(round);
        ASSERT_TRUE(WriteFileBytes(source_ + L"\\hot.bin", changed));
        server_.Reset();
        server_.User("alice", "secret");
        ASSERT_EQ(Restore(File(L"hot.bin"), source_), 1);
        EXPECT_EQ(ReadFileBytes(source_ + L"\\hot.bin"), original);
        EXPECT_EQ(Count(server_.Lines(), "DOWNLOAD FILEDATA "), 1u);
        // Safe restore keeps each replaced copy under the next number.
        EXPECT_EQ(ReadFileBytes(source_ + L"\\hot.ORVEL." + std::to_wstring(round) + L".bin"), changed);
    }
    EXPECT_TRUE(Leftovers(source_).empty());
}

// ---- what the host answers ----

TEST_F(FileDownloadTest, HostRepliesAreTakenOnlyWhenTheyVerify)
{
    const struct {
        const char* name;
        bool phrase;
        const char* knob;
        const char* value;
        int expected;
        size_t sends; // DOWNLOAD lines over every session
        bool stall = false; // the session stays open after a short payload
    } cases[] = {
        {"zip good", false, "filedata_body", "", 1, 2},
        {"wrong digest", false, "filedata_body", "wrong", 0, 1},
        {"PKE good", true, "filedata_body", "", 1, 2},
        {"three tokens raw", false, "filedata_body", "raw", 1, 2},
        {"three tokens raw corrupt", false, "filedata_body", "raw-corrupt", 0, 1},
        {"count 0 once", false, "filedata_zero", "1", 1, 3},
        {"count 0 always", false, "filedata_zero", "always", 0, 2},
        {"short payload once", false, "filedata_short", "1", 1, 3},
        {"short payload always", false, "filedata_short", "always", 0, 2},
        {"short payload, then a stall, once", false, "filedata_short", "1", 1, 3, true},
        {"drop mid-payload once", false, "filedata_drop", "1", 1, 3},
        {"drop mid-payload always", false, "filedata_drop", "always", 0, 2},
        {"count over the bound", false, "filedata_announce", "20000000", 0, 2},
        {"entry of 40 MiB", false, "filedata_body", "big", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SetPhrase(c.phrase);
        // A file of two chunks over an older copy of it that holds none of them.
        const std::string bytes = Bytes(2 * kHotChunk, 5);
        XFile* file = backup_->Add(L"data.bin", bytes, kHotChunk);
        UseRepository(false);
        Upload();
        backup_->ForgetSource();
        const std::string old = "the original";
        ASSERT_TRUE(WriteFileBytes(destination_ + L"\\data.bin", old));
        server_.Knob(c.knob, c.value);
        if (c.stall)
            server_.Knob("short_then", "stall");
        // A stalled payload ends the session once its time-out passes without a byte.
        EXPECT_EQ(Restore(file, destination_), c.expected);
        if (c.expected == 1) {
            EXPECT_EQ(ReadFileBytes(destination_ + L"\\data.bin"), bytes);
            EXPECT_EQ(ReadFileBytes(destination_ + L"\\data.ORVEL.1.bin"), old);
        } else {
            EXPECT_EQ(ReadFileBytes(destination_ + L"\\data.bin"), old);
            EXPECT_FALSE(FileExists(destination_ + L"\\data.ORVEL.1.bin"));
        }
        EXPECT_TRUE(Leftovers(destination_).empty());
        const std::vector<std::string> lines = server_.Lines();
        EXPECT_EQ(Count(lines, c.phrase ? "DOWNLOADPKE FILEDATA " : "DOWNLOAD FILEDATA "), c.sends);
        if (std::string(c.knob) == "filedata_announce") {
            // Refused before the payload was asked for.
            EXPECT_EQ(Count(lines, "OK"), 0u);
        }
        TearDown();
    }
}

TEST_F(FileDownloadTest, ChunkNotFoundIsAskedFourTimesThenFails)
{
    XFile* file = backup_->Add(L"lost.bin", Bytes(1000, 6));
    UseRepository(false);
    backup_->ForgetSource();
    // Nothing uploaded: the server holds no chunk.
    const DWORD start = GetTickCount();
    EXPECT_EQ(Restore(file, destination_), 0);
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(Count(server_.Lines(), "DOWNLOAD FILEDATA "), 4u);
    EXPECT_FALSE(FileExists(destination_ + L"\\lost.bin"));
    EXPECT_TRUE(Leftovers(destination_).empty());
}

TEST_F(FileDownloadTest, EncryptedChunksNeedThePhrase)
{
    SetPhrase(true);
    XFile* file = backup_->Add(L"secret.bin", Bytes(3000, 7));
    UseRepository(false);
    Upload();
    backup_->ForgetSource();
    SetPhrase(false);
    EXPECT_EQ(Restore(file, destination_), 0);
    EXPECT_FALSE(FileExists(destination_ + L"\\secret.bin"));
    EXPECT_TRUE(Leftovers(destination_).empty());
}

// ---- local sources ----

TEST_F(FileDownloadTest, VolumeRepositoriesComeBeforeTheHost)
{
    XFile* file = backup_->Add(L"local.bin", Bytes(4000, 8));
    UseRepository(true);
    Upload();
    const std::wstring held = ToWide(host_) + L"\\";
    backup_->ForgetSource();
    // The first repository lacks the chunk, the second (the one backed up to) holds it.
    const std::wstring empty = DriveFolder(L'G', L"emptyrepo-" + name_);
    CreateDirectoryW((empty + L"\\VUVOZAVI").c_str(), nullptr);
    CreateDirectoryW((empty + L"\\VUVOZAVI\\DATA").c_str(), nullptr);
    SetRepositoryRootsSource([&] { return std::vector<std::wstring>{empty + L"\\", held}; });
    UseRepository(false);
    EXPECT_EQ(Restore(file, destination_), 1);
    EXPECT_EQ(ReadFileBytes(destination_ + L"\\local.bin"), Content(L"local.bin"));
    EXPECT_EQ(Count(server_.Lines(), "DOWNLOAD FILEDATA "), 0u);

    // A corrupt archive in the first repository sends the search on to the next source.
    const std::string hex = ToNarrow(HashToHex(static_cast<XHash*>(file->chunks.first->item)->digest));
    std::wstring folder = empty + L"\\VUVOZAVI\\DATA";
    for (int i = 0; i < 3; ++i) {
        folder += L"\\" + std::wstring(1, static_cast<wchar_t>(hex[i]));
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    ASSERT_TRUE(WriteFileBytes(folder + L"\\" + ToWide(hex) + L".zip", "PK\x03\x04 not an archive"));
    DeleteFileW((destination_ + L"\\local.bin").c_str());
    EXPECT_EQ(Restore(file, destination_), 1);
    EXPECT_EQ(ReadFileBytes(destination_ + L"\\local.bin"), Content(L"local.bin"));
}

TEST_F(FileDownloadTest, CorruptChunkInTheConnectionsOwnRepositoryFails)
{
    XFile* file = backup_->Add(L"own.bin", Bytes(4000, 9));
    UseRepository(true);
    Upload();
    backup_->ForgetSource();
    const std::string hex = ToNarrow(HashToHex(static_cast<XHash*>(file->chunks.first->item)->digest));
    const std::wstring stored = ToWide(host_) + L"\\VUVOZAVI\\DATA\\" + ToWide(hex.substr(0, 1)) + L"\\" +
                                ToWide(hex.substr(1, 1)) + L"\\" + ToWide(hex.substr(2, 1)) + L"\\" + ToWide(hex) +
                                L".zip";
    ASSERT_TRUE(FileExists(stored));
    std::string archive = ReadFileBytes(stored);
    archive[archive.size() / 2] ^= 0x33;
    ASSERT_TRUE(WriteFileBytes(stored, archive));
    EXPECT_EQ(Restore(file, destination_), 0);
    EXPECT_FALSE(FileExists(destination_ + L"\\own.bin"));
    EXPECT_TRUE(Leftovers(destination_).empty());
}

// A large stored chunk that unpacks whole with a good CRC but is another chunk (its archive under
// this chunk's name) goes into the file being written, in pieces, before its digest fails: the
// next source writes over it, and with no further source nothing is placed. An entry longer than
// the chunk never writes beyond the chunk's place.
TEST_F(FileDownloadTest, AStoredChunkThatUnpacksButFailsItsDigestIsWrittenOverOrPlacesNothing)
{
    // Larger than one piece of the unpacking (1 MiB).
    constexpr size_t kLarge = 3 * 1024 * 1024 + 5;
    XFile* file = backup_->Add(L"right.bin", Bytes(kLarge, 10));
    backup_->Add(L"same.bin", Bytes(kLarge, 11));
    backup_->Add(L"longer.bin", Bytes(kLarge + 1024 * 1024, 12));
    UseRepository(true);
    Upload();
    backup_->ForgetSource();
    const std::wstring held = ToWide(host_) + L"\\";
    const auto storedIn = [](const std::wstring& root, const XFile* of) {
        const std::wstring hex = HashToHex(static_cast<const XHash*>(of->chunks.first->item)->digest);
        std::wstring folder = root + L"VUVOZAVI\\DATA";
        for (int i = 0; i < 3; ++i) {
            folder += L"\\" + std::wstring(1, hex[i]);
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        return folder + L"\\" + hex + L".zip";
    };
    const std::string rightArchive = ReadFileBytes(storedIn(held, file));
    ASSERT_FALSE(rightArchive.empty());
    struct Case {
        const wchar_t* wrong;  // whose archive stands in the right chunk's name
        bool goodSourceAfter;  // a further repository holds the right chunk
    };
    for (const Case& c : {Case{L"same.bin", true}, Case{L"longer.bin", true}, Case{L"same.bin", false},
                          Case{L"longer.bin", false}}) {
        SCOPED_TRACE(ToNarrow(c.wrong) + (c.goodSourceAfter ? " then the right one" : " alone"));
        const std::string wrongArchive = ReadFileBytes(storedIn(held, File(c.wrong)));
        ASSERT_FALSE(wrongArchive.empty());
        const std::wstring first = DriveFolder(L'G', L"wrongrepo-" + name_) + L"\\";
        CreateDirectoryW((first + L"VUVOZAVI").c_str(), nullptr);
        CreateDirectoryW((first + L"VUVOZAVI\\DATA").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(storedIn(first, file), wrongArchive));
        if (c.goodSourceAfter) {
            ASSERT_TRUE(WriteFileBytes(storedIn(held, file), rightArchive));
            SetRepositoryRootsSource([&] { return std::vector<std::wstring>{first, held}; });
        } else {
            ASSERT_TRUE(WriteFileBytes(storedIn(held, file), wrongArchive));
            SetRepositoryRootsSource([&] { return std::vector<std::wstring>{first}; });
        }
        DeleteFileW((destination_ + L"\\right.bin").c_str());
        EXPECT_EQ(Restore(file, destination_), c.goodSourceAfter ? 1 : 0);
        if (c.goodSourceAfter) {
            EXPECT_EQ(ReadFileBytes(destination_ + L"\\right.bin"), Content(L"right.bin"));
        } else {
            EXPECT_FALSE(FileExists(destination_ + L"\\right.bin"));
        }
        EXPECT_TRUE(Leftovers(destination_).empty());
    }
}

// ---- records that can't be restored ----

// The download writes only through the placement the restore installs. Without it the download
// fails with its reason logged and leaves the destination as it was, and each call it would make
// is refused: none may answer as if it had done its part.
TEST_F(FileDownloadTest, WithoutTheRestoresPlacementTheDownloadFailsAndWritesNothing)
{
    UseRepository(false);
    XFile* file = backup_->Add(L"kept.bin", Bytes(100, 11));
    file->lastWriteTime = 0x01D0000000000000ull;
    Upload();
    backup_->ForgetSource();
    const std::wstring destination = destination_ + L"\\kept.bin";
    const std::wstring scratch = source_ + L"\\scratch";
    ASSERT_TRUE(WriteFileBytes(scratch, "scratch"));
    InstallRestoredFilePort(nullptr);
    RestoredFilePort& none = RestoredFile();
    std::vector<std::string> messages;
    int result = -2;
    {
        LogCapture log(MakeScratchDir(L"no-placement-log") + L"\\restore.log");
        result = Restore(file, destination_);

        std::wstring path = L"unchanged";
        bool takesDescriptor = true;
        EXPECT_EQ(none.CreateRestoreTemporary(destination, path, &takesDescriptor), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(path.empty());
        EXPECT_FALSE(takesDescriptor);
        {
            ScopedHandle handle(CreateFileW(scratch.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(handle.Valid());
            EXPECT_FALSE(none.SetFileTimesOn(*file, handle.Get(), scratch));
            none.GiveFileMetadataOn(*file, handle.Get(), scratch);
        }
        EXPECT_NE(LastWriteOf(scratch), file->lastWriteTime);
        // A complete temporary handed over for placing never takes the destination's name.
        EXPECT_EQ(none.PlaceRestoredFile(*file, scratch, destination), 0);
        EXPECT_FALSE(FileExists(destination));
        none.FinishPlacedFile(*file, destination, false);
        // The same list compared with itself: only a comparison that was not made may say no.
        EXPECT_FALSE(none.SameChunkList(file->chunks.first, file->chunks.first));
        messages = log.Messages();
    }
    InstallRestorePlacement();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ListNames(destination_).size() <= 2) << "only . and .. may be there";
    size_t refused = 0;
    for (const std::string& line : messages)
        refused += line.find("No restore placement installed") != std::string::npos ? 1 : 0;
    // The download's own refusal, then the six calls above.
    EXPECT_EQ(refused, 7u);
    // With the placement back the same record restores: the refusal was the port's alone.
    EXPECT_EQ(Restore(file, destination_), 1);
    EXPECT_EQ(ReadFileBytes(destination), Content(L"kept.bin"));
}

TEST_F(FileDownloadTest, CraftedNamesAndWrongSizesAreRefusedBeforeAnythingIsMade)
{
    UseRepository(false);
    XFile* good = backup_->Add(L"fine.bin", Bytes(100, 10));
    Upload();
    for (const wchar_t* name : {L"..", L".", L"a\\b", L"c:d", L"e/f", L"ctl\x01"}) {
        XFile* crafted = backup_->Inventory().NewFile(good->parent, name);
        crafted->chunks = good->chunks;
        crafted->sizeLow = good->sizeLow;
        EXPECT_EQ(Restore(crafted, destination_), 0);
    }
    // A record whose size is not its chunks'.
    good->sizeLow += 1;
    EXPECT_EQ(Restore(good, destination_), 0);
    good->sizeLow -= 1;
    // A chunk longer than any chunk can be (a damaged inventory).
    static_cast<XHash*>(good->chunks.first->item)->value = Hashing::kChunkSize + 1;
    good->sizeLow = Hashing::kChunkSize + 1;
    EXPECT_EQ(Restore(good, destination_), 0);
    EXPECT_TRUE(ListNames(destination_).size() <= 2) << "only . and .. may be there";
    EXPECT_FALSE(FileExists(destination_ + L"\\fine.bin"));
}

TEST_F(FileDownloadTest, TenThreadsRestoringDesktopIniOverExistingCopies)
{
    UseRepository(false);
    std::vector<XFile*> files;
    for (int i = 0; i < 40; ++i) {
        XDir* dir = backup_->Dir(L"d" + std::to_wstring(i));
        files.push_back(backup_->Add(L"desktop.ini", Bytes(200 + i, 100 + i), Hashing::kChunkSize, dir));
    }
    Upload();
    // The restore goes over the source, each copy changed.
    for (int i = 0; i < 40; ++i)
        WriteFileBytes(source_ + L"\\d" + std::to_wstring(i) + L"\\desktop.ini", "changed " + std::to_string(i));
    g_Options.safeRestore = 0;
    const int32_t doneBefore = backup_->Inventory().statistics.dataObjectsDone[0];
    std::vector<std::unique_ptr<OpenSSL>> connections;
    for (int t = 0; t < 10; ++t)
        connections.push_back(Connection());
    std::vector<int> results(40, -2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < 40; i += 10)
                results[i] = connections[t]->DownloadXFile(files[i], source_ + L"\\d" + std::to_wstring(i) + L"\\");
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(results[i], 1) << i;
        const std::wstring folder = source_ + L"\\d" + std::to_wstring(i);
        EXPECT_EQ(ReadFileBytes(folder + L"\\desktop.ini"), backup_->Contents()[i].second) << i;
        EXPECT_TRUE(Leftovers(folder).empty()) << i;
    }
    EXPECT_EQ(backup_->Inventory().statistics.dataObjectsDone[0] - doneBefore, 40);
}

// ---- files in use ----

TEST_F(FileDownloadTest, DestinationInUseIsReplacedAtTheNextStart)
{
    UseRepository(false);
    XFile* file = backup_->Add(L"busy.dll", Bytes(3000, 11));
    Upload();
    backup_->ForgetSource();
    // Where the file system keeps descriptors (the layer's store stands in for one under Wine),
    // the waiting file carries the record's.
    enableprivs();
    BackupStreamFaults stored;
    stored.descriptorStore = true;
    BackupStreamFaultScope scope(stored);
    const std::vector<uint8_t> entry = GiveDescriptor(file);
    ASSERT_FALSE(entry.empty());
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "safe restore" : "replace");
        g_Options.safeRestore = safe ? 1 : 0;
        backup_->Inventory().statistics.rebootNeeded = 0;
        const std::wstring target = destination_ + L"\\busy.dll";
        ASSERT_TRUE(WriteFileBytes(target, "in use"));
        HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Restore(file, destination_), 1);
        CloseHandle(held);
        EXPECT_EQ(ReadFileBytes(target), "in use");
        EXPECT_EQ(backup_->Inventory().statistics.rebootNeeded, 1);
        const std::vector<std::wstring> waiting = Leftovers(destination_);
        ASSERT_EQ(waiting.size(), 1u);
        const std::wstring temporary = destination_ + L"\\" + waiting[0];
        EXPECT_EQ(ReadFileBytes(temporary), Content(L"busy.dll"));
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ASSERT_TRUE(GetFileAttributesExW(temporary.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
        const uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                 data.ftLastWriteTime.dwLowDateTime;
        EXPECT_EQ(written, file->lastWriteTime);
        XInventory read;
        XFile* node = read.NewFile(read.NewDir(nullptr, L"parent"), L"busy.dll");
        EXPECT_EQ(ReadFileACL(read, temporary, node), 0u);
        EXPECT_EQ(read.securityTable.At(node->securityIndex), entry);

        // The value holds the move aside first (safe restore), then the replacement.
        std::vector<std::wstring> pairs;
        const std::vector<std::wstring> value = PendingRenames();
        for (const std::wstring& s : value)
            if (s.find(destination_.substr(2)) != std::wstring::npos || s.empty())
                pairs.push_back(s);
        RemovePendingRenames(destination_);
        DeleteFileW(temporary.c_str());
        std::vector<std::wstring> expected;
        if (safe) {
            expected = {L"\\??\\" + target, L"\\??\\" + destination_ + L"\\busy.ORVEL.1.dll",
                        L"\\??\\" + temporary, L"\\??\\" + target};
        } else {
            expected = {L"\\??\\" + temporary, L"!\\??\\" + target};
        }
        std::vector<std::wstring> named;
        for (const std::wstring& s : pairs)
            if (!s.empty())
                named.push_back(s);
        EXPECT_EQ(named, expected);
    }
}

// Windows refuses a descriptor's access to a process without the security privilege; Wine grants
// it. The stand-in refuses it as Windows would.
HANDLE WINAPI CreateRefusingDescriptorAccess(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                             DWORD disposition, DWORD flags, HANDLE model)
{
    if ((access & (ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC)) != 0) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, sharing, security, disposition, flags, model);
}

// A placed file carries its descriptor, times and attributes whether the handle that wrote it
// could give the descriptor (the common case) or the file had to be opened again for it; a
// read-only file too.
TEST_F(FileDownloadTest, APlacedFileCarriesItsDescriptorTimesAndAttributesHoweverItsTemporaryWasMade)
{
    UseRepository(true);
    XFile* file = backup_->Add(L"kept.txt", Bytes(5000, 12));
    file->attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    Upload();
    backup_->ForgetSource();
    enableprivs();
    BackupStreamFaults stored;
    stored.descriptorStore = true;
    BackupStreamFaultScope scope(stored);
    const std::vector<uint8_t> entry = GiveDescriptor(file);
    ASSERT_FALSE(entry.empty());
    const struct {
        const char* name;
        TemporaryCreateCall create;
    } cases[] = {{"descriptor access granted", CreateFileW}, {"descriptor access refused", CreateRefusingDescriptorAccess}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_TemporaryCreate = c.create;
        const std::wstring placed = destination_ + L"\\kept.txt";
        EXPECT_EQ(Restore(file, destination_), 1);
        g_TemporaryCreate = CreateFileW;
        EXPECT_EQ(ReadFileBytes(placed), Content(L"kept.txt"));
        EXPECT_EQ(LastWriteOf(placed), file->lastWriteTime);
        EXPECT_EQ(GetFileAttributesW(placed.c_str()), file->attributes);
        XInventory read;
        XFile* node = read.NewFile(read.NewDir(nullptr, L"parent"), L"kept.txt");
        EXPECT_EQ(ReadFileACL(read, placed, node), 0u);
        EXPECT_EQ(read.securityTable.At(node->securityIndex), entry);
        EXPECT_TRUE(Leftovers(destination_).empty());
        SetFileAttributesW(placed.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(DeleteFileW(placed.c_str()));
    }
}

// A folder where the file goes is no file in use: without safe restore the file is not restored
// (no retries, nothing registered for the next start, the folder and what it holds untouched); with
// it the folder is moved aside as an old file would be.
TEST_F(FileDownloadTest, AFolderAtTheDestinationIsNeverTakenForAFileInUse)
{
    UseRepository(false);
    XFile* file = backup_->Add(L"report.doc", Bytes(3000, 13));
    Upload();
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "safe restore" : "replace");
        g_Options.safeRestore = safe ? 1 : 0;
        backup_->Inventory().statistics.rebootNeeded = 0;
        const std::wstring folder = DriveFolder(L'G', L"folder-" + name_ + (safe ? L"-safe" : L""));
        const std::wstring target = folder + L"\\report.doc";
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(target + L"\\inside.txt", "the folder's own"));
        const size_t pending = PendingRenames().size();
        EXPECT_EQ(Restore(file, folder), safe ? 1 : 0);
        const std::wstring folderNow = safe ? folder + L"\\report.ORVEL.1.doc" : target;
        EXPECT_EQ(ReadFileBytes(folderNow + L"\\inside.txt"), "the folder's own");
        if (safe)
            EXPECT_EQ(ReadFileBytes(target), Content(L"report.doc"));
        EXPECT_EQ(backup_->Inventory().statistics.rebootNeeded, 0);
        EXPECT_EQ(PendingRenames().size(), pending) << "nothing waits for the next start";
        RemovePendingRenames(folder);
        EXPECT_TRUE(Leftovers(folder).empty());
    }
}

TEST_F(FileDownloadTest, RecoveryEnvironmentCantDefer)
{
    UseRepository(false);
    XFile* file = backup_->Add(L"busy.sys", Bytes(3000, 12));
    Upload();
    backup_->ForgetSource();
    const std::wstring target = destination_ + L"\\busy.sys";
    ASSERT_TRUE(WriteFileBytes(target, "in use"));
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    g_Environment.peMode = 1;
    const size_t before = PendingRenames().size();
    EXPECT_EQ(Restore(file, destination_), 0);
    CloseHandle(held);
    EXPECT_EQ(PendingRenames().size(), before);
    EXPECT_EQ(ReadFileBytes(target), "in use");
    EXPECT_TRUE(Leftovers(destination_).empty());
}

// ---- registry hives, with recording hive tools ----

class HiveDeferralTest : public FileDownloadTest {
protected:
    void SetUp() override
    {
        FileDownloadTest::SetUp();
        config_ = destination_ + L"\\config";
        CreateDirectoryW(config_.c_str(), nullptr);
        backup_->Inventory().hiveFiles = {config_ + L"\\SOFTWARE", config_ + L"\\SYSTEM", config_ + L"\\GONE"};
        record_ = backup_->Add(L"hive", "restored hive");
        tools_.hiveFromFile = [this](std::wstring path, HKEY& root, std::wstring& key) {
            calls_.push_back(L"HiveFromFile " + path.substr(config_.size() + 1));
            if (path.find(L"GONE") != std::wstring::npos)
                return false;
            root = HKEY_LOCAL_MACHINE;
            key = path.substr(path.rfind(L'\\') + 1);
            return true;
        };
        tools_.replaceReg = [this](HKEY, std::wstring key, std::wstring, std::wstring) {
            calls_.push_back(L"ReplaceReg " + key);
            return !replaceFails_;
        };
        tools_.modifyRegistry = [this] {
            calls_.push_back(L"ModifyRegistry");
            return true;
        };
        scope_ = std::make_unique<HiveToolsScope>(tools_);
    }
    void TearDown() override
    {
        PrepareRestoredSystemHive();
        scope_.reset();
        RemovePendingRenames(destination_);
        FileDownloadTest::TearDown();
    }
    // A restored file waiting beside its destination.
    std::wstring Waiting(const std::wstring& name)
    {
        const std::wstring path = config_ + L"\\~orvel-" + name;
        WriteFileBytes(path, "restored");
        return path;
    }

    std::wstring config_;
    XFile* record_ = nullptr;
    HiveTools tools_;
    std::vector<std::wstring> calls_;
    bool replaceFails_ = false;
    std::unique_ptr<HiveToolsScope> scope_;
};

TEST_F(HiveDeferralTest, EachHiveGoesWhereItBelongs)
{
    const struct {
        const wchar_t* name;
        DeferOutcome outcome;
        std::vector<std::wstring> calls;
        bool temporaryStays;
    } cases[] = {
        {L"SOFTWARE", DeferOutcome::Registered, {L"HiveFromFile SOFTWARE", L"ReplaceReg SOFTWARE"}, false},
        {L"SYSTEM.LOG", DeferOutcome::Skipped, {}, false},
        {L"GONE", DeferOutcome::Failed, {L"HiveFromFile GONE"}, false},
        // Recorded only: prepared by the restore's end step.
        {L"SYSTEM", DeferOutcome::Registered, {}, true},
    };
    for (const auto& c : cases) {
        calls_.clear();
        const std::wstring temporary = Waiting(c.name);
        EXPECT_EQ(DeferReplacement(*record_, temporary, config_ + L"\\" + c.name, false), c.outcome) << c.name;
        EXPECT_EQ(calls_, c.calls) << c.name;
        EXPECT_EQ(FileExists(temporary), c.temporaryStays) << c.name;
    }
    // A registration that failed is no success either.
    calls_.clear();
    replaceFails_ = true;
    const std::wstring temporary = Waiting(L"SOFTWARE");
    EXPECT_EQ(DeferReplacement(*record_, temporary, config_ + L"\\SOFTWARE", false), DeferOutcome::Failed);
    EXPECT_FALSE(FileExists(temporary));
}

TEST_F(HiveDeferralTest, SystemHiveIsPreparedOnlyByTheEndStep)
{
    const std::wstring system = Waiting(L"SYSTEM");
    EXPECT_EQ(DeferReplacement(*record_, system, config_ + L"\\SYSTEM", false), DeferOutcome::Registered);
    EXPECT_EQ(backup_->Inventory().statistics.RestoredSystemHive, system);
    // A later file in use is still registered before the hive is prepared.
    const std::wstring later = Waiting(L"later.dll");
    const std::wstring target = destination_ + L"\\later.dll";
    WriteFileBytes(target, "old");
    EXPECT_EQ(DeferReplacement(*record_, later, target, false), DeferOutcome::Registered);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(backup_->Inventory().statistics.rebootNeeded, 1);
    EXPECT_TRUE(PrepareRestoredSystemHive());
    const std::vector<std::wstring> expected = {L"ModifyRegistry", L"HiveFromFile SYSTEM", L"ReplaceReg SYSTEM"};
    EXPECT_EQ(calls_, expected);
    // Prepared once: the end step has nothing left to do.
    calls_.clear();
    EXPECT_TRUE(PrepareRestoredSystemHive());
    EXPECT_TRUE(calls_.empty());
}

TEST_F(HiveDeferralTest, ShadowCopyStorageIsSkipped)
{
    const std::wstring folder = destination_ + L"\\System Volume Information";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring temporary = folder + L"\\~orvel-svi";
    WriteFileBytes(temporary, "x");
    const size_t before = PendingRenames().size();
    EXPECT_EQ(DeferReplacement(*record_, temporary, folder + L"\\{3808876b-c176-4e48-b7ae-04046e6cc752}", false),
              DeferOutcome::Skipped);
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_EQ(PendingRenames().size(), before);
    EXPECT_TRUE(calls_.empty());
}

} // namespace
