// The processor checks and the choice of kernel set.
#include <cpuid.h>

#include <atomic>
#include <cstring>

#include "core.h"

namespace pillowsimd {

// The processor must have AVX2 and the system must save the 256-bit
// registers (OSXSAVE, XCR0 bits 1 and 2).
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

// AMD before Zen 2 (family 0x17 models below 0x30: Zen, Zen+; the earlier
// families with AVX2: Excavator) and Hygon's Zen-based family 0x18 have
// 128-bit vector units and run a 256-bit operation as two halves. Zen 2 and
// later, and Intel's AVX2 cores, run it whole.
bool cpu_splits_256(const char vendor[12], uint32_t signature) {
  unsigned family = (signature >> 8) & 0xF, model = (signature >> 4) & 0xF;
  if (family == 0xF) {
    family += (signature >> 20) & 0xFF;
    model |= ((signature >> 16) & 0xF) << 4;
  }
  if (std::memcmp(vendor, "AuthenticAMD", 12) == 0)
    return family < 0x17 || (family == 0x17 && model < 0x30);
  if (std::memcmp(vendor, "HygonGenuine", 12) == 0) return family == 0x18;
  return false;
}

// Measured on a Zen 3 (AMD EPYC, family 0x19 model 0x01): the full-width set
// takes 20-45% less time in the horizontal pass than the halves set at every
// tap count from 8 to 56 a pixel. On a first-generation Zen the halves set
// was the faster one.
const Kernels &preferred_kernels() {
  if (!cpu_has_avx2()) return kSse4Kernels;
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  char vendor[12];
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  __cpuid(1, a, b, c, d);
  return cpu_splits_256(vendor, a) ? kAvx2HalvesKernels : kAvx2Kernels;
}

namespace {
// Chosen once, when the library is loaded.
const Kernels &g_chosen = preferred_kernels();
std::atomic<const Kernels *> g_forced{nullptr};
}  // namespace

const Kernels &active_kernels() {
  if (const Kernels *k = g_forced.load(std::memory_order_acquire)) return *k;
  return g_chosen;
}

void use_kernels(const Kernels *k) { g_forced.store(k, std::memory_order_release); }

}  // namespace pillowsimd
