// scale and scale_fallback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "sorvane.h"

// libpillowsimd's SIMD scaler (four bytes a pixel), bound at its first call.
extern "C" int scale_pillow(unsigned char *src, int srcStride, int srcWidth,
                            int srcHeight, unsigned char *dst, int dstWidth,
                            int dstHeight);

namespace {

// The float nearest 1/255 (bits 0x3B808081): 255 times it is exactly 1.0f.
constexpr float kByteToSample = 0x1.010102p-8f;

inline unsigned char sample_to_byte(float sample) {
  // Two roundings, never fused: the library is built with -ffp-contract=off.
  float t = sample * 255.0f;
  t = t + 0.5f;
  if (!(t > 0.0f)) return 0;
  if (t >= 256.0f) return 255;
  return static_cast<unsigned char>(static_cast<int>(t));
}

template <int Channels>
void split_row(const unsigned char *__restrict row, int width, float *const *rows) {
  for (int c = 0; c < Channels; ++c) {
    float *__restrict out = rows[c];
    for (int x = 0; x < width; ++x)
      out[x] = static_cast<float>(row[static_cast<ptrdiff_t>(x) * Channels + c]) * kByteToSample;
  }
}

void split_row(const unsigned char *row, int width, int channels, float *const *rows) {
  switch (channels) {
    case 1: split_row<1>(row, width, rows); break;
    case 2: split_row<2>(row, width, rows); break;
    case 3: split_row<3>(row, width, rows); break;
    default: split_row<4>(row, width, rows); break;
  }
}

void write_channel(unsigned char *__restrict row, const float *__restrict line, int width,
                   int channels, int c) {
  for (int x = 0; x < width; ++x)
    row[static_cast<ptrdiff_t>(x) * channels + c] = sample_to_byte(line[x]);
}

}  // namespace

extern "C" int scale(unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                     unsigned char *dst, int dstWidth, int dstHeight, int channels) {
  // The SIMD path reads and writes four bytes a pixel whatever channels
  // says, so other channel counts stay on the portable path.
  if (channels == 4 && sorvane::cpu_has_sse42())
    return scale_pillow(src, srcStride, srcWidth, srcHeight, dst, dstWidth, dstHeight);
  return scale_fallback(src, srcStride, srcWidth, srcHeight, dst, dstWidth, dstHeight,
                        channels);
}

int scale_fallback(unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                   unsigned char *dst, int dstWidth, int dstHeight, int channels) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || channels < 1 ||
      channels > 4 || srcWidth > Resampler::kMaxDimension ||
      srcHeight > Resampler::kMaxDimension)
    return -1;

  Resampler *resamplers[4] = {};
  float *rows[4] = {};
  int result = -1;

  Resampler::Contrib_List *clist_x = nullptr, *clist_y = nullptr;
  for (int c = 0; c < channels; ++c) {
    // Channel 0 builds the contributor lists; the others borrow them.
    resamplers[c] = new (std::nothrow)
        Resampler(srcWidth, srcHeight, dstWidth, dstHeight, Resampler::BOUNDARY_CLAMP, 0.0f,
                  1.0f, "lanczos4", clist_x, clist_y, 1.0f, 1.0f, 0.0f, 0.0f);
    if (!resamplers[c] || resamplers[c]->status() != Resampler::STATUS_OKAY) goto done;
    if (c == 0) resamplers[0]->get_clists(&clist_x, &clist_y);
    rows[c] = static_cast<float *>(std::malloc(static_cast<size_t>(srcWidth) * sizeof(float)));
    if (!rows[c]) goto done;
  }

  {
    const size_t dst_row_bytes = static_cast<size_t>(dstWidth) * static_cast<size_t>(channels);
    int64_t dst_row = 0;
    for (int y = 0; y < srcHeight; ++y) {
      const unsigned char *src_row = src + static_cast<int64_t>(y) * srcStride;
      split_row(src_row, srcWidth, channels, rows);

      for (int c = 0; c < channels; ++c)
        if (!resamplers[c]->put_line(rows[c])) goto done;

      // The resamplers share one geometry, so they deliver their rows in step.
      for (;;) {
        int c = 0;
        unsigned char *out = dst + static_cast<size_t>(dst_row) * dst_row_bytes;
        for (; c < channels; ++c) {
          const float *line = resamplers[c]->get_line();
          if (!line) break;
          write_channel(out, line, dstWidth, channels, c);
        }
        if (c < channels) break;
        ++dst_row;
      }
    }
    result = 0;
  }

done:
  for (int c = 0; c < channels; ++c) delete resamplers[c];
  for (float *row : rows) std::free(row);
  return result;
}
