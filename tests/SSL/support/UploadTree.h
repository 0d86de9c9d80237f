#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Class/XInventory.h"

// A small backup for the upload tests: files on a drive letter of the tests' own (an empty one,
// one byte, 10 MiB + 1 in two chunks, two files sharing a chunk, a UTF-16 name, and as many more
// small files "small-N" of distinct bytes as asked for), scanned and
// analyzed as a backup of that drive, installed as the current inventory of a running backup
// while it lives, and saved as an inventory file in a history folder that is the current
// destination's.
class UploadTree {
public:
    // `folder` is a fresh folder on a drive letter (see TestDriveFolder); the tree is its content.
    explicit UploadTree(const std::wstring& folder, int smallFiles = 0);
    ~UploadTree();
    UploadTree(const UploadTree&) = delete;
    UploadTree& operator=(const UploadTree&) = delete;

    // Empty when the tree was scanned, analyzed and saved; else what went wrong.
    const std::wstring& Failure() const { return failure_; }
    XInventory& Inventory() { return *inventory_; }
    XFile* File(const std::wstring& name) const;
    std::wstring PathOf(const std::wstring& name) const { return folder_ + L"\\" + name; }
    // The distinct chunk digests (upper-case texts) of the inventory, in index order.
    std::vector<std::string> Digests() const;
    // The digest text of the chunk `index` of file `name`.
    std::string DigestOf(const std::wstring& name, int index = 0) const;
    // The saved inventory: its name, its full path, its bytes.
    const std::wstring& InventoryName() const { return inventoryName_; }
    std::wstring InventoryPath() const { return history_ + inventoryName_; }
    std::string InventoryBytes() const;

private:
    void Build();

    std::unique_ptr<XInventory> inventory_;
    XInventory* saved_ = nullptr;
    XDrive* drive_ = nullptr;
    std::wstring folder_;
    std::wstring history_;
    std::wstring inventoryName_;
    std::wstring failure_;
    int smallFiles_ = 0;
};

// A fresh, empty folder `name` on the drive `letter` (which the tests' fixture links to a folder
// of the build), below a folder of the running test program; empty when the drive isn't there.
std::wstring TestDriveFolder(wchar_t letter, const std::wstring& name);

// Deterministic bytes that don't deflate to nothing.
std::string PseudoRandomBytes(size_t count, uint32_t seed);
// The MD5 of `bytes` as 32 upper-case hexadecimal digits.
std::string Md5Text(const std::string& bytes);
