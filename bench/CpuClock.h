#pragma once

#include <ctime>

namespace quorvane::bench
{

/** CPU time, not wall time: what the work costs, whatever else the machine is running. */
inline double cpuSeconds (clockid_t clock) noexcept
{
    timespec t {};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

inline double threadCpuSeconds() noexcept { return cpuSeconds (CLOCK_THREAD_CPUTIME_ID); }
inline double processCpuSeconds() noexcept { return cpuSeconds (CLOCK_PROCESS_CPUTIME_ID); }

} // namespace quorvane::bench
