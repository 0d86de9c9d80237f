#include "SSL/OpenSSL.h"

#include "Class/XInventory.h"
#include "SSL/ValidationRetry.h"
#include "Base/JobWait.h"
#include "Base/Progress.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_ValidationRetryDelay{10000};

constexpr int kValidationTries = 3;

bool JobFailed()
{
    const XInventory* inventory = g_Inventory;
    return inventory != nullptr && inventory->statistics.failed != 0;
}

} // namespace

uint32_t ValidationRetryDelay()
{
    return g_ValidationRetryDelay;
}

void SetValidationRetryDelayForTests(uint32_t milliseconds)
{
    g_ValidationRetryDelay = milliseconds;
}

bool OpenSSL::ValidateInventory(std::wstring name, std::string& missing)
{
    if (!CheckConnection() || !client)
        return false;
    for (int attempt = 1;; ++attempt) {
        if (client->ValidateInventory(name, missing))
            return true;
        // The next check makes a new session: the refused exchange may have left the old one
        // waiting for an answer that never comes.
        DropSession();
        PostStatusText(L"Waiting For Validation...");
        if (RunningJobWait().Limit(validationRetryDelay).Until([] { return false; }) == WaitEnd::JobEnded) {
            // An abort that ended the wait is the job's outcome: the checkpoint records it.
            WaitWhilePaused();
            return false;
        }
        if (!CheckConnection() || !client)
            return false;
        WaitWhilePaused();
        if (JobFailed() || attempt >= kValidationTries)
            return false;
    }
}
