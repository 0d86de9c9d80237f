#include "Platform/SeeThroughShape.h"

#include "Platform/RawDevice.h"

bool SeeThroughIsWindowShape()
{
    return RawDevice::RunningOnWine();
}
