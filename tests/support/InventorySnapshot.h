#pragma once
#include <string>

class XInventory;
struct XDrive;

// Records a folder as a backed-up volume of an inventory, as a scan of it finds it: every
// subfolder and file, in listing order, with their times, attributes and sizes. `folder` ends in a
// backslash; the volume is named `volumeName`. Null when the pool ran out.
XDrive* SnapshotFolder(XInventory& inventory, const std::wstring& volumeName, const std::wstring& folder);
