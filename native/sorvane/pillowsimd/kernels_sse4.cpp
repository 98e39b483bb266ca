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

#include "kernels_horizontal.inc"

void vertical(uint8_t *out, const uint8_t *const *rows, int width, int n, const int16_t *k, int p) {
  const __m128i init = _mm_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  const __m128i zero = _mm_setzero_si128();
  const size_t bytes = 4 * size_t(width);
  size_t x = 0;
  const int pairs = n & ~1;
  for (; x + 16 <= bytes; x += 16) {
    __m128i s0 = init, s1 = init, s2 = init, s3 = init;
    int i = 0;
    for (; i < pairs; i += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i + 1] + x));
      const __m128i w = weight_pair(k + i);
      const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    if (i < n) {  // the last tap alone: its weight beside a zero
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] + x));
      const __m128i w = weight_single(k + i);
      const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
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

const Kernels kSse4Kernels = {"sse4.1", horizontal4, horizontal1, vertical, nullptr};

}  // namespace pillowsimd
