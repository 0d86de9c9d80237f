#pragma once

class XInventory;

// The whole-computer restore: finds the backed-up disks through the boot-record images of the
// backup, matches them with the physical drives and volumes present, settles with the user between
// a rollback over the existing volumes and a choice of drive per disk (which may write boot records
// and format volumes), and hands one root and one destination per volume to the folder and volume
// restore job. Runs on the user-interface thread and returns once the job thread has started or
// the restore was given up; the run it opens passes to the job thread or is ended here.
// Does nothing while another job is being launched or runs.
void DoRestore(XInventory& inventory);
