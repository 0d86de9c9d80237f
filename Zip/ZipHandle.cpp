/*
 * Routes a close by the handle's kind: reader handles to ZipReader, null and others to ZipWriter.
 */
#include "Zip/ZipHandle.h"

#include "Zip/ZipReader.h"
#include "Zip/ZipWriter.h"

thread_local int32_t g_ZipWriterError = ZipOk;
thread_local int32_t g_ZipReaderError = ZipOk;

int32_t ZipClose(ZipHandle* handle)
{
    if (handle != nullptr && handle->kind == ZipKindReader)
        return ZipReader::Close(handle);
    return ZipWriter::Close(handle);
}
