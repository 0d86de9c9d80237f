/*
 * Plays the service's side of a shadow-copy creation in memory, so a test decides how each call
 * ends. A test scripts a Service and installs what Source() returns; the client then gets
 * Components from it, whose calls gather volumes, turn them into Snapshot entries in the Service
 * and hand out Async and Enumerator objects. These objects keep a reference to the one Service,
 * which holds the script, the snapshots and the counters, so it must outlive them and the source.
 * The calls depend on their order: SetContext and AddToSnapshotSet leave behind what DoSnapshotSet
 * uses, and the last Release of the components removes their snapshots.
 */
#pragma once
#include <windows.h>
#include <vss.h>
#include <vswriter.h>
#include <vsbackup.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ShadowCopyLayer.h"

// A stand-in for the Volume Shadow Copy Service behind the shadow-copy client, scripted per call:
// a call fails with a chosen HRESULT, an asynchronous operation ends below 0, Query finds nothing,
// a snapshot record lacks its device name, another requester's snapshot is listed, the snapshot
// set's Wait returns only when the test lets it. It counts the references it hands out and the
// records it fills, so that a leak or a missing release shows.
//
// Snapshots belong to the components that made them and end when those are released, as in the
// file-share backup context. The client's thread and the test's threads touch it; one lock guards
// its state, never held while a Wait blocks.
namespace vssdouble {

// Keys of the failure script. Wait and QueryStatus appear once for the snapshot set and once for
// the writers, because both operations use the same class and a test must be able to fail one
// without the other.
enum class Call {
    Create,
    InitializeForBackup,
    SetContext,
    SetBackupState,
    StartSnapshotSet,
    AddToSnapshotSet,
    DoSnapshotSet,
    SnapshotWait,
    SnapshotQueryStatus,
    GatherWriterStatus,
    WritersWait,
    WritersQueryStatus,
    GetWriterStatusCount,
    GetWriterStatus,
    Query,
    Next,
    GetSnapshotProperties,
    DeleteSnapshots,
};

// One entry in the service's list. The volume is kept exactly as the client passed it, so
// comparisons need the same spelling.
struct Snapshot {
    GUID id;
    GUID setId;
    std::wstring volume;
    std::wstring device;
    const void* owner; // the components that made it; null for another requester's
};

inline GUID NewGuid()
{
    GUID guid;
    CoCreateGuid(&guid);
    return guid;
}

// Copies text into COM task memory, since the records' strings are given back with CoTaskMemFree;
// memory from new would not match. The extra character is the terminator: HOST takes 5 characters,
// 10 bytes.
inline wchar_t* CoText(const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    wcscpy_s(copy, text.size() + 1, text.c_str());
    return copy;
}

// Holds the script, the snapshot list and the counters. Containers are reached under lock_, while
// the atomics can be set and read without it.
class Service {
public:
    // The script.
    void Fail(Call call, HRESULT hr)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Stays in force for each later use of that call until ClearFailures; a second Fail for
        // the same call replaces the code.
        failures_[call] = hr;
    }
    void ClearFailures()
    {
        std::lock_guard<std::mutex> guard(lock_);
        failures_.clear();
    }
    // The result QueryStatus reports for the snapshot set. A value below 0 also makes
    // DoSnapshotSet create no snapshots.
    std::atomic<HRESULT> snapshotStatus{VSS_S_ASYNC_FINISHED};
    // The result for the writers' operation, which is gathered separately and doesn't affect the
    // snapshots.
    std::atomic<HRESULT> writersStatus{VSS_S_ASYNC_FINISHED};
    // Makes Query return an empty list although the snapshots exist and GetSnapshotProperties
    // still finds them.
    std::atomic<bool> queryFindsNothing{false};
    std::atomic<bool> noDeviceName{false};
    // When set, the snapshot set's Wait signals `waitEntered` and returns once `waitGate` is set.
    HANDLE waitGate = nullptr;
    // Set together with waitGate and before the client's thread starts: these are plain handles,
    // read without a lock.
    HANDLE waitEntered = nullptr;

    // Another requester's snapshot, which no components of ours own.
    GUID AddForeignSnapshot(const std::wstring& volume)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The null owner keeps it alive when components are released, since EndSnapshotsOf
        // compares owners.
        Snapshot snapshot{NewGuid(), NewGuid(), volume, L"\\\\?\\GLOBALROOT\\Device\\Foreign", nullptr};
        snapshots_.push_back(snapshot);
        return snapshot.id;
    }

    // What the test observes.
    std::vector<Snapshot> Snapshots() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy, so a test can keep it and compare it with a later state.
        return snapshots_;
    }
    // IDs passed to Find, whether or not a snapshot had them; a scripted failure returns before
    // Find and leaves no entry.
    std::vector<GUID> PropertiesAskedFor() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }
    // IDs removed by a successful DeleteSnapshots. Snapshots that end with their components are
    // not added.
    std::vector<GUID> Deleted() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return deleted_;
    }
    std::vector<std::wstring> VolumesAdded() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return added_;
    }
    // Grows with each components object and doesn't go down, so it tells how many were created in
    // all; componentsAlive tells how many are still held.
    std::atomic<int> componentsMade{0};
    std::atomic<int> componentsAlive{0};
    std::atomic<int> othersAlive{0}; // asynchronous operations and enumerators
    // Equal to recordsFreed once the client has freed each record it got, from the enumerator as
    // well as from GetSnapshotProperties.
    std::atomic<int> recordsFilled{0};
    std::atomic<int> recordsFreed{0};

    // Defined at the end of the header because it creates Components, which isn't complete here.
    ShadowCopySource Source();

    // Used by the components, the operations and the enumerators.
    bool Failing(Call call, HRESULT& hr) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A call missing from the map isn't scripted to fail; hr is then left as it was, so
        // callers use it only after true.
        const auto found = failures_.find(call);
        if (found == failures_.end())
            return false;
        hr = found->second;
        return true;
    }
    // Turns gathered volumes into snapshots, keeping their order and the IDs already handed out by
    // AddToSnapshotSet.
    void MakeSnapshots(const void* owner, const GUID& setId, const std::vector<std::pair<GUID, std::wstring>>& volumes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& volume : volumes) {
            // The number goes on counting across sets: two volumes get 1 and 2, and the next set 3
            // and 4, so a stale device path can't pass for a new one.
            const std::wstring device =
                L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::to_wstring(++devices_);
            snapshots_.push_back({volume.first, setId, volume.second, device, owner});
        }
    }
    // Keeps the snapshots of other owners, the foreign ones with a null owner among them.
    void EndSnapshotsOf(const void* owner)
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Snapshot> kept;
        for (const Snapshot& snapshot : snapshots_) {
            if (snapshot.owner != owner)
                kept.push_back(snapshot);
        }
        snapshots_ = kept;
    }
    void NoteAdded(const std::wstring& volume)
    {
        std::lock_guard<std::mutex> guard(lock_);
        added_.push_back(volume);
    }
    // Copies the snapshot out, so the caller can use it after the lock is gone.
    bool Find(const GUID& id, Snapshot& found)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Noted before the search, so that a question about a snapshot that has ended shows up
        // too.
        asked_.push_back(id);
        for (const Snapshot& snapshot : snapshots_) {
            if (IsEqualGUID(snapshot.id, id)) {
                found = snapshot;
                return true;
            }
        }
        return false;
    }
    bool Delete(const GUID& id)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = snapshots_.begin(); it != snapshots_.end(); ++it) {
            if (IsEqualGUID(it->id, id)) {
                // Erasing invalidates the iterator, which is why the method returns at once
                // instead of going on with the loop.
                snapshots_.erase(it);
                deleted_.push_back(id);
                return true;
            }
        }
        return false;
    }
    // Writes a record the client has to free. It takes no lock, because it works on a copy of the
    // snapshot and reads only an atomic flag.
    void Fill(const Snapshot& snapshot, VSS_SNAPSHOT_PROP& properties)
    {
        // Clears the record first, so the strings not set below are null and not leftovers.
        properties = VSS_SNAPSHOT_PROP();
        properties.m_SnapshotId = snapshot.id;
        properties.m_SnapshotSetId = snapshot.setId;
        properties.m_lSnapshotsCount = 1;
        properties.m_pwszSnapshotDeviceObject = noDeviceName ? nullptr : CoText(snapshot.device);
        // Each string allocated here needs its CoTaskMemFree in Source(); adding one means
        // changing both places.
        properties.m_pwszOriginalVolumeName = CoText(snapshot.volume);
        properties.m_pwszOriginatingMachine = CoText(L"HOST");
        ++recordsFilled;
    }

private:
    // Mutable so that const readers can lock it. It isn't recursive: a method that holds it must
    // not call another one that locks.
    mutable std::mutex lock_;
    std::map<Call, HRESULT> failures_;
    std::vector<Snapshot> snapshots_;
    std::vector<GUID> asked_;
    std::vector<GUID> deleted_;
    std::vector<std::wstring> added_;
    int devices_ = 0;
};

// Reference counting shared by the double's objects; each counts itself in `alive`.
template <typename Interface>
class Counted : public Interface {
public:
    // The new object already carries one reference, which belongs to whoever receives the pointer;
    // no AddRef follows the new.
    Counted(Service& service, std::atomic<int>& alive) : service_(service), alive_(alive) { ++alive_; }
    virtual ~Counted() { --alive_; }
    // Refuses every interface, with the null result COM asks for, so the client can use just the
    // pointers the double's own calls hand out.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const ULONG left = --references_;
        if (left == 0) {
            // Called before the delete: from the base destructor a virtual call would no longer
            // reach the derived class's override.
            Ended();
            delete this;
        }
        return left;
    }

protected:
    // Lets a derived class clean up in the service on the last Release; by default there is
    // nothing to do.
    virtual void Ended() {}
    Service& service_;

private:
    std::atomic<int>& alive_;
    std::atomic<ULONG> references_{1};
};

// An operation whose outcome is settled when it is created; Wait and QueryStatus only report it,
// or fail themselves when scripted to.
class Async : public Counted<IVssAsync> {
public:
    Async(Service& service, Call wait, Call status, bool gated, HRESULT result)
        : Counted(service, service.othersAlive), wait_(wait), status_(status), gated_(gated), result_(result)
    {
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Wait(DWORD) override
    {
        // Signals first and blocks second, so the test knows the client is inside Wait before it
        // opens the gate. A null gate, the default, means no blocking.
        if (gated_ && service_.waitGate != nullptr) {
            SetEvent(service_.waitEntered);
            WaitForSingleObject(service_.waitGate, INFINITE);
        }
        HRESULT hr;
        return service_.Failing(wait_, hr) ? hr : S_OK;
    }
    // Two kinds of error are kept apart: a scripted failure is the return value and leaves status
    // alone, while a failed operation is S_OK with the error in status.
    HRESULT STDMETHODCALLTYPE QueryStatus(HRESULT* status, INT*) override
    {
        HRESULT hr;
        if (service_.Failing(status_, hr))
            return hr;
        *status = result_;
        return S_OK;
    }

private:
    Call wait_, status_;
    bool gated_;
    // Taken from the service at creation, so a later change of its status doesn't alter an
    // operation already handed out.
    HRESULT result_;
};

// Walks over a copy of the list made at Query time, so deletions during the walk don't disturb it.
class Enumerator : public Counted<IVssEnumObject> {
public:
    Enumerator(Service& service, std::vector<Snapshot> snapshots)
        : Counted(service, service.othersAlive), snapshots_(std::move(snapshots))
    {
    }
    // Hands out one record per call, whatever number is asked for. With two snapshots the first
    // two calls give S_OK and 1 fetched, the third S_FALSE and 0.
    HRESULT STDMETHODCALLTYPE Next(ULONG, VSS_OBJECT_PROP* item, ULONG* fetched) override
    {
        HRESULT hr;
        if (service_.Failing(Call::Next, hr))
            return hr;
        *fetched = 0;
        if (next_ >= snapshots_.size())
            return S_FALSE;
        item->Type = VSS_OBJECT_SNAPSHOT;
        // Fills a record with its own strings for each item, so the client has to free it before
        // reusing the structure for the next.
        service_.Fill(snapshots_[next_++], item->Obj.Snap);
        *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IVssEnumObject**) override { return E_NOTIMPL; }

private:
    std::vector<Snapshot> snapshots_;
    size_t next_ = 0;
};

// The requester's object. Its address is the owner of the snapshots it makes, which ties their
// life to its reference count.
class Components : public Counted<IVssBackupComponents> {
public:
    explicit Components(Service& service) : Counted(service, service.componentsAlive) { ++service.componentsMade; }

    HRESULT STDMETHODCALLTYPE InitializeForBackup(BSTR) override { return Answer(Call::InitializeForBackup); }
    HRESULT STDMETHODCALLTYPE SetContext(LONG context) override
    {
        // Remembered for DoSnapshotSet, which is where a wrong context is refused.
        context_ = context;
        return Answer(Call::SetContext);
    }
    HRESULT STDMETHODCALLTYPE SetBackupState(boolean, boolean, VSS_BACKUP_TYPE, boolean) override
    {
        return Answer(Call::SetBackupState);
    }
    HRESULT STDMETHODCALLTYPE StartSnapshotSet(VSS_ID* setId) override
    {
        HRESULT hr;
        if (service_.Failing(Call::StartSnapshotSet, hr))
            return hr;
        // Kept here as well as returned, since the snapshots made later carry it as their set ID.
        setId_ = *setId = NewGuid();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddToSnapshotSet(VSS_PWSZ volume, VSS_ID, VSS_ID* id) override
    {
        HRESULT hr;
        if (service_.Failing(Call::AddToSnapshotSet, hr))
            return hr;
        *id = NewGuid();
        // Nothing exists in the service yet; the ID given out now becomes the snapshot's ID once
        // DoSnapshotSet runs.
        pending_.push_back({*id, volume});
        service_.NoteAdded(volume);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoSnapshotSet(IVssAsync** async) override
    {
        HRESULT hr;
        if (service_.Failing(Call::DoSnapshotSet, hr))
            return hr;
        // A client that skipped SetContext still has 0 here and is refused, as is one that set any
        // other value.
        if (context_ != 0x10)
            return VSS_E_UNSUPPORTED_CONTEXT;
        // The snapshots appear here and not in Wait, so a scripted failure of Wait or QueryStatus
        // leaves a made set behind. A negative status means the operation failed, and none are
        // made.
        if (service_.snapshotStatus >= 0)
            service_.MakeSnapshots(this, setId_, pending_);
        *async = new Async(service_, Call::SnapshotWait, Call::SnapshotQueryStatus, true, service_.snapshotStatus);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GatherWriterStatus(IVssAsync** async) override
    {
        HRESULT hr;
        if (service_.Failing(Call::GatherWriterStatus, hr))
            return hr;
        *async = new Async(service_, Call::WritersWait, Call::WritersQueryStatus, false, service_.writersStatus);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWriterStatusCount(UINT* count) override
    {
        *count = 2;
        return Answer(Call::GetWriterStatusCount);
    }
    // Gives the same answer for each index: a stable writer without an error. The null name leaves
    // no string to be freed.
    HRESULT STDMETHODCALLTYPE GetWriterStatus(UINT, VSS_ID* instance, VSS_ID* writer, BSTR* name,
                                              VSS_WRITER_STATE* state, HRESULT* failure) override
    {
        *instance = GUID_NULL;
        *writer = GUID_NULL;
        *name = nullptr;
        *state = VSS_WS_STABLE;
        *failure = S_OK;
        return Answer(Call::GetWriterStatus);
    }
    // Ignores the filters and lists all snapshots, those of other requesters included, so the
    // client has to pick out its own.
    HRESULT STDMETHODCALLTYPE Query(VSS_ID, VSS_OBJECT_TYPE, VSS_OBJECT_TYPE, IVssEnumObject** list) override
    {
        HRESULT hr;
        if (service_.Failing(Call::Query, hr))
            return hr;
        std::vector<Snapshot> snapshots = service_.queryFindsNothing ? std::vector<Snapshot>() : service_.Snapshots();
        // Worked out before the list is moved into the enumerator, after which its content can't
        // be relied on.
        const bool none = snapshots.empty();
        *list = new Enumerator(service_, std::move(snapshots));
        // Even an empty result comes with an enumerator, so S_FALSE still leaves the client a
        // reference to release.
        return none ? S_FALSE : S_OK;
    }
    // Fails for an ID that was deleted or whose components are gone, and then fills no record, so
    // there is nothing to free.
    HRESULT STDMETHODCALLTYPE GetSnapshotProperties(VSS_ID id, VSS_SNAPSHOT_PROP* properties) override
    {
        HRESULT hr;
        if (service_.Failing(Call::GetSnapshotProperties, hr))
            return hr;
        Snapshot snapshot;
        if (!service_.Find(id, snapshot))
            return VSS_E_OBJECT_NOT_FOUND;
        service_.Fill(snapshot, *properties);
        return S_OK;
    }
    // On success one snapshot is reported deleted and no ID is left over; a scripted failure
    // reports 0 and the ID that stayed.
    HRESULT STDMETHODCALLTYPE DeleteSnapshots(VSS_ID id, VSS_OBJECT_TYPE, WINBOOL, LONG* deleted,
                                              VSS_ID* notDeleted) override
    {
        HRESULT hr;
        *deleted = 0;
        *notDeleted = GUID_NULL;
        if (service_.Failing(Call::DeleteSnapshots, hr)) {
            *notDeleted = id;
            return hr;
        }
        if (!service_.Delete(id))
            return VSS_E_OBJECT_NOT_FOUND;
        *deleted = 1;
        return S_OK;
    }

    // Calls the client never makes.
    HRESULT STDMETHODCALLTYPE GetWriterComponentsCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWriterComponents(UINT, IVssWriterComponentsExt**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitializeForRestore(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRestoreState(VSS_RESTORE_TYPE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GatherWriterMetadata(IVssAsync**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWriterMetadataCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWriterMetadata(UINT, VSS_ID*, IVssExamineWriterMetadata**)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreeWriterMetadata() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddComponent(VSS_ID, VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PrepareForBackup(IVssAsync**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AbortBackup() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreeWriterStatus() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBackupSucceeded(VSS_ID, VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, boolean)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBackupOptions(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSelectedForRestore(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, boolean)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRestoreOptions(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdditionalRestores(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, boolean)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreviousBackupStamp(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveAsXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BackupComplete(IVssAsync**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddAlternativeLocationMapping(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR,
        LPCWSTR, boolean, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddRestoreSubcomponent(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR,
        boolean) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFileRestoreStatus(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR,
        VSS_FILE_RESTORE_STATUS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddNewTarget(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, boolean,
        LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRangesFilePath(VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, UINT, LPCWSTR)
        override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PreRestore(IVssAsync**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostRestore(IVssAsync**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ImportSnapshots(IVssAsync**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BreakSnapshotSet(VSS_ID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsVolumeSupported(VSS_ID, VSS_PWSZ, WINBOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DisableWriterClasses(const VSS_ID*, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnableWriterClasses(const VSS_ID*, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DisableWriterInstances(const VSS_ID*, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExposeSnapshot(VSS_ID, VSS_PWSZ, LONG, VSS_PWSZ, VSS_PWSZ*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RevertToSnapshot(VSS_ID, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryRevertStatus(VSS_PWSZ, IVssAsync**) override { return E_NOTIMPL; }

protected:
    // Snapshots of the file-share backup context end with the components that made them.
    void Ended() override { service_.EndSnapshotsOf(this); }

private:
    // For calls that have nothing to do but succeed or fail as scripted.
    HRESULT Answer(Call call) const
    {
        HRESULT hr;
        return service_.Failing(call, hr) ? hr : S_OK;
    }

    // Starts at a value DoSnapshotSet doesn't accept, which makes SetContext a required step.
    LONG context_ = 0;
    GUID setId_ = GUID_NULL;
    // Snapshot ID and volume in the order added, which is also the order of the finished
    // snapshots.
    std::vector<std::pair<GUID, std::wstring>> pending_;
};

// Builds the two functions the client uses in place of the system's. Both capture this service by
// pointer, so it must outlive the source.
inline ShadowCopySource Service::Source()
{
    ShadowCopySource source;
    // On a scripted failure the out pointer isn't written, and no components are counted as made.
    source.create = [this](IVssBackupComponents** components) {
        HRESULT hr;
        if (Failing(Call::Create, hr))
            return hr;
        *components = new Components(*this);
        return S_OK;
    };
    // Frees the strings but not the record, which belongs to the caller. CoTaskMemFree accepts
    // null, as the device name is when noDeviceName is set.
    source.freeProperties = [this](VSS_SNAPSHOT_PROP* properties) {
        CoTaskMemFree(properties->m_pwszSnapshotDeviceObject);
        CoTaskMemFree(properties->m_pwszOriginalVolumeName);
        CoTaskMemFree(properties->m_pwszOriginatingMachine);
        ++recordsFreed;
    };
    return source;
}

} // namespace vssdouble
