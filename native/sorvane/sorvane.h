// libsorvane: image scaling for 8-bit interleaved pixel buffers.
//
// Callers load the library by file name and bind `scale` by its plain name
// and `scale_fallback` by its C++ mangled name
// (_Z14scale_fallbackPhiiiS_iii). Both return 0 when every destination row
// is written and -1 when the portable path refuses:
// - sizes below 1 or channel counts outside 1..4;
// - a source beyond 65536 in either direction;
// - a destination sample that needs more than 65535 source taps, those
//   clamped at the edges included: a reduction stronger than about 8221:1
//   on one axis;
// - a reduction that would hold more than 16384 source rows at once;
// - exhausted memory.
// Only the held-row refusal and memory running out while rows are fed leave
// the rows finished before written; the others write nothing. On the SIMD
// path scale returns what scale_pillow returns.
//
// The destination is packed: dstWidth * channels bytes a row. Source row y
// starts at src + y * srcStride; a negative stride walks upward in memory.
#pragma once

#include "resampler.h"

// On processors with SSE4.2 and channels == 4 this is the SIMD scaler of
// libpillowsimd; everywhere else it is scale_fallback.
extern "C" SORVANE_API int scale(unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                                 unsigned char *dst, int dstWidth, int dstHeight, int channels);

// Per-channel streaming Lanczos-4 scaler for 1 to 4 channels; needs nothing
// beyond the processor's baseline instructions.
SORVANE_API int scale_fallback(unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                               unsigned char *dst, int dstWidth, int dstHeight, int channels);
