#pragma once
#include <string>

#include "Util/ComputerRestore/ComputerRestoreCall.h"

struct XCacheDrive;

// Where the volumes of a whole-computer restore go: the physical drive of each backed-up volume,
// the automatic mapping onto the volumes present under the names they had, and the destination
// texts the folder and volume restore takes. Read the drive cache's current snapshot.

// Looks up the physical drive of every volume of the volume list; clears all-drives-matched when
// one has none.
void MatchPhysicalDrives(ComputerRestoreCall& call);

// Appends a root and a destination for every volume whose volume is present under its name and not
// the destination of an earlier volume already; clears all-volumes-mapped for any other.
void MapVolumesAutomatically(ComputerRestoreCall& call);

// The destination of a present volume given by its name (\\?\Volume{GUID}, no backslash): its mount
// path, else its name, ending in "\".
std::wstring DestinationOfVolume(const std::wstring& volumeName);

// True when no two destinations are one volume (a mount path and the same volume's GUID path count
// as one).
bool DestinationsDistinct(const RestoreDirArgs& args);

// The text of a physical drive in the drive list: "<device> [<model> - <serial>]".
std::wstring DriveRow(const XCacheDrive& drive);
