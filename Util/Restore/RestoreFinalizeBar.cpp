/*
 * Posts the Finalize stage's range, texts and position to the progress page; construct it once the
 * four job lists are final, since the maximum is counted there and isn't updated afterwards.
 */
#include "Util/Restore/RestoreFinalizeBar.h"

#include "Base/Progress.h"

FinalizeBar::FinalizeBar(const XInventory& job)
{
    const size_t items = job.deletedDirs.size() + job.deletedFiles.size() + job.foundDirs.size() +
                         job.filesToRestore.size();
    PostBarMessage(ProgressBar::Stage4, BarCommand::SetMax, static_cast<uint32_t>(items));
    PostBarMessage(ProgressBar::Stage4, BarCommand::SetBase, 0);
    PostProgressText(L"Finalizing Restore...", 3);
    SetProgressExplanation(kFinalizeExplanation);
}

void FinalizeBar::Advance()
{
    ++handled_;
    PostBarMessage(ProgressBar::Stage4, BarCommand::SetPos, handled_);
}
