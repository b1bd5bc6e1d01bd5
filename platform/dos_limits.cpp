// What the process may use: processors and open files.
#include <sched.h>
#include <sys/resource.h>

#include "platform/dos_internal.h"

// Counts the calling thread's affinity mask, not the machine's processors: pinned to 2 of 8, it
// returns 2.
unsigned dos_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned dos_handle_limit() {
    struct rlimit limit;
    // A failed query, no limit or a larger soft limit gives 65536, so the cast below cannot
    // truncate.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
        return 65536;
    return static_cast<unsigned>(limit.rlim_cur);
}
