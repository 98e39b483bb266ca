// Our own processor check for the AVX2 kernels: the processor must have AVX2
// and the system must save the 256-bit registers (OSXSAVE, XCR0 bits 1 and 2).
#include <cpuid.h>

#include "core.h"

namespace pillowsimd {

bool cpu_has_avx2() {
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return b & (1u << 5);
}

}  // namespace pillowsimd
