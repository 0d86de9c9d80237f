/*
 * Builds a small, repeatable backup on a test drive for the upload tests. The constructor prepares
 * the tree's folder and a history folder beside it, installs its own inventory as the global one,
 * and has Build write the files, scan, analyze and save. A failing step leaves its reason in
 * failure_ and ends the build, so callers check Failure first. The lookups then read the file
 * nodes, chunk lists and saved inventory, and the destructor puts the previous global inventory
 * back.
 */
#include "tests/SSL/support/UploadTree.h"

#include "Class/XEnvironment.h"
#include "Class/XTreeLookup.h"
#include "Util/Analyze/Analyze.h"
#include "Class/FileHash.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/TextConvert.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>

// A linear congruential generator on wrapping 32-bit arithmetic. The top byte is used because the
// low bits of such a generator repeat after short periods. Seed 0 starts at state 1, steps to
// 1015568748 and so gives 60 as its first byte.
std::string PseudoRandomBytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Md5Text(const std::string& bytes)
{
    uint8_t digest[16];
    Hashing::HashMem(digest, static_cast<uint32_t>(bytes.size()), bytes.data());
    return ToNarrow(HashToHex(digest));
}

std::wstring TestDriveFolder(wchar_t letter, const std::wstring& name)
{
    const std::wstring root = std::wstring(1, letter) + L":\\";
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return std::wstring();
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring program = module;
    program = program.substr(program.find_last_of(L"\\/") + 1);
    program = program.substr(0, program.find(L'.'));
    const std::wstring own = root + program;
    // This folder may exist from an earlier call, so only the creation of the inner one decides
    // the result.
    CreateDirectoryW(own.c_str(), nullptr);
    const std::wstring folder = own + L"\\" + name;
    RemoveTree(folder);
    return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
}

UploadTree::UploadTree(const std::wstring& folder, int smallFiles)
    : inventory_(std::make_unique<XInventory>()), folder_(folder), smallFiles_(smallFiles)
{
    RemoveTree(folder_);
    CreateDirectoryW(folder_.c_str(), nullptr);
    // The history folder lies beside the tree, not in it, so the saved inventory is not among the
    // files Build counts.
    history_ = folder_ + L"-history\\";
    RemoveTree(folder_ + L"-history");
    CreateDirectoryW(history_.c_str(), nullptr);
    g_Environment.historyFolders = {history_};
    g_Environment.currentDestination = 0;
    inventory_->backupRunning = 1;
    // DoScan and DoAnalyze take no inventory argument, so the global pointer has to be set before
    // Build runs.
    saved_ = g_Inventory.exchange(inventory_.get());
    if (folder_.size() < 3 || folder_[1] != L':')
        failure_ = L"no drive letter for the tree: " + folder_;
    else
        Build();
}

// The body runs before inventory_ is freed, so the global pointer never refers to a destroyed
// inventory.
UploadTree::~UploadTree()
{
    g_Inventory = saved_;
}

void UploadTree::Build()
{
    // Both twins get these same bytes, so their chunk has one digest in the index.
    const std::string shared = PseudoRandomBytes(5000, 2);
    const struct {
        const wchar_t* name;
        std::string bytes;
    } files[] = {
        {L"empty", ""},
        {L"one", "1"},
        {L"big", PseudoRandomBytes(Hashing::kChunkSize + 1, 1)},
        {L"twinA", shared},
        {L"twinB", shared},
        {L"\u00e9t\u00e9-\u4e2d.txt", PseudoRandomBytes(300, 3)},
    };
    for (const auto& file : files) {
        if (!WriteFileBytes(PathOf(file.name), file.bytes)) {
            failure_ = L"can't write " + PathOf(file.name);
            return;
        }
    }
    // The lengths 200, 201 and so on differ, so no two of these files can be equal.
    for (int i = 0; i < smallFiles_; ++i) {
        const std::wstring name = L"small-" + std::to_wstring(i);
        if (!WriteFileBytes(PathOf(name), PseudoRandomBytes(200 + static_cast<size_t>(i), 1000 + i))) {
            failure_ = L"can't write " + PathOf(name);
            return;
        }
    }
    // A backup of the drive whose snapshot is the tree's folder.
    const std::wstring volume = folder_.substr(0, 3);
    drive_ = inventory_->FindOrAddVolume(volume, folder_);
    if (drive_ == nullptr) {
        failure_ = L"no volume record";
        return;
    }
    inventory_->runVolumes = {volume};
    DoScan();
    if (inventory_->statistics.failed == 0)
        DoAnalyze();
    // This also catches a failed scan, for which the analysis was skipped. The exact count, six
    // fixed files plus the small ones, shows that nothing was missed or picked up besides.
    if (inventory_->statistics.failed != 0 || inventory_->newFiles.size() != std::size(files) + static_cast<size_t>(smallFiles_)) {
        failure_ = L"the scan and analysis of the tree failed";
        return;
    }
    std::wstring name = L"ALICE-2026-12-12-10-00-00.(" + volume.substr(0, 1) + L").";
    if (!inventory_->SaveBinaryStream(name)) {
        failure_ = L"the inventory could not be saved";
        return;
    }
    // Set only after a successful save, so the name stays empty on failure.
    inventoryName_ = name;
    auto& statistics = inventory_->statistics;
    // The upload counters start from zero, whatever the steps above left in them.
    statistics.inventoryUploadDone = {0};
    statistics.inventoryUploadTotal = {0};
    statistics.dataObjectsDone = {0};
    statistics.dataBytesDone = {0};
    statistics.dataBytesSent = {0};
}

// Searches only the files directly in the drive's root, where Build puts them; null when the build
// stopped before the volume record or the name is unknown.
XFile* UploadTree::File(const std::wstring& name) const
{
    if (drive_ == nullptr || drive_->root == nullptr)
        return nullptr;
    for (XFile* file = drive_->root->firstFile; file != nullptr; file = file->next)
        if (NodeNameEquals(file->name, name.c_str()))
            return file;
    return nullptr;
}

// Walks the index bucket by bucket, so the order is not that of the files.
std::vector<std::string> UploadTree::Digests() const
{
    std::vector<std::string> digests;
    for (const XLinkList& chain : inventory_->hashIndex)
        for (const XLink* link = chain.first; link != nullptr; link = link->next)
            digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
    return digests;
}

// Follows the file's chunk list by `index` links. For "big", index 1 is the one-byte chunk and
// index 2 gives an empty string, as does an unknown file.
std::string UploadTree::DigestOf(const std::wstring& name, int index) const
{
    const XFile* file = File(name);
    const XLink* link = file != nullptr ? file->chunks.first : nullptr;
    for (int i = 0; i < index && link != nullptr; ++i)
        link = link->next;
    return link != nullptr ? ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)) : std::string();
}

std::string UploadTree::InventoryBytes() const
{
    return ReadFileBytes(InventoryPath());
}
