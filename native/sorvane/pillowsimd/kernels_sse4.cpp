// SSE4.1/SSSE3 filter kernels. A pixel's four channels are filtered side by
// side in one register: taps are taken in pairs, each channel's two bytes
// widened to 16 bits next to each other, so one pmaddwd adds both products of
// a pair into that channel's 32-bit sum.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "core.h"

namespace pillowsimd {
namespace {

inline __m128i weight_pair(const int16_t *k) {
  int32_t v;
  std::memcpy(&v, k, 4);
  return _mm_set1_epi32(v);
}

// A lone tap: its weight beside a zero, so the pair product is w * byte.
inline __m128i weight_single(const int16_t *k) { return _mm_set1_epi32(uint16_t(k[0])); }

inline __m128i load32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void store32(uint8_t *p, __m128i v) {
  int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Shifts the four channel sums down by p and clamps them into bytes.
inline __m128i finish(__m128i s, __m128i shift) {
  s = _mm_sra_epi32(s, shift);
  s = _mm_packs_epi32(s, s);
  return _mm_packus_epi16(s, s);
}

// Pixels 0,1 (lo) or 2,3 (hi) of a 16-byte load as channel-wise 16-bit pairs.
inline __m128i pairs_lo(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
}
inline __m128i pairs_hi(__m128i v) {
  return _mm_shuffle_epi8(v,
                          _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
}

// The sum of one row over the taps of one output pixel; loads never reach
// past the last tap, so bytes beyond a row's pixels are never read.
inline __m128i row_sum(const uint8_t *px, int n, const int16_t *kx, __m128i s) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 4 * i));
    s = _mm_add_epi32(s, _mm_madd_epi16(pairs_lo(v), weight_pair(kx + i)));
    s = _mm_add_epi32(s, _mm_madd_epi16(pairs_hi(v), weight_pair(kx + i + 2)));
  }
  for (; i + 2 <= n; i += 2) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(px + 4 * i));
    s = _mm_add_epi32(s, _mm_madd_epi16(pairs_lo(v), weight_pair(kx + i)));
  }
  if (i < n) {
    __m128i v = _mm_cvtepu8_epi32(load32(px + 4 * i));
    s = _mm_add_epi32(s, _mm_madd_epi16(v, weight_single(kx + i)));
  }
  return s;
}

void horizontal4(uint8_t *const out[4], const uint8_t *const in[4], int in_w, int out_w,
                 const int *bounds, const int16_t *k, int ksize, int p, uint8_t *) {
  const __m128i init = _mm_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const int16_t *kx = k + size_t(x) * ksize;
    const uint8_t *r0 = in[0] + 4 * size_t(xmin), *r1 = in[1] + 4 * size_t(xmin);
    const uint8_t *r2 = in[2] + 4 * size_t(xmin), *r3 = in[3] + 4 * size_t(xmin);
    __m128i s0 = init, s1 = init, s2 = init, s3 = init;
    // A rest of three taps runs as a whole group (zero weight, no extra
    // multiply) while the load stays inside the row.
    const int groups = (n & 3) == 3 && xmin + n + 1 <= in_w ? n + 1 : n & ~3;
    int i = 0;
    for (; i < groups; i += 4) {
      const __m128i w01 = weight_pair(kx + i), w23 = weight_pair(kx + i + 2);
      const size_t o = 4 * size_t(i);
      __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + o));
      __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + o));
      __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r2 + o));
      __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r3 + o));
      s0 = _mm_add_epi32(s0, _mm_add_epi32(_mm_madd_epi16(pairs_lo(v0), w01),
                                           _mm_madd_epi16(pairs_hi(v0), w23)));
      s1 = _mm_add_epi32(s1, _mm_add_epi32(_mm_madd_epi16(pairs_lo(v1), w01),
                                           _mm_madd_epi16(pairs_hi(v1), w23)));
      s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_madd_epi16(pairs_lo(v2), w01),
                                           _mm_madd_epi16(pairs_hi(v2), w23)));
      s3 = _mm_add_epi32(s3, _mm_add_epi32(_mm_madd_epi16(pairs_lo(v3), w01),
                                           _mm_madd_epi16(pairs_hi(v3), w23)));
    }
    if (i < n) {  // n - i < 4 taps at the row's end
      const size_t o = 4 * size_t(i);
      s0 = row_sum(r0 + o, n - i, kx + i, s0);
      s1 = row_sum(r1 + o, n - i, kx + i, s1);
      s2 = row_sum(r2 + o, n - i, kx + i, s2);
      s3 = row_sum(r3 + o, n - i, kx + i, s3);
    }
    store32(out[0] + 4 * size_t(x), finish(s0, shift));
    store32(out[1] + 4 * size_t(x), finish(s1, shift));
    store32(out[2] + 4 * size_t(x), finish(s2, shift));
    store32(out[3] + 4 * size_t(x), finish(s3, shift));
  }
}

void horizontal1(uint8_t *out, const uint8_t *in, int, int out_w, const int *bounds,
                 const int16_t *k, int ksize, int p, uint8_t *) {
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const __m128i init = _mm_set1_epi32((1 << (p - 1)) + n / 2);
    __m128i s = row_sum(in + 4 * size_t(xmin), n, k + size_t(x) * ksize, init);
    store32(out + 4 * size_t(x), finish(s, shift));
  }
}

void vertical(uint8_t *out, const uint8_t *const *rows, int width, int n, const int16_t *k,
              int p) {
  const __m128i init = _mm_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  const __m128i zero = _mm_setzero_si128();
  const size_t bytes = 4 * size_t(width);
  size_t x = 0;
  for (; x + 16 <= bytes; x += 16) {
    __m128i s0 = init, s1 = init, s2 = init, s3 = init;
    int i = 0;
    for (; i < n; i += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] + x));
      __m128i b, w;
      if (i + 1 < n) {
        b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i + 1] + x));
        w = weight_pair(k + i);
      } else {
        b = zero;
        w = weight_single(k + i);
      }
      const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    s0 = _mm_sra_epi32(s0, shift);
    s1 = _mm_sra_epi32(s1, shift);
    s2 = _mm_sra_epi32(s2, shift);
    s3 = _mm_sra_epi32(s3, shift);
    const __m128i v = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), v);
  }
  for (; x < bytes; x += 4) {
    __m128i s = init;
    for (int i = 0; i < n; i += 2) {
      const __m128i a = load32(rows[i] + x);
      __m128i b, w;
      if (i + 1 < n) {
        b = load32(rows[i + 1] + x);
        w = weight_pair(k + i);
      } else {
        b = zero;
        w = weight_single(k + i);
      }
      s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero), w));
    }
    store32(out + x, finish(s, shift));
  }
}

}  // namespace

const Kernels kSse4Kernels = {"sse4.1", horizontal4, horizontal1, vertical};

}  // namespace pillowsimd
