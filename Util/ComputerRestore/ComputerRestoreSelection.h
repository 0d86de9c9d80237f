#pragma once
#include "Util/ComputerRestore/ComputerRestoreCall.h"

// The manual selection of a whole-computer restore: the user picks a physical drive for every
// backed-up disk, whose boot records and volumes are then brought in line (ComputerRestoreBootRecords.h)
// and whose volumes become the destinations. True when every disk has its destinations; false when
// the restore was given up (the user has been told why). Runs on the user-interface thread.
bool SelectDestinations(ComputerRestoreCall& call);
