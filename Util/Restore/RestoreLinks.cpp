/*
 * Turns the junction directories queued by RestoreDirs into real junctions, one by one, while a
 * finalize bar advances. Each target path carries the junction text that CreateJunction splits
 * into directory and target. A junction that fails is put on the notRestored list and the loop
 * goes on; only the job's failed flag ends it early.
 */
#include "Util/Restore/RestoreLinks.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Base/Progress.h"
#include "Util/Restore/RestoreFinalizeBar.h"
#include "Util/Restore/RestoreJunction.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreUnwritten.h"

namespace {

constexpr const wchar_t* kFunction = L"RestoreLinks";

void RestoreOneLink(XInventory& job, const XDir* dir)
{
    std::wstring path;
    if (!RestoreTargetPath(job, dir, path)) {
        std::wstring name;
        NodePath(dir, name);
        job.notRestored.Add(kFunction, name, NoTargetPathReason(job, dir));
        return;
    }
    XLOG(LogLevelError, kFunction, L"Restore Junction: %s\r\n", path.c_str());
    // The list shows the path without its junction text, while CreateJunction needs the whole of
    // it.
    if (!CreateJunction(path))
        job.notRestored.Add(kFunction, WithoutJunctionText(path), L"the junction could not be re-created");
    // A line of the restore's last step, as the finalize bar's own: the Analyze step has ended.
    PostProgressText(path.c_str(), 3);
}

} // namespace

void RestoreLinks()
{
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    FinalizeBar bar(*job);
    XLOG(LogLevelLifecycle, kFunction, L"Finalizing Restore.\n");
    XLOG(LogLevelError, kFunction, L"Restoring %i Junctions\r\n", static_cast<int>(job->junctionsToRestore.size()));
    const std::vector<void*>& junctions = job->junctionsToRestore;
    for (size_t at = 0; at < junctions.size(); ++at) {
        WaitWhilePaused();
        // Checked after the pause and before the junction is touched, so the unwritten ones start
        // at `at`.
        if (job->statistics.failed != 0) {
            ListUnwrittenJunctions(*job, at, kFunction);
            return;
        }
        // The list holds void pointers; RestoreOneDir stores XDir pointers in it, which makes this
        // cast valid.
        RestoreOneLink(*job, static_cast<const XDir*>(junctions[at]));
        bar.Advance();
    }
}
