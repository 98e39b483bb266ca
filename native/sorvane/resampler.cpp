// The resampler kit's streaming resampler: the pass order, the ring of held
// source rows, and put_line / get_line, which feed the rows through the
// kernels. The weights are in weights.cpp, the kernels in kernels.cpp.
#include "resampler.h"

#include <cstdlib>
#include <cstring>

#include "resampler_internal.h"

// Source rows are fed through put_line, which keeps those still needed in a ring, and get_line
// combines them vertically into one destination row at a time. The constructor fixes the geometry,
// weights and cheaper pass order, which decides whether the ring holds filtered rows dst_x_ wide
// or raw rows src_x_ wide. fed_ and next_dst_ tie the two calls together: get_line waits for fed_,
// and put_line releases rows according to next_dst_. The first failure stays in status_, and both
// calls then refuse to work.
Resampler::Resampler(int src_x, int src_y, int dst_x, int dst_y, Boundary_Op boundary_op,
                     float sample_low, float sample_high, const char *filter_name,
                     Contrib_List *clist_x, Contrib_List *clist_y, float filter_x_scale,
                     float filter_y_scale, float src_x_ofs, float src_y_ofs)
    : src_x_(src_x),
      src_y_(src_y),
      dst_x_(dst_x),
      dst_y_(dst_y),
      lo_(sample_low),
      hi_(sample_high) {
  if (src_x < 1 || src_y < 1 || dst_x < 1 || dst_y < 1 || src_x > kMaxDimension ||
      src_y > kMaxDimension) {
    status_ = STATUS_BAD_SIZE;
    return;
  }
  const sorvane::Filter *filter = sorvane::find_filter(filter_name);
  if (!filter) {
    status_ = STATUS_BAD_FILTER_NAME;
    return;
  }

  if (clist_x) {
    clist_x_ = clist_x;
  } else {
    clist_x_ = sorvane::build_clist(src_x, dst_x, *filter, filter_x_scale, src_x_ofs, boundary_op,
                                    &status_);
    // build_clist has already written the reason into status_. The destructor still runs for such
    // an object, and the members not reached are null.
    if (!clist_x_) return;
    own_x_ = true;
  }
  if (clist_y) {
    clist_y_ = clist_y;
  } else {
    clist_y_ = sorvane::build_clist(src_y, dst_y, *filter, filter_y_scale, src_y_ofs, boundary_op,
                                    &status_);
    if (!clist_y_) return;
    own_y_ = true;
  }

  // Must come before choose_pass_order, which reads last_needed_ and row_low_[0].
  if (!build_row_bounds()) return;
  choose_pass_order();
  n_hgroups_ = dst_x_ / 4;
  if (!pack_horizontal(clist_x_, src_x_, dst_x_, &hgroups_, &hweights_)) {
    status_ = STATUS_OUT_OF_MEMORY;
    return;
  }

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
  // row_low_ also covers later destination rows, so the width counts rows kept for them: low 3 and
  // last 10 need 8 slots.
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
  // Borrowed lists are skipped here; only the resampler that built them frees them.
  if (own_x_) sorvane::free_clist(clist_x_);
  if (own_y_) sorvane::free_clist(clist_y_);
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

  // Sized for the longest list, so vertical_pass can fill vrows_ without allocating or checking.
  int most_taps = 1;
  for (int i = 0; i < dst_y_; ++i)
    if (clist_y_[i].n > most_taps) most_taps = clist_y_[i].n;
  vrows_ =
      static_cast<const float **>(std::malloc(static_cast<size_t>(most_taps) * sizeof(float *)));
  if (!vrows_) {
    status_ = STATUS_OUT_OF_MEMORY;
    return false;
  }
  return true;
}

void Resampler::choose_pass_order() {
  // Costs are counted in multiplications. With src_x_ 400, dst_x_ and dst_y_ 100, 100 rows needed,
  // taps_x 3200 and taps_y 800, horizontal first costs 320000 + 80000 and vertical first 320000 +
  // 320000, so horizontal wins. A tie also goes to horizontal first.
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

// Returns storage for the row after the newest held one but does not count it; put_line raises
// held_count_ once this succeeds.
float *Resampler::hold_row() {
  if (held_count_ == slot_cap_) {
    // Only a caller that does not drain gets here: widen the ring.
    int cap = slot_cap_ * 2 < kMaxHeldRows ? slot_cap_ * 2 : kMaxHeldRows;
    auto **slots = static_cast<float **>(std::calloc(cap, sizeof(float *)));
    if (!slots) return nullptr;
    // Unrolls the ring so the oldest row lands in slot 0: capacity 4 with head 3 copies slots 3,
    // 0, 1, 2. Only pointers move, so the row addresses waiting in stage_out_ stay valid.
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
  // The row must be held at present; nothing checks it. With head 3, capacity 4 and held_first_
  // 10, row 12 is in slot (3 + 2) % 4 = 1.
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
  // No staged row can be dropped here: low rises only when get_line advances next_dst_, and
  // get_line flushes the stage first.
  while (held_count_ > 0 && held_first_ < low) {
    slot_head_ = (slot_head_ + 1) % slot_cap_;
    ++held_first_;
    --held_count_;
  }

  // Rows outside this range are counted in fed_ but not stored. Held rows stay consecutive, which
  // held_row relies on.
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
      // Copied because the caller may reuse its buffer for the next row, as scale_fallback does.
      std::memcpy(row, src, static_cast<size_t>(src_x_) * sizeof(float));
    } else if (staged_ == 0 && wanted_now) {
      horizontal_pass(1, &src, &row);
    } else {
      std::memcpy(stage_ + static_cast<size_t>(staged_) * src_x_, src,
                  static_cast<size_t>(src_x_) * sizeof(float));
      stage_out_[staged_++] = row;
      // If the next destination row ends at source row 5, rows 0 to 3 are filtered together, row 4
      // waits, and row 5 flushes both.
      if (staged_ == 4 || wanted_now) flush_stage();
    }
  }
  ++fed_;
  return true;
}

void Resampler::horizontal_pass(int rows, const float *const *in, float *const *out) const {
  const sorvane::HorizontalWeights hw{clist_x_, dst_x_, hgroups_, n_hgroups_, hweights_};
  // The row count is a template argument of the kernel, so the runtime count has to be mapped to
  // an instance.
  switch (rows) {
    case 1:
      sorvane::filter_horizontal<1>(hw, in, out);
      break;
    case 2:
      sorvane::filter_horizontal<2>(hw, in, out);
      break;
    case 3:
      sorvane::filter_horizontal<3>(hw, in, out);
      break;
    case 4:
      sorvane::filter_horizontal<4>(hw, in, out);
      break;
    default:
      break;
  }
}

// One pass over the weights filters every staged row.
void Resampler::flush_stage() {
  const float *rows[4];
  for (int r = 0; r < staged_; ++r) rows[r] = stage_ + static_cast<size_t>(r) * src_x_;
  horizontal_pass(staged_, rows, stage_out_);
  staged_ = 0;
}

void Resampler::vertical_pass(int dst_row, int width, float *out) const {
  const Contrib_List &list = clist_y_[dst_row];
  // Clamped or reflected taps can name the same source row more than once; its pointer is then
  // simply repeated.
  for (int t = 0; t < list.n; ++t) vrows_[t] = held_row(list.p[t].pixel);
  sorvane::filter_vertical(list.p, list.n, vrows_, width, out);
}

void Resampler::clamp_samples(float *row, int n) const {
  // Equal limits, as in the default 0 and 0, turn clamping off.
  if (!(lo_ < hi_)) return;
  for (int x = 0; x < n; ++x) {
    float v = row[x];
    row[x] = v < lo_ ? lo_ : (v > hi_ ? hi_ : v);
  }
}

const float *Resampler::get_line() {
  if (status_ != STATUS_OKAY || next_dst_ >= dst_y_) return nullptr;
  // fed_ is a count and row_last_ an index: a last row of 5 needs fed_ to be at least 6.
  if (fed_ <= row_last_[next_dst_]) return nullptr;
  if (staged_) flush_stage();  // put_line filters them before they are needed
  if (x_first_) {
    vertical_pass(next_dst_, dst_x_, out_);
  } else {
    vertical_pass(next_dst_, src_x_, tmp_);
    const float *in = tmp_;
    horizontal_pass(1, &in, &out_);
  }
  // Clamping waits until both passes are done, so overshoot in intermediate rows still enters the
  // sums.
  clamp_samples(out_, dst_x_);
  // Rows this frees stay in the ring until the next put_line drops them.
  ++next_dst_;
  return out_;
}
