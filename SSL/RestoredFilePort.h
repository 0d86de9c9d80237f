#pragma once
#include <windows.h>

#include <string>

#include "Base/WriteEveryByte.h"
#include "Class/XInventory.h"

// The call a download writes a restored file's bytes into its destination with: WriteFile; tests
// replace it to meet a destination disk that fills part way.
extern WriteCall g_RestoredFileWrite;

// What the file download needs of the restore that asked for the file: the temporary the bytes
// go to, the record's times and metadata on the writing handle, the placement of the complete
// file and the verification's comparison of chunk lists. The restore (Util/Restore/
// RestorePlacementPort.h) installs its answer on every road that downloads a file; until then
// each call logs that it was not done and answers failure, so a download fails and writes nothing.
// Any download thread may call the port.
class RestoredFilePort {
public:
    virtual ~RestoredFilePort() = default;
    // A new, unshared file beside `destination`; `path` receives its name, `takesDescriptor` (when
    // given) whether the handle may give it a descriptor. Invalid handle on failure.
    virtual HANDLE CreateRestoreTemporary(const std::wstring& destination, std::wstring& path,
                                          bool* takesDescriptor) = 0;
    // The record's times on the writing handle (`path` names it in the log). False when not done.
    virtual bool SetFileTimesOn(const XFile& record, HANDLE file, const std::wstring& path) = 0;
    // The record's descriptor and attributes on the writing handle, made with a descriptor's access.
    virtual void GiveFileMetadataOn(const XFile& record, HANDLE file, const std::wstring& path) = 0;
    // What a file moved onto its free name still needs (`given`: the handle gave its metadata).
    virtual void FinishPlacedFile(const XFile& record, const std::wstring& destination, bool given) = 0;
    // Puts the complete `temporary` in place of `destination` when the name was taken: 1 placed
    // (or its replacement registered), 0 failed with the temporary gone and the destination untouched.
    virtual int PlaceRestoredFile(const XFile& record, const std::wstring& temporary,
                                  const std::wstring& destination) = 0;
    // Whether two chunk lists name the same chunks.
    virtual bool SameChunkList(const XLink* first, const XLink* second) = 0;
};

// The port in use; one that does nothing, and says so, until the restore installs its own.
RestoredFilePort& RestoredFile();
// Installs `port` (null: nothing is done again).
void InstallRestoredFilePort(RestoredFilePort* port);
