// scale_pillow: wraps the caller's rows in a core image without copying them,
// resamples the whole of it with Lanczos (filter 1) and copies the result out
// one row at a time.
#include <cstring>

#include "pillowsimd.h"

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
    for (int y = 0; y < out->ysize; ++y) std::memcpy(dst + size_t(y) * row, out->image[y], row);
  }
  ImagingDelete(wrap);
  ImagingDelete(out);
  return out ? 0 : -1;
}
