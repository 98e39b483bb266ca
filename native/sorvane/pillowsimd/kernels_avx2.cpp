// AVX2 filter kernels: the same arithmetic as the SSE4.1 ones (same products,
// same 32-bit sums, same start values), so the same bytes; the products are
// only grouped differently. Compiled for AVX2 function by function and used
// only when the processor and the system support it (cpu.cpp).
#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "core.h"

#define AVX2 __attribute__((target("avx2")))

namespace pillowsimd {

// The SSE4.1 horizontal kernels again, in VEX encoding (three-operand forms
// save register copies), for passes with many taps.
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
namespace vex {
namespace {
#include "kernels_horizontal.inc"
}  // namespace
}  // namespace vex
#pragma clang attribute pop

namespace {

// The helpers of the shared horizontal kernels, built for AVX2 above.
using vex::finish;
using vex::load32;
using vex::pairs_hi;
using vex::pairs_lo;
using vex::weight_pair;
using vex::weight_single;

// A whole pixel's four bytes, already taken out of a register.
AVX2 inline void store32(uint8_t *p, int32_t x) { std::memcpy(p, &x, 4); }

// The horizontal kernels first lay each input row out as pixel pairs, once:
// pair (x, x+1) as 16 bytes, its channels widened to 16 bits side by side,
// kept in two arrays by the parity of x. The taps of an output pixel are then
// consecutive pairs of one array, each taken by a plain load and one pmaddwd,
// without the per-tap shuffles that would otherwise be repeated for every
// output pixel that shares the input pixel. Only the pairs that some output
// pixel starts in are laid out (an integer reduction needs one parity only).
// An odd last tap pairs with the next pixel under a zero weight; pixels past
// the row's end are zero in the layout, so the caller's row is never read
// past its end.
inline size_t pair_count(int in_w) { return size_t(in_w / 2 + 4); }

// The pair indices [lo, hi) of each parity that the output pixels use.
struct PairRange {
  int lo[2], hi[2];
};
inline PairRange pair_range(const int *bounds, int out_w) {
  PairRange r = {{1 << 30, 1 << 30}, {0, 0}};
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], q = xmin & 1, m = xmin >> 1;
    const int end = m + (bounds[2 * x + 1] + 1) / 2;
    if (m < r.lo[q]) r.lo[q] = m;
    if (end > r.hi[q]) r.hi[q] = end;
  }
  return r;
}

AVX2 void lay_out_pairs(const uint8_t *row, int in_w, const PairRange &range, uint8_t *even,
                        uint8_t *odd) {
  // The row's last pixels, zero-padded, for loads that would pass its end.
  const int t0 = in_w > 4 ? in_w - 4 : 0;
  alignas(16) uint8_t tail[4 * 16] = {};
  std::memcpy(tail, row + 4 * size_t(t0), 4 * size_t(in_w - t0));
  for (int q = 0; q < 2; ++q) {
    uint8_t *dst = q ? odd : even;
    for (int m = range.lo[q]; m < range.hi[q]; m += 2) {
      const int p = 2 * m + q;  // pixels p .. p+3 make pairs m and m+1
      const uint8_t *src = p + 4 <= in_w ? row + 4 * size_t(p) : tail + 4 * (p - t0);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * size_t(m)), pairs_lo(v));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * size_t(m) + 16), pairs_hi(v));
    }
  }
}

// Weights of pairs j and j+1 for a 32-byte load of two pairs.
AVX2 inline __m256i weights_two_pairs(const int16_t *k) {
  int64_t v;
  std::memcpy(&v, k, 8);
  return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_cvtsi64_si128(v)),
                                     _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

AVX2 inline __m128i fold(__m256i s) {
  return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

// The sum of one laid-out row over `pairs` consecutive pairs from `b`.
AVX2 inline __m128i pair_sum(const uint8_t *b, int pairs, const int16_t *kx, __m128i s) {
  int j = 0;
  if (pairs >= 2) {
    __m256i a = _mm256_setzero_si256();
    for (; j + 2 <= pairs; j += 2)
      a = _mm256_add_epi32(
          a, _mm256_madd_epi16(
                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 16 * size_t(j))),
                 weights_two_pairs(kx + 2 * j)));
    s = _mm_add_epi32(s, fold(a));
  }
  if (j < pairs)
    s = _mm_add_epi32(
        s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * size_t(j))),
                          weight_pair(kx + 2 * j)));
  return s;
}

AVX2 void horizontal4_pairs(uint8_t *const out[4], const uint8_t *const in[4], int in_w, int out_w,
                            const int *bounds, const int16_t *k, int ksize, int p,
                            uint8_t *scratch) {
  const size_t half = pair_count(in_w) * 16;
  const PairRange range = pair_range(bounds, out_w);
  uint8_t *lay[4][2];
  for (int r = 0; r < 4; ++r) {
    lay[r][0] = scratch + 2 * half * size_t(r);
    lay[r][1] = lay[r][0] + half;
    lay_out_pairs(in[r], in_w, range, lay[r][0], lay[r][1]);
  }
  const __m128i init = _mm_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const int16_t *kx = k + size_t(x) * ksize;
    const int q = xmin & 1;
    const size_t off = size_t(xmin >> 1) * 16;
    const int pairs = (n + 1) / 2;
    __m128i s0, s1, s2, s3;
    int j = 0;
    if (pairs >= 2) {
      __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
      for (; j + 2 <= pairs; j += 2) {
        const __m256i w = weights_two_pairs(kx + 2 * j);
        const size_t o = off + 16 * size_t(j);
        a0 = _mm256_add_epi32(
            a0, _mm256_madd_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lay[0][q] + o)), w));
        a1 = _mm256_add_epi32(
            a1, _mm256_madd_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lay[1][q] + o)), w));
        a2 = _mm256_add_epi32(
            a2, _mm256_madd_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lay[2][q] + o)), w));
        a3 = _mm256_add_epi32(
            a3, _mm256_madd_epi16(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lay[3][q] + o)), w));
      }
      s0 = _mm_add_epi32(init, fold(a0));
      s1 = _mm_add_epi32(init, fold(a1));
      s2 = _mm_add_epi32(init, fold(a2));
      s3 = _mm_add_epi32(init, fold(a3));
    } else {
      s0 = s1 = s2 = s3 = init;
    }
    if (j < pairs) {
      const __m128i w = weight_pair(kx + 2 * j);
      const size_t o = off + 16 * size_t(j);
      s0 = _mm_add_epi32(
          s0, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lay[0][q] + o)), w));
      s1 = _mm_add_epi32(
          s1, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lay[1][q] + o)), w));
      s2 = _mm_add_epi32(
          s2, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lay[2][q] + o)), w));
      s3 = _mm_add_epi32(
          s3, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lay[3][q] + o)), w));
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

AVX2 void horizontal1_pairs(uint8_t *out, const uint8_t *in, int in_w, int out_w, const int *bounds,
                            const int16_t *k, int ksize, int p, uint8_t *scratch) {
  const size_t half = pair_count(in_w) * 16;
  uint8_t *lay[2] = {scratch, scratch + half};
  lay_out_pairs(in, in_w, pair_range(bounds, out_w), lay[0], lay[1]);
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const __m128i init = _mm_set1_epi32((1 << (p - 1)) + n / 2);
    const __m128i s =
        pair_sum(lay[xmin & 1] + size_t(xmin >> 1) * 16, (n + 1) / 2, k + size_t(x) * ksize, init);
    store32(out + 4 * size_t(x), _mm_cvtsi128_si32(finish(s, shift)));
  }
}

// Eight taps of one row from one 32-byte load: in each 128-bit lane the
// shuffles of the 128-bit kernels give the channel pairs of pixels (0,1) and
// (2,3), so the low lane holds taps 0-3 and the high lane taps 4-7.
AVX2 inline __m256i wide_pairs_lo(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1,
                          -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
}
AVX2 inline __m256i wide_pairs_hi(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12,
                          -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
}

// The weights of eight taps for wide_pairs_lo (taps 0,1 | 4,5) and
// wide_pairs_hi (taps 2,3 | 6,7).
struct Weights8 {
  __m256i lo, hi;
};
AVX2 inline Weights8 weights8(const int16_t *k) {
  const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k)));
  return {_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)),
          _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3))};
}

AVX2 inline __m256i taps8(const uint8_t *px, const Weights8 &w, __m256i a) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px));
  return _mm256_add_epi32(a, _mm256_add_epi32(_mm256_madd_epi16(wide_pairs_lo(v), w.lo),
                                              _mm256_madd_epi16(wide_pairs_hi(v), w.hi)));
}

// Taps 0-3 of one row from one 16-byte load.
AVX2 inline __m128i taps4(const uint8_t *px, __m128i w01, __m128i w23, __m128i s) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
  return _mm_add_epi32(
      s, _mm_add_epi32(_mm_madd_epi16(pairs_lo(v), w01), _mm_madd_epi16(pairs_hi(v), w23)));
}

// How many taps from xmin the eight-tap loads of one row take: every whole
// group of eight, and a rest of five to seven as one more group (zero weights
// past n, no extra multiply) while its load stays inside the row.
inline int wide_taps(int xmin, int n, int in_w) {
  const int w = n & ~7;
  return n - w > 4 && xmin + w + 8 <= in_w ? w + 8 : w;
}

// A lone row (the rows left over after the groups of four), eight taps a load.
AVX2 void horizontal1_wide(uint8_t *out, const uint8_t *in, int in_w, int out_w, const int *bounds,
                           const int16_t *k, int ksize, int p, uint8_t *) {
  const __m128i shift = _mm_cvtsi32_si128(p);
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const int16_t *kx = k + size_t(x) * ksize;
    const uint8_t *r = in + 4 * size_t(xmin);
    const int wide = wide_taps(xmin, n, in_w);
    __m256i a = _mm256_setzero_si256();
    int i = 0;
    for (; i < wide; i += 8) a = taps8(r + 4 * size_t(i), weights8(kx + i), a);
    __m128i s = _mm_add_epi32(_mm_set1_epi32((1 << (p - 1)) + n / 2), fold(a));
    if (i < n && xmin + i + 4 <= in_w) {
      s = taps4(r + 4 * size_t(i), weight_pair(kx + i), weight_pair(kx + i + 2), s);
      i += 4;
    }
    if (i < n) s = vex::row_sum(r + 4 * size_t(i), n - i, kx + i, s);
    store32(out + 4 * size_t(x), _mm_cvtsi128_si32(finish(s, shift)));
  }
}

// Rows side by side: the same bytes of row a in the low 128-bit lane and of
// row b in the high lane, so both lanes take the same weights, broadcast
// straight from memory, and each lane ends as one row's four channel sums.
AVX2 inline __m256i two_rows16(const uint8_t *a, const uint8_t *b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), 1);
}
AVX2 inline __m256i two_rows8(const uint8_t *a, const uint8_t *b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)), 1);
}
AVX2 inline __m256i bcast_pair(const int16_t *k) {
  int32_t v;
  std::memcpy(&v, k, 4);
  return _mm256_set1_epi32(v);
}
AVX2 inline __m256i taps4_rows(__m256i v, __m256i w01, __m256i w23, __m256i s) {
  return _mm256_add_epi32(s, _mm256_add_epi32(_mm256_madd_epi16(wide_pairs_lo(v), w01),
                                              _mm256_madd_epi16(wide_pairs_hi(v), w23)));
}

// Whether output pixels x and x + 1 (their bounds at b) can be made from one
// load of eight pixels: x + 1 starts at most one tap later, both windows fit
// in the eight, and those stay inside the row. The weights of x + 1 are then
// read one tap early, at the last weight of x, which is 0 since x has fewer
// than ksize taps, and those past the end of each window are 0 too.
inline bool two_outputs(const int *b, int ksize, int in_w) {
  const int d = b[2] - b[0];
  return (d == 0 || (d == 1 && b[1] < ksize)) && b[0] + 8 <= in_w && b[1] <= 8 && d + b[3] <= 8;
}

// Whether output pixels x and x + 1 (their bounds at b) can be made from one
// span of at most 16 pixels loaded once (reductions near 2:1, where the
// windows start a few taps apart): x + 1 starts d >= 0 taps later, neither
// window fills ksize, and the span's loads, whole groups of four pixels, stay
// inside the row. The weights of x + 1 are read d taps early: those before
// its first are the last of x, 0 as x has fewer than ksize taps. Returns the
// span's pixel-pair count, or 0.
inline int span_pairs(const int *b, int ksize, int in_w) {
  const int d = b[2] - b[0], n0 = b[1], n1 = b[3];
  if (d < 0 || n0 + d > ksize || n1 >= ksize) return 0;
  const int span = n0 > d + n1 ? n0 : d + n1;
  if (span <= 8 || span > 16 || b[0] + (span + 3) / 4 * 4 > in_w) return 0;
  return (span + 1) / 2;
}

// The sums of output pixels x (weights k0) and x + 1 (weights k1, read from
// the span's first pixel) over a span of P pixel pairs, in row-pair lanes:
// each pair is shuffled once for both, and every pair is taken by both, the
// weights outside either window being 0.
template <int P>
AVX2 inline void span_sums(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2,
                           const uint8_t *r3, const int16_t *k0, const int16_t *k1, __m256i &s01,
                           __m256i &s23, __m256i &t01, __m256i &t23) {
  for (int m = 0; m < P; ++m) {
    const size_t o = 16 * size_t(m / 2);
    const __m256i v01 = two_rows16(r0 + o, r1 + o), v23 = two_rows16(r2 + o, r3 + o);
    const __m256i p01 = m & 1 ? wide_pairs_hi(v01) : wide_pairs_lo(v01);
    const __m256i p23 = m & 1 ? wide_pairs_hi(v23) : wide_pairs_lo(v23);
    const __m256i w = bcast_pair(k0 + 2 * m), u = bcast_pair(k1 + 2 * m);
    s01 = _mm256_add_epi32(s01, _mm256_madd_epi16(p01, w));
    s23 = _mm256_add_epi32(s23, _mm256_madd_epi16(p23, w));
    t01 = _mm256_add_epi32(t01, _mm256_madd_epi16(p01, u));
    t23 = _mm256_add_epi32(t23, _mm256_madd_epi16(p23, u));
  }
}

// Whether output pixels x .. x + 3 (their bounds at b) are four windows of at
// most 2T taps starting 2S taps apart (a 2S:1 reduction away from the edges),
// all within the pixels of 3S + T pairs, whose loads of four pixels stay
// inside the row.
template <int S, int T>
inline bool four_windows(const int *b, int ksize, int in_w) {
  constexpr int kPixels = (3 * S + T + 1) / 2 * 4;
  return ksize >= 2 * T && b[2] == b[0] + 2 * S && b[4] == b[0] + 4 * S && b[6] == b[0] + 6 * S &&
         b[1] <= 2 * T && b[3] <= 2 * T && b[5] <= 2 * T && b[7] <= 2 * T && b[0] + kPixels <= in_w;
}

// The sums of four_windows' outputs over rows 0 and 1 (s01) and 2 and 3
// (s23): pixel pair m (pixels 2m, 2m+1) is shuffled once and taken by the
// outputs j with S j <= m < S j + T. Both row pairs use each broadcast weight
// at once: made for one row pair after the other, the weights stay live
// between them and spill.
template <int S, int T>
AVX2 inline void window_sums(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2,
                             const uint8_t *r3, const int16_t *k, int ksize, __m256i s01[4],
                             __m256i s23[4]) {
  // Unrolled whole, so that the tests of m and j go at compile time.
#pragma GCC unroll 32
  for (int m = 0; m < 3 * S + T; ++m) {
    const size_t o = 16 * size_t(m / 2);
    const __m256i v01 = two_rows16(r0 + o, r1 + o), v23 = two_rows16(r2 + o, r3 + o);
    const __m256i q01 = m & 1 ? wide_pairs_hi(v01) : wide_pairs_lo(v01);
    const __m256i q23 = m & 1 ? wide_pairs_hi(v23) : wide_pairs_lo(v23);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
      if (S * j <= m && m < S * j + T) {
        const __m256i w = bcast_pair(k + size_t(j) * ksize + 2 * (m - S * j));
        s01[j] = _mm256_add_epi32(s01[j], _mm256_madd_epi16(q01, w));
        s23[j] = _mm256_add_epi32(s23[j], _mm256_madd_epi16(q23, w));
      }
  }
}

// Whether output pixels x .. x + 3 (their bounds at b) can be made from one
// load of eight pixels, as when enlarging (by 2 the windows start 0, 1, 1, 2
// or 0, 0, 1, 1 taps apart): windows of at most six taps starting D1, D2, D3
// taps after x's, inside the row. The weights of x + j are read D_j taps
// early from the first pair that reaches its window: at most one weight
// early, the last of x + j - 1, which is 0 as that has fewer than the
// ksize >= 8 taps; those past each window are 0 too.
template <int D1, int D2, int D3>
inline bool four_outputs(const int *b, int in_w) {
  return b[2] == b[0] + D1 && b[4] == b[0] + D2 && b[6] == b[0] + D3 && b[1] <= 6 && b[3] <= 6 &&
         b[5] <= 6 && b[7] <= 6 && b[0] + 8 <= in_w;
}

// The four outputs of four_outputs<D1, D2, D3> for two rows, one a 128-bit
// lane, each row's four pixels in order: the eight pixels are shuffled once
// into four pixel pairs, and each output takes only the pairs its window
// reaches. One row pair at a time, the shuffled pairs stay in registers.
template <int D1, int D2, int D3>
AVX2 inline __m256i four_sums(const uint8_t *ra, const uint8_t *rb, const int16_t *k, int ksize,
                              __m256i init, __m128i shift) {
  const __m256i a = two_rows16(ra, rb), b = two_rows16(ra + 16, rb + 16);
  const __m256i q[4] = {wide_pairs_lo(a), wide_pairs_hi(a), wide_pairs_lo(b), wide_pairs_hi(b)};
  // Output j, its window D taps in: the pairs D / 2 .. (D + 5) / 2, spelt
  // out so that the compiler keeps every pair in a register.
  auto output = [&](auto dj, int j) AVX2 {
    constexpr int D = decltype(dj)::value;
    const int16_t *kj = k + size_t(j) * ksize - D;
    __m256i s = init;
    auto take = [&](auto mm) AVX2 {
      constexpr int m = decltype(mm)::value;
      if constexpr (D / 2 <= m && m <= (D + 5) / 2)
        s = _mm256_add_epi32(s, _mm256_madd_epi16(q[m], bcast_pair(kj + 2 * m)));
    };
    take(std::integral_constant<int, 0>());
    take(std::integral_constant<int, 1>());
    take(std::integral_constant<int, 2>());
    take(std::integral_constant<int, 3>());
    return _mm256_sra_epi32(s, shift);
  };
  const __m256i s0 = output(std::integral_constant<int, 0>(), 0);
  const __m256i s1 = output(std::integral_constant<int, D1>(), 1);
  const __m256i s2 = output(std::integral_constant<int, D2>(), 2);
  const __m256i s3 = output(std::integral_constant<int, D3>(), 3);
  return _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
}

// Two neighbouring output pixels of four rows: the sums of the first (s) and
// the second (t) in row-pair lanes (rows 0 and 1, 2 and 3), shifted, packed
// and stored at byte o of each row.
AVX2 inline void store_two_pixels(uint8_t *o0, uint8_t *o1, uint8_t *o2, uint8_t *o3, size_t o,
                                  __m256i s01, __m256i t01, __m256i s23, __m256i t23,
                                  __m128i shift) {
  const __m256i v = _mm256_packus_epi16(
      _mm256_packs_epi32(_mm256_sra_epi32(s01, shift), _mm256_sra_epi32(t01, shift)),
      _mm256_packs_epi32(_mm256_sra_epi32(s23, shift), _mm256_sra_epi32(t23, shift)));
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o0 + o), lo);
  _mm_storeh_pd(reinterpret_cast<double *>(o2 + o), _mm_castsi128_pd(lo));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(o1 + o), hi);
  _mm_storeh_pd(reinterpret_cast<double *>(o3 + o), _mm_castsi128_pd(hi));
}

// Four neighbouring output pixels of four rows, packed in row-pair lanes
// (rows 0 and 1 in v01, 2 and 3 in v23), stored at byte o of each row.
AVX2 inline void store_four_pixels(uint8_t *o0, uint8_t *o1, uint8_t *o2, uint8_t *o3, size_t o,
                                   __m256i v01, __m256i v23) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o0 + o), _mm256_castsi256_si128(v01));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o1 + o), _mm256_extracti128_si256(v01, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o2 + o), _mm256_castsi256_si128(v23));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o3 + o), _mm256_extracti128_si256(v23, 1));
}

template <bool Enlarging>
AVX2 inline void horizontal4_rows_k(uint8_t *const out[4], const uint8_t *const in[4], int in_w,
                                    int out_w, const int *bounds, const int16_t *k, int ksize,
                                    int p) {
  const __m256i init = _mm256_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  uint8_t *const o0 = out[0], *const o1 = out[1], *const o2 = out[2], *const o3 = out[3];
  const uint8_t *const i0 = in[0], *const i1 = in[1], *const i2 = in[2], *const i3 = in[3];
  for (int x = 0; x < out_w; ++x) {
    const int xmin = bounds[2 * x], n = bounds[2 * x + 1];
    const int16_t *kx = k + size_t(x) * ksize;
    const uint8_t *r0 = i0 + 4 * size_t(xmin), *r1 = i1 + 4 * size_t(xmin);
    const uint8_t *r2 = i2 + 4 * size_t(xmin), *r3 = i3 + 4 * size_t(xmin);
    // Enlarging: four windows within eight pixels.
    if (Enlarging && x + 3 < out_w) {
      const int *b = bounds + 2 * x;
      __m256i v01, v23;
      bool done = true;
      if (four_outputs<0, 1, 1>(b, in_w)) {
        v01 = four_sums<0, 1, 1>(r0, r1, kx, ksize, init, shift);
        v23 = four_sums<0, 1, 1>(r2, r3, kx, ksize, init, shift);
      } else if (four_outputs<1, 1, 2>(b, in_w)) {
        v01 = four_sums<1, 1, 2>(r0, r1, kx, ksize, init, shift);
        v23 = four_sums<1, 1, 2>(r2, r3, kx, ksize, init, shift);
      } else {
        done = false;
      }
      if (done) {
        store_four_pixels(o0, o1, o2, o3, 4 * size_t(x), v01, v23);
        x += 3;
        continue;
      }
    }
    if (x + 1 < out_w && two_outputs(bounds + 2 * x, ksize, in_w)) {
      const int16_t *w0 = kx, *w1 = kx + ksize - (bounds[2 * x + 2] - xmin);
      const __m256i a0 = bcast_pair(w0), a2 = bcast_pair(w0 + 2), a4 = bcast_pair(w0 + 4),
                    a6 = bcast_pair(w0 + 6);
      const __m256i b0 = bcast_pair(w1), b2 = bcast_pair(w1 + 2), b4 = bcast_pair(w1 + 4),
                    b6 = bcast_pair(w1 + 6);
      // Eight pixels of two rows, once, for both outputs.
      auto sums = [&](const uint8_t *ra, const uint8_t *rb, __m256i &s0, __m256i &s1) AVX2 {
        const __m256i va = two_rows16(ra, rb), vb = two_rows16(ra + 16, rb + 16);
        const __m256i la = wide_pairs_lo(va), ha = wide_pairs_hi(va);
        const __m256i lb = wide_pairs_lo(vb), hb = wide_pairs_hi(vb);
        s0 = _mm256_add_epi32(
            _mm256_add_epi32(
                init, _mm256_add_epi32(_mm256_madd_epi16(la, a0), _mm256_madd_epi16(ha, a2))),
            _mm256_add_epi32(_mm256_madd_epi16(lb, a4), _mm256_madd_epi16(hb, a6)));
        s1 = _mm256_add_epi32(
            _mm256_add_epi32(
                init, _mm256_add_epi32(_mm256_madd_epi16(la, b0), _mm256_madd_epi16(ha, b2))),
            _mm256_add_epi32(_mm256_madd_epi16(lb, b4), _mm256_madd_epi16(hb, b6)));
      };
      __m256i s01, t01, s23, t23;
      sums(r0, r1, s01, t01);
      sums(r2, r3, s23, t23);
      // Lanes: rows 0 and 1 (s01, t01), 2 and 3; each row's two pixels side
      // by side after packing.
      store_two_pixels(o0, o1, o2, o3, 4 * size_t(x), s01, t01, s23, t23, shift);
      ++x;
      continue;
    }
    // 2:1 reductions (12 taps) and 4:1 (24 or 25); the bounds of x + 3 must
    // exist before they are read.
    const bool four = x + 3 < out_w;
    const bool halving = four && four_windows<1, 6>(bounds + 2 * x, ksize, in_w);
    if (halving || (four && four_windows<2, 13>(bounds + 2 * x, ksize, in_w))) {
      __m256i s01[4] = {init, init, init, init}, s23[4] = {init, init, init, init};
      if (halving)
        window_sums<1, 6>(r0, r1, r2, r3, kx, ksize, s01, s23);
      else
        window_sums<2, 13>(r0, r1, r2, r3, kx, ksize, s01, s23);
      // Lanes: rows 0 and 1, or 2 and 3; each row's four pixels in order.
      auto pack = [&](const __m256i *t) AVX2 {
        return _mm256_packus_epi16(
            _mm256_packs_epi32(_mm256_sra_epi32(t[0], shift), _mm256_sra_epi32(t[1], shift)),
            _mm256_packs_epi32(_mm256_sra_epi32(t[2], shift), _mm256_sra_epi32(t[3], shift)));
      };
      const __m256i v01 = pack(s01), v23 = pack(s23);
      store_four_pixels(o0, o1, o2, o3, 4 * size_t(x), v01, v23);
      x += 3;
      continue;
    }
    if (x + 1 < out_w && ksize >= 16) {
      if (const int pairs = span_pairs(bounds + 2 * x, ksize, in_w)) {
        const int d = bounds[2 * x + 2] - xmin;
        __m256i s01 = init, s23 = init, t01 = init, t23 = init;
        switch (pairs) {
          case 8:
            span_sums<8>(r0, r1, r2, r3, kx, kx + ksize - d, s01, s23, t01, t23);
            break;
          case 7:
            span_sums<7>(r0, r1, r2, r3, kx, kx + ksize - d, s01, s23, t01, t23);
            break;
          case 6:
            span_sums<6>(r0, r1, r2, r3, kx, kx + ksize - d, s01, s23, t01, t23);
            break;
          default:
            span_sums<5>(r0, r1, r2, r3, kx, kx + ksize - d, s01, s23, t01, t23);
            break;
        }
        store_two_pixels(o0, o1, o2, o3, 4 * size_t(x), s01, t01, s23, t23, shift);
        ++x;
        continue;
      }
    }
    // A rest of three taps runs as a whole group (zero weight, no extra
    // multiply) while the load stays inside the row.
    const int groups = (n & 3) == 3 && xmin + n + 1 <= in_w ? n + 1 : n & ~3;
    __m256i s01 = init, s23 = init;
    int i = 0;
    for (; i < groups; i += 4) {
      const __m256i w01 = bcast_pair(kx + i), w23 = bcast_pair(kx + i + 2);
      const size_t o = 4 * size_t(i);
      s01 = taps4_rows(two_rows16(r0 + o, r1 + o), w01, w23, s01);
      s23 = taps4_rows(two_rows16(r2 + o, r3 + o), w01, w23, s23);
    }
    if (i + 2 <= n) {
      const __m256i w = bcast_pair(kx + i);
      const size_t o = 4 * size_t(i);
      s01 = _mm256_add_epi32(s01, _mm256_madd_epi16(wide_pairs_lo(two_rows8(r0 + o, r1 + o)), w));
      s23 = _mm256_add_epi32(s23, _mm256_madd_epi16(wide_pairs_lo(two_rows8(r2 + o, r3 + o)), w));
      i += 2;
    }
    if (i < n) {  // a lone last tap: its weight beside a zero
      const __m256i w = _mm256_set1_epi32(uint16_t(kx[i]));
      const size_t o = 4 * size_t(i);
      int32_t a, b, c, d;
      std::memcpy(&a, r0 + o, 4);
      std::memcpy(&b, r1 + o, 4);
      std::memcpy(&c, r2 + o, 4);
      std::memcpy(&d, r3 + o, 4);
      s01 = _mm256_add_epi32(
          s01, _mm256_madd_epi16(_mm256_cvtepu8_epi32(_mm_setr_epi32(a, b, 0, 0)), w));
      s23 = _mm256_add_epi32(
          s23, _mm256_madd_epi16(_mm256_cvtepu8_epi32(_mm_setr_epi32(c, d, 0, 0)), w));
    }
    // In-lane packing: the low lane gives rows 0 and 2, the high lane 1 and 3.
    const __m256i v = _mm256_packus_epi16(
        _mm256_packs_epi32(_mm256_sra_epi32(s01, shift), _mm256_sra_epi32(s23, shift)),
        _mm256_setzero_si256());
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    const size_t o = 4 * size_t(x);
    store32(o0 + o, _mm_cvtsi128_si32(lo));
    store32(o2 + o, _mm_extract_epi32(lo, 1));
    store32(o1 + o, _mm_cvtsi128_si32(hi));
    store32(o3 + o, _mm_extract_epi32(hi, 1));
  }
}

// Passes of eight taps at most (enlarging) take a copy of their own, with the
// four-pixel path, so that its registers do not change the code of the other
// passes.
AVX2 void horizontal4_rows(uint8_t *const out[4], const uint8_t *const in[4], int in_w, int out_w,
                           const int *bounds, const int16_t *k, int ksize, int p, uint8_t *) {
  if (ksize == 8)
    horizontal4_rows_k<true>(out, in, in_w, out_w, bounds, k, 8, p);
  else
    horizontal4_rows_k<false>(out, in, in_w, out_w, bounds, k, ksize, p);
}

// The pair layout pays where output pixels have few taps (enlarging, mild
// reductions: at most 8), since each then costs the same overhead for fewer
// products. With many taps the multiplies bound both ways and laying out only
// adds, so those passes take the SSE4.1 kernels in VEX encoding. This is the
// choice for processors that run 256-bit operations as two 128-bit halves
// (measured on a first-generation Zen); where they run whole, the row-pair
// kernel above beats both for every tap count (cpu.cpp).
void horizontal4_halves(uint8_t *const out[4], const uint8_t *const in[4], int in_w, int out_w,
                        const int *bounds, const int16_t *k, int ksize, int p, uint8_t *scratch) {
  if (ksize <= 8)
    horizontal4_pairs(out, in, in_w, out_w, bounds, k, ksize, p, scratch);
  else
    vex::horizontal4(out, in, in_w, out_w, bounds, k, ksize, p, scratch);
}

void horizontal1_halves(uint8_t *out, const uint8_t *in, int in_w, int out_w, const int *bounds,
                        const int16_t *k, int ksize, int p, uint8_t *scratch) {
  if (ksize <= 8)
    horizontal1_pairs(out, in, in_w, out_w, bounds, k, ksize, p, scratch);
  else
    vex::horizontal1(out, in, in_w, out_w, bounds, k, ksize, p, scratch);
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
    int i = 0;
    for (; i < pairs; i += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i + 1] + x));
      const __m256i w = _mm256_broadcastsi128_si256(weight_pair(k + i));
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    if (i < n) {  // the last tap alone: its weight beside a zero
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i] + x));
      const __m256i w = _mm256_broadcastsi128_si256(weight_single(k + i));
      const __m256i lo = _mm256_unpacklo_epi8(a, zero), hi = _mm256_unpackhi_epi8(a, zero);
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
    const __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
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

// vertical for two output rows at once: the pixels of each pair of input
// rows are loaded and widened once for both.
AVX2 void vertical2(uint8_t *out0, uint8_t *out1, const uint8_t *const *rows, int width, int n,
                    const int16_t *k0, const int16_t *k1, int p) {
  const __m256i init = _mm256_set1_epi32(1 << (p - 1));
  const __m128i shift = _mm_cvtsi32_si128(p);
  const __m256i zero = _mm256_setzero_si256();
  const size_t bytes = 4 * size_t(width);
  const int pairs = n & ~1;
  size_t x = 0;
  for (; x + 32 <= bytes; x += 32) {
    __m256i s0 = init, s1 = init, s2 = init, s3 = init;
    __m256i t0 = init, t1 = init, t2 = init, t3 = init;
    // Both rows' products of one group of widened pixels, taken at once.
    auto add = [&](__m256i a, __m256i b, __m256i w, __m256i v) AVX2 {
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      __m256i q = _mm256_unpacklo_epi8(lo, zero);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(q, w));
      t0 = _mm256_add_epi32(t0, _mm256_madd_epi16(q, v));
      q = _mm256_unpackhi_epi8(lo, zero);
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(q, w));
      t1 = _mm256_add_epi32(t1, _mm256_madd_epi16(q, v));
      q = _mm256_unpacklo_epi8(hi, zero);
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(q, w));
      t2 = _mm256_add_epi32(t2, _mm256_madd_epi16(q, v));
      q = _mm256_unpackhi_epi8(hi, zero);
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(q, w));
      t3 = _mm256_add_epi32(t3, _mm256_madd_epi16(q, v));
    };
    int i = 0;
    for (; i < pairs; i += 2)
      add(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i] + x)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i + 1] + x)),
          _mm256_broadcastsi128_si256(weight_pair(k0 + i)),
          _mm256_broadcastsi128_si256(weight_pair(k1 + i)));
    if (i < n)  // the last tap alone: its weight beside a zero
      add(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[i] + x)), zero,
          _mm256_broadcastsi128_si256(weight_single(k0 + i)),
          _mm256_broadcastsi128_si256(weight_single(k1 + i)));
    const __m256i r0 = _mm256_packus_epi16(
        _mm256_packs_epi32(_mm256_sra_epi32(s0, shift), _mm256_sra_epi32(s1, shift)),
        _mm256_packs_epi32(_mm256_sra_epi32(s2, shift), _mm256_sra_epi32(s3, shift)));
    const __m256i r1 = _mm256_packus_epi16(
        _mm256_packs_epi32(_mm256_sra_epi32(t0, shift), _mm256_sra_epi32(t1, shift)),
        _mm256_packs_epi32(_mm256_sra_epi32(t2, shift), _mm256_sra_epi32(t3, shift)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out0 + x), r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out1 + x), r1);
  }
  for (; x < bytes; x += 4) {  // the last pixels, one row at a time
    for (int r = 0; r < 2; ++r) {
      const int16_t *k = r ? k1 : k0;
      __m128i s = _mm256_castsi256_si128(init);
      for (int i = 0; i < n; i += 2) {
        const __m128i a = load32(rows[i] + x);
        __m128i b, w;
        if (i < pairs) {
          b = load32(rows[i + 1] + x);
          w = weight_pair(k + i);
        } else {
          b = _mm_setzero_si128();
          w = weight_single(k + i);
        }
        s = _mm_add_epi32(
            s, _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), _mm_setzero_si128()), w));
      }
      s = _mm_sra_epi32(s, shift);
      s = _mm_packs_epi32(s, s);
      store32((r ? out1 : out0) + x, _mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
    }
  }
}

}  // namespace

size_t horizontal_scratch(int in_w) { return 4 * 2 * pair_count(in_w) * 16; }

const Kernels kAvx2Kernels = {"avx2", horizontal4_rows, horizontal1_wide, vertical, vertical2};
const Kernels kAvx2HalvesKernels = {"avx2-halves", horizontal4_halves, horizontal1_halves, vertical,
                                    vertical2};

}  // namespace pillowsimd
