/*
 * Collects by destination index what went wrong or was made anew during a run, and turns a failed
 * write's system error into a fault to note. Three lists grow on demand to the highest index
 * noted, and one mutex guards them all. The readers return copies, because a later note may resize
 * a list and move its elements. Entries stay until Clear.
 */
#include "Class/RepositoryFaults.h"

namespace {

// More destinations than a user configures: an index past it is no destination.
constexpr size_t kMostDestinations = 256;

} // namespace

void RepositoryFaults::Note(int destination, RepositoryFault fault, const std::wstring& folder, unsigned long error)
{
    // The bound keeps a stray index from growing the list past 256 entries. None is refused
    // because it marks a slot as still free.
    if (destination < 0 || static_cast<size_t>(destination) >= kMostDestinations || fault == RepositoryFault::None)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // Noting destination 3 in an empty list makes four slots; 0 to 2 hold None, which First passes
    // over.
    if (notes_.size() <= static_cast<size_t>(destination))
        notes_.resize(static_cast<size_t>(destination) + 1);
    RepositoryFaultNote& note = notes_[static_cast<size_t>(destination)];
    // The test and the writes below share one hold of the lock, so two threads noting at once
    // can't mix their fields.
    if (note.fault != RepositoryFault::None)
        return;
    note.fault = fault;
    note.folder = folder;
    note.error = error;
}

RepositoryFaultNote RepositoryFaults::Of(size_t destination) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return destination < notes_.size() ? notes_[destination] : RepositoryFaultNote();
}

// First by index, not by time: if destination 2 failed before destination 0, the note of 0 is
// returned.
RepositoryFaultNote RepositoryFaults::First() const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const RepositoryFaultNote& note : notes_)
        if (note.fault != RepositoryFault::None)
            return note;
    return RepositoryFaultNote();
}

// Unlike Note, a later call for the same destination replaces the earlier folder.
void RepositoryFaults::NoteDataMadeAnew(int destination, const std::wstring& data)
{
    if (destination < 0 || static_cast<size_t>(destination) >= kMostDestinations)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (madeAnew_.size() <= static_cast<size_t>(destination))
        madeAnew_.resize(static_cast<size_t>(destination) + 1);
    madeAnew_[static_cast<size_t>(destination)] = data;
}

std::wstring RepositoryFaults::DataMadeAnew(size_t destination) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return destination < madeAnew_.size() ? madeAnew_[destination] : std::wstring();
}

void RepositoryFaults::NoteKeyMadeAnew(int destination, const std::wstring& keyFile, bool missing)
{
    if (destination < 0 || static_cast<size_t>(destination) >= kMostDestinations)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (keysMadeAnew_.size() <= static_cast<size_t>(destination))
        keysMadeAnew_.resize(static_cast<size_t>(destination) + 1);
    keysMadeAnew_[static_cast<size_t>(destination)] = KeyReplaced{keyFile, missing};
}

// `missing` is written only if the destination has a slot; otherwise the caller's value stays. It
// means something only when the returned name is not empty.
std::wstring RepositoryFaults::KeyMadeAnew(size_t destination, bool* missing) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (destination >= keysMadeAnew_.size())
        return {};
    if (missing != nullptr)
        *missing = keysMadeAnew_[destination].missing;
    return keysMadeAnew_[destination].file;
}

void RepositoryFaults::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    notes_.clear();
    madeAnew_.clear();
    keysMadeAnew_.clear();
}

bool DiskFullError(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

RepositoryFault WriteFailureCause(DWORD error, bool folderReached)
{
    // Tested first, so a full disk is reported as such even when the folder was not reached. A
    // full history disk gives DiskFull here too; HistoryDiskFull is the caller's to choose.
    if (DiskFullError(error))
        return RepositoryFault::DiskFull;
    return folderReached ? RepositoryFault::WriteFailed : RepositoryFault::Unreachable;
}
