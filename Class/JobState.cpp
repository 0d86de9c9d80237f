#include "Class/JobState.h"

#include <mutex>

namespace {

struct Owner {
    std::mutex lock;
    std::shared_ptr<XInventory> current;
};

Owner& TheOwner()
{
    // Never destroyed: a job thread may still let go of its state while the process ends.
    static Owner* const owner = new Owner();
    return *owner;
}

} // namespace

std::shared_ptr<XInventory> HoldInventory()
{
    Owner& owner = TheOwner();
    std::lock_guard<std::mutex> hold(owner.lock);
    XInventory* published = g_Inventory;
    if (published == nullptr)
        return nullptr;
    if (owner.current.get() == published)
        return owner.current;
    return std::shared_ptr<XInventory>(published, [](XInventory*) {});
}

void ReplaceInventory(std::shared_ptr<XInventory> fresh)
{
    std::shared_ptr<XInventory> old;
    {
        Owner& owner = TheOwner();
        std::lock_guard<std::mutex> hold(owner.lock);
        g_Inventory = fresh.get();
        old = std::move(owner.current);
        owner.current = std::move(fresh);
    }
    // The old state goes here unless another thread still holds it; outside the lock, since its
    // destruction frees a whole catalogue.
    old.reset();
}
