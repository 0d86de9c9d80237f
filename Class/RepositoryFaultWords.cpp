/*
 * Puts a RepositoryFaultNote into words for the user: RepositoryFaultCause says what happened,
 * RepositoryFaultRemedy what to do about it. The cause is a clause without capital or full stop,
 * to be set into a longer sentence; the remedy is a sentence of its own. Both switches list the
 * faults without a default, so a compiler that warns of unhandled enumerators points here when a
 * fault is added. Both need the same new case then.
 */
#include "Class/RepositoryFaultWords.h"

namespace {

// The system's error of the write that met the fault, when a write met it.
std::wstring SystemError(const RepositoryFaultNote& note)
{
    // Brings its own leading blank, so callers append it directly: error 3 gives " (error 3)", and
    // 0 adds nothing.
    return note.error != 0 ? L" (error " + std::to_wstring(note.error) + L")" : std::wstring();
}

} // namespace

bool DiskFullFault(const RepositoryFaultNote& note)
{
    return note.fault == RepositoryFault::DiskFull || note.fault == RepositoryFault::HistoryDiskFull;
}

// The folder goes in as noted, a file's path for the file faults. The system's error is added only
// for WriteFailed, Moved and Unreachable: WriteFailed on S:\Rep with error 5 ends in "S:\Rep could
// not be written (error 5)".
std::wstring RepositoryFaultCause(const RepositoryFaultNote& note)
{
    switch (note.fault) {
    case RepositoryFault::None:
        return std::wstring();
    case RepositoryFault::DiskFull:
        return L"the repository's disk is full (" + note.folder + L")";
    case RepositoryFault::HistoryDiskFull:
        return L"the backup history's disk is full (" + note.folder + L")";
    case RepositoryFault::WriteFailed:
        return L"the repository folder " + note.folder + L" could not be written" + SystemError(note);
    case RepositoryFault::FileMissing:
        return L"the file " + note.folder + L" is missing from the repository";
    case RepositoryFault::FileUnreadable:
        return L"the file " + note.folder + L" in the repository can't be read";
    case RepositoryFault::FileChanged:
        return L"the file " + note.folder + L" in the repository was replaced while the backup ran";
    case RepositoryFault::ChunkNameTaken:
        return L"a folder stands where the repository keeps the chunk file " + note.folder;
    case RepositoryFault::NotMade:
        return L"the repository folder " + note.folder + L" is missing and was not made anew";
    case RepositoryFault::Moved:
        return L"the repository folder " + note.folder + L" is no longer where it was" + SystemError(note);
    // Leaves the switch for the return below it, which also serves a value outside the
    // enumeration, so the function has a text on every path.
    case RepositoryFault::Unreachable:
        break;
    }
    return L"the repository folder " + note.folder + L" could not be reached" + SystemError(note);
}

// Uses the fault alone and names no folder. "It" and "that disk" refer to what the cause named, so
// this sentence must stand after the text of RepositoryFaultCause.
std::wstring RepositoryFaultRemedy(const RepositoryFaultNote& note)
{
    switch (note.fault) {
    case RepositoryFault::None:
        return std::wstring();
    case RepositoryFault::DiskFull:
    case RepositoryFault::HistoryDiskFull:
        return L"Space must be freed on that disk before backing up again.";
    case RepositoryFault::WriteFailed:
        return L"The backup log names the write; the disk must be checked before backing up again.";
    // For the key file this is JudgeRepKey's doing: it answers a missing RepKey.cfg with a newly
    // made key.
    case RepositoryFault::FileMissing:
        return L"It must be put back before backing up again; the next backup would otherwise make a new one.";
    case RepositoryFault::FileUnreadable:
        return L"A good copy of it must be put back before backing up again.";
    // The one remedy that asks nothing of the user.
    case RepositoryFault::FileChanged:
        return L"The next backup takes the repository as that file then finds it.";
    case RepositoryFault::ChunkNameTaken:
        return L"That folder must be moved away before backing up again: no backup can store the chunk.";
    case RepositoryFault::NotMade:
        return L"The folder must be put back, or made anew when the next backup offers it.";
    case RepositoryFault::Moved:
        return L"It must be put back where it was, or the repository chosen again where it now is, before backing up "
               L"again.";
    // As in RepositoryFaultCause, the text after the switch is the one for Unreachable.
    case RepositoryFault::Unreachable:
        break;
    }
    return L"Its drive or network share must be connected before backing up again.";
}
