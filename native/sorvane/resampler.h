// Separable streaming resampler kit of libsorvane.
//
// One Resampler scales one channel of one image. Feed it the source rows top
// to bottom with put_line (src_x floats each) and, after every row, take the
// finished destination rows with get_line until it has none; a destination row
// is available as soon as every source row it draws on has been fed. Only the
// source rows that the vertical filter still needs are held, never the image.
//
// Several resamplers of the same geometry (one per channel) share one pair of
// contributor lists: build the first without lists, take its lists with
// get_clists and hand them to the others, which borrow them and never free
// them. The owner may be destroyed before its borrowers once they are no
// longer fed: a borrower reads the lists only in put_line and get_line.
//
// Limits: source sizes up to 65536 (positions are 16-bit), at most 65535 taps
// for one destination sample, at most 16384 source rows held at once. A
// resampler outside them, or one whose storage could not be allocated, records
// a failed status() and refuses every row.
#pragma once

#include <cstddef>
#include <cstdint>

#define SORVANE_API __attribute__((visibility("default")))

namespace sorvane {
struct HGroup;  // the horizontal pass's packing of the weights; resampler_internal.h
}

class SORVANE_API Resampler {
 public:
  enum { kMaxDimension = 65536, kMaxTaps = 65535, kMaxHeldRows = 16384 };

  enum Boundary_Op { BOUNDARY_WRAP = 0, BOUNDARY_REFLECT = 1, BOUNDARY_CLAMP = 2 };

  enum Status {
    STATUS_OKAY = 0,
    STATUS_OUT_OF_MEMORY,
    STATUS_BAD_FILTER_NAME,
    STATUS_BAD_SIZE,          // a size below 1 or a source beyond kMaxDimension
    STATUS_TOO_MANY_TAPS,     // a destination sample would need more than kMaxTaps
    STATUS_SCAN_BUFFER_FULL,  // more than kMaxHeldRows source rows would be held
    STATUS_TOO_MANY_ROWS,     // more source rows fed than the source has
  };

  // One tap: a source position and its weight.
  struct Contrib {
    float weight;
    uint16_t pixel;
  };
  // The taps of one destination sample, in ascending source order.
  struct Contrib_List {
    uint16_t n;
    Contrib *p;
  };

  // sample_low < sample_high clamps every finished sample into that range.
  // clist_x / clist_y, when given, must have been built for the same sizes,
  // filter, scales and offsets; they are borrowed.
  Resampler(int src_x, int src_y, int dst_x, int dst_y, Boundary_Op boundary_op = BOUNDARY_CLAMP,
            float sample_low = 0.0f, float sample_high = 0.0f, const char *filter_name = "lanczos4",
            Contrib_List *clist_x = nullptr, Contrib_List *clist_y = nullptr,
            float filter_x_scale = 1.0f, float filter_y_scale = 1.0f, float src_x_ofs = 0.0f,
            float src_y_ofs = 0.0f);
  ~Resampler();

  Resampler(const Resampler &) = delete;
  Resampler &operator=(const Resampler &) = delete;

  // Takes the next source row (src_x samples). False when the resampler has
  // failed, when the row would make it hold more than kMaxHeldRows rows, when
  // its storage cannot be allocated, or when src_y rows were fed already.
  bool put_line(const float *src);

  // The next destination row (dst_x samples), or null while a source row it
  // needs is missing and after the last one. Valid until the next get_line.
  const float *get_line();

  Status status() const { return status_; }

  void get_clists(Contrib_List **clist_x, Contrib_List **clist_y) const;

  // True when source rows are filtered horizontally as they arrive, false
  // when the vertical pass runs first; chosen by cost at construction.
  bool horizontal_first() const { return x_first_; }

 private:
  // The kit's inside stays out of the library's exports.
#define SORVANE_INTERNAL __attribute__((visibility("hidden")))
  SORVANE_INTERNAL bool build_row_bounds();
  SORVANE_INTERNAL void choose_pass_order();
  SORVANE_INTERNAL float *hold_row();
  SORVANE_INTERNAL const float *held_row(int source_row) const;
  SORVANE_INTERNAL void horizontal_pass(int rows, const float *const *in, float *const *out) const;
  SORVANE_INTERNAL void flush_stage();
  SORVANE_INTERNAL void vertical_pass(int dst_row, int width, float *out) const;
  SORVANE_INTERNAL void clamp_samples(float *row, int n) const;
#undef SORVANE_INTERNAL

  int src_x_, src_y_, dst_x_, dst_y_;
  float lo_, hi_;
  Status status_ = STATUS_OKAY;

  Contrib_List *clist_x_ = nullptr, *clist_y_ = nullptr;
  bool own_x_ = false, own_y_ = false;

  // Per destination row: the last source row it draws on, and the first
  // source row that it or any later destination row draws on.
  int *row_last_ = nullptr;
  int *row_low_ = nullptr;
  int last_needed_ = -1;  // the last source row any destination row draws on

  bool x_first_ = true;
  int held_width_ = 0;  // dst_x_ when horizontal first, else src_x_

  // Held source rows, oldest first, in a ring of slots whose row storage is
  // allocated on first use and reused as the ring turns.
  float **slots_ = nullptr;
  int slot_cap_ = 0;
  int slot_head_ = 0;
  int held_first_ = 0;  // source row index of the oldest held row
  int held_count_ = 0;

  int fed_ = 0;           // source rows taken so far
  int next_dst_ = 0;      // next destination row to deliver
  float *out_ = nullptr;  // dst_x_: the row get_line hands out
  float *tmp_ = nullptr;  // src_x_: vertical result before the horizontal pass

  sorvane::HGroup *hgroups_ = nullptr;  // dst_x_ / 4 groups
  int n_hgroups_ = 0;
  float *hweights_ = nullptr;      // the packed groups' weights
  const float **vrows_ = nullptr;  // the held rows of one vertical list

  // Horizontal first: up to four source rows wait here (row r at
  // stage_ + r * src_x_), so that one pass over the weights filters them all;
  // rows are filtered at the latest when a destination row needs them.
  float *stage_ = nullptr;
  float *stage_out_[4] = {};
  int staged_ = 0;
};
