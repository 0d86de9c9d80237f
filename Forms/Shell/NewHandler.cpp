#include "Forms/Shell/NewHandler.h"

#include "Class/XLog.h"
#include "Base/SEException.h"

void NewHandler()
{
    const DWORD error = GetLastError();
    // The logger's write path uses only stack buffers, so logging here cannot ask for memory again.
    XLOG(LogLevelError, L"NewHandler", L"Main Out of memory error\n");
    throw WinException{error, L"Main Out of memory"};
}
