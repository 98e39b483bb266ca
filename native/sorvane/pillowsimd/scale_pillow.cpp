// scale_pillow: wraps the caller's rows in a core image without copying them,
// resamples the whole of it with Lanczos (filter 1) and copies the result out
// one row at a time.
#include <emmintrin.h>

#include <cstring>

#include "pillowsimd.h"

namespace {

// Results this large do not stay in the caches anyway: their rows are copied
// with streaming stores, which spares reading the destination in first.
constexpr size_t kStreamThreshold = size_t(8) << 20;

// One block copy of a row, streamed to the destination.
void copy_row_streaming(unsigned char *dst, const uint8_t *src, size_t n) {
  size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  if (head > n) head = n;
  std::memcpy(dst, src, head);
  size_t i = head;
  for (; i + 16 <= n; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
  std::memcpy(dst + i, src + i, n - i);
}

}  // namespace

extern "C" int scale_pillow(const unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                            unsigned char *dst, int dstWidth, int dstHeight) {
  // The core needs every size to be at least 1; dst is left untouched.
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return -1;

  Imaging wrap = ImagingNew("RGBA", srcWidth, srcHeight);
  if (!wrap) return -1;
  // Point the rows at the caller's pixels; the core frees only its own block.
  for (int y = 0; y < wrap->ysize; ++y)
    wrap->image[y] = const_cast<uint8_t *>(src) + ptrdiff_t(y) * ptrdiff_t(srcStride);

  float box[4] = {0.0f, 0.0f, float(wrap->xsize), float(wrap->ysize)};
  Imaging out = ImagingResample(wrap, dstWidth, dstHeight, IMAGING_TRANSFORM_LANCZOS, box);
  if (out) {
    const size_t row = size_t(out->linesize);
    if (row * size_t(out->ysize) >= kStreamThreshold) {
      for (int y = 0; y < out->ysize; ++y)
        copy_row_streaming(dst + size_t(y) * row, out->image[y], row);
      _mm_sfence();
    } else {
      for (int y = 0; y < out->ysize; ++y) std::memcpy(dst + size_t(y) * row, out->image[y], row);
    }
  }
  ImagingDelete(wrap);
  ImagingDelete(out);
  return out ? 0 : -1;
}
