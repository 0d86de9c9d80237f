#pragma once
#include <windows.h>
#include <vss.h>

#include "Platform/ShadowCopyLayer.h"

// One snapshot record the service filled (alone, or inside an enumerated object record), freed once
// through the source that made it, on every way out. Not shared between threads.
class SnapshotProperties {
public:
    SnapshotProperties() = default;
    ~SnapshotProperties() { Free(); }
    SnapshotProperties(const SnapshotProperties&) = delete;
    SnapshotProperties& operator=(const SnapshotProperties&) = delete;

    // The record for a call to fill; it counts as filled once Filled() is called.
    VSS_SNAPSHOT_PROP* Slot()
    {
        Free();
        return &object_.Obj.Snap;
    }
    VSS_OBJECT_PROP* ObjectSlot()
    {
        Free();
        return &object_;
    }
    void Filled() { filled_ = true; }
    const VSS_SNAPSHOT_PROP& Get() const { return object_.Obj.Snap; }

    void Free()
    {
        if (filled_)
            ShadowCopyLayer::FreeSnapshotProperties(&object_.Obj.Snap);
        filled_ = false;
        object_ = VSS_OBJECT_PROP();
    }

private:
    VSS_OBJECT_PROP object_ = {};
    bool filled_ = false;
};
