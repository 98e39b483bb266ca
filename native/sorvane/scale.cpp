// scale_fallback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "sorvane.h"

namespace {

// The float nearest 1/255 (bits 0x3B808081): 255 times it is exactly 1.0f.
constexpr float kByteToSample = 0x1.010102p-8f;

// t = sample * 255 and t + 0.5, each rounded on its own (the library is
// built with -ffp-contract=off), then truncated; 256 or more gives 255 and 0
// or less gives 0, which clamping t into 0 .. 255 first does without a branch.
inline unsigned char sample_to_byte(float sample) {
  float t = sample * 255.0f;
  t = t + 0.5f;
  t = t < 0.0f ? 0.0f : t;
  t = t > 255.0f ? 255.0f : t;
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
    case 1:
      split_row<1>(row, width, rows);
      break;
    case 2:
      split_row<2>(row, width, rows);
      break;
    case 3:
      split_row<3>(row, width, rows);
      break;
    default:
      split_row<4>(row, width, rows);
      break;
  }
}

// Converts a block of samples at a time, then spreads the bytes to their
// channel's place in the packed row.
template <int Channels>
void write_channel(unsigned char *__restrict row, const float *__restrict line, int width, int c) {
  constexpr int kBlock = 64;
  unsigned char bytes[kBlock];
  for (int x0 = 0; x0 < width; x0 += kBlock) {
    const int n = width - x0 < kBlock ? width - x0 : kBlock;
    for (int k = 0; k < n; ++k) bytes[k] = sample_to_byte(line[x0 + k]);
    unsigned char *__restrict out = row + static_cast<ptrdiff_t>(x0) * Channels + c;
    for (int k = 0; k < n; ++k) out[static_cast<ptrdiff_t>(k) * Channels] = bytes[k];
  }
}

void write_channel(unsigned char *row, const float *line, int width, int channels, int c) {
  switch (channels) {
    case 1:
      write_channel<1>(row, line, width, c);
      break;
    case 2:
      write_channel<2>(row, line, width, c);
      break;
    case 3:
      write_channel<3>(row, line, width, c);
      break;
    default:
      write_channel<4>(row, line, width, c);
      break;
  }
}

}  // namespace

int scale_fallback(unsigned char *src, int srcStride, int srcWidth, int srcHeight,
                   unsigned char *dst, int dstWidth, int dstHeight, int channels) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || channels < 1 ||
      channels > 4 || srcWidth > Resampler::kMaxDimension || srcHeight > Resampler::kMaxDimension)
    return -1;

  Resampler *resamplers[4] = {};
  float *rows[4] = {};
  int result = -1;

  Resampler::Contrib_List *clist_x = nullptr, *clist_y = nullptr;
  for (int c = 0; c < channels; ++c) {
    // Channel 0 builds the contributor lists; the others borrow them.
    resamplers[c] = new (std::nothrow)
        Resampler(srcWidth, srcHeight, dstWidth, dstHeight, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f,
                  "lanczos4", clist_x, clist_y, 1.0f, 1.0f, 0.0f, 0.0f);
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
