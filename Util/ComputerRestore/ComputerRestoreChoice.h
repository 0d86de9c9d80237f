#pragma once
#include "Util/ComputerRestore/ComputerRestoreCall.h"

// The choice between a rollback over the volumes found by their names and the user's own choice of
// drives, made from the number of physical drives present (D) against the number of backed-up
// disks (B) and from what the matching found. Asks the user on the calling (user-interface)
// thread; sets the manual-selection flag when the user goes to choose.
enum class RestoreChoice { GiveUp, Automatic, Manual };

RestoreChoice ChooseRestoreKind(int drives, int disks, ComputerRestoreFlags& flags);
