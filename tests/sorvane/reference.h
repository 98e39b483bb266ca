// A double-precision model of the portable scaler, written from the weight
// formulas alone, and small image helpers shared by the tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ref {

inline double sinc(double t) {
  if (t == 0.0) return 1.0;
  return std::sin(M_PI * t) / (M_PI * t);
}

inline double lanczos4(double t) { return std::fabs(t) < 4.0 ? sinc(t) * sinc(t / 4.0) : 0.0; }

struct Tap {
  int pos;  // clamped into the source
  double weight;
};

// Taps of every destination sample of one axis: centres at pixel centres,
// kernel widened by the reduction factor, edges clamped, weights normalised.
inline std::vector<std::vector<Tap>> axis_taps(int n_src, int n_dst) {
  std::vector<std::vector<Tap>> all(n_dst);
  double s = double(n_dst) / n_src;
  double h = s >= 1 ? 4.0 : 4.0 / s;
  double a = s >= 1 ? 1.0 : s;
  for (int i = 0; i < n_dst; ++i) {
    double c = (i + 0.5) / s - 0.5;
    double sum = 0;
    std::vector<Tap> taps;
    for (int j = int(std::floor(c - h)); j <= int(std::ceil(c + h)); ++j) {
      double w = lanczos4((c - j) * a);
      if (std::fabs(w) < 0.0000125) continue;
      taps.push_back({j < 0 ? 0 : (j >= n_src ? n_src - 1 : j), w});
      sum += w;
    }
    for (Tap &t : taps) t.weight /= sum;
    all[i] = taps;
  }
  return all;
}

// Packed result, dstW * ch bytes a row; src rows are `stride` bytes apart.
inline std::vector<uint8_t> scale(const uint8_t *src, long stride, int sw, int sh, int dw, int dh,
                                  int ch) {
  auto tx = axis_taps(sw, dw), ty = axis_taps(sh, dh);
  std::vector<double> mid(size_t(sh) * dw * ch);
  for (int y = 0; y < sh; ++y)
    for (int i = 0; i < dw; ++i)
      for (int c = 0; c < ch; ++c) {
        double v = 0;
        for (const Tap &t : tx[i]) v += t.weight * (src[y * stride + t.pos * ch + c] / 255.0);
        mid[(size_t(y) * dw + i) * ch + c] = v;
      }
  std::vector<uint8_t> out(size_t(dw) * dh * ch);
  for (int r = 0; r < dh; ++r)
    for (int i = 0; i < dw; ++i)
      for (int c = 0; c < ch; ++c) {
        double v = 0;
        for (const Tap &t : ty[r]) v += t.weight * mid[(size_t(t.pos) * dw + i) * ch + c];
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        double b = std::floor(v * 255.0 + 0.5);
        out[(size_t(r) * dw + i) * ch + c] = uint8_t(b > 255 ? 255 : b);
      }
  return out;
}

inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng());
  return v;
}

// The largest difference between two byte images of the same size.
inline int max_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  int d = 0;
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
    int e = std::abs(int(a[k]) - int(b[k]));
    if (e > d) d = e;
  }
  return a.size() == b.size() ? d : 1 << 20;
}

}  // namespace ref
