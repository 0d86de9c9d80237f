#include "Class/XInventory.h"

#include "Class/XTreeLookup.h"

std::atomic<XInventory*> g_Inventory{nullptr};

XInventory::XInventory()
{
    ClearLookupCaches();
}

XInventory::~XInventory()
{
    // The caches may point at this inventory's nodes.
    ClearLookupCaches();
}

void XInventory::Reset()
{
    // The lookup caches and the node lists would point into the pool that is about to go.
    ClearLookupCaches();
    ForgetNodes();
    ClearCatalogue();
}
