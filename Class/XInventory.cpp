#include "Class/XInventory.h"

#include "Class/XTreeLookup.h"
#include "Base/JobPort.h"
#include "Base/Progress.h"

std::atomic<XInventory*> g_Inventory{nullptr};

namespace {

// The ground's view of the current job: whichever inventory g_Inventory holds at each call.
class CurrentJobPort final : public JobPort {
public:
    CurrentJobPort() { InstallJobPort(this); }
    ~CurrentJobPort() override { InstallJobPort(nullptr); }

    bool CurrentFailed() const override
    {
        XInventory* inventory = g_Inventory;
        return inventory != nullptr && inventory->statistics.failed != 0;
    }

    void AbortCurrent() override
    {
        // The job state is read once: the inventory may be replaced meanwhile.
        XInventory* inventory = g_Inventory;
        const bool backup = inventory != nullptr && inventory->backupRunning;
        PostStatusText(backup ? L"Backup Aborted - (This may take up to fifteen seconds)."
                              : L"Restore Aborted - (This may take up to fifteen seconds).");
        if (inventory != nullptr) {
            inventory->statistics.Fail(JOB_ABORTED);
        }
    }
};

// Made with g_Inventory, in this file, so that every program holding the job state has it installed.
CurrentJobPort g_currentJobPort;

} // namespace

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
