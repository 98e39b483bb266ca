// A plain scalar model of what scale_pillow must give, written from the
// formulas alone and kept apart from the library's kernels: double-precision
// Lanczos-3 weights, 16-bit fixed point, horizontal pass first into bytes,
// then vertical.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace ref {

inline double sinc(double t) { return t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); }

inline double lanczos3(double t) { return (t >= -3.0 && t < 3.0) ? sinc(t) * sinc(t / 3.0) : 0.0; }

// Nearest integer, halves away from zero, written without std::round.
inline int32_t round_half_away(double v) {
  const double a = std::fabs(v);
  double f = std::floor(a);
  if (a - f >= 0.5) f += 1.0;
  return int32_t(v < 0 ? -f : f);
}

struct Tap {
  int first = 0;
  std::vector<int32_t> w;  // fixed point
};

struct Pass {
  std::vector<Tap> taps;
  int p = 0;
};

inline Pass make_pass(int n_in, int n_out) {
  const double scale = double(n_in) / double(n_out);
  const double filterscale = std::max(scale, 1.0);
  const double support = 3.0 * filterscale;
  std::vector<std::vector<double>> real(n_out);
  Pass pass;
  pass.taps.resize(n_out);
  double largest = 0.0;
  for (int i = 0; i < n_out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = int(std::max(0.0, std::floor(centre - support + 0.5)));
    const int hi = int(std::min(double(n_in), std::floor(centre + support + 0.5)));
    double sum = 0.0;
    for (int x = lo; x < hi; ++x) {
      real[i].push_back(lanczos3((x + (0.5 - centre)) * (1.0 / filterscale)));
      sum += real[i].back();
    }
    for (double &w : real[i]) {
      if (sum != 0.0) w /= sum;
      largest = std::max(largest, w);
    }
    pass.taps[i].first = lo;
  }
  int p = 0;
  while (p < 22 && std::ldexp(largest, p) < 16384.0) ++p;
  pass.p = p;
  for (int i = 0; i < n_out; ++i)
    for (double w : real[i])
      pass.taps[i].w.push_back(std::clamp(round_half_away(std::ldexp(w, p)), -32768, 32767));
  return pass;
}

inline uint8_t clamp_byte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// Source and result: packed rows, four bytes a pixel.
inline std::vector<uint8_t> scale(const std::vector<uint8_t> &src, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> cur = src;
  int w = sw;
  if (dw != sw) {
    const Pass pass = make_pass(sw, dw);
    std::vector<uint8_t> out(size_t(dw) * sh * 4);
    const int grouped = sh - sh % 4;
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < dw; ++x) {
        const Tap &t = pass.taps[x];
        const int n = int(t.w.size());
        for (int c = 0; c < 4; ++c) {
          int32_t s = 1 << (pass.p - 1);
          if (y >= grouped) s += n / 2;
          for (int j = 0; j < n; ++j) s += t.w[j] * cur[(size_t(y) * sw + t.first + j) * 4 + c];
          out[(size_t(y) * dw + x) * 4 + c] = clamp_byte(s >> pass.p);
        }
      }
    }
    cur.swap(out);
    w = dw;
  }
  if (dh != sh) {
    const Pass pass = make_pass(sh, dh);
    std::vector<uint8_t> out(size_t(w) * dh * 4);
    for (int y = 0; y < dh; ++y) {
      const Tap &t = pass.taps[y];
      for (size_t b = 0; b < size_t(w) * 4; ++b) {
        int32_t s = 1 << (pass.p - 1);
        for (size_t j = 0; j < t.w.size(); ++j)
          s += t.w[j] * cur[(t.first + j) * size_t(w) * 4 + b];
        out[size_t(y) * w * 4 + b] = clamp_byte(s >> pass.p);
      }
    }
    cur.swap(out);
  }
  return cur;
}

// Test images: noise with runs of 0 and 255 so that the filters overshoot and
// both ends of the clamp are reached.
inline std::vector<uint8_t> test_image(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> img(size_t(w) * h * 4);
  for (size_t i = 0; i < img.size(); ++i) {
    const unsigned r = rng();
    switch (r % 5) {
      case 0:
        img[i] = 0;
        break;
      case 1:
        img[i] = 255;
        break;
      default:
        img[i] = uint8_t(r >> 8);
    }
  }
  return img;
}

struct SizeCase {
  int sw, sh, dw, dh;
};

// Up, down, equal, one axis only, odd sizes, every leftover-row count of the
// horizontal pass, strong reductions.
inline std::vector<SizeCase> size_table() {
  std::vector<SizeCase> t = {
      {16, 16, 32, 32},
      {37, 23, 101, 67},
      {64, 48, 16, 12},
      {97, 61, 13, 7},
      {40, 30, 40, 30},
      {1, 1, 1, 1},
      {33, 17, 71, 17},
      {33, 17, 9, 17},
      {33, 17, 33, 58},
      {33, 17, 33, 5},
      {3, 5, 7, 11},
      {7, 11, 3, 5},
      {1, 9, 13, 9},
      {1, 1, 9, 9},
      {9, 1, 1, 1},
      {1000, 3, 1, 1},
      {3, 1000, 2, 1},
      {517, 13, 2, 3},
      {13, 517, 3, 2},
      {255, 255, 256, 256},
      {256, 256, 255, 255},
      {300, 200, 37, 25},
      {2, 2, 300, 1},
      {29, 31, 28, 32},
      {120, 9, 121, 8},
      {64, 64, 1, 64},
      {64, 64, 64, 1},
      // The largest weight of these passes comes to 32767.5 or more in fixed
      // point: it must become 32767, the nearest 16-bit value, not wrap.
      {341, 6, 170, 6},
      {6, 339, 6, 169},
  };
  for (int h = 1; h <= 9; ++h) {
    t.push_back({21, h, 34, h});  // width only
    t.push_back({21, h, 8, h + 3});
    t.push_back({45, h, 45, 2 * h + 1});  // height only
  }
  return t;
}

}  // namespace ref
