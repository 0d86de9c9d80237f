#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Boot records of one disk or one volume, held twice: as read from the device (`DeviceCopy`) and
// as read from a saved boot-record image (`SavedCopy`), so that they can be printed, compared and
// written back. The object owns no handle between calls: every read and write opens and closes its
// device through RawDevice (Platform/RawDevice.h).
//
// Threads: one object is used by one thread at a time (the user-interface thread, which runs the
// drive tools and the set-up of a whole-computer restore); it has no lock and shares nothing.

// Sizes of the two saved images, "MBR.Orvel.Bak" and "VBR.Orvel.Bak".
constexpr DWORD kMbrImageSize = 17408; // 34 sectors of 512 bytes: MBR, GPT header and entries
constexpr DWORD kVbrImageSize = 4608;  // 9 sectors of 512 bytes
// The part of an MBR image that is ever written back: the boot code, the disk signature and the
// partition table. The GPT sectors behind it are printed but never written.
constexpr DWORD kMbrSectorBytes = 512;

// Which whole record a half holds: a read that delivered fewer bytes than its record holds none,
// so that nothing half-read is ever written to a device.
enum class BootRecordKind : uint8_t { None, Mbr, Vbr };

// One half of the object: the raw sectors and the views into them. Both kinds of read fill the
// buffer from its start, so a later read overwrites the earlier one. A copy carries the bytes, the
// paths and what the last read delivered, with its views pointing into its own buffer.
struct BootSectors {
    uint8_t Buffer[kMbrImageSize];
    uint8_t* Vbr = nullptr; // the volume boot record: the buffer's start, set by a VBR read
    uint8_t* Mbr = nullptr; // the master boot record: the buffer's start, set by an MBR read
    uint8_t* Gpt = nullptr; // the GPT header: buffer + 512, set by an MBR read
    std::wstring MbrPath;   // the name given to the last MBR read, as the caller gave it
    std::wstring VbrPath;   // the name given to the last VBR read
    BootRecordKind Holds = BootRecordKind::None;

    BootSectors();
    BootSectors(const BootSectors& other);
    BootSectors& operator=(const BootSectors& other);
};

class XGPTMBR {
public:
    XGPTMBR();
    ~XGPTMBR();

    // Device reads into `DeviceCopy` (Class/XGPTMBRRead.cpp). Each logs before it opens, reads the
    // whole sectors that cover its record, and reports nothing: a failed read leaves zeros.
    void ReadMBR(std::wstring name);
    void ReadVBR(std::wstring name);
    // Saved-image reads into `SavedCopy`.
    void ReadFMBR(std::wstring path);
    void ReadFVBR(std::wstring path);

    // Texts describing `DeviceCopy` (Class/XGPTMBRPrint.cpp).
    std::wstring PrintMBR() const;
    std::wstring PrintVBR() const;
    std::wstring PrintGPT() const;

    // Comparisons of the two halves (Class/XGPTMBRCompare.cpp); they set the flags below.
    void CompareMBR();
    void CompareVBR();

    // Writes of `DeviceCopy` (Class/XGPTMBRWrite.cpp): 512 bytes of the MBR view to a disk, 4,608
    // bytes of the VBR view to a volume, only when every safety check holds. True only when every
    // byte was written.
    bool WriteMBR(std::wstring name);
    bool WriteVBR(std::wstring name);

    // Asks Windows to re-read a disk's partition table (`path` used unchanged); waits 5 seconds
    // after a successful request. False when the disk can't be opened or refuses (the refusal logged).
    static bool RefreshDisk(std::wstring path);

    BootSectors DeviceCopy;
    BootSectors SavedCopy;

    bool SameDiskSignature = false;
    bool SameBootSignature = false;
    bool SamePartition[4] = {};
    bool SameBootCode = false;
    bool SameVbrHead = false;
    bool SameVbrParameters = false;
    bool SameVbrSerial = false;
    bool SameVbrTail = false;
};

// Copy a saved image file straight onto a device, under the same safety checks as the writes. The
// image path always gets "\\.\" in front; the image must be exactly 4,608 (VBR) or 17,408 (MBR)
// bytes long. True only when the record was written whole.
bool RestoreVolumeBootRecord(std::wstring imagePath, std::wstring volume);
bool RestoreMasterBootRecord(std::wstring imagePath, std::wstring disk);
// Why the last RestoreVolumeBootRecord or RestoreMasterBootRecord returned false (a refusal, or an
// image or device that failed); empty after a success.
std::wstring LastBootRecordFailure();
