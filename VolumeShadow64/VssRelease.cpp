/*
 * Ends the shadow set and deletes its snapshots. ReleaseShadowCopies takes the shared client out
 * of its global pointer under the client lock, clears the live flag, and asks the client to delete
 * only when the created flag was set. The client then walks the service's snapshot list and
 * deletes its own one by one; the first failure throws and leaves the rest of the list untouched.
 */
#include "VolumeShadow64/VssClient.h"

#include "VolumeShadow64/SnapshotProperties.h"
#include "VolumeShadow64/VssFailure.h"
#include "VolumeShadow64/VssGuidText.h"
#include "VolumeShadow64/VssTrace.h"

namespace {

constexpr const wchar_t* kDeleteFunction = L"VssClient::DeleteAllSnapshots";

} // namespace

void VssClient::DeleteAllSnapshots()
{
    VSS_TRACE_SCOPE(kDeleteFunction);
    // A live set has nothing the service could delete.
    if (!m_pVssObject)
        return;
    ComRef<IVssEnumObject> pIEnumSnapshots;
    const HRESULT listed =
        m_pVssObject->Query(GUID_NULL, VSS_OBJECT_NONE, VSS_OBJECT_SNAPSHOT, pIEnumSnapshots.Put());
    CheckCom(kDeleteFunction,
             L"L\"m_pVssObject->Query(GUID_NULL, VSS_OBJECT_NONE, VSS_OBJECT_SNAPSHOT, &pIEnumSnapshots )\"", listed);
    // S_FALSE is a success code that FAILED does not catch, so the empty list needs a test of its
    // own.
    if (listed == S_FALSE) {
        VssTrace::Out(L"\nThere are no shadow copies on the system\n");
        return;
    }
    for (;;) {
        SnapshotProperties Prop;
        ULONG ulFetched = 0;
        CheckCom(kDeleteFunction, L"L\"pIEnumSnapshots->Next( 1, &Prop, &ulFetched )\"",
                 pIEnumSnapshots->Next(1, Prop.ObjectSlot(), &ulFetched));
        // At the end of the list Next returns the success code S_FALSE and fetches nothing, so the
        // count, not the HRESULT, ends the loop.
        if (ulFetched == 0)
            return;
        Prop.Filled();
        const VSS_SNAPSHOT_PROP& Snap = Prop.Get();
        // The service lists every requester's snapshots in this context; only our set's are ours
        // to delete.
        if (!OwnsSnapshot(Snap.m_SnapshotId))
            continue;
        VssTrace::Out(L"- Deleting shadow copy {%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x} on %s from provider "
                      L"{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x} [0x%08lx]...",
                      VSS_GUID_FIELDS(Snap.m_SnapshotId),
                      Snap.m_pwszOriginalVolumeName != nullptr ? Snap.m_pwszOriginalVolumeName : L"",
                      VSS_GUID_FIELDS(Snap.m_ProviderId), static_cast<unsigned long>(Snap.m_lSnapshotAttributes));
        LONG lSnapshots = 0;
        VSS_ID idNonDeleted = GUID_NULL;
        const HRESULT hr =
            m_pVssObject->DeleteSnapshots(Snap.m_SnapshotId, VSS_OBJECT_SNAPSHOT, FALSE, &lSnapshots, &idNonDeleted);
        if (FAILED(hr)) {
            VssTrace::Out(L"Error while deleting shadow copies...");
            VssTrace::Out(L"- Last shadow copy that could not be deleted: "
                          L"{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}",
                          VSS_GUID_FIELDS(idNonDeleted));
            ThrowComFailure(kDeleteFunction,
                            L"L\"m_pVssObject->DeleteSnapshots(Snap.m_SnapshotId, VSS_OBJECT_SNAPSHOT,FALSE,"
                            L"&lSnapshots,&idNonDeleted)\"",
                            hr);
        }
    }
}

void ReleaseShadowCopies()
{
    OutputDebugStringW(L"Shadow Copies Released\n");
    // Declared before the client and so destroyed after it: the lock covers both the deletion and
    // the client's destruction.
    std::lock_guard<std::mutex> guard(VssClientLock());
    // Taken out first: the client goes, and with its components the set ends, on every way out,
    // a failed deletion included.
    const std::unique_ptr<VssClient> client = std::move(m_vssClient);
    g_ShadowSetLive = 0;
    // The exchange reads and clears the flag in one step and runs before the client is tested, so
    // the flag ends at 0 even with no client, and a repeated call deletes nothing.
    if (g_ShadowCopiesCreated.exchange(0) != 0 && client)
        client->DeleteAllSnapshots();
}
