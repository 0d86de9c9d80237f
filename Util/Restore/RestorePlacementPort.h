#pragma once

// Installs the restore's placement (FilePlacement, the restored files' times and metadata, the
// chunk-list comparison) as the file download's port (SSL/RestoredFilePort.h). Every road that
// downloads a file calls it just before the download, so none can miss it; calling it again
// changes nothing. Any thread.
void InstallRestorePlacement();
