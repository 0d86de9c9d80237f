#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Platform/BackupStream.h"
#include "Platform/RawDevice.h"
#include "Util/Analyze/Analyze.h"
#include "Base/Privileges.h"
#include "Util/Restore/RestoreDescriptors.h"
#include "Util/Restore/RestoredFileMetadata.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// A descriptor table entry as a backup stores it: the security stream's header, then the
// descriptor.
std::vector<uint8_t> Entry(const wchar_t* sddl)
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

// A restore's inventory (current while the test runs) whose table holds one descriptor that no new
// file has, with a file and a directory node that refer to it, and their paths on disk.
class RestoreDescriptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        enableprivs();
        StartDescriptorRun();
        scratch_ = MakeScratchDir(L"RestoreDescriptors");
        inventory_ = std::make_unique<XInventory>();
        saved_ = g_Inventory.exchange(inventory_.get());
        entry_ = Entry(L"O:BAG:SYD:P(A;;FA;;;BA)(A;;FR;;;WD)");
        ASSERT_FALSE(entry_.empty());
        ASSERT_TRUE(inventory_->securityTable.Append(entry_.data(), static_cast<uint32_t>(entry_.size())));
        XDir* parent = inventory_->NewDir(nullptr, L"parent");
        file_ = inventory_->NewFile(parent, L"restored.txt");
        file_->securityIndex = 0;
        dir_ = inventory_->NewDir(parent, L"folder");
        dir_->securityIndex = 0;
        filePath_ = scratch_ + L"\\restored.txt";
        dirPath_ = scratch_ + L"\\folder";
        ASSERT_TRUE(WriteFileBytes(filePath_, "restored"));
        ASSERT_TRUE(CreateDirectoryW(dirPath_.c_str(), nullptr));
    }
    void TearDown() override { g_Inventory = saved_; }

    // Writes the node's descriptor with the helper of its kind.
    bool Set(bool directory) const
    {
        return directory ? SetXDirACL(dir_, dirPath_) : SetXFileACL(file_, filePath_);
    }

    std::wstring scratch_;
    std::unique_ptr<XInventory> inventory_;
    XInventory* saved_ = nullptr;
    std::vector<uint8_t> entry_;
    XFile* file_ = nullptr;
    XDir* dir_ = nullptr;
    std::wstring filePath_, dirPath_;
};

// Under Wine the first descriptor found not kept is a failure said for the whole run; the later
// ones of the run are failures too, without a read back or a further line; a new run learns anew.
TEST_F(RestoreDescriptors, AFileSystemThatKeepsNoDescriptorIsAFailureSaidOncePerRun)
{
    const bool wine = RawDevice::RunningOnWine();
    const struct {
        const char* what;
        bool directory;
        bool newRun;
        bool said;
    } cases[] = {
        {"the run's first file", false, false, true},
        {"a directory after it", true, false, false},
        {"a file after it", false, false, false},
        {"the next run's first directory", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.newRun)
            StartDescriptorRun();
        LogCapture log(scratch_ + L"\\plain.log");
        EXPECT_EQ(Set(c.directory), !wine);
        const std::string logged = Joined(log.Messages());
        if (wine && c.said) {
            EXPECT_NE(logged.find("BackupWrite SID ACL failed: 50"), std::string::npos) << logged;
            EXPECT_NE(logged.find("keeps no security descriptors"), std::string::npos) << logged;
        } else {
            EXPECT_EQ(logged, "");
        }
    }
}

// The descriptor, times and attributes go on together; a file that can't be opened for its
// descriptor still gets its times and attributes, the open's failure logged.
TEST_F(RestoreDescriptors, AFileGetsItsDescriptorTimesAndAttributesTogether)
{
    const uint64_t written = 0x01D80000223456A0ull;
    file_->creationTime = written;
    file_->lastWriteTime = written;
    file_->attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    const struct {
        const char* what;
        DWORD openError;
    } cases[] = {{"opened for its descriptor", 0}, {"refused the descriptor's open", ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = scratch_ + L"\\together" + std::to_wstring(c.openError) + L".txt";
        ASSERT_TRUE(WriteFileBytes(path, "restored"));
        BackupStreamFaults faults;
        faults.descriptorStore = true;
        faults.openError = c.openError;
        // One scope for the write and the read back: the store lasts as long as it.
        BackupStreamFaultScope scope(faults);
        LogCapture log(scratch_ + L"\\together.log");
        GiveFileMetadata(file_, path);
        const std::string logged = Joined(log.Messages());
        if (c.openError == 0)
            EXPECT_EQ(logged, "");
        else
            EXPECT_NE(logged.find("Error opening file " + Narrow(path) + "\nError: 5"), std::string::npos) << logged;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
                  static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime,
                  written);
        if (c.openError == 0) {
            XInventory read;
            XFile* node = read.NewFile(read.NewDir(nullptr, L"parent"), L"together.txt");
            EXPECT_EQ(ReadFileACL(read, path, node), 0u);
            EXPECT_EQ(read.securityTable.At(node->securityIndex), entry_);
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(RestoreDescriptors, AWrittenDescriptorReadsBackByteForByte)
{
    // Where the file system keeps descriptors (the layer's store stands in for one under Wine), the
    // analyzer's read of the restored file gives the table entry that was written.
    BackupStreamFaults stored;
    stored.descriptorStore = true;
    BackupStreamFaultScope scope(stored);
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "directory" : "file");
        LogCapture log(scratch_ + L"\\stored.log");
        EXPECT_TRUE(Set(directory));
        EXPECT_EQ(Joined(log.Messages()), "");
        XInventory read;
        XDir* parent = read.NewDir(nullptr, L"parent");
        uint16_t index = kNoSecurity;
        if (directory) {
            XDir* node = read.NewDir(parent, L"folder");
            EXPECT_EQ(ReadDirACL(read, dirPath_, node), 0u);
            index = node->securityIndex;
        } else {
            XFile* node = read.NewFile(parent, L"restored.txt");
            EXPECT_EQ(ReadFileACL(read, filePath_, node), 0u);
            index = node->securityIndex;
        }
        EXPECT_EQ(read.securityTable.At(index), entry_);
    }
}

TEST_F(RestoreDescriptors, FailuresAreLoggedAndAnswered)
{
    BackupStreamFaults stored;
    stored.descriptorStore = true; // what fails here fails before any descriptor is applied
    BackupStreamFaultScope scope(stored);
    const std::wstring missing = scratch_ + L"\\missing";
    const struct {
        const char* what;
        bool directory;
        uint16_t index;
        bool exists;
        std::string logged;
    } cases[] = {
        {"a file's index past the table", false, 1, true, "BackupWrite ACL Out of Range: " + Narrow(filePath_)},
        {"a file without a descriptor", false, kNoSecurity, true,
         "BackupWrite ACL Out of Range: " + Narrow(filePath_)},
        {"a directory's index past the table", true, 7, true, "BackupWrite ACL Out of Range: " + Narrow(dirPath_)},
        {"a missing file", false, 0, false, "Error opening file " + Narrow(missing) + "\nError: 2"},
        {"a missing directory", true, 0, false, "Error opening Dir " + Narrow(missing) + "\nError: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_->securityIndex = dir_->securityIndex = c.index;
        LogCapture log(scratch_ + L"\\failures.log");
        EXPECT_FALSE(c.directory ? SetXDirACL(dir_, c.exists ? dirPath_ : missing)
                                 : SetXFileACL(file_, c.exists ? filePath_ : missing));
        const std::string logged = Joined(log.Messages());
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
    // No inventory: no table to take a descriptor from.
    g_Inventory = nullptr;
    file_->securityIndex = 0;
    EXPECT_FALSE(SetXFileACL(file_, filePath_));
}

} // namespace
