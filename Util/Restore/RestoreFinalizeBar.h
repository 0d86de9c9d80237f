#pragma once
#include <cstdint>

#include "Class/XInventory.h"

// The progress page's Finalize bar of a restore's link and descriptor steps: its maximum is every
// item the descriptor step handles (missing directories, missing files, directories found,
// changed files); each step counts its own items from 0. The job thread posts it.
class FinalizeBar {
public:
    // Sets the bar's maximum and base and the "Finalizing Restore..." line.
    explicit FinalizeBar(const XInventory& job);
    // One more item handled: the count goes to the bar as its position.
    void Advance();
    uint64_t Handled() const { return handled_; }

private:
    uint64_t handled_ = 0;
};
