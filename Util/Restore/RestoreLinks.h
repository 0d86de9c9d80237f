#pragma once

// The link step of a folder, drive or computer restore: re-creates each junction directory that
// the directory step set aside, at its target path. A junction that can't be set (always under
// Wine) is listed as not restored; no plain directory is left in its place. A stop (the job's
// failed flag at the checkpoint) ends the step at once. Runs on the job thread.
void RestoreLinks();
