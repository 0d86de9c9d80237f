#include "tests/SSL/support/UploadTree.h"

#include "Class/XEnvironment.h"
#include "Class/XTreeLookup.h"
#include "Util/FileHash.h"
#include "Util/TextConvert.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>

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

UploadTree::UploadTree(const std::wstring& folder) : inventory_(std::make_unique<XInventory>()), folder_(folder)
{
    CreateDirectoryW(folder_.c_str(), nullptr);
    history_ = folder_ + L"-history\\";
    CreateDirectoryW(history_.c_str(), nullptr);
    g_Environment.historyFolders = {history_};
    g_Environment.currentDestination = 0;
    auto& statistics = inventory_->statistics;
    statistics.inventoryUploadDone = {0};
    statistics.inventoryUploadTotal = {0};
    statistics.dataObjectsDone = {0};
    statistics.dataBytesDone = {0};
    statistics.dataBytesSent = {0};
    drive_ = inventory_->FindOrAddVolume(L"X:\\", folder_);
    inventory_->firstVolume = inventory_->lastVolume = drive_;
    inventory_->backupRunning = 1;
    saved_ = g_Inventory.exchange(inventory_.get());

    Add(L"empty", "");
    Add(L"one", "1");
    Add(L"big", PseudoRandomBytes(Hashing::kChunkSize + 1, 1));
    const std::string shared = PseudoRandomBytes(5000, 2);
    Add(L"twinA", shared);
    Add(L"twinB", shared);
    Add(L"\u00e9t\u00e9-\u4e2d.txt", PseudoRandomBytes(300, 3));

    inventoryName_ = L"ALICE-2026-12-12-10-00-00.(C).0123456789ABCDEF0123456789ABCDEF.OBFU.zip";
    WriteFileBytes(InventoryPath(), PseudoRandomBytes(250000, 4));
}

UploadTree::~UploadTree()
{
    g_Inventory = saved_;
}

XFile* UploadTree::Add(const std::wstring& name, const std::string& bytes)
{
    WriteFileBytes(PathOf(name), bytes);
    XFile* file = inventory_->NewFile(drive_->root, name.c_str());
    AppendFile(drive_->root, file);
    file->sizeLow = static_cast<uint32_t>(bytes.size());
    file->state = 1;
    for (size_t at = 0; at < bytes.size(); at += Hashing::kChunkSize) {
        const size_t length = std::min<size_t>(Hashing::kChunkSize, bytes.size() - at);
        uint8_t digest[16];
        Hashing::HashMem(digest, static_cast<uint32_t>(length), bytes.data() + at);
        inventory_->LinkHash(file, digest, static_cast<uint32_t>(length));
    }
    return file;
}

XFile* UploadTree::File(const std::wstring& name) const
{
    for (XFile* file = drive_->root->firstFile; file != nullptr; file = file->next)
        if (NodeNameEquals(file->name, name.c_str()))
            return file;
    return nullptr;
}

std::vector<std::string> UploadTree::Digests() const
{
    std::vector<std::string> digests;
    for (const XLinkList& chain : inventory_->hashIndex)
        for (const XLink* link = chain.first; link != nullptr; link = link->next)
            digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
    return digests;
}

std::string UploadTree::DigestOf(const std::wstring& name, int index) const
{
    const XLink* link = File(name)->chunks.first;
    for (int i = 0; i < index && link != nullptr; ++i)
        link = link->next;
    return link != nullptr ? ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)) : std::string();
}

std::string UploadTree::InventoryBytes() const
{
    return ReadFileBytes(InventoryPath());
}
