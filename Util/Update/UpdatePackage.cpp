/*
 * Unpacks an update archive into the update folder, or leaves that folder empty. Extract opens the
 * archive, sets the folder as the base for extraction and reads the entry count, then goes through
 * the entries twice: once to judge the names, once to write. ExtractPackage clears the folder when
 * any of this fails, so a half unpacked package is not left to be installed.
 */
#include "Util/Update/UpdatePackage.h"

#include "Class/XLog.h"
#include "Util/Update/UpdateEntryNames.h"
#include "Util/Update/UpdateFolders.h"
#include "Zip/ZipReader.h"

#include <windows.h>

namespace {

#define PACKAGE_LOG(level, ...) XLOG((level), L"AutoUpdate", __VA_ARGS__)

// Closes the archive on every way out.
struct OpenArchive {
    ZipHandle* handle;
    ~OpenArchive()
    {
        if (handle != nullptr)
            ZipReader::Close(handle);
    }
};

// Every entry's name is judged before anything is written, also against the program's folder as
// it is.
bool NamesAreInstallable(ZipHandle* handle, int count, const std::wstring& programFolder)
{
    // One entry that can't be read or has a refused name rejects the whole package, not just that
    // entry.
    for (int i = 0; i < count; ++i) {
        ZipEntryInfo info;
        if (ZipReader::GetItem(handle, i, &info) != ZipOk) {
            PACKAGE_LOG(LogLevelError, L"Update package entry %i can't be read\n", i);
            return false;
        }
        if (!IsInstallableEntryName(info.storedName, info.name) || !IsInstallableOver(programFolder, info.name)) {
            PACKAGE_LOG(LogLevelError, L"Update package refused: it names %s\n", info.storedName.c_str());
            return false;
        }
    }
    return true;
}

bool ExtractEntries(ZipHandle* handle, int count)
{
    for (int i = 0; i < count; ++i) {
        ZipEntryInfo info;
        if (ZipReader::GetItem(handle, i, &info) != ZipOk)
            return false;
        // The name is relative and lands under the folder given to SetBaseDir, which must
        // therefore be called first.
        const int32_t result = ZipReader::ExtractToFile(handle, i, info.name.c_str());
        if (result != ZipOk) {
            PACKAGE_LOG(LogLevelError, L"Extracting %s failed: %x\n", info.name.c_str(), static_cast<unsigned>(result));
            return false;
        }
    }
    return true;
}

bool Extract(const std::wstring& archive, const std::wstring& updateFolder, const std::wstring& programFolder)
{
    OpenArchive zip{ZipReader::Open(archive.c_str(), 0, ZipFromFile, nullptr)};
    if (zip.handle == nullptr) {
        PACKAGE_LOG(LogLevelError, L"Update package %s can't be opened: %x\n", archive.c_str(),
                    static_cast<unsigned>(g_ZipReaderError));
        return false;
    }
    // A folder left from an earlier run is accepted as it is.
    if (!CreateDirectoryW(updateFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    if (ZipReader::SetBaseDir(zip.handle, updateFolder.c_str()) != ZipOk)
        return false;
    ZipEntryInfo summary;
    // Index -1 asks for the archive's summary, whose `index` is the number of entries: 3 means
    // entries 0 to 2.
    if (ZipReader::GetItem(zip.handle, -1, &summary) != ZipOk || summary.index <= 0) {
        PACKAGE_LOG(LogLevelError, L"Update package %s holds no entry\n", archive.c_str());
        return false;
    }
    // The && keeps the order: extraction starts only after the last name has passed.
    return NamesAreInstallable(zip.handle, summary.index, programFolder) && ExtractEntries(zip.handle, summary.index);
}

} // namespace

bool ExtractPackage(const std::wstring& archive, const std::wstring& updateFolder, const std::wstring& programFolder)
{
    if (Extract(archive, updateFolder, programFolder))
        return true;
    // By now Extract has returned and its archive is closed. The folder itself stays, only its
    // content goes.
    DeleteAll(updateFolder, false);
    return false;
}
