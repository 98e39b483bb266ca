// The resampler kit's filter kernels, in the compiler's generic four-float
// vectors (the baseline's SSE2 on x86-64). Built with -ffp-contract=off: every
// sum takes its terms one after another, in tap order, each product and sum
// rounded on its own, so that the vector sums equal the lists' own.
#include <cstring>

#include "resampler_internal.h"

namespace sorvane {
namespace {

typedef float v4f __attribute__((vector_size(16)));

inline v4f load4(const float *p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float *p, v4f v) { std::memcpy(p, &v, sizeof v); }

// One destination sample from its list, summed in tap order.
inline float list_sample(const Contrib_List &list, const float *in) {
  float a = 0.0f;
  for (int t = 0; t < list.n; ++t) a += list.p[t].weight * in[list.p[t].pixel];
  return a;
}

// Groups g .. g + Groups - 1, all packed, for every row: each weight vector
// is loaded once for all rows, and each sum runs over its own group's span.
template <int Rows, int Groups>
inline void packed_groups(const HGroup *G, const float *packed, int g,
                          const float *const (&in)[Rows], float *const (&out)[Rows]) {
  G += g;
  const v4f *w[Groups];
  const float *x[Groups][Rows];
  v4f acc[Groups][Rows];
  int common = G[0].span;
  for (int k = 0; k < Groups; ++k) {
    w[k] = reinterpret_cast<const v4f *>(packed + G[k].offset);
    for (int r = 0; r < Rows; ++r) {
      x[k][r] = in[r] + G[k].start;
      acc[k][r] = v4f{0.0f, 0.0f, 0.0f, 0.0f};
    }
    if (G[k].span < common) common = G[k].span;
  }
  for (int p = 0; p < common; ++p)
    for (int k = 0; k < Groups; ++k) {
      const v4f wp = w[k][p];
      for (int r = 0; r < Rows; ++r) acc[k][r] += wp * x[k][r][p];
    }
  for (int k = 0; k < Groups; ++k)
    for (int p = common; p < G[k].span; ++p) {
      const v4f wp = w[k][p];
      for (int r = 0; r < Rows; ++r) acc[k][r] += wp * x[k][r][p];
    }
  for (int k = 0; k < Groups; ++k)
    for (int r = 0; r < Rows; ++r) store4(out[r] + 4 * (g + k), acc[k][r]);
}

}  // namespace

// A packed group sums its four samples side by side over the group's span:
// every position a sample has no tap at adds weight 0 * sample = 0, which
// leaves its sum exactly as the list would have it.
template <int Rows>
void filter_horizontal(const HorizontalWeights &hw, const float *const *in_rows,
                       float *const *out_rows) {
  // Enough independent sums in flight that the additions do not wait on one
  // another: several rows give that by themselves, a lone row takes four
  // groups at once.
  constexpr int kGroups = Rows == 1 ? 4 : 1;
  // Everything the loops read, in locals that stay in registers.
  const Contrib_List *const lists = hw.lists;
  const HGroup *const groups = hw.groups;
  const float *const packed = hw.packed;
  const int n_groups = hw.n_groups, dst_w = hw.dst_w;
  const float *in[Rows];
  float *out[Rows];
  for (int r = 0; r < Rows; ++r) {
    in[r] = in_rows[r];
    out[r] = out_rows[r];
  }
  auto from_list = [&](int i) {
    for (int r = 0; r < Rows; ++r) out[r][i] = list_sample(lists[i], in[r]);
  };
  auto one_group = [&](int g) {
    if (groups[g].span) {
      packed_groups<Rows, 1>(groups, packed, g, in, out);
    } else {
      for (int k = 0; k < 4; ++k) from_list(4 * g + k);
    }
  };
  int g = 0;
  for (; g + kGroups <= n_groups; g += kGroups) {
    bool all_packed = true;
    for (int k = 0; k < kGroups; ++k) all_packed &= groups[g + k].span != 0;
    if (all_packed) {
      packed_groups<Rows, kGroups>(groups, packed, g, in, out);
    } else {
      for (int k = 0; k < kGroups; ++k) one_group(g + k);
    }
  }
  for (; g < n_groups; ++g) one_group(g);
  for (int i = 4 * n_groups; i < dst_w; ++i) from_list(i);
}

template void filter_horizontal<1>(const HorizontalWeights &, const float *const *, float *const *);
template void filter_horizontal<2>(const HorizontalWeights &, const float *const *, float *const *);
template void filter_horizontal<3>(const HorizontalWeights &, const float *const *, float *const *);
template void filter_horizontal<4>(const HorizontalWeights &, const float *const *, float *const *);

// With few taps, sixteen columns at a time stay in registers across all of
// them; with many, a block of sums stays in the first-level cache while the
// rows are read straight through one after another, since that many rows
// read side by side outrun the prefetcher.
void filter_vertical(const Contrib *taps, int n, const float *const *rows, int width,
                     float *__restrict out) {
  int x = 0;
  if (n <= 16) {
    for (; x + 16 <= width; x += 16) {
      const float *r = rows[0] + x;
      float w = taps[0].weight;
      v4f a0 = w * load4(r), a1 = w * load4(r + 4), a2 = w * load4(r + 8), a3 = w * load4(r + 12);
      for (int t = 1; t < n; ++t) {
        r = rows[t] + x;
        w = taps[t].weight;
        a0 += w * load4(r);
        a1 += w * load4(r + 4);
        a2 += w * load4(r + 8);
        a3 += w * load4(r + 12);
      }
      store4(out + x, a0);
      store4(out + x + 4, a1);
      store4(out + x + 8, a2);
      store4(out + x + 12, a3);
    }
  }
  // Four taps a sweep: each sum is loaded and stored once for four terms,
  // which it still takes one after another.
  constexpr int kBlock = 1024;
  for (int x0 = x; x0 < width; x0 += kBlock) {
    const int end = width - x0 < kBlock ? width : x0 + kBlock;
    {
      const float *__restrict r = rows[0];
      const float w = taps[0].weight;
      for (int k = x0; k < end; ++k) out[k] = w * r[k];
    }
    int t = 1;
    for (; t + 4 <= n; t += 4) {
      const float *__restrict r0 = rows[t], *__restrict r1 = rows[t + 1],
                              *__restrict r2 = rows[t + 2], *__restrict r3 = rows[t + 3];
      const float w0 = taps[t].weight, w1 = taps[t + 1].weight, w2 = taps[t + 2].weight,
                  w3 = taps[t + 3].weight;
      for (int k = x0; k < end; ++k) {
        float a = out[k];
        a += w0 * r0[k];
        a += w1 * r1[k];
        a += w2 * r2[k];
        a += w3 * r3[k];
        out[k] = a;
      }
    }
    for (; t < n; ++t) {
      const float *__restrict r = rows[t];
      const float w = taps[t].weight;
      for (int k = x0; k < end; ++k) out[k] += w * r[k];
    }
  }
}

}  // namespace sorvane
