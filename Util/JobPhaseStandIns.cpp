/*
 * Provides backup phases that do no work beyond logging and, for the uploads and the validation,
 * marking the job as failed. Those three pass their own code through FailCurrent into the
 * statistics of g_Inventory. ShowJobSummary reads the same statistics, so it has to run after them
 * to show their outcome.
 */
#include "Util/JobPhaseStandIns.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"

namespace {

// Without an inventory the code is dropped, and the caller's log line is the only trace.
void FailCurrent(int32_t code)
{
    if (XInventory* inventory = g_Inventory)
        inventory->statistics.Fail(code);
}

} // namespace

void DoShadowCopy()
{
    XLOG(LogLevelError, L"DoShadowCopy", L"Shadow copies are not made by this build: no volume is read.\n");
}

void DoReleaseShadowCopies()
{
    XLOG(LogLevelDetail, L"DoReleaseShadowCopies", L"No shadow copies to release.\n");
}

void DoUploadInventory()
{
    XLOG(LogLevelError, L"DoUploadInventory", L"The inventory upload is not part of this build.\n");
    FailCurrent(JOB_INVENTORY_UPLOAD_FAILED);
}

void DoUploadData()
{
    XLOG(LogLevelError, L"DoUploadData", L"The data upload is not part of this build.\n");
    FailCurrent(JOB_DATA_UPLOAD_FAILED);
}

void DoValidateInventory()
{
    XLOG(LogLevelError, L"DoValidateInventory", L"The inventory validation is not part of this build.\n");
    FailCurrent(JOB_VALIDATION_FAILED);
}

void ShowJobSummary()
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return;
    const XRunStats& statistics = inventory->statistics;
    // The values are loaded one after another, so they belong together only once no phase is still
    // changing them.
    XLOG(LogLevelLifecycle, L"ShowJobSummary", L"Job ended: failed %i, result %i, %i destination(s)\n",
         static_cast<int>(statistics.failed.load()), static_cast<int>(statistics.result.load()),
         static_cast<int>(statistics.destinationResults.size()));
}
