#pragma once
// A benchmark's figures mean nothing when its run did not do the work it times (a tree that was
// not found, a scan of no volume, an analysis of no bytes): such a run says so and ends with 1,
// so that a script never prints a rate of nothing as a result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

// Ends the program with 1 unless `amount` of `what` was done.
inline void RequireWork(uint64_t amount, const char* what)
{
    if (amount != 0)
        return;
    std::fprintf(stderr, "the run did no work to time: %s is 0\n", what);
    std::fflush(stdout);
    std::exit(1);
}

} // namespace bench
