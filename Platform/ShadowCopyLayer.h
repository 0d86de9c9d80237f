#pragma once
#include <windows.h>
#include <vss.h>
#include <vswriter.h>
#include <vsbackup.h>

#include <functional>

// Our layer over the Volume Shadow Copy Service's entry points and the two volume-name calls the
// shadow-copy client resolves its volumes with.
//
// - vssapi.dll is loaded from System32 at run time and its entries are taken by name: a static
//   import would stop the whole program at its start where the DLL or an entry is missing.
// - Wine fails GetVolumePathNameW (123) and GetVolumeNameForVolumeMountPointW (4390) for a volume
//   GUID path; there the layer answers with the path itself, as Windows does for a volume's own name.
// - Wine's vssapi.dll answers E_NOTIMPL for the backup components: under Wine only, that answer
//   and a missing DLL or entry mean "read the live volumes instead" (LiveVolumesInstead).
//
// Every function may be called from any thread.

// Where backup components come from and how the snapshot records they hand out are freed. The
// layer keeps a copy and calls its functions from whichever thread creates or frees.
struct ShadowCopySource {
    std::function<HRESULT(IVssBackupComponents**)> create;
    std::function<void(VSS_SNAPSHOT_PROP*)> freeProperties;
};

// Installs a source of backup components (a test's double) for its lifetime, process-wide; the
// previous source comes back afterwards. Made and ended on one thread, while no creation runs.
class ShadowCopySourceScope {
public:
    explicit ShadowCopySourceScope(ShadowCopySource source);
    ~ShadowCopySourceScope();
    ShadowCopySourceScope(const ShadowCopySourceScope&) = delete;
    ShadowCopySourceScope& operator=(const ShadowCopySourceScope&) = delete;

private:
    ShadowCopySource previous_;
    bool previousInstalled_;
};

namespace ShadowCopyLayer {

// CreateVssBackupComponents of the installed source, else of vssapi.dll. Where the DLL or its entry
// is missing: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) or HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND).
HRESULT CreateComponents(IVssBackupComponents** components);

// VssFreeSnapshotProperties of the source that created the components.
void FreeSnapshotProperties(VSS_SNAPSHOT_PROP* properties);

// Frees a writer name the components handed out (SysFreeString, taken from oleaut32.dll at run
// time, since nothing else of the engine needs that library). Null is fine.
void FreeWriterName(BSTR name);

// True where the creation's answer means this system has no shadow copies to give (only under
// Wine: E_NOTIMPL, or vssapi.dll or its entry missing) and the live volumes are read instead.
bool LiveVolumesInstead(HRESULT created);

// True for a path of the form \\?\Volume{GUID}\ (the trailing backslash included).
bool IsVolumeGuidPath(const wchar_t* path);

// GetVolumePathNameW and GetVolumeNameForVolumeMountPointW, answering a volume GUID path with
// itself where the system fails it under Wine.
BOOL VolumePathName(const wchar_t* path, wchar_t* buffer, DWORD length);
BOOL VolumeNameForMountPoint(const wchar_t* mountPoint, wchar_t* buffer, DWORD length);

} // namespace ShadowCopyLayer
