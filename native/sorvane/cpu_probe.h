// The processor probe that scale reads. Hidden: it is bound inside the
// library that links it, so no other loaded object can answer in its place.
#pragma once

namespace sorvane {
// The SSE4.2 flag of the processor record that the compiler runtime's probe
// fills when the library loads.
__attribute__((visibility("hidden"))) bool cpu_has_sse42();
}  // namespace sorvane
