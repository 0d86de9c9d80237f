#pragma once

// The restored-file helpers: the single steps that put one restored file, directory or junction
// in place, for the file download (which writes each restored file itself) and the restore steps.
// Each concern has its own header; every helper logs its failures and throws nothing, and any
// thread may call it (the parallel download calls them from up to ten threads at once).

#include "Base/MemoryUsage.h"         // GetMemoryUsage: free memory for the download's thread count
#include "Util/Restore/RestoreChunkList.h"    // SameChunkList: the download's verification
#include "Util/Restore/RestoreDescriptors.h"  // SetXFileACL, SetXDirACL: saved security descriptors
#include "Util/Restore/RestoreHiveFiles.h"    // IsHiveFile: registry hive files among restored files
#include "Util/Restore/RestoreJunction.h"     // CreateJunction: junctions from their junction text
#include "Util/Restore/RestoreMetadata.h"     // SetFileMetaData: times and attributes
#include "Util/Restore/RestoredFileMetadata.h" // GiveFileMetadata: descriptor, times and attributes at once
#include "Class/RestoreNodePaths.h"    // name checks, NodeRestorePath, NodeDestinationPath
#include "Util/Restore/RestoreRename.h"       // OrvelRename, NumberedName: safe restore
