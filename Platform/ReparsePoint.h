#pragma once
#include <windows.h>


// Our layer over setting a reparse point on an open directory (FSCTL_SET_REPARSE_POINT). On
// Windows it is the system's device control. Wine can't create junctions (the control fails with
// ERROR_NOT_SUPPORTED); the layer passes that failure on with a clear log line, never as success.
//
// Tests install a double of their own (ReparsePointScope). Every layer may be called from any
// thread.
class ReparsePointLayer {
public:
    virtual ~ReparsePointLayer() = default;

    // Sets the reparse point whose REPARSE_DATA_BUFFER is the first `length` bytes of `buffer` on
    // `directory` (opened with write access, backup semantics and FILE_FLAG_OPEN_REPARSE_POINT).
    // 0, or the Windows error.
    virtual DWORD Set(HANDLE directory, const BYTE* buffer, DWORD length) = 0;
};

// The system's call.
ReparsePointLayer& SystemReparsePoints();

// The layer in use: the one a test installed, else the system's.
ReparsePointLayer& ReparsePoints();

// Installs a layer (a test's double) for its lifetime, process-wide; the previous one comes back
// afterwards. The layer must outlive the scope.
class ReparsePointScope {
public:
    explicit ReparsePointScope(ReparsePointLayer& layer);
    ~ReparsePointScope();
    ReparsePointScope(const ReparsePointScope&) = delete;
    ReparsePointScope& operator=(const ReparsePointScope&) = delete;

private:
    ReparsePointLayer* previous_;
};
