#pragma once
// The process-wide objects are built before the entry function in a fixed order, because their
// constructors rely on each other's side effects: the application log must be opened in the launch
// directory before the environment probe may move the working directory, and the event log must be
// created in the directory the probe settled on. C++ leaves the order across source files open, so
// each global carries its step here; the exit steps run in the reverse order.
#define ORVEL_GLOBAL(step) __attribute__((init_priority(1000 + (step))))

enum GlobalStep {
    GLOBAL_VERSION_TEXT = 1,
    GLOBAL_LOG = 2,
    GLOBAL_ENVIRONMENT = 3,
    GLOBAL_EVENT = 4,
    GLOBAL_CACHE = 5,
};
