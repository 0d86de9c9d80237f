#include "Class/XGPTMBR.h"

#include "Class/XLog.h"

#include <cstring>

// Byte-for-byte comparisons of the two halves, range by range, so the restore can tell which parts
// of a boot record differ from the saved image. Bytes 444-445 of the MBR and its GPT sectors take
// part in no comparison.

namespace {

bool SameRange(const uint8_t* a, const uint8_t* b, size_t from, size_t through)
{
    return memcmp(a + from, b + from, through - from + 1) == 0;
}

} // namespace

void XGPTMBR::CompareMBR()
{
    XLOG(LogLevelError, L"XGPTMBR::CompareMBR", L"Comparing MBR and FMBR\n");
    const uint8_t* device = DeviceCopy.Mbr;
    const uint8_t* saved = SavedCopy.Mbr;
    SameBootCode = SameRange(device, saved, 0, 439);
    SameDiskSignature = SameRange(device, saved, 440, 443);
    SameBootSignature = SameRange(device, saved, 510, 511);
    for (size_t n = 0; n < 4; ++n)
        SamePartition[n] = SameRange(device, saved, 446 + 16 * n, 446 + 16 * n + 15);
}

void XGPTMBR::CompareVBR()
{
    const uint8_t* device = DeviceCopy.Vbr;
    const uint8_t* saved = SavedCopy.Vbr;
    SameVbrHead = SameRange(device, saved, 0, 20);
    SameVbrParameters = SameRange(device, saved, 21, 71);
    SameVbrSerial = SameRange(device, saved, 72, 79);
    SameVbrTail = SameRange(device, saved, 80, kVbrImageSize - 1);
}
