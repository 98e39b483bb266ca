// scale: the SIMD scaler where the processor has SSE4.2, else the portable
// one.
#include "cpu_probe.h"
#include "pillowsimd.h"  // scale_pillow, bound at its first call
#include "sorvane.h"

extern "C" int scale(unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                     unsigned char *dst, int dstWidth, int dstHeight, int channels) {
  // The SIMD path reads and writes four bytes a pixel whatever channels
  // says, so other channel counts stay on the portable path.
  if (channels == 4 && sorvane::cpu_has_sse42())
    return scale_pillow(src, srcStride, srcWidth, srcHeight, dst, dstWidth, dstHeight);
  return scale_fallback(src, srcStride, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels);
}
