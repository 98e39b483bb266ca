// Kept in a translation unit of its own and exported, so that scale calls it
// through the dynamic linker and a test program's definition takes its place.
#include "sorvane.h"

namespace sorvane {

bool cpu_has_sse42() {
  // The runtime's load-time probe filled the record from CPUID leaf 1, ECX
  // bit 20; without leaf 1 the flag stays clear.
  return __builtin_cpu_supports("sse4.2");
}

}  // namespace sorvane
