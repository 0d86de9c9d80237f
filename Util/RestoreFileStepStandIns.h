#pragma once

// Stand-ins for the file steps of the restore jobs until they are built: "RestoreFiles" and
// "RestoreFilesT" recorded (Util/RestoreStepStandIns.h), each missing and changed file listed as
// not restored, so a restore made with them never counts as completed.
void RestoreFiles();
void RestoreFilesT();
