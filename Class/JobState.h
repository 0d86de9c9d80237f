#pragma once
#include <memory>

#include "Class/XInventory.h"

// Ownership of the job state behind g_Inventory. Readers that keep using the object across a wait
// or on a thread of their own (a job, a shadow-copy thread, a page) hold it through HoldInventory;
// a replacement publishes the new object at once and the old one is destroyed only when its last
// holder lets go. A plain read of g_Inventory stays valid only while nothing replaces it.

// The current job state, kept alive while the returned pointer lives; null when there is none.
// A state that was put into g_Inventory directly (not through ReplaceInventory) is returned
// without ownership: its owner decides when it goes.
std::shared_ptr<XInventory> HoldInventory();

// Makes `fresh` (may be null) the current job state and drops this module's hold on the old one.
// Any thread; replacements are serialised.
void ReplaceInventory(std::shared_ptr<XInventory> fresh);
