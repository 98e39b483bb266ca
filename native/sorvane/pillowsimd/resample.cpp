// Separable resampling: weights computed once a pass in double precision and
// turned into 16-bit fixed point; the horizontal pass runs first into 8-bit
// rows, which the vertical pass then filters. An axis whose size does not
// change is not filtered at all.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core.h"

namespace pillowsimd {
namespace {

double sinc(double t) {
  if (t == 0.0) return 1.0;
  const double pt = M_PI * t;
  return std::sin(pt) / pt;
}

double lanczos(double t) { return (-3.0 <= t && t < 3.0) ? sinc(t) * sinc(t / 3.0) : 0.0; }

double bilinear(double t) {
  t = std::fabs(t);
  return t < 1.0 ? 1.0 - t : 0.0;
}

double bicubic(double t) {
  const double a = -0.5;
  t = std::fabs(t);
  if (t < 1.0) return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
  if (t < 2.0) return (((t - 5.0) * t + 8.0) * t - 4.0) * a;
  return 0.0;
}

double box(double t) { return (-0.5 <= t && t < 0.5) ? 1.0 : 0.0; }

double hamming(double t) {
  if (t <= -1.0 || t >= 1.0) return 0.0;
  return sinc(t) * (0.46 + 0.54 * std::cos(M_PI * t));
}

struct Filter {
  double (*fn)(double);
  double support;
};

// Indexed by filter number - 1.
const Filter kFilters[] = {
    {lanczos, 3.0}, {bilinear, 1.0}, {bicubic, 2.0}, {box, 0.5}, {hamming, 1.0},
};

// Largest precision of the weights: the sums of a pass must stay in 32 bits.
constexpr int kMaxPrecision = 22;

// The most doubles of a pass that make_coefs keeps at once (1 MiB).
constexpr size_t kKeptDoubles = size_t(1) << 17;

// Filter values memoised by their exact argument. With a rational scale the
// same arguments come back every few output samples, and a given argument
// always gives the same value, so the weights are unchanged; the sines are
// most of the cost of the weights otherwise.
class FilterMemo {
 public:
  static constexpr int kBits = 12;
  explicit FilterMemo(double (*fn)(double)) : fn_(fn) {}
  bool init() {
    slots_ = static_cast<Slot *>(alloc_bytes(sizeof(Slot) << kBits));
    if (!slots_) return false;
    // A NaN key: arguments are always finite.
    for (size_t i = 0; i < (size_t(1) << kBits); ++i) slots_[i].key = ~uint64_t(0);
    return true;
  }
  ~FilterMemo() { free_bytes(slots_); }
  double operator()(double t) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    Slot &s = slots_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
    if (s.key != bits) {
      s.key = bits;
      s.value = fn_(t);
    }
    return s.value;
  }

 private:
  struct Slot {
    uint64_t key;
    double value;
  };
  double (*fn_)(double);
  Slot *slots_ = nullptr;
};

}  // namespace

void free_coefs(PassCoefs &pc) {
  free_bytes(pc.bounds);
  free_bytes(pc.k);
  pc.bounds = nullptr;
  pc.k = nullptr;
}

bool make_coefs(int in_size, double in0, double in1, int out_size, int filter, PassCoefs &pc) {
  const Filter &f = kFilters[filter - 1];
  const double scale = (in1 - in0) / out_size;
  const double filterscale = scale < 1.0 ? 1.0 : scale;
  const double support = f.support * filterscale;
  const double ksize_d = std::ceil(support) * 2.0 + 1.0;
  if (!(ksize_d < double(INT_MAX / 4))) {
    report("kernel too large");
    return false;
  }
  const int ksize = (int(ksize_d) + 7) / 8 * 8;
  const size_t count = size_t(out_size) * size_t(ksize);

  // A pass's doubles are four times its 16-bit weights. Up to a megabyte of
  // them they are made once and kept until rounded; beyond that they are made
  // twice, once for the largest of the pass (which sets the precision) and
  // once to be rounded, so that only one output sample's doubles are held and
  // large passes do not take and give back megabytes every call.
  const bool keep = count <= kKeptDoubles;
  FilterMemo filter_value(f.fn);
  double *w = static_cast<double *>(alloc_bytes((keep ? count : size_t(ksize)) * sizeof(double)));
  pc.bounds = static_cast<int *>(alloc_bytes(size_t(out_size) * 2 * sizeof(int)));
  pc.k = static_cast<int16_t *>(alloc_bytes(count * sizeof(int16_t)));
  if (!w || !pc.bounds || !pc.k || !filter_value.init()) {
    free_bytes(w);
    free_coefs(pc);
    report_out_of_memory();
    return false;
  }

  const double ss = 1.0 / filterscale;
  // The normalised weights of output sample i; returns where they are.
  auto weights = [&](int i) {
    const int xmin = pc.bounds[2 * i], n = pc.bounds[2 * i + 1];
    const double shift = 0.5 - (in0 + (i + 0.5) * scale);
    double *wi = keep ? w + size_t(i) * ksize : w;
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
      const double v = filter_value((double(xmin + j) + shift) * ss);
      wi[j] = v;
      sum += v;
    }
    if (sum != 0.0)
      for (int j = 0; j < n; ++j) wi[j] /= sum;
    return wi;
  };
  double maxw = 0.0;
  for (int i = 0; i < out_size; ++i) {
    const double centre = in0 + (i + 0.5) * scale;
    const double lo = std::max(0.0, std::floor(centre - support + 0.5));
    const double hi = std::min(double(in_size), std::floor(centre + support + 0.5));
    pc.bounds[2 * i] = int(lo);
    pc.bounds[2 * i + 1] = hi > lo ? int(hi - lo) : 0;
    const double *wi = weights(i);
    for (int j = 0, n = pc.bounds[2 * i + 1]; j < n; ++j) maxw = std::max(maxw, wi[j]);
  }

  int p = 0;
  while (p < kMaxPrecision && maxw * double(1 << p) < 16384.0) ++p;
  const double unit = double(1 << p);
  for (int i = 0; i < out_size; ++i) {
    const int n = pc.bounds[2 * i + 1];
    const double *wi = keep ? w + size_t(i) * ksize : weights(i);
    int16_t *ki = pc.k + size_t(i) * ksize;
    // The nearest 16-bit value, halves away from zero. The largest weight is
    // below 2^15 but can round up to it (341 -> 170 pixels does): it becomes
    // 32767, never a wrapped -32768.
    for (int j = 0; j < n; ++j) {
      const double r = std::round(wi[j] * unit);
      ki[j] = int16_t(std::min(32767.0, std::max(-32768.0, r)));
    }
    for (int j = n; j < ksize; ++j) ki[j] = 0;
  }
  free_bytes(w);
  pc.out_size = out_size;
  pc.ksize = ksize;
  pc.precision = p;
  return true;
}

namespace {

bool horizontal_pass(Imaging out, Imaging in, const PassCoefs &pc, const Kernels &kern) {
  uint8_t *scratch = static_cast<uint8_t *>(alloc_bytes(horizontal_scratch(in->xsize)));
  if (!scratch) {
    report_out_of_memory();
    return false;
  }
  const int rows = in->ysize;
  const int grouped = rows - rows % 4;
  for (int y = 0; y < grouped; y += 4) {
    uint8_t *o[4] = {out->image[y], out->image[y + 1], out->image[y + 2], out->image[y + 3]};
    const uint8_t *s[4] = {in->image[y], in->image[y + 1], in->image[y + 2], in->image[y + 3]};
    kern.horizontal4(o, s, in->xsize, out->xsize, pc.bounds, pc.k, pc.ksize, pc.precision, scratch);
  }
  for (int y = grouped; y < rows; ++y)
    kern.horizontal1(out->image[y], in->image[y], in->xsize, out->xsize, pc.bounds, pc.k, pc.ksize,
                     pc.precision, scratch);
  free_bytes(scratch);
  return true;
}

// The input rows that output rows y and y + 1 of the vertical pass take
// together, or 0 when row y runs alone. Both windows are read as one span
// from y's first tap, each input row widened once for both: row y + 1 starts
// d >= 0 rows later (reductions: d is the scale), and its weights are read d
// taps early, those before its first being the last of y, which are 0 when
// y's window leaves d of ksize free. Weights past a window are 0 up to ksize.
int pair_span(const PassCoefs &pc, int y, const Kernels &kern) {
  if (!kern.vertical2 || y + 1 >= pc.out_size) return 0;
  const int *b = pc.bounds + 2 * y;
  const int d = b[2] - b[0], n0 = b[1], n1 = b[3];
  const int span = std::max(n0, d + n1);
  if (d < 0 || n0 + d > pc.ksize || span > pc.ksize) return 0;
  // Per pair of input rows, vertical2 takes about 11 vector operations for
  // every 7 of vertical's for one row (measured to match: enlarging by 2,
  // six taps one row apart, is 8% slower paired; 2:1 reductions 7% faster).
  const int pairs2 = (span + 1) / 2, pairs1 = (n0 + 1) / 2 + (n1 + 1) / 2;
  return 11 * pairs2 < 7 * pairs1 ? span : 0;
}

// One output row of the vertical pass, or two over one span of input rows
// (pair_span). Returns the number of rows written.
int vertical_rows(Imaging out, int y, const uint8_t *const *rows, const PassCoefs &pc,
                  const Kernels &kern) {
  const int16_t *ky = pc.k + size_t(y) * pc.ksize;
  if (const int span = pair_span(pc, y, kern)) {
    const int d = pc.bounds[2 * y + 2] - pc.bounds[2 * y];
    kern.vertical2(out->image[y], out->image[y + 1], rows, out->xsize, span, ky, ky + pc.ksize - d,
                   pc.precision);
    return 2;
  }
  kern.vertical(out->image[y], rows, out->xsize, pc.bounds[2 * y + 1], ky, pc.precision);
  return 1;
}

// The input rows that vertical_rows takes from y's first tap.
int rows_taken(const PassCoefs &pc, int y, const Kernels &kern) {
  const int span = pair_span(pc, y, kern);
  return span ? span : pc.bounds[2 * y + 1];
}

void vertical_pass(Imaging out, Imaging in, const PassCoefs &pc, const Kernels &kern) {
  for (int y = 0; y < out->ysize;)
    y += vertical_rows(out, y, in->image + pc.bounds[2 * y], pc, kern);
}

// Both passes at once: the vertical pass takes the horizontally filtered rows
// from a small ring as they are made, so no intermediate image of the whole
// source height goes out to memory and back. Row r of that image lives in
// slot r % cap. Rows are still made in groups of four counted from the top of
// the whole image, and the rows after the last group alone, so every row gets
// the same bytes as in two separate passes.
bool both_passes(Imaging out, Imaging in, const PassCoefs &hc, const PassCoefs &vc,
                 const Kernels &kern) {
  int nmax = 0;
  for (int y = 0; y < vc.out_size; ++y) nmax = std::max(nmax, rows_taken(vc, y, kern));
  // The taps of one output row start no earlier than those of the row before,
  // so the ring holds the rows of the current output rows plus a group being
  // made.
  const int cap = std::max(nmax + 3, 4);
  // Rows 4 KiB apart would share cache sets across the taps.
  size_t line = (size_t(out->xsize) * 4 + 63) & ~size_t(63);
  if (line % 4096 == 0) line += 64;

  uint8_t *scratch = static_cast<uint8_t *>(alloc_bytes(horizontal_scratch(in->xsize)));
  uint8_t *ring = static_cast<uint8_t *>(alloc_bytes(line * size_t(cap)));
  const uint8_t **taps =
      static_cast<const uint8_t **>(alloc_bytes(size_t(std::max(nmax, 1)) * sizeof(uint8_t *)));
  if (!scratch || !ring || !taps) {
    free_bytes(scratch);
    free_bytes(ring);
    free_bytes(taps);
    report_out_of_memory();
    return false;
  }
  auto slot = [&](int r) { return ring + size_t(r % cap) * line; };

  const int rows = in->ysize;
  const int grouped = rows - rows % 4;
  int made = 0;  // rows below this are made (or never needed)
  for (int y = 0; y < out->ysize;) {
    const int ymin = vc.bounds[2 * y], need = ymin + rows_taken(vc, y, kern);
    if (made < ymin) made = ymin < grouped ? ymin - ymin % 4 : ymin;  // rows no tap reads
    while (made < need) {
      if (made < grouped) {
        uint8_t *o[4] = {slot(made), slot(made + 1), slot(made + 2), slot(made + 3)};
        const uint8_t *s[4] = {in->image[made], in->image[made + 1], in->image[made + 2],
                               in->image[made + 3]};
        kern.horizontal4(o, s, in->xsize, out->xsize, hc.bounds, hc.k, hc.ksize, hc.precision,
                         scratch);
        made += 4;
      } else {
        kern.horizontal1(slot(made), in->image[made], in->xsize, out->xsize, hc.bounds, hc.k,
                         hc.ksize, hc.precision, scratch);
        ++made;
      }
    }
    for (int j = ymin; j < need; ++j) taps[j - ymin] = slot(j);
    y += vertical_rows(out, y, taps, vc, kern);
  }
  free_bytes(scratch);
  free_bytes(ring);
  free_bytes(taps);
  return true;
}

}  // namespace

}  // namespace pillowsimd

using namespace pillowsimd;

extern "C" Imaging ImagingResample(Imaging imIn, int xsize, int ysize, int filter, float box[4]) {
  if (!imIn || !box || std::strcmp(imIn->mode, "RGBA") != 0) {
    report("image has wrong mode");
    return nullptr;
  }
  if (filter < IMAGING_TRANSFORM_LANCZOS || filter > IMAGING_TRANSFORM_HAMMING) {
    report("unsupported resampling filter");
    return nullptr;
  }
  if (xsize < 1 || ysize < 1) {
    report("height and width must be > 0");
    return nullptr;
  }
  // A box edge equal to the image's size in single precision is that edge:
  // sizes above 2^24 have no exact float, and the whole image's box, which
  // callers make from the size, must still mean the whole image.
  const bool whole_x = box[0] == 0.0f && box[2] == float(imIn->xsize);
  const bool whole_y = box[1] == 0.0f && box[3] == float(imIn->ysize);
  const double x0 = box[0], y0 = box[1];
  const double x1 = whole_x ? double(imIn->xsize) : double(box[2]);
  const double y1 = whole_y ? double(imIn->ysize) : double(box[3]);
  if (!(x0 >= 0.0 && y0 >= 0.0 && x1 <= imIn->xsize && y1 <= imIn->ysize && x1 > x0 && y1 > y0)) {
    report("box outside the image or empty");
    return nullptr;
  }
  // A pass runs only where the size or the span of the box changes.
  const bool need_h = xsize != imIn->xsize || !whole_x;
  const bool need_v = ysize != imIn->ysize || !whole_y;
  if (!need_h && !need_v) return ImagingCopy(imIn);

  const Kernels &kern = active_kernels();
  PassCoefs hc, vc;
  if (need_h && !make_coefs(imIn->xsize, x0, x1, xsize, filter, hc)) return nullptr;
  if (need_v && !make_coefs(imIn->ysize, y0, y1, ysize, filter, vc)) {
    free_coefs(hc);
    return nullptr;
  }
  Imaging out = new_image(xsize, ysize, false);
  if (out) {
    bool ok = true;
    if (need_h && need_v)
      ok = both_passes(out, imIn, hc, vc, kern);
    else if (need_h)
      ok = horizontal_pass(out, imIn, hc, kern);
    else
      vertical_pass(out, imIn, vc, kern);
    if (!ok) {
      ImagingDelete(out);
      out = nullptr;
    }
  }
  free_coefs(hc);
  free_coefs(vc);
  return out;
}
