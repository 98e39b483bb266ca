// AVX2 filter kernels, the same arithmetic as the SSE4.1 ones (same products,
// same 32-bit sums, same start values), so the same bytes: only the width of
// the registers differs. Compiled for AVX2 function by function and used only
// when the processor and the system support it (cpu.cpp).
#include <immintrin.h>

#include <cstring>

#include "core.h"

#define AVX2 __attribute__((target("avx2")))

namespace pillowsimd {
namespace {

AVX2 inline __m128i weight_pair(const int16_t *k) {
  int32_t v;
  std::memcpy(&v, k, 4);
  return _mm_set1_epi32(v);
}

AVX2 inline __m128i weight_single(const int16_t *k) { return _mm_set1_epi32(uint16_t(k[0])); }

AVX2 inline __m128i load32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

AVX2 inline void store32(uint8_t *p, int32_t x) { std::memcpy(p, &x, 4); }

// Per 128-bit lane: pixels 0,1 (lo) or 2,3 (hi) as channel-wise 16-bit pairs.
AVX2 inline __m256i pairs_lo(__m256i v) {
  const __m256i m = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1,
                                     4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  return _mm256_shuffle_epi8(v, m);
}
AVX2 inline __m256i pairs_hi(__m256i v) {
  const __m256i m = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                                     8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  return _mm256_shuffle_epi8(v, m);
}
AVX2 inline __m128i pairs_lo(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
}
AVX2 inline __m128i pairs_hi(__m128i v) {
  return _mm_shuffle_epi8(v,
                          _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
}

// Weights of eight taps for eight pixels loaded at once: the low lane holds
// pixels 0-3, the high lane pixels 4-7.
struct Weights8 {
  __m256i lo, hi;
};
AVX2 inline Weights8 weights8(const int16_t *k) {
  const __m256i kk = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k)));
  return {_mm256_permutevar8x32_epi32(kk, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)),
          _mm256_permutevar8x32_epi32(kk, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3))};
}

AVX2 inline __m256i step8(const uint8_t *px, const Weights8 &w, __m256i s) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px));
  s = _mm256_add_epi32(s, _mm256_madd_epi16(pairs_lo(v), w.lo));
  return _mm256_add_epi32(s, _mm256_madd_epi16(pairs_hi(v), w.hi));
}

// Up to seven taps at a row's end, in a 128-bit sum.
AVX2 inline __m128i tail(const uint8_t *px, int n, const int16_t *kx, __m128i s) {
  int i = 0;
  if (i + 4 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    s = _mm_add_epi32(s, _mm_madd_epi16(pairs_lo(v), weight_pair(kx)));
    s = _mm_add_epi32(s, _mm_madd_epi16(pairs_hi(v), weight_pair(kx + 2)));
    i = 4;
  }
  if (i + 2 <= n) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(px + 4 * i));
    s = _mm_add_epi32(s, _mm_madd_epi16(pairs_lo(v), weight_pair(kx + i)));
    i += 2;
  }
  if (i < n) {
    const __m128i v = _mm_cvtepu8_epi32(load32(px + 4 * i));
    s = _mm_add_epi32(s, _mm_madd_epi16(v, weight_single(kx + i)));
  }
  return s;
}

// Four taps from a 16-byte load; weights past the taps are zero.
AVX2 inline __m128i step4(const uint8_t *px, const int16_t *kx, __m128i s) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
  s = _mm_add_epi32(s, _mm_madd_epi16(pairs_lo(v), weight_pair(kx)));
  return _mm_add_epi32(s, _mm_madd_epi16(pairs_hi(v), weight_pair(kx + 2)));
}

// How one output pixel's taps are run: `groups` taps in steps of eight, then
// one padded step of four or the exact tail (4, 2, 1). Products are what
// bounds the kernels, so padding (zero weights) is used only where it adds
// no multiply: a rest of 7 runs as a step of eight, a rest of 3 as a step of
// four, each only while the loads stay inside the row.
struct Plan {
  int groups;
  bool pad4;
};
AVX2 inline Plan plan(int xmin, int n, int in_w) {
  const int full = n & ~7, rest = n - full;
  if (rest == 7 && xmin + full + 8 <= in_w) return {full + 8, false};
  return {full, rest == 3 && xmin + full + 4 <= in_w};
}

AVX2 inline __m128i fold(__m256i s) {
  return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

AVX2 void horizontal4(uint8_t *const out[4], const uint8_t *const in[4], int in_w, int out_w,
                      const int *bounds, const int16_t *k, int ksize, int p) {
  const __m128i init = _mm_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const int16_t *kx = k + size_t(x) * ksize;
    const size_t base = 4 * size_t(xmin);
    const uint8_t *r0 = in[0] + base, *r1 = in[1] + base, *r2 = in[2] + base, *r3 = in[3] + base;
    const Plan pl = plan(xmin, n, in_w);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; i < pl.groups; i += 8) {
      const Weights8 w = weights8(kx + i);
      const size_t o = 4 * size_t(i);
      a0 = step8(r0 + o, w, a0);
      a1 = step8(r1 + o, w, a1);
      a2 = step8(r2 + o, w, a2);
      a3 = step8(r3 + o, w, a3);
    }
    __m128i s0 = _mm_add_epi32(init, fold(a0)), s1 = _mm_add_epi32(init, fold(a1));
    __m128i s2 = _mm_add_epi32(init, fold(a2)), s3 = _mm_add_epi32(init, fold(a3));
    if (pl.pad4) {
      const size_t o = 4 * size_t(i);
      s0 = step4(r0 + o, kx + i, s0);
      s1 = step4(r1 + o, kx + i, s1);
      s2 = step4(r2 + o, kx + i, s2);
      s3 = step4(r3 + o, kx + i, s3);
    } else if (i < n) {
      const size_t o = 4 * size_t(i);
      s0 = tail(r0 + o, n - i, kx + i, s0);
      s1 = tail(r1 + o, n - i, kx + i, s1);
      s2 = tail(r2 + o, n - i, kx + i, s2);
      s3 = tail(r3 + o, n - i, kx + i, s3);
    }
    s0 = _mm_sra_epi32(s0, shift);
    s1 = _mm_sra_epi32(s1, shift);
    s2 = _mm_sra_epi32(s2, shift);
    s3 = _mm_sra_epi32(s3, shift);
    const __m128i v = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    const size_t o = 4 * size_t(x);
    store32(out[0] + o, _mm_extract_epi32(v, 0));
    store32(out[1] + o, _mm_extract_epi32(v, 1));
    store32(out[2] + o, _mm_extract_epi32(v, 2));
    store32(out[3] + o, _mm_extract_epi32(v, 3));
  }
}

AVX2 void horizontal1(uint8_t *out, const uint8_t *in, int in_w, int out_w, const int *bounds,
                      const int16_t *k, int ksize, int p) {
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const int16_t *kx = k + size_t(x) * ksize;
    const uint8_t *r = in + 4 * size_t(xmin);
    const Plan pl = plan(xmin, n, in_w);
    __m256i a = _mm256_setzero_si256();
    int i = 0;
    for (; i < pl.groups; i += 8) a = step8(r + 4 * size_t(i), weights8(kx + i), a);
    __m128i s = _mm_add_epi32(_mm_set1_epi32((1 << (p - 1)) + n / 2), fold(a));
    if (pl.pad4)
      s = step4(r + 4 * size_t(i), kx + i, s);
    else if (i < n)
      s = tail(r + 4 * size_t(i), n - i, kx + i, s);
    s = _mm_sra_epi32(s, shift);
    s = _mm_packs_epi32(s, s);
    store32(out + 4 * size_t(x), _mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
  }
}

AVX2 void vertical(uint8_t *out, const uint8_t *const *rows, int width, int n, const int16_t *k,
                   int p) {
  const __m256i init = _mm256_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  const __m256i zero = _mm256_setzero_si256();
  const size_t bytes = 4 * size_t(width);
  const int pairs = n & ~1;
  size_t x = 0;
  for (; x + 32 <= bytes; x += 32) {
    __m256i s0 = init, s1 = init, s2 = init, s3 = init;
    for (int i = 0; i < n; i += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i] + x));
      __m256i b, w;
      if (i < pairs) {
        b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i + 1] + x));
        w = _mm256_broadcastsi128_si256(weight_pair(k + i));
      } else {
        b = zero;
        w = _mm256_broadcastsi128_si256(weight_single(k + i));
      }
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    s0 = _mm256_sra_epi32(s0, shift);
    s1 = _mm256_sra_epi32(s1, shift);
    s2 = _mm256_sra_epi32(s2, shift);
    s3 = _mm256_sra_epi32(s3, shift);
    // In-lane packing keeps the byte order: each lane packs its own 16 bytes.
    const __m256i v =
        _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), v);
  }
  const __m128i init4 = _mm256_castsi256_si128(init);
  const __m128i zero4 = _mm_setzero_si128();
  for (; x < bytes; x += 4) {
    __m128i s = init4;
    for (int i = 0; i < n; i += 2) {
      const __m128i a = load32(rows[i] + x);
      __m128i b, w;
      if (i < pairs) {
        b = load32(rows[i + 1] + x);
        w = weight_pair(k + i);
      } else {
        b = zero4;
        w = weight_single(k + i);
      }
      s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero4), w));
    }
    s = _mm_sra_epi32(s, shift);
    s = _mm_packs_epi32(s, s);
    store32(out + x, _mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
  }
}

}  // namespace

const Kernels kAvx2Kernels = {"avx2", horizontal4, horizontal1, vertical};

}  // namespace pillowsimd
