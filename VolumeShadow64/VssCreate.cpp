/*
 * Makes a shadow-copy set and returns the device paths a backup reads from. VSCreate holds the
 * client lock for its whole run, replaces the old client, reduces the paths to distinct volumes
 * and readies COM. It then either takes the live volumes or walks the service through its fixed
 * sequence: prepare, start a set, add volumes, create, check writers, list, read device paths.
 * Each step reports failure by throwing an HRESULT, so later steps can rely on earlier ones.
 * Results and the success flag reach the caller only at the end.
 */
#include "VolumeShadow64/VssClient.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Platform/ShadowCopyLayer.h"
#include "VolumeShadow64/SnapshotProperties.h"
#include "VolumeShadow64/VssFailure.h"
#include "VolumeShadow64/VssGuidText.h"
#include "VolumeShadow64/VssLiveVolumes.h"
#include "VolumeShadow64/VssTrace.h"
#include "VolumeShadow64/VssVolumeNames.h"

#include <objbase.h>

#include <algorithm>

namespace {

constexpr const wchar_t* kCreate = L"VSCreate";
// The file-share backup context: its snapshots are not persistent and end when the components
// that made them are released.
constexpr LONG kFileShareBackupContext = 0x10;

// A set an earlier creation left behind (a failed creation, or one never released) is released
// before anything else: its components would otherwise keep it alive, and its snapshot IDs would
// be asked of the new components.
void StartFreshClient()
{
    // The old client goes before the new one is made, so its components are released while no
    // other set exists in this client's place.
    m_vssClient.reset();
    g_ShadowCopiesCreated = 0;
    g_ShadowSetLive = 0;
    m_vssClient = std::make_unique<VssClient>();
}

// Reduces the paths to their volumes, keeping the order of first appearance. Paths that resolve to
// volumes A, B, A give A, B; the linear search is enough for such short lists and, unlike a sorted
// set, leaves the order alone.
std::vector<std::wstring> UniqueVolumeList(const std::vector<std::wstring>& paths)
{
    std::vector<std::wstring> volumes;
    for (const std::wstring& path : paths) {
        const std::wstring volume = GetUniqueVolumeNameForPath(path);
        if (std::find(volumes.begin(), volumes.end(), volume) != volumes.end())
            continue;
        volumes.push_back(volume);
        XLOG(LogLevelError, kCreate, L"Volume %s - %s\n", path.c_str(), volume.c_str());
    }
    XLOG(LogLevelDetail, kCreate, L"VolumeList Complete:\n");
    return volumes;
}

void InitializeCom()
{
    // A repeated call on the same thread answers S_FALSE, which CheckCom lets through as a
    // success.
    const HRESULT hr = CoInitialize(nullptr);
    // A thread already in the multi-threaded apartment has COM ready; the service works from it.
    if (hr != RPC_E_CHANGED_MODE)
        CheckCom(kCreate, L"\"CoInitialize(NULL)\"", hr);
    // COM security is set once per process, and a second attempt fails. The flag therefore skips
    // the call after a success; a failure is only logged, the creation goes on, and the next
    // creation tries again.
    if (g_ComSecurityDone == 0) {
        const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                                      RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr);
        if (SUCCEEDED(security))
            g_ComSecurityDone = 1;
        else
            LogComFailure(kCreate,
                          L"\"CoInitializeSecurity( NULL, -1, NULL, NULL, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, "
                          L"RPC_C_IMP_LEVEL_IDENTIFY, NULL, EOAC_NONE, NULL )\"",
                          security);
    }
    XLOG(LogLevelDetail, kCreate, L"COINITIALIZE Complete:\n");
}

// InitializeForBackup has to come first, since the service refuses the other calls on components
// that aren't initialised. The context must be set before a snapshot set is started, as it decides
// how long the snapshots live.
void PrepareForBackup(IVssBackupComponents& components)
{
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->InitializeForBackup()\"", components.InitializeForBackup());
    XLOG(LogLevelDetail, kCreate, L"INITIALIZEFORBACKUP Complete:\n");
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->SetContext(dwContext)\"",
             components.SetContext(kFileShareBackupContext));
    // The arguments announce a backup that selects components, includes the bootable system state,
    // is of the copy type and uses no partial-file support.
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->SetBackupState(true, true, VSS_BT_COPY, false)\"",
             components.SetBackupState(true, true, VSS_BT_COPY, false));
}

void StartSnapshotSet(VssClient& client)
{
    // The service writes the new set's ID straight into the client, where ListSnapshots reads it
    // later.
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->StartSnapshotSet(&m_vssClient->m_latestSnapshotSetID)\"",
             client.m_pVssObject->StartSnapshotSet(&client.m_latestSnapshotSetID));
    VssTrace::Out(L"Creating shadow set {%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x} ...",
                  VSS_GUID_FIELDS(client.m_latestSnapshotSetID));
    XLOG(LogLevelDetail, kCreate, L"Creating shadow set {%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x} \n",
         VSS_GUID_FIELDS(client.m_latestSnapshotSetID));
}

void AddVolumes(VssClient& client, const std::vector<std::wstring>& volumes)
{
    for (const std::wstring& volume : volumes) {
        const std::wstring display = GetDisplayNameForVolume(volume);
        VssTrace::Out(L"- Adding volume %s [%s] to the shadow set...", volume.c_str(), display.c_str());
        XLOG(LogLevelDetail, kCreate, L"- Adding volume %s [%s] to the shadow set\n", volume.c_str(), display.c_str());
        // AddToSnapshotSet takes a non-const string, so it gets a copy and the caller's list stays
        // constant.
        std::wstring name = volume;
        VSS_ID SnapshotID = GUID_NULL;
        // GUID_NULL as the provider leaves the choice of provider to the service.
        CheckCom(kCreate,
                 L"\"m_vssClient->m_pVssObject->AddToSnapshotSet((LPWSTR)volume.c_str(), GUID_NULL, &SnapshotID)\"",
                 client.m_pVssObject->AddToSnapshotSet(&name[0], GUID_NULL, &SnapshotID));
        // Recorded only after the call succeeded, and in volume order: SnapshotDevicePaths walks
        // this list, so position n here becomes device path n.
        client.m_snapshotIds.push_back(SnapshotID);
    }
}

// Waits without a time limit (the job bounds the whole creation by its own waits) and throws the
// operation's status when it is below 0.
void WaitForAsync(IVssAsync& async, const wchar_t* waitText, const wchar_t* statusText)
{
    // Wait's own result only says whether the waiting worked. How the operation itself ended comes
    // from QueryStatus, so both calls and then the status are checked.
    CheckCom(kCreate, waitText, async.Wait(INFINITE));
    HRESULT status = S_OK;
    CheckCom(kCreate, statusText, async.QueryStatus(&status, nullptr));
    if (FAILED(status))
        ThrowAsyncFailure(status);
}

void DoSnapshotSet(VssClient& client)
{
    VssTrace::Out(L"Creating the shadow (DoSnapshotSet) ... ");
    XLOG(LogLevelDetail, kCreate, L"Creating the shadow (DoSnapshotSet):\n");
    // The reference is released on every exit, also when one of the checks below throws.
    ComRef<IVssAsync> pAsync;
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->DoSnapshotSet(&pAsync)\"",
             client.m_pVssObject->DoSnapshotSet(pAsync.Put()));
    WaitForAsync(*pAsync.Get(), L"\"pAsync->Wait()\"", L"\"pAsync->QueryStatus(&hrReturned, NULL)\"");
}

void GatherWriterStatus(IVssBackupComponents& components)
{
    // Writer states can be read only after this asynchronous gathering has finished, hence the
    // wait before the count is asked for.
    ComRef<IVssAsync> pnAsync;
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->GatherWriterStatus(&pnAsync)\"",
             components.GatherWriterStatus(pnAsync.Put()));
    VssTrace::Out(L"(Waiting for the asynchronous operation to finish...)");
    XLOG(LogLevelDetail, kCreate, L"(Waiting for the asynchronous operation to finish\n)");
    WaitForAsync(*pnAsync.Get(), L"\"pnAsync->Wait()\"", L"\"pnAsync->QueryStatus(&hrnReturned, NULL)\"");

    UINT cWriters = 0;
    CheckCom(kCreate, L"\"m_vssClient->m_pVssObject->GetWriterStatusCount(&cWriters)\"",
             components.GetWriterStatusCount(&cWriters));
    // The writers' own states do not decide the creation; only a failed call does.
    for (UINT iWriter = 0; iWriter < cWriters; ++iWriter) {
        VSS_ID idInstance = GUID_NULL;
        VSS_ID idWriter = GUID_NULL;
        BSTR bstrWriterName = nullptr;
        VSS_WRITER_STATE eWriterStatus = VSS_WS_UNKNOWN;
        HRESULT hrWriterFailure = S_OK;
        const HRESULT hr = components.GetWriterStatus(iWriter, &idInstance, &idWriter, &bstrWriterName,
                                                      &eWriterStatus, &hrWriterFailure);
        // Freed before the check, because CheckCom may throw and the name would then never be
        // released.
        ShadowCopyLayer::FreeWriterName(bstrWriterName);
        CheckCom(kCreate,
                 L"\"m_vssClient->m_pVssObject->GetWriterStatus(iWriter, &idInstance, &idWriter, &bstrWriterName, "
                 L"&eWriterStatus, &hrWriterFailure)\"",
                 hr);
    }
}

// Lists the shadow copies the service holds. A service that lists none has not made the set.
void ListSnapshots(VssClient& client)
{
    const GUID& setId = client.m_latestSnapshotSetID;
    VssTrace::Out(L"\nList of created shadow copies: \n");
    if (IsEqualGUID(setId, GUID_NULL))
        VssTrace::Out(L"\nQuerying all shadow copies in the system ...\n");
    else
        VssTrace::Out(L"\nQuerying all shadow copies with the SnapshotSetID "
                      L"{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x} ...\n",
                      VSS_GUID_FIELDS(setId));
    ComRef<IVssEnumObject> pIEnumSnapshots;
    // Query answers S_FALSE when it finds nothing. That is a success code and passes CheckCom, so
    // the empty list needs its own test below.
    const HRESULT listed =
        client.m_pVssObject->Query(GUID_NULL, VSS_OBJECT_NONE, VSS_OBJECT_SNAPSHOT, pIEnumSnapshots.Put());
    CheckCom(kCreate, L"L\"m_pVssObject->Query(GUID_NULL, VSS_OBJECT_NONE, VSS_OBJECT_SNAPSHOT, &pIEnumSnapshots )\"",
             listed);
    if (listed == S_FALSE) {
        if (IsEqualGUID(setId, GUID_NULL))
            VssTrace::Out(L"\nThere are no shadow copies in the system\n");
        ThrowClientFailure(kCreate, L"The service lists no shadow copies after making the set",
                           VSS_E_OBJECT_NOT_FOUND);
    }
    // Fetches one record per round until the enumerator returns none. With two snapshots listed,
    // rounds one and two fetch 1 and the third fetches 0 and returns. The properties object is
    // local to the round, so each record is freed before the next is fetched.
    for (;;) {
        SnapshotProperties Prop;
        ULONG ulFetched = 0;
        CheckCom(kCreate, L"L\"pIEnumSnapshots->Next( 1, &Prop, &ulFetched )\"",
                 pIEnumSnapshots->Next(1, Prop.ObjectSlot(), &ulFetched));
        if (ulFetched == 0)
            return;
        // Marked only once a record has arrived; an unmarked one is not handed to the service's
        // free function.
        Prop.Filled();
    }
}

// One device path per snapshot of the set, in the order the volumes were added.
std::vector<std::wstring> SnapshotDevicePaths(VssClient& client)
{
    std::vector<std::wstring> devicePaths;
    for (const GUID& id : client.m_snapshotIds) {
        // The ID is turned into text for the log and the failure reason, and back into the same
        // GUID for the call.
        const std::wstring snapshotID = Guid2WString(id);
        SnapshotProperties Snap;
        CheckCom(kCreate,
                 L"\"m_vssClient->m_pVssObject->GetSnapshotProperties(WString2Guid(snapshotID), &Snap)\"",
                 client.m_pVssObject->GetSnapshotProperties(WString2Guid(snapshotID), Snap.Slot()));
        // Must follow the check: after a failed call there is no record to free.
        Snap.Filled();
        const VSS_SNAPSHOT_PROP& properties = Snap.Get();
        const wchar_t* device = properties.m_pwszSnapshotDeviceObject;
        // A backup can't read from a missing or empty device path, so one such snapshot fails the
        // whole creation.
        if (device == nullptr || *device == L'\0')
            ThrowClientFailure(kCreate, (L"The service gives no device for snapshot " + snapshotID).c_str(),
                               VSS_E_OBJECT_NOT_FOUND);
        // The string is copied here, since `device` points into the record that is freed when this
        // round ends.
        devicePaths.push_back(device);
        XLOG(LogLevelError, kCreate, L"SnapShot %s - %s -%s\n", snapshotID.c_str(), device,
             properties.m_pwszOriginalVolumeName != nullptr ? properties.m_pwszOriginalVolumeName : L"");
    }
    return devicePaths;
}

// The service demands this order: volumes can join only a started set, and DoSnapshotSet closes
// it. The device paths are read last because they exist only once the snapshots are made.
std::vector<std::wstring> CreateSnapshotSet(VssClient& client, const std::vector<std::wstring>& volumes)
{
    PrepareForBackup(*client.m_pVssObject.Get());
    StartSnapshotSet(client);
    AddVolumes(client, volumes);
    DoSnapshotSet(client);
    GatherWriterStatus(*client.m_pVssObject.Get());
    ListSnapshots(client);
    return SnapshotDevicePaths(client);
}

} // namespace

void VSCreate(const std::vector<std::wstring>& volumes, std::vector<std::wstring>& devicePaths)
{
    // Taken before the client is touched and held to the end, so no other creation can replace
    // `client` while it is in use.
    std::lock_guard<std::mutex> guard(VssClientLock());
    StartFreshClient();
    VssClient& client = *m_vssClient;
    VSS_TRACE_SCOPE(kCreate);
    VssTrace::Out(L"(Option: Create shadow copy set)");
    XLOG(LogLevelDetail, kCreate, L"VSCREATE START:\n");

    const std::vector<std::wstring> uniqueVolumes = UniqueVolumeList(volumes);
    InitializeCom();
    // The result isn't checked at once, because some failures mean that the live volumes are to be
    // used instead of an error being thrown.
    const HRESULT created = ShadowCopyLayer::CreateComponents(client.m_pVssObject.Put());
    std::vector<std::wstring> paths;
    if (ShadowCopyLayer::LiveVolumesInstead(created)) {
        // With live volumes the client keeps no components and its ID list stays empty, as nothing
        // was added to a set.
        client.m_pVssObject.Reset();
        paths = LiveVolumeDevicePaths(uniqueVolumes, created);
        g_ShadowSetLive = 1;
    } else {
        CheckCom(kCreate, L"\"CreateVssBackupComponents(&m_vssClient->m_pVssObject)\"", created);
        XLOG(LogLevelDetail, kCreate, L"CREATEVSSBACKUPCOMPONENTS Complete:\n");
        paths = CreateSnapshotSet(client, uniqueVolumes);
    }
    // Appended only after everything above succeeded, so an exception leaves the caller's list as
    // it was.
    devicePaths.insert(devicePaths.end(), paths.begin(), paths.end());
    g_ShadowCopiesCreated = 1;
}
