#pragma once

// The file step of a folder, drive or computer restore over one repository connection: every
// missing file, then every changed file, then (on a rollback) the registry hive files, one after
// the other, on the job thread. A file that can't be restored is listed as not restored and the
// loop goes on; a repository that can't be reached at all stops the step with
// JOB_DATA_UPLOAD_FAILED. A stop lists every file the step did not get to as not restored. "Files Restore Completed Successfully!" only when every file is in place.
void RestoreFiles();
