// The resampler kit. Built with -ffp-contract=off: every product and sum
// below is rounded to single precision on its own, as the weights and the
// byte conversions of the scaler assume.
#include "resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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

struct Filter {
  const char *name;
  double (*func)(double);
  float support;
};
const Filter kFilters[] = {
    {"lanczos4", lanczos4, 4.0f},
};

const Filter *find_filter(const char *name) {
  if (!name) return nullptr;
  for (const Filter &f : kFilters)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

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

// Builds the contributor lists of one axis: one list per destination sample,
// all taps in one block. Null with *status set on failure.
Resampler::Contrib_List *build_clist(int n_src, int n_dst, const Filter &filter,
                                     float filter_scale, float src_ofs,
                                     Resampler::Boundary_Op op,
                                     Resampler::Status *status) {
  using Contrib = Resampler::Contrib;
  using Contrib_List = Resampler::Contrib_List;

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

  auto centre = [&](int i) {
    return (static_cast<float>(i) + 0.5f) * inv_s - 0.5f + src_ofs;
  };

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
  if (!lists || !block || !raw || !offsets) {
    std::free(lists);
    std::free(block);
    std::free(raw);
    std::free(offsets);
    *status = Resampler::STATUS_OUT_OF_MEMORY;
    return nullptr;
  }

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
    if (n > Resampler::kMaxTaps) {
      std::free(lists);
      std::free(block);
      std::free(raw);
      std::free(offsets);
      *status = Resampler::STATUS_TOO_MANY_TAPS;
      return nullptr;
    }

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

void free_clist(Resampler::Contrib_List *lists) {
  if (!lists) return;
  std::free(lists[0].p);  // the block starts with the first list's taps
  std::free(lists);
}

typedef float v4f __attribute__((vector_size(16)));

inline v4f load4(const float *p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float *p, v4f v) { std::memcpy(p, &v, sizeof v); }

// One destination sample from its list, summed in tap order.
inline float list_sample(const Resampler::Contrib_List &list, const float *in) {
  float a = 0.0f;
  for (int t = 0; t < list.n; ++t) a += list.p[t].weight * in[list.p[t].pixel];
  return a;
}

}  // namespace

Resampler::Resampler(int src_x, int src_y, int dst_x, int dst_y,
                     Boundary_Op boundary_op, float sample_low, float sample_high,
                     const char *filter_name, Contrib_List *clist_x,
                     Contrib_List *clist_y, float filter_x_scale,
                     float filter_y_scale, float src_x_ofs, float src_y_ofs)
    : src_x_(src_x), src_y_(src_y), dst_x_(dst_x), dst_y_(dst_y),
      lo_(sample_low), hi_(sample_high) {
  if (src_x < 1 || src_y < 1 || dst_x < 1 || dst_y < 1 || src_x > kMaxDimension ||
      src_y > kMaxDimension) {
    status_ = STATUS_BAD_SIZE;
    return;
  }
  const Filter *filter = find_filter(filter_name);
  if (!filter) {
    status_ = STATUS_BAD_FILTER_NAME;
    return;
  }

  if (clist_x) {
    clist_x_ = clist_x;
  } else {
    clist_x_ = build_clist(src_x, dst_x, *filter, filter_x_scale, src_x_ofs,
                           boundary_op, &status_);
    if (!clist_x_) return;
    own_x_ = true;
  }
  if (clist_y) {
    clist_y_ = clist_y;
  } else {
    clist_y_ = build_clist(src_y, dst_y, *filter, filter_y_scale, src_y_ofs,
                           boundary_op, &status_);
    if (!clist_y_) return;
    own_y_ = true;
  }

  if (!build_row_bounds()) return;
  choose_pass_order();
  if (!build_horizontal_plan()) return;

  out_ = static_cast<float *>(std::malloc(static_cast<size_t>(dst_x_) * sizeof(float)));
  if (!x_first_)
    tmp_ = static_cast<float *>(std::malloc(static_cast<size_t>(src_x_) * sizeof(float)));
  if (x_first_)
    stage_ = static_cast<float *>(std::malloc(static_cast<size_t>(src_x_) * 4 * sizeof(float)));
  if (!out_ || (!x_first_ && !tmp_) || (x_first_ && !stage_)) {
    status_ = STATUS_OUT_OF_MEMORY;
    return;
  }

  // The ring starts as wide as a drained resampler ever needs.
  int window = 1;
  for (int i = 0; i < dst_y_; ++i) {
    int w = row_last_[i] - row_low_[i] + 1;
    if (w > window) window = w;
  }
  slot_cap_ = window < kMaxHeldRows ? window : kMaxHeldRows;
  slots_ = static_cast<float **>(std::calloc(slot_cap_, sizeof(float *)));
  if (!slots_) status_ = STATUS_OUT_OF_MEMORY;
}

Resampler::~Resampler() {
  if (slots_)
    for (int k = 0; k < slot_cap_; ++k) std::free(slots_[k]);
  std::free(slots_);
  std::free(out_);
  std::free(tmp_);
  std::free(row_last_);
  std::free(row_low_);
  std::free(hgroups_);
  std::free(hweights_);
  std::free(vrows_);
  std::free(stage_);
  if (own_x_) free_clist(clist_x_);
  if (own_y_) free_clist(clist_y_);
}

void Resampler::get_clists(Contrib_List **clist_x, Contrib_List **clist_y) const {
  if (clist_x) *clist_x = clist_x_;
  if (clist_y) *clist_y = clist_y_;
}

bool Resampler::build_row_bounds() {
  row_last_ = static_cast<int *>(std::malloc(static_cast<size_t>(dst_y_) * sizeof(int)));
  row_low_ = static_cast<int *>(std::malloc(static_cast<size_t>(dst_y_) * sizeof(int)));
  if (!row_last_ || !row_low_) {
    status_ = STATUS_OUT_OF_MEMORY;
    return false;
  }
  for (int i = 0; i < dst_y_; ++i) {
    int first = src_y_, last = -1;
    for (int t = 0; t < clist_y_[i].n; ++t) {
      int p = clist_y_[i].p[t].pixel;
      if (p < first) first = p;
      if (p > last) last = p;
    }
    row_low_[i] = first;
    row_last_[i] = last;
    if (last > last_needed_) last_needed_ = last;
  }
  // Suffix minimum: a row is dropped only when no later destination row needs it.
  for (int i = dst_y_ - 2; i >= 0; --i)
    if (row_low_[i + 1] < row_low_[i]) row_low_[i] = row_low_[i + 1];

  int most_taps = 1;
  for (int i = 0; i < dst_y_; ++i)
    if (clist_y_[i].n > most_taps) most_taps = clist_y_[i].n;
  vrows_ = static_cast<const float **>(std::malloc(static_cast<size_t>(most_taps) * sizeof(float *)));
  if (!vrows_) {
    status_ = STATUS_OUT_OF_MEMORY;
    return false;
  }
  return true;
}

bool Resampler::build_horizontal_plan() {
  n_hgroups_ = dst_x_ / 4;
  if (n_hgroups_ == 0) return true;
  hgroups_ = static_cast<HGroup *>(std::malloc(static_cast<size_t>(n_hgroups_) * sizeof(HGroup)));
  if (!hgroups_) {
    status_ = STATUS_OUT_OF_MEMORY;
    return false;
  }
  size_t total = 0;
  for (int g = 0; g < n_hgroups_; ++g) {
    HGroup &group = hgroups_[g];
    int start = src_x_, end = -1, taps = 0;
    bool increasing = true;
    for (int k = 0; k < 4; ++k) {
      const Contrib_List &list = clist_x_[4 * g + k];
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
  hweights_ = static_cast<float *>(std::aligned_alloc(16, total * sizeof(float)));
  if (!hweights_) {
    status_ = STATUS_OUT_OF_MEMORY;
    return false;
  }
  std::memset(hweights_, 0, total * sizeof(float));
  for (int g = 0; g < n_hgroups_; ++g) {
    const HGroup &group = hgroups_[g];
    if (!group.span) continue;
    for (int k = 0; k < 4; ++k) {
      const Contrib_List &list = clist_x_[4 * g + k];
      for (int t = 0; t < list.n; ++t)
        hweights_[group.offset + static_cast<size_t>(list.p[t].pixel - group.start) * 4 + k] =
            list.p[t].weight;
    }
  }
  return true;
}

// out[i] = sum over the taps of list i of weight * in[pixel], in tap order.
// A packed group sums its four samples side by side over the group's span:
// every position a sample has no tap at adds weight 0 * sample = 0, which
// leaves its sum exactly as the list would have it. Four groups run at once
// so that the additions do not wait on one another.
void Resampler::filter_horizontal(const float *__restrict in, float *__restrict out) const {
  auto one_group = [&](int g) {
    const HGroup &group = hgroups_[g];
    if (!group.span) {
      for (int k = 0; k < 4; ++k) out[4 * g + k] = list_sample(clist_x_[4 * g + k], in);
      return;
    }
    const v4f *w = reinterpret_cast<const v4f *>(hweights_ + group.offset);
    const float *x = in + group.start;
    v4f acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int p = 0; p < group.span; ++p) acc += w[p] * x[p];
    store4(out + 4 * g, acc);
  };

  int g = 0;
  for (; g + 4 <= n_hgroups_; g += 4) {
    const HGroup *G = hgroups_ + g;
    if (!G[0].span || !G[1].span || !G[2].span || !G[3].span) {
      for (int k = 0; k < 4; ++k) one_group(g + k);
      continue;
    }
    const v4f *w0 = reinterpret_cast<const v4f *>(hweights_ + G[0].offset);
    const v4f *w1 = reinterpret_cast<const v4f *>(hweights_ + G[1].offset);
    const v4f *w2 = reinterpret_cast<const v4f *>(hweights_ + G[2].offset);
    const v4f *w3 = reinterpret_cast<const v4f *>(hweights_ + G[3].offset);
    const float *x0 = in + G[0].start, *x1 = in + G[1].start, *x2 = in + G[2].start,
                *x3 = in + G[3].start;
    int common = G[0].span;
    for (int k = 1; k < 4; ++k)
      if (G[k].span < common) common = G[k].span;
    v4f a0 = {0.0f, 0.0f, 0.0f, 0.0f}, a1 = a0, a2 = a0, a3 = a0;
    for (int p = 0; p < common; ++p) {
      a0 += w0[p] * x0[p];
      a1 += w1[p] * x1[p];
      a2 += w2[p] * x2[p];
      a3 += w3[p] * x3[p];
    }
    for (int p = common; p < G[0].span; ++p) a0 += w0[p] * x0[p];
    for (int p = common; p < G[1].span; ++p) a1 += w1[p] * x1[p];
    for (int p = common; p < G[2].span; ++p) a2 += w2[p] * x2[p];
    for (int p = common; p < G[3].span; ++p) a3 += w3[p] * x3[p];
    store4(out + 4 * g, a0);
    store4(out + 4 * g + 4, a1);
    store4(out + 4 * g + 8, a2);
    store4(out + 4 * g + 12, a3);
  }
  for (; g < n_hgroups_; ++g) one_group(g);
  for (int i = 4 * n_hgroups_; i < dst_x_; ++i) out[i] = list_sample(clist_x_[i], in);
}

void Resampler::choose_pass_order() {
  double taps_x = 0.0, taps_y = 0.0;
  for (int i = 0; i < dst_x_; ++i) taps_x += clist_x_[i].n;
  for (int i = 0; i < dst_y_; ++i) taps_y += clist_y_[i].n;
  // Horizontal first filters every needed source row, then the vertical pass
  // runs on dst_x-wide rows; vertical first runs on src_x-wide rows, then
  // filters one row per destination row.
  double rows_needed = last_needed_ - row_low_[0] + 1;
  double x_then_y = rows_needed * taps_x + static_cast<double>(dst_x_) * taps_y;
  double y_then_x = static_cast<double>(src_x_) * taps_y + static_cast<double>(dst_y_) * taps_x;
  x_first_ = x_then_y <= y_then_x;
  held_width_ = x_first_ ? dst_x_ : src_x_;
}

float *Resampler::hold_row() {
  if (held_count_ == slot_cap_) {
    // Only a caller that does not drain gets here: widen the ring.
    int cap = slot_cap_ * 2 < kMaxHeldRows ? slot_cap_ * 2 : kMaxHeldRows;
    auto **slots = static_cast<float **>(std::calloc(cap, sizeof(float *)));
    if (!slots) return nullptr;
    for (int k = 0; k < slot_cap_; ++k) slots[k] = slots_[(slot_head_ + k) % slot_cap_];
    std::free(slots_);
    slots_ = slots;
    slot_cap_ = cap;
    slot_head_ = 0;
  }
  float *&slot = slots_[(slot_head_ + held_count_) % slot_cap_];
  if (!slot) {
    slot = static_cast<float *>(std::malloc(static_cast<size_t>(held_width_) * sizeof(float)));
    if (!slot) return nullptr;
  }
  return slot;
}

const float *Resampler::held_row(int source_row) const {
  return slots_[(slot_head_ + (source_row - held_first_)) % slot_cap_];
}

bool Resampler::put_line(const float *src) {
  if (status_ != STATUS_OKAY) return false;
  if (fed_ >= src_y_) {
    status_ = STATUS_TOO_MANY_ROWS;
    return false;
  }
  const int y = fed_;

  // Let go of the rows that no destination row still to come draws on.
  const int low = next_dst_ < dst_y_ ? row_low_[next_dst_] : src_y_;
  while (held_count_ > 0 && held_first_ < low) {
    slot_head_ = (slot_head_ + 1) % slot_cap_;
    ++held_first_;
    --held_count_;
  }

  if (y >= low && y <= last_needed_) {
    if (held_count_ == 0) held_first_ = y;
    if (held_count_ + 1 > kMaxHeldRows) {
      status_ = STATUS_SCAN_BUFFER_FULL;
      return false;
    }
    float *row = hold_row();
    if (!row) {
      status_ = STATUS_OUT_OF_MEMORY;
      return false;
    }
    ++held_count_;
    // The next destination row can be finished once this row is in.
    const bool wanted_now = next_dst_ < dst_y_ && y >= row_last_[next_dst_];
    if (!x_first_) {
      std::memcpy(row, src, static_cast<size_t>(src_x_) * sizeof(float));
    } else if (staged_ == 0 && wanted_now) {
      filter_horizontal(src, row);
    } else {
      std::memcpy(stage_ + static_cast<size_t>(staged_) * src_x_, src,
                  static_cast<size_t>(src_x_) * sizeof(float));
      stage_out_[staged_++] = row;
      if (staged_ == 4 || wanted_now) flush_stage();
    }
  }
  ++fed_;
  return true;
}

void Resampler::flush_stage() {
  switch (staged_) {
    case 1: filter_horizontal(stage_, stage_out_[0]); break;
    case 2: filter_horizontal_staged<2>(stage_out_); break;
    case 3: filter_horizontal_staged<3>(stage_out_); break;
    case 4: filter_horizontal_staged<4>(stage_out_); break;
    default: break;
  }
  staged_ = 0;
}

// filter_horizontal for the staged rows 0 .. Rows-1 at once: each weight
// vector is loaded once for all of them, and every row's sums run exactly
// as filter_horizontal's would.
template <int Rows>
void Resampler::filter_horizontal_staged(float *const *out) const {
  const float *rows[Rows];
  for (int r = 0; r < Rows; ++r) rows[r] = stage_ + static_cast<size_t>(r) * src_x_;
  auto from_list = [&](int i) {
    for (int r = 0; r < Rows; ++r) out[r][i] = list_sample(clist_x_[i], rows[r]);
  };
  for (int g = 0; g < n_hgroups_; ++g) {
    const HGroup &group = hgroups_[g];
    if (!group.span) {
      for (int k = 0; k < 4; ++k) from_list(4 * g + k);
      continue;
    }
    const v4f *w = reinterpret_cast<const v4f *>(hweights_ + group.offset);
    const float *x[Rows];
    v4f acc[Rows];
    for (int r = 0; r < Rows; ++r) {
      x[r] = rows[r] + group.start;
      acc[r] = v4f{0.0f, 0.0f, 0.0f, 0.0f};
    }
    for (int p = 0; p < group.span; ++p) {
      const v4f wp = w[p];
      for (int r = 0; r < Rows; ++r) acc[r] += wp * x[r][p];
    }
    for (int r = 0; r < Rows; ++r) store4(out[r] + 4 * g, acc[r]);
  }
  for (int i = 4 * n_hgroups_; i < dst_x_; ++i) from_list(i);
}

// out[x] = sum over the taps of weight * held row[x], in tap order for every
// x. With few taps, sixteen columns at a time stay in registers across all
// of them; with many, a block of sums stays in the first-level cache while
// the held rows are read straight through one after another, since that many
// rows read side by side outrun the prefetcher.
void Resampler::filter_vertical(int dst_row, int width, float *__restrict out) const {
  const Contrib_List &list = clist_y_[dst_row];
  const int n = list.n;
  for (int t = 0; t < n; ++t) vrows_[t] = held_row(list.p[t].pixel);
  const Contrib *taps = list.p;
  int x = 0;
  if (n <= 16) {
    for (; x + 16 <= width; x += 16) {
      const float *r = vrows_[0] + x;
      float w = taps[0].weight;
      v4f a0 = w * load4(r), a1 = w * load4(r + 4), a2 = w * load4(r + 8), a3 = w * load4(r + 12);
      for (int t = 1; t < n; ++t) {
        r = vrows_[t] + x;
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
      const float *__restrict r = vrows_[0];
      const float w = taps[0].weight;
      for (int k = x0; k < end; ++k) out[k] = w * r[k];
    }
    int t = 1;
    for (; t + 4 <= n; t += 4) {
      const float *__restrict r0 = vrows_[t], *__restrict r1 = vrows_[t + 1],
                              *__restrict r2 = vrows_[t + 2], *__restrict r3 = vrows_[t + 3];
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
      const float *__restrict r = vrows_[t];
      const float w = taps[t].weight;
      for (int k = x0; k < end; ++k) out[k] += w * r[k];
    }
  }
}

void Resampler::clamp_samples(float *row, int n) const {
  if (!(lo_ < hi_)) return;
  for (int x = 0; x < n; ++x) {
    float v = row[x];
    row[x] = v < lo_ ? lo_ : (v > hi_ ? hi_ : v);
  }
}

const float *Resampler::get_line() {
  if (status_ != STATUS_OKAY || next_dst_ >= dst_y_) return nullptr;
  if (fed_ <= row_last_[next_dst_]) return nullptr;
  if (staged_) flush_stage();  // put_line filters them before they are needed
  if (x_first_) {
    filter_vertical(next_dst_, dst_x_, out_);
  } else {
    filter_vertical(next_dst_, src_x_, tmp_);
    filter_horizontal(tmp_, out_);
  }
  clamp_samples(out_, dst_x_);
  ++next_dst_;
  return out_;
}
