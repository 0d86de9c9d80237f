#include "SSL/RestoredFilePort.h"

#include "Class/XLog.h"

#include <atomic>

WriteCall g_RestoredFileWrite = WriteFile;

namespace {

constexpr const wchar_t* kFunction = L"OSSL::DownloadXFile";

// Without the restore's placement a download has nowhere to go: each call is refused, so a
// download never reports a file restored that was not placed.
class NoPlacementPort final : public RestoredFilePort {
public:
    HANDLE CreateRestoreTemporary(const std::wstring& destination, std::wstring& path, bool* takesDescriptor) override
    {
        path.clear();
        if (takesDescriptor != nullptr)
            *takesDescriptor = false;
        NotDone(L"no temporary made for", destination);
        return INVALID_HANDLE_VALUE;
    }
    bool SetFileTimesOn(const XFile&, HANDLE, const std::wstring& path) override
    {
        NotDone(L"no times set on", path);
        return false;
    }
    void GiveFileMetadataOn(const XFile&, HANDLE, const std::wstring& path) override
    {
        NotDone(L"no metadata given to", path);
    }
    void FinishPlacedFile(const XFile&, const std::wstring& destination, bool) override
    {
        NotDone(L"not finished:", destination);
    }
    int PlaceRestoredFile(const XFile&, const std::wstring& temporary, const std::wstring& destination) override
    {
        NotDone(L"not placed:", destination);
        // The placement's promise holds here too: a failed placement leaves no temporary behind.
        if (!temporary.empty()) {
            SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(temporary.c_str());
        }
        return 0;
    }
    bool SameChunkList(const XLink*, const XLink*) override
    {
        NotDone(L"chunk lists not compared", std::wstring());
        return false;
    }

private:
    static void NotDone(const wchar_t* what, const std::wstring& path)
    {
        XLOG(LogLevelError, kFunction, L"No restore placement installed: %s %s\r\n", what, path.c_str());
    }
};

NoPlacementPort& NoPlacement()
{
    // Never destroyed: download threads may still run while the process ends.
    static NoPlacementPort* const port = new NoPlacementPort();
    return *port;
}

std::atomic<RestoredFilePort*> g_restoredFilePort{nullptr};

} // namespace

RestoredFilePort& RestoredFile()
{
    RestoredFilePort* port = g_restoredFilePort.load(std::memory_order_acquire);
    return port != nullptr ? *port : NoPlacement();
}

void InstallRestoredFilePort(RestoredFilePort* port)
{
    g_restoredFilePort.store(port, std::memory_order_release);
}
