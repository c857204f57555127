/*
 * Counts usable processors from the Linux affinity mask, else from the standard library.
 */
#include "rqv/make/make_processors.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace rqv {

unsigned usable_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  // Also reached on Linux when the mask call fails; hardware_concurrency() may return 0, which max
  // raises to 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace rqv
