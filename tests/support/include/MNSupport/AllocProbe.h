// Counts the heap blocks a stretch of code allocates on the calling thread
// and can make the n-th of them fail. Linking mn_support_alloc_probe into a
// program puts its malloc family in place of the C library's for the whole
// process.
#pragma once

#include <cstddef>

namespace alloc_probe {

struct Stats {
  size_t allocations = 0;  // blocks asked for, the failed one included
  size_t live_bytes = 0;   // still allocated at stop(): leaked
  size_t peak_bytes = 0;   // most allocated at once
  bool failed = false;     // the n-th allocation was refused
};

// Starts recording; fail_at >= 0 refuses the allocation with that index.
void start(long fail_at = -1);
Stats stop();

}  // namespace alloc_probe
