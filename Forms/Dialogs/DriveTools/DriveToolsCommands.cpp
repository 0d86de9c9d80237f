#include "Forms/Dialogs/DriveTools/DriveToolsCommands.h"

#include "Class/XCache.h"
#include "Class/XGPTMBR.h"
#include "Class/XInventory.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Forms/Dialogs/DriveTools/DriveToolsIds.h"
#include "Forms/Dialogs/DriveTools/DriveToolsTargets.h"
#include "Util/ComputerRestore/BootRecordBackups.h"
#include "Util/ComputerRestore/DiskMatching.h"
#include "Util/Disk/FormatVolume.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

const wchar_t kMbrImage[] = L"MBR.Orvel.Bak";
const wchar_t kVbrImage[] = L"VBR.Orvel.Bak";

bool Writes(int id)
{
    return id == IDC_DT_RESTORE_MBR || id == IDC_DT_RESTORE_VBR || id == IDC_DT_FORMAT;
}

// The window opens with the same sentence: the command's name tells the person that this press was
// taken, and a write's that nothing was written.
std::wstring NotFound(int id, const DriveToolsRow& row)
{
    return std::wstring(DriveToolsCommandCaption(id)) + L": No drive or volume found for " + row.item + L"\n" +
           (Writes(id) ? L"Nothing was written.\n" : L"");
}

std::shared_ptr<const XCacheState> Cache()
{
    return g_Cache.Snapshot();
}

// The holder lives only while one text is printed from it.
std::wstring PrintedMbr(const std::wstring& drive)
{
    auto holder = std::make_unique<XGPTMBR>();
    holder->ReadMBR(drive);
    return holder->PrintMBR();
}

std::wstring PrintedGpt(const std::wstring& drive)
{
    auto holder = std::make_unique<XGPTMBR>();
    holder->ReadMBR(drive);
    return holder->PrintGPT();
}

std::wstring PrintedVbr(const std::wstring& volume)
{
    auto holder = std::make_unique<XGPTMBR>();
    holder->ReadVBR(volume);
    return holder->PrintVBR();
}

XFile* FindImage(const XDir* root, const wchar_t* name)
{
    XFile* first = root != nullptr ? root->firstFile : nullptr;
    return first != nullptr ? FindNodeByName(first, name, first) : nullptr;
}

// The backed-up volume's name: a root directory stands for its volume record.
std::wstring SourceName(const XDir* root)
{
    if (root == nullptr)
        return {};
    if (root->isRoot != 0 && root->parent != nullptr)
        return XWString(static_cast<const XDrive*>(root->parent)->name);
    return XWString(root->name);
}

std::wstring Megabytes(uint64_t bytes)
{
    return std::to_wstring(bytes / (1024 * 1024)) + L" MB";
}

std::wstring WithoutTrailingBackslash(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

const XCacheVolume* CachedVolume(const XCacheState& state, const std::wstring& volume)
{
    std::wstring name = volume;
    const auto mounted = state.volumeNameByMountPath.find(volume + L"\\");
    if (mounted != state.volumeNameByMountPath.end())
        name = mounted->second;
    const auto found = state.volumeByName.find(WithoutTrailingBackslash(name));
    return found != state.volumeByName.end() ? &found->second : nullptr;
}

// A volume as the questions name it: its letter (or GUID path), its label and its size.
std::wstring VolumeText(const XCacheState& state, const std::wstring& volume)
{
    std::wstring text = volume;
    if (const XCacheVolume* record = CachedVolume(state, volume)) {
        if (!record->label.empty())
            text += L" \"" + record->label + L"\"";
        if (record->partitionRead)
            text += L", " + Megabytes(static_cast<uint64_t>(record->partition.PartitionLength.QuadPart));
    }
    return text;
}

const XCacheDrive* CachedDisk(const XCacheState& state, const std::wstring& drive)
{
    for (const XCacheDriveRef& disk : state.drives)
        if (disk != nullptr && disk->path == drive)
            return disk.get();
    return nullptr;
}

// A disk as the questions name it: its number, its size and every volume it holds.
std::wstring DiskText(const XCacheState& state, const std::wstring& drive)
{
    const XCacheDrive* disk = CachedDisk(state, drive);
    if (disk == nullptr)
        return drive;
    std::wstring text = L"disk " + std::to_wstring(disk->number) + L" (" + drive + L")";
    if (disk->size != 0)
        text += L", " + Megabytes(disk->size);
    std::wstring volumes;
    for (const XCacheVolume& volume : disk->volumes)
        volumes += (volumes.empty() ? L"" : L"; ") +
                   VolumeText(state, WithoutTrailingBackslash(volume.mountPath.empty() ? volume.name : volume.mountPath));
    return text + L", holding " + (volumes.empty() ? std::wstring(L"no volume") : volumes);
}

// False when the disk's MBR now carries another disk signature than the downloaded image.
bool SameDiskSignature(const std::wstring& drive, const std::wstring& path)
{
    auto holder = std::make_unique<XGPTMBR>();
    holder->ReadMBR(drive);
    holder->ReadFMBR(path);
    // Nothing read on either side: nothing to tell.
    if (holder->DeviceCopy.Mbr == nullptr || holder->SavedCopy.Mbr == nullptr)
        return true;
    holder->CompareMBR();
    return holder->SameDiskSignature;
}

// Where a Restore MBR takes its image from.
struct MbrSource {
    XDir* root = nullptr;  // the backed-up volume whose image is written; none when there is none
    bool ambiguous = false; // the backup holds different MBR images for this drive
};

// A drive row: the backed-up volumes that now lie on the target drive. Their images must be one
// disk's: the image of another disk would put that disk's partition table here.
MbrSource SourceOnDrive(const XInventory* inventory, const std::wstring& drive)
{
    MbrSource source;
    const uint8_t* digest = nullptr;
    for (XDrive* volume = inventory != nullptr ? inventory->firstVolume : nullptr; volume != nullptr;
         volume = volume->next) {
        std::wstring holder;
        if (volume->root == nullptr || !FindPhysicalDrive(XWString(volume->name), holder) || holder != drive)
            continue;
        const XFile* image = FindImage(volume->root, kMbrImage);
        const uint8_t* imageDigest = image != nullptr ? ImageDigest(image) : nullptr;
        if (imageDigest == nullptr)
            continue;
        if (digest != nullptr && memcmp(digest, imageDigest, 16) != 0)
            source.ambiguous = true;
        digest = imageDigest;
        source.root = volume->root;
    }
    return source;
}

// The downloaded image's write and refresh; the report's lines from "MBR Restored!!!" on.
std::wstring WriteSavedMbr(const std::wstring& path, const std::wstring& drive, const DriveToolsActions& actions)
{
    if (!RestoreMasterBootRecord(path, drive))
        return L"Restore MBR Failed: " + LastBootRecordFailure() + L"\n";
    std::wstring report = L"MBR Restored!!!\n";
    if (!XGPTMBR::RefreshDisk(drive))
        return report + L"Drive MBR Refresh Failed!!!\n";
    report += L"Drive MBR Refreshed Successfully!!!\n";
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);
    if (actions.rebuildTree)
        actions.rebuildTree();
    return report;
}

// Names the disk the image goes to and what it holds, and says when the image is another disk's.
std::wstring MbrQuestion(const XCacheState& state, const std::wstring& drive, const std::wstring& path)
{
    std::wstring question = L"Restore MBR will write the MBR saved in the Backup to " + DiskText(state, drive) + L".";
    if (!SameDiskSignature(drive, path))
        question += L"\nThe saved MBR's disk signature differs from this disk's: it may be another disk's MBR.";
    return question + L"\nThis could render the drive unusable.";
}

// The target is found and the image downloaded before the question, so that the question names
// what will be written where, and nothing is asked when nothing could be written.
void RestoreMbr(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    const std::shared_ptr<const XCacheState> state = Cache();
    const std::wstring drive = TargetDrive(*state, row.item);
    if (drive.empty()) {
        actions.show(NotFound(IDC_DT_RESTORE_MBR, row));
        return;
    }
    MbrSource source;
    if (row.node != nullptr)
        source.root = row.node;
    else
        source = SourceOnDrive(row.inventory, drive);
    std::wstring report = L"Target Volume: " + drive + L"\n\n" + L"Source Volume: " + SourceName(source.root) + L"\n\n";
    if (source.ambiguous) {
        actions.show(report + L"The backup holds more than one disk's MBR for this drive.\n");
        return;
    }
    if (FindImage(source.root, kMbrImage) == nullptr) {
        actions.show(report + L"NO MBR to Restore\n");
        return;
    }
    std::wstring path;
    bool downloaded = false;
    try {
        downloaded = DownloadSavedMBR(source.root, path);
    } catch (...) {
        actions.show(report + L"Error on Restore.\n");
        return;
    }
    if (!downloaded) {
        actions.show(report + L"Download Failed!\n");
        return;
    }
    if (!actions.ask(MbrQuestion(*state, drive, path)))
        return;
    actions.show(PrintedMbr(drive));
    try {
        report += WriteSavedMbr(path, drive, actions);
    } catch (...) {
        report += L"Error on Restore.\n";
    }
    actions.show(report);
}

// As Restore MBR: found and downloaded first, then asked, then written.
void RestoreVbr(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    const std::shared_ptr<const XCacheState> state = Cache();
    const std::wstring volume = TargetVolume(*state, row.item);
    if (volume.empty()) {
        actions.show(NotFound(IDC_DT_RESTORE_VBR, row));
        return;
    }
    std::wstring report = L"Target Volume: " + volume + L"\n\n" + PrintedVbr(volume) + L"\n";
    if (row.node != nullptr)
        report += L"Source Volume: " + SourceName(row.node) + L"\n\n";
    if (row.node == nullptr || FindImage(row.node, kVbrImage) == nullptr) {
        actions.show(report + L"NO VBR to Restore\n" + PrintedVbr(volume) + L"\n");
        return;
    }
    std::wstring path;
    if (!DownloadSavedVBR(row.node, path)) {
        actions.show(report + L"Download Failed!\n" + PrintedVbr(volume) + L"\n");
        return;
    }
    if (!actions.ask(L"Restore VBR will write the VBR saved from " + SourceName(row.node) +
                     L" in the Backup to the volume " + VolumeText(*state, volume) +
                     L".\nThis could render the volume unusable."))
        return;
    report += L"Download Completed Successfully!\n";
    if (!RestoreVolumeBootRecord(path, volume))
        report += L"Restore VBR Failed: " + LastBootRecordFailure() + L"\n";
    else
        report += L"Restore VBR Completed Successfully!\n";
    actions.show(report + PrintedVbr(volume) + L"\n");
}

void Format(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    const std::shared_ptr<const XCacheState> state = Cache();
    const std::wstring volume = TargetVolume(*state, row.item);
    if (volume.empty()) {
        actions.show(NotFound(IDC_DT_FORMAT, row));
        return;
    }
    if (!actions.ask(L"Format will format the volume " + VolumeText(*state, volume) +
                     L".\nThis will erase everything on the volume."))
        return;
    std::wstring report = L"Target Volume: " + volume + L"\n\n" + PrintedVbr(volume) + L"\n";
    if (!FormatVolume(FormatRootOf(volume)))
        report += L"Format Failed: " + LastFormatFailure() + L"\n";
    report += PrintedVbr(volume) + L"\n";
    actions.show(report);
}

void ShowDrive(int id, const DriveToolsRow& row, const DriveToolsActions& actions,
               std::wstring (*print)(const std::wstring&))
{
    const std::wstring drive = TargetDrive(*Cache(), row.item);
    actions.show(drive.empty() ? NotFound(id, row) : print(drive));
}

void ShowVolume(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    const std::wstring volume = TargetVolume(*Cache(), row.item);
    actions.show(volume.empty() ? NotFound(IDC_DT_VBR, row) : PrintedVbr(volume));
}

void RestoreGpt(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    // The saved GPT sectors are never written: only the table the disk holds now is shown, so the
    // question warns of no harm.
    const std::shared_ptr<const XCacheState> state = Cache();
    const std::wstring drive = TargetDrive(*state, row.item);
    if (drive.empty()) {
        actions.show(NotFound(IDC_DT_RESTORE_GPT, row));
        return;
    }
    if (!actions.ask(L"Restore GPT writes nothing to the disk: it shows the GPT header that " + DiskText(*state, drive) +
                     L" holds now."))
        return;
    actions.show(L"GPT not restored: only the current GPT header is shown.\n" + PrintedGpt(drive));
}

} // namespace

const wchar_t* DriveToolsCommandCaption(int id)
{
    switch (id) {
    case IDC_DT_GPT:
        return L"GPT";
    case IDC_DT_VBR:
        return L"VBR";
    case IDC_DT_MBR:
        return L"MBR";
    case IDC_DT_RESTORE_GPT:
        return L"Restore GPT";
    case IDC_DT_RESTORE_VBR:
        return L"Restore VBR";
    case IDC_DT_RESTORE_MBR:
        return L"Restore MBR";
    case IDC_DT_FORMAT:
        return L"Format";
    default:
        return L"";
    }
}

bool RunDriveToolsCommand(int id, const DriveToolsRow& row, const DriveToolsActions& actions)
{
    switch (id) {
    case IDC_DT_MBR:
        ShowDrive(id, row, actions, PrintedMbr);
        return true;
    case IDC_DT_GPT:
        ShowDrive(id, row, actions, PrintedGpt);
        return true;
    case IDC_DT_VBR:
        ShowVolume(row, actions);
        return true;
    case IDC_DT_RESTORE_MBR:
        RestoreMbr(row, actions);
        return true;
    case IDC_DT_RESTORE_GPT:
        RestoreGpt(row, actions);
        return true;
    case IDC_DT_RESTORE_VBR:
        RestoreVbr(row, actions);
        return true;
    case IDC_DT_FORMAT:
        Format(row, actions);
        return true;
    default:
        return false;
    }
}
