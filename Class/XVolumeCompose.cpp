#include "Class/XVolume.h"

// The drive cache lookup (declared with the drive cache).
void FindVolume(std::wstring name, std::wstring& volumeName, std::wstring& key);

// Kept apart from the other volume operations: only the stream writer asks the drive cache.
void ComposeVolumeIdentity(XDrive* drive)
{
    const std::wstring name = XWString(drive->name);
    std::wstring volumeName;
    std::wstring key;
    FindVolume(name, volumeName, key);
    drive->volumeName = volumeName;
    drive->partitionKey = key;
    drive->identity = VolumeIdentity(name, *drive);
}

