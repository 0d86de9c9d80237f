/*
 * Connects the restored-file port to the free functions that create, fill in and place a restored
 * file. The adapter holds no state and adds no logic: calls pass straight through, with records
 * turned from references into pointers where the function wants one. InstallRestorePlacement
 * registers a single shared instance.
 */
#include "Util/Restore/RestorePlacementPort.h"

#include "SSL/RestoredFilePort.h"
#include "Util/Restore/FilePlacement.h"
#include "Util/Restore/RestoreChunkList.h"
#include "Util/Restore/RestoreMetadata.h"
#include "Util/Restore/RestoredFileMetadata.h"

namespace {

class RestorePlacement final : public RestoredFilePort {
public:
    HANDLE CreateRestoreTemporary(const std::wstring& destination, std::wstring& path, bool* takesDescriptor) override
    {
        // The leading :: is essential: without it the name would find this method, which would
        // call itself without end.
        return ::CreateRestoreTemporary(destination, path, takesDescriptor);
    }
    bool SetFileTimesOn(const XFile& record, HANDLE file, const std::wstring& path) override
    {
        return ::SetFileTimesOn(&record, file, path);
    }
    void GiveFileMetadataOn(const XFile& record, HANDLE file, const std::wstring& path) override
    {
        ::GiveFileMetadataOn(&record, file, path);
    }
    void FinishPlacedFile(const XFile& record, const std::wstring& destination, bool given) override
    {
        ::FinishPlacedFile(record, destination, given);
    }
    int PlaceRestoredFile(const XFile& record, const std::wstring& temporary, const std::wstring& destination) override
    {
        return ::PlaceRestoredFile(record, temporary, destination);
    }
    bool SameChunkList(const XLink* first, const XLink* second) override { return ::SameChunkList(first, second); }
};

} // namespace

void InstallRestorePlacement()
{
    // Never destroyed: download threads may still run while the process ends.
    static RestorePlacement* const port = new RestorePlacement();
    // The static is initialized once, so a repeated call installs the same object again.
    InstallRestoredFilePort(port);
}
