/*
 * Gives registry callers one way to log a failure, with each caller supplying its own wording.
 */
#include "Util/Registry/RegistryLog.h"

#include "Class/XLog.h"

void LogRegistryFailure(const wchar_t* function, LONG code, const wchar_t* notFound, const wchar_t* otherFormat)
{
    if (code == ERROR_FILE_NOT_FOUND)
        XLOG(LogLevelError, function, L"%s", notFound);
    else
        XLOG(LogLevelError, function, otherFormat, static_cast<int>(code));
}
