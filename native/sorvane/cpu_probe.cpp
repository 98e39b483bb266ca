// libsorvane's probe. The dispatch (dispatch.cpp) is built apart from it, so
// a test program can link that code with a probe of its own.
#include "cpu_probe.h"

namespace sorvane {

bool cpu_has_sse42() {
  // The runtime's load-time probe filled the record from CPUID leaf 1, ECX
  // bit 20; without leaf 1 the flag stays clear.
  return __builtin_cpu_supports("sse4.2");
}

}  // namespace sorvane
