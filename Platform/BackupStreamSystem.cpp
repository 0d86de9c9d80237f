#include "Platform/BackupStreamContext.h"

// A pass over the system's own backup streams. The layer only holds the system's context inside
// its own, so every pass looks alike to the callers whoever serves it.

namespace BackupStreamLayer {

BOOL SystemTransfer(bool writing, HANDLE file, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity,
                    LPVOID* system)
{
    return writing ? ::BackupWrite(file, buffer, count, done, FALSE, processSecurity, system)
                   : ::BackupRead(file, buffer, count, done, FALSE, processSecurity, system);
}

BOOL EndSystemPass(bool writing, HANDLE file, LPVOID* system)
{
    DWORD ignored = 0;
    return writing ? ::BackupWrite(file, nullptr, 0, &ignored, TRUE, FALSE, system)
                   : ::BackupRead(file, nullptr, 0, &ignored, TRUE, FALSE, system);
}

BOOL SystemSeek(HANDLE file, DWORD low, DWORD high, DWORD* lowSeeked, DWORD* highSeeked, LPVOID* system)
{
    return ::BackupSeek(file, low, high, lowSeeked, highSeeked, system);
}

bool StartSystemPass(Context& context, BYTE* buffer, DWORD count, DWORD* done, BOOL processSecurity, BOOL& result)
{
    LPVOID system = nullptr;
    result = SystemTransfer(context.writing, context.file, buffer, count, done, processSecurity, &system);
    const DWORD error = result ? 0 : GetLastError();
    // Any answer but "not supported" is the system's: a failure of its own spends the pass as it
    // would spend one of ours.
    if (result || error != ERROR_NOT_SUPPORTED) {
        context.system = system;
        if (!result)
            Fail(&context, error);
        return true;
    }
    // No backup streams here: release whatever the system kept and serve the pass ourselves.
    if (system != nullptr)
        EndSystemPass(context.writing, context.file, &system);
    return false;
}

} // namespace BackupStreamLayer
