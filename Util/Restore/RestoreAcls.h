#pragma once

// The descriptor step of a folder, drive or computer restore: writes back the saved security
// descriptors, times and attributes, in four passes: the directories the restore created, the
// directories of the backup found at the destination, the missing files, the changed files.
//
// A file the restore did not put in place keeps what it has: one listed as not restored is still
// the old file, and one whose replacement waits for the next start is too (the waiting copy
// already carries the backup's metadata). The backup's times on the old file would make the next
// scan, trusting time stamps, take it for restored, and a read-only attribute could block the
// replacement. A file that carries the backup's time and attributes got them, and its descriptor,
// when the download placed it: nothing is written again (a read-only file could not even be opened
// for its descriptor). Nothing inside "System Volume Information" gets a directory's descriptor,
// times or attributes. A stop (the job's failed flag at the checkpoint) ends the step at once.
// Runs on the job thread.
void RestoreACLS();
