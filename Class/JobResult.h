#pragma once
#include <cstdint>

// Result codes of a backup or restore job, stored with the failed flag in the run statistics.
enum JobResult : int32_t {
    JOB_OK = 0,
    JOB_ABORTED = 1,
    JOB_READ_ERROR = 2,
    JOB_STREAM_ERROR = 3,
    JOB_INVENTORY_UPLOAD_FAILED = 4,
    JOB_DATA_UPLOAD_FAILED = 5,
    JOB_VALIDATION_FAILED = 6,
    JOB_SHADOW_COPY_FAILED = 7,
    JOB_NOT_AUTHENTICATED = 8,
    // A restore's destination folder could not be made (the cause is in destinationError).
    JOB_DESTINATION_NOT_MADE = 9,
};
