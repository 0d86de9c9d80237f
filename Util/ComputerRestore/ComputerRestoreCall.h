#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Util/ComputerRestore/BootRecordBackups.h"
#include "Util/Restore/RestoreJob.h"

class XInventory;

// What one whole-computer restore works with while it is set up on the user-interface thread:
// the flags that steer it, the parameter block it fills for the job thread, the backed-up disks
// and the seams through which tests watch it. Every part of the set-up reads and fills this one
// record; nothing of it outlives the call except the block, which passes to the job thread.

struct ComputerRestoreFlags {
    bool allDrivesMatched = true;  // cleared when a volume's physical drive can't be found
    bool allVolumesMapped = true;  // cleared when a volume can't be mapped automatically
    bool manualSelection = false;  // the user chooses the drives
    bool bootRecordWritten = false; // a master boot record was written by this call
};

// The waits and seams of the set-up. The defaults are the real ones.
struct ComputerRestoreSettings {
    // How long the disks get to settle after a refresh, and before the second mapping attempt.
    uint32_t settleMs = 3000;
    uint32_t retrySettleMs = 10000;
    // Whether a target volume works; by default CheckVolume.
    std::function<bool(const std::wstring& volume)> checkVolume;
    // What the job thread runs with the block; by default the folder and volume restore job.
    std::function<void(std::unique_ptr<RestoreDirArgs> args)> jobBody;
    // Starts a thread running `procedure(parameter)` without keeping its handle; false when it
    // could not be started. By default _beginthreadex.
    std::function<bool(unsigned(__stdcall* procedure)(void*), void* parameter)> startThread;
};

// The settings the next DoRestore uses (tests replace them; an empty member means the default).
ComputerRestoreSettings CurrentComputerRestoreSettings();
void SetComputerRestoreSettings(const ComputerRestoreSettings& settings);

struct ComputerRestoreCall {
    XInventory* inventory = nullptr;
    ComputerRestoreFlags flags;
    std::unique_ptr<RestoreDirArgs> args = std::make_unique<RestoreDirArgs>();
    // The volume list, its image digests and the disks, as FindBootRecordBackups builds them.
    std::vector<XDrive*> drives;
    std::vector<const uint8_t*> mbrHashes;
    std::vector<const uint8_t*> vbrHashes;
    std::vector<BackupDisk> disks;
    // Physical drives (device paths) chosen for a disk so far, and those whose master boot record
    // this call wrote after the user was warned that all their data would be lost: the consent
    // that lets later steps format and rewrite that drive's volumes without asking again.
    std::set<std::wstring> chosenDrives;
    std::set<std::wstring> warnedDrives;
    ComputerRestoreSettings settings;
};

// Every log line of the set-up goes under this name, at level 0.
constexpr wchar_t kComputerRestoreLog[] = L"DoRestore";

// Logs "User Chose to cancel Computer Restore" and shows "Restore Computer Canceled".
void CancelComputerRestore();
// Shows `head` (with the device), then "\n<reason>\n Restore Computer Canceled!".
void FailComputerRestore(const wchar_t* head, const std::wstring& device, const std::wstring& reason);
// The system's error code as a reason.
std::wstring SystemErrorReason(unsigned long error);
// Waits `ms` on the calling (user-interface) thread with its messages flowing.
void SettleDisks(uint32_t ms);
