#pragma once
#include <cstdint>

#include "Class/XInventory.h"

// The Progress page's explanation through a restore's link and descriptor steps.
constexpr wchar_t kFinalizeExplanation[] =
    L"Explanation: Finalize will put back the folders' links, security and settings.";

// The progress page's Finalize bar of a restore's link and descriptor steps: its maximum is every
// item the descriptor step handles (missing directories, missing files, directories found,
// changed files); each step counts its own items from 0. The job thread posts it.
class FinalizeBar {
public:
    // Sets the bar's maximum and base, the "Finalizing Restore..." line and the explanation.
    explicit FinalizeBar(const XInventory& job);
    // One more item handled: the count goes to the bar as its position.
    void Advance();
    uint64_t Handled() const { return handled_; }

private:
    uint64_t handled_ = 0;
};
