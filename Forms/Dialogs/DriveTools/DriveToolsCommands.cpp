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

std::wstring NotFound(const DriveToolsRow& row)
{
    return L"No drive or volume found for " + row.item + L"\n";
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

// The image's download, write and refresh; the report's lines from "MBR Restored!!!" on.
std::wstring WriteSavedMbr(XDir* root, const std::wstring& drive, const DriveToolsActions& actions)
{
    std::wstring path;
    if (!DownloadSavedMBR(root, path))
        return L"Download Failed!\n";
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

void RestoreMbr(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    if (!actions.ask(L"Restore MBR will restore the currently mapped MBR from the Backup to the currently selected "
                     L"physical drive.\nThis could render the drive unusable."))
        return;
    const std::wstring drive = TargetDrive(*Cache(), row.item);
    if (drive.empty()) {
        actions.show(NotFound(row));
        return;
    }
    actions.show(PrintedMbr(drive));
    MbrSource source;
    if (row.node != nullptr)
        source.root = row.node;
    else
        source = SourceOnDrive(row.inventory, drive);
    std::wstring report = L"Target Volume: " + drive + L"\n\n" + L"Source Volume: " + SourceName(source.root) + L"\n\n";
    actions.show(report);
    try {
        if (source.ambiguous)
            report += L"The backup holds more than one disk's MBR for this drive.\n";
        else if (FindImage(source.root, kMbrImage) == nullptr)
            report += L"NO MBR to Restore\n";
        else
            report += WriteSavedMbr(source.root, drive, actions);
    } catch (...) {
        report += L"Error on Restore.\n";
    }
    actions.show(report);
}

// The image's lookup, download and write; the report's lines after "Source Volume".
std::wstring WriteSavedVbr(XDir* root, const std::wstring& volume)
{
    if (FindImage(root, kVbrImage) == nullptr)
        return L"NO VBR to Restore\n";
    std::wstring path;
    if (!DownloadSavedVBR(root, path))
        return L"Download Failed!\n";
    const std::wstring report = L"Download Completed Successfully!\n";
    if (!RestoreVolumeBootRecord(path, volume))
        return report + L"Restore VBR Failed: " + LastBootRecordFailure() + L"\n";
    return report + L"Restore VBR Completed Successfully!\n";
}

void RestoreVbr(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    if (!actions.ask(L"Restore VBR will restore the currently mapped VBR from the Backup to the currently selected "
                     L"Volume.\nThis could render the volume unusable."))
        return;
    const std::wstring volume = TargetVolume(*Cache(), row.item);
    if (volume.empty()) {
        actions.show(NotFound(row));
        return;
    }
    std::wstring report = L"Target Volume: " + volume + L"\n\n" + PrintedVbr(volume) + L"\n";
    if (row.node == nullptr) {
        report += L"NO VBR to Restore\n";
    } else {
        report += L"Source Volume: " + SourceName(row.node) + L"\n\n" + WriteSavedVbr(row.node, volume);
    }
    report += PrintedVbr(volume) + L"\n";
    actions.show(report);
}

void Format(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    if (!actions.ask(L"Format will format the currently mapped volume.\nThis will erase everything on the volume."))
        return;
    const std::wstring volume = TargetVolume(*Cache(), row.item);
    if (volume.empty()) {
        actions.show(NotFound(row));
        return;
    }
    std::wstring report = L"Target Volume: " + volume + L"\n\n" + PrintedVbr(volume) + L"\n";
    if (!FormatVolume(FormatRootOf(volume)))
        report += L"Format Failed: " + LastFormatFailure() + L"\n";
    report += PrintedVbr(volume) + L"\n";
    actions.show(report);
}

void ShowDrive(const DriveToolsRow& row, const DriveToolsActions& actions, std::wstring (*print)(const std::wstring&))
{
    const std::wstring drive = TargetDrive(*Cache(), row.item);
    actions.show(drive.empty() ? NotFound(row) : print(drive));
}

void ShowVolume(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    const std::wstring volume = TargetVolume(*Cache(), row.item);
    actions.show(volume.empty() ? NotFound(row) : PrintedVbr(volume));
}

void RestoreGpt(const DriveToolsRow& row, const DriveToolsActions& actions)
{
    if (!actions.ask(L"Restore GPT will restore the currently mapped GPT from the Backup to the currently physical "
                     L"disk.\nThis could render the disk unusable."))
        return;
    // The saved GPT sectors are never written: only the table the disk holds now is shown.
    const std::wstring drive = TargetDrive(*Cache(), row.item);
    actions.show(drive.empty() ? NotFound(row)
                               : L"GPT not restored: only the current GPT header is shown.\n" + PrintedGpt(drive));
}

} // namespace

bool RunDriveToolsCommand(int id, const DriveToolsRow& row, const DriveToolsActions& actions)
{
    switch (id) {
    case IDC_DT_MBR:
        ShowDrive(row, actions, PrintedMbr);
        return true;
    case IDC_DT_GPT:
        ShowDrive(row, actions, PrintedGpt);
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
