// The resampler kit's weights: the filter table, the contributor lists of an
// axis (computed in double, kept in single precision) and their packing for
// the horizontal kernel. Built with -ffp-contract=off like the rest of the
// kit: each product and sum is rounded on its own.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "resampler_internal.h"

namespace sorvane {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Raw weights of smaller magnitude count as zero. Compared in double: the
// float nearest 0.0000125 lies just below it and counts as zero too.
constexpr double kWeightEpsilon = 0.0000125;

double sinc(double t) {
  if (t == 0.0) return 1.0;
  double pt = kPi * t;
  return std::sin(pt) / pt;
}

double lanczos4(double t) {
  if (t <= -4.0 || t >= 4.0) return 0.0;
  return sinc(t) * sinc(t / 4.0);
}

const Filter kFilters[] = {
    {"lanczos4", lanczos4, 4.0f},
};

int map_position(int j, int n, Resampler::Boundary_Op op) {
  if (j >= 0 && j < n) return j;
  switch (op) {
    case Resampler::BOUNDARY_WRAP:
      j %= n;
      return j < 0 ? j + n : j;
    case Resampler::BOUNDARY_REFLECT: {
      // ... 2 1 0 | 0 1 2 ... n-1 | n-1 n-2 ...
      int period = 2 * n;
      j %= period;
      if (j < 0) j += period;
      return j < n ? j : period - 1 - j;
    }
    case Resampler::BOUNDARY_CLAMP:
    default:
      return j < 0 ? 0 : n - 1;
  }
}

}  // namespace

const Filter *find_filter(const char *name) {
  if (!name) return nullptr;
  for (const Filter &f : kFilters)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

Contrib_List *build_clist(int n_src, int n_dst, const Filter &filter, float filter_scale,
                          float src_ofs, Resampler::Boundary_Op op, Resampler::Status *status) {
  const float s = static_cast<float>(n_dst) / static_cast<float>(n_src);
  const float inv_s = 1.0f / s;
  float half_width, arg_factor;
  if (s >= 1.0f) {
    half_width = filter.support * filter_scale;
    arg_factor = 1.0f / filter_scale;
  } else {
    // Shrinking widens the kernel by the reduction factor.
    half_width = filter.support / s * filter_scale;
    arg_factor = s / filter_scale;
  }

  auto centre = [&](int i) { return (static_cast<float>(i) + 0.5f) * inv_s - 0.5f + src_ofs; };

  // Upper bound of all taps, and the widest window, before anything is kept.
  size_t total_bound = 0;
  long widest = 0;
  for (int i = 0; i < n_dst; ++i) {
    float c = centre(i);
    long span = static_cast<long>(std::ceil(c + half_width)) -
                static_cast<long>(std::floor(c - half_width)) + 1;
    total_bound += static_cast<size_t>(span);
    if (span > widest) widest = span;
  }

  auto *lists = static_cast<Contrib_List *>(std::calloc(n_dst, sizeof(Contrib_List)));
  auto *block = static_cast<Contrib *>(std::malloc(total_bound * sizeof(Contrib)));
  auto *raw = static_cast<float *>(std::malloc(static_cast<size_t>(widest) * sizeof(float)));
  auto *offsets = static_cast<size_t *>(std::malloc(static_cast<size_t>(n_dst) * sizeof(size_t)));
  auto fail = [&](Resampler::Status why) -> Contrib_List * {
    std::free(lists);
    std::free(block);
    std::free(raw);
    std::free(offsets);
    *status = why;
    return nullptr;
  };
  if (!lists || !block || !raw || !offsets) return fail(Resampler::STATUS_OUT_OF_MEMORY);

  size_t used = 0;
  for (int i = 0; i < n_dst; ++i) {
    const float c = centre(i);
    const int lo = static_cast<int>(std::floor(c - half_width));
    const int hi = static_cast<int>(std::ceil(c + half_width));

    float total = 0.0f;
    for (int j = lo; j <= hi; ++j) {
      float t = (c - static_cast<float>(j)) * arg_factor;
      float w = static_cast<float>(filter.func(static_cast<double>(t)));
      if (std::fabs(static_cast<double>(w)) < kWeightEpsilon) w = 0.0f;
      raw[j - lo] = w;
      total += w;
    }
    const float norm = total != 0.0f ? 1.0f / total : 0.0f;

    Contrib *taps = block + used;
    size_t n = 0;
    for (int j = lo; j <= hi; ++j) {
      float w = raw[j - lo] * norm;
      if (w == 0.0f) continue;
      taps[n].weight = w;
      taps[n].pixel = static_cast<uint16_t>(map_position(j, n_src, op));
      ++n;
    }
    if (n == 0) {
      // Only a degenerate filter gets here: take the nearest sample.
      int j = static_cast<int>(std::floor(c + 0.5f));
      taps[0].weight = 1.0f;
      taps[0].pixel = static_cast<uint16_t>(map_position(j, n_src, op));
      n = 1;
    }
    if (n > Resampler::kMaxTaps) return fail(Resampler::STATUS_TOO_MANY_TAPS);

    // Whatever rounding left over goes to the largest weight.
    float sum = 0.0f;
    size_t largest = 0;
    for (size_t k = 0; k < n; ++k) {
      sum += taps[k].weight;
      if (taps[k].weight > taps[largest].weight) largest = k;
    }
    if (sum != 1.0f) taps[largest].weight += 1.0f - sum;

    lists[i].n = static_cast<uint16_t>(n);
    offsets[i] = used;
    used += n;
  }
  std::free(raw);

  // Give back what the dropped taps did not need; the block may move.
  if (used < total_bound) {
    void *shrunk = std::realloc(block, used * sizeof(Contrib));
    if (shrunk) block = static_cast<Contrib *>(shrunk);
  }
  for (int i = 0; i < n_dst; ++i) lists[i].p = block + offsets[i];
  std::free(offsets);
  return lists;
}

void free_clist(Contrib_List *lists) {
  if (!lists) return;
  std::free(lists[0].p);  // the block starts with the first list's taps
  std::free(lists);
}

bool pack_horizontal(const Contrib_List *lists, int src_w, int dst_w, HGroup **groups_out,
                     float **packed_out) {
  *groups_out = nullptr;
  *packed_out = nullptr;
  const int n_groups = dst_w / 4;
  if (n_groups == 0) return true;
  auto *groups = static_cast<HGroup *>(std::malloc(static_cast<size_t>(n_groups) * sizeof(HGroup)));
  if (!groups) return false;
  *groups_out = groups;
  size_t total = 0;
  for (int g = 0; g < n_groups; ++g) {
    HGroup &group = groups[g];
    int start = src_w, end = -1, taps = 0;
    bool increasing = true;
    for (int k = 0; k < 4; ++k) {
      const Contrib_List &list = lists[4 * g + k];
      for (int t = 1; t < list.n; ++t) increasing &= list.p[t].pixel > list.p[t - 1].pixel;
      if (list.p[0].pixel < start) start = list.p[0].pixel;
      if (list.p[list.n - 1].pixel > end) end = list.p[list.n - 1].pixel;
      if (list.n > taps) taps = list.n;
    }
    // Taps clamped onto one edge sample repeat a position: those samples,
    // and groups spread far wider than their taps, stay with the lists.
    int span = end - start + 1;
    if (!increasing || span > 2 * taps + 16) span = 0;
    group.start = start;
    group.span = span;
    group.offset = total;
    total += static_cast<size_t>(span) * 4;
  }
  if (total == 0) return true;
  auto *packed = static_cast<float *>(std::aligned_alloc(16, total * sizeof(float)));
  if (!packed) return false;
  *packed_out = packed;
  std::memset(packed, 0, total * sizeof(float));
  for (int g = 0; g < n_groups; ++g) {
    const HGroup &group = groups[g];
    if (!group.span) continue;
    for (int k = 0; k < 4; ++k) {
      const Contrib_List &list = lists[4 * g + k];
      for (int t = 0; t < list.n; ++t)
        packed[group.offset + static_cast<size_t>(list.p[t].pixel - group.start) * 4 + k] =
            list.p[t].weight;
    }
  }
  return true;
}

}  // namespace sorvane
