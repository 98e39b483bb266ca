// scale_fallback against the double-precision model, and its edge cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "reference.h"
#include "resampler.h"
#include "sorvane.h"

namespace {

struct Size {
  int sw, sh, dw, dh;
};

std::vector<uint8_t> run_fallback(std::vector<uint8_t> &src, long stride, const Size &s, int ch,
                                  int *rc = nullptr) {
  std::vector<uint8_t> dst(size_t(s.dw) * s.dh * ch, 0xA5);
  int r = scale_fallback(src.data(), int(stride), s.sw, s.sh, dst.data(), s.dw, s.dh, ch);
  if (rc) *rc = r;
  return dst;
}

// Up, down, equal, one axis only, odd sizes, strong reductions, both pass
// orders, one-pixel sources and destinations.
const Size kSizes[] = {
    {13, 7, 5, 3},    {7, 9, 17, 21},   {64, 48, 16, 12}, {1, 5, 3, 7},     {5, 1, 9, 1},
    {100, 3, 33, 10}, {3, 100, 10, 33}, {40, 8, 13, 8},   {8, 40, 8, 13},   {1, 1, 4, 4},
    {2, 2, 1, 1},     {300, 2, 2, 2},   {2, 300, 3, 1},   {31, 17, 31, 17}, {9, 9, 64, 3},
};

TEST(ScaleFallback, MatchesDoubleModelWithinOneUnit) {
  for (const Size &s : kSizes) {
    for (int ch = 1; ch <= 4; ++ch) {
      SCOPED_TRACE(testing::Message()
                   << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " channels " << ch);
      long stride = long(s.sw) * ch;
      auto src = ref::random_bytes(size_t(stride) * s.sh, unsigned(s.sw * 131 + s.dh * 7 + ch));
      int rc = -2;
      auto got = run_fallback(src, stride, s, ch, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_LE(ref::max_diff(got, ref::scale(src.data(), stride, s.sw, s.sh, s.dw, s.dh, ch)), 1);
    }
  }
}

// The byte conversions, exactly: in, one multiplication by the float with
// bits 0x3B808081; out, sample * 255 and + 0.5 each rounded on its own, then
// truncated and held to 0 .. 255. (A fused multiply-add there would give the
// same byte for every sample in 0 .. 1; one in the kit's sums shows in the
// kit's own tests.)
float byte_to_sample(uint8_t b) {
  const uint32_t bits = 0x3B808081u;
  float k;
  std::memcpy(&k, &bits, sizeof k);
  return float(b) * k;
}
float byte_over_255(uint8_t b) { return float(b) / 255.0f; }
uint8_t to_byte(float t) { return t >= 255.0f ? 255 : (t <= 0.0f ? 0 : uint8_t(t)); }
uint8_t sample_to_byte(float s) {
  const float t = s * 255.0f;
  return to_byte(t + 0.5f);
}

// Each channel through a resampler of the kit on its own, converted by the
// given functions.
std::vector<uint8_t> through_kit(const std::vector<uint8_t> &src, const Size &s, int ch,
                                 float (*in)(uint8_t), uint8_t (*out)(float)) {
  std::vector<uint8_t> dst(size_t(s.dw) * s.dh * ch);
  std::vector<float> row(s.sw);
  for (int c = 0; c < ch; ++c) {
    Resampler r(s.sw, s.sh, s.dw, s.dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "lanczos4");
    int y_out = 0;
    for (int y = 0; y < s.sh; ++y) {
      for (int x = 0; x < s.sw; ++x) row[x] = in(src[(size_t(y) * s.sw + x) * ch + c]);
      EXPECT_TRUE(r.put_line(row.data()));
      for (const float *line; (line = r.get_line()) != nullptr; ++y_out)
        for (int x = 0; x < s.dw; ++x) dst[(size_t(y_out) * s.dw + x) * ch + c] = out(line[x]);
    }
  }
  return dst;
}

TEST(ScaleFallback, BytesAreTheKitsSamplesConvertedExactly) {
  for (const Size &s : kSizes)
    for (int ch = 1; ch <= 4; ++ch) {
      SCOPED_TRACE(testing::Message()
                   << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " channels " << ch);
      auto src = ref::random_bytes(size_t(s.sw) * s.sh * ch, unsigned(s.sh * 17 + s.dw + ch));
      EXPECT_EQ(run_fallback(src, long(s.sw) * ch, s, ch),
                through_kit(src, s, ch, byte_to_sample, sample_to_byte));
    }

  // Two pixels into one put their mean right next to a rounding edge, where
  // dividing by 255 instead of multiplying changes bytes.
  const Size pair{2, 1, 1, 1};
  int division_differs = 0;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      std::vector<uint8_t> src = {uint8_t(a), uint8_t(b)};
      auto want = through_kit(src, pair, 1, byte_to_sample, sample_to_byte);
      ASSERT_EQ(run_fallback(src, 2, pair, 1), want) << "bytes " << a << ", " << b;
      division_differs += through_kit(src, pair, 1, byte_over_255, sample_to_byte) != want;
    }
  EXPECT_GT(division_differs, 0);
}

TEST(ScaleFallback, EqualSizesCopyBytes) {
  for (const Size &s : {Size{7, 5, 7, 5}, Size{1, 1, 1, 1}, Size{33, 2, 33, 2}}) {
    for (int ch = 1; ch <= 4; ++ch) {
      long stride = long(s.sw) * ch + 3;
      auto src = ref::random_bytes(size_t(stride) * s.sh, 99 + ch);
      auto got = run_fallback(src, stride, s, ch);
      for (int y = 0; y < s.sh; ++y)
        ASSERT_EQ(0, std::memcmp(&got[size_t(y) * s.sw * ch], &src[y * stride], size_t(s.sw) * ch))
            << "row " << y << " channels " << ch;
    }
  }
}

TEST(ScaleFallback, EveryByteValueSurvivesConversionInAndOut) {
  std::vector<uint8_t> src(256), dst(256, 0);
  for (int b = 0; b < 256; ++b) src[b] = uint8_t(b);
  ASSERT_EQ(0, scale_fallback(src.data(), 1, 1, 256, dst.data(), 1, 256, 1));
  EXPECT_EQ(dst, src);
}

TEST(ScaleFallback, UniformSourceStaysUniformToTheBorders) {
  for (int value : {0, 1, 128, 254, 255}) {
    for (const Size &s : {Size{16, 12, 5, 3}, Size{5, 3, 23, 29}, Size{97, 61, 40, 13}}) {
      for (int ch : {1, 4}) {
        std::vector<uint8_t> src(size_t(s.sw) * s.sh * ch, uint8_t(value));
        auto got = run_fallback(src, long(s.sw) * ch, s, ch);
        for (size_t k = 0; k < got.size(); ++k)
          ASSERT_EQ(got[k], value) << "byte " << k << " of " << s.dw << "x" << s.dh;
      }
    }
  }
}

TEST(ScaleFallback, OnePixelWideSourceGivesFlatRows) {
  for (int ch = 1; ch <= 4; ++ch) {
    Size s{1, 20, 9, 7};
    auto src = ref::random_bytes(size_t(s.sh) * ch, 5 + ch);
    auto got = run_fallback(src, ch, s, ch);
    for (int r = 0; r < s.dh; ++r)
      for (int x = 1; x < s.dw; ++x)
        ASSERT_EQ(0,
                  std::memcmp(&got[(size_t(r) * s.dw + x) * ch], &got[size_t(r) * s.dw * ch], ch))
            << "row " << r << " pixel " << x;
  }
}

TEST(ScaleFallback, StrideBytesBeyondTheRowAreNeverRead) {
  // Channels 1 and 3 with padded rows: the padding may hold anything.
  for (int ch : {1, 3}) {
    Size s{11, 9, 6, 14};
    long packed = long(s.sw) * ch, stride = packed + 7;
    auto tight = ref::random_bytes(size_t(packed) * s.sh, 17);
    std::vector<uint8_t> padded_a(size_t(stride) * s.sh, 0x00),
        padded_b(size_t(stride) * s.sh, 0xFF);
    for (int y = 0; y < s.sh; ++y) {
      std::memcpy(&padded_a[y * stride], &tight[y * packed], packed);
      std::memcpy(&padded_b[y * stride], &tight[y * packed], packed);
    }
    auto want = run_fallback(tight, packed, s, ch);
    EXPECT_EQ(run_fallback(padded_a, stride, s, ch), want);
    EXPECT_EQ(run_fallback(padded_b, stride, s, ch), want);

    // Destination rows are exactly dstWidth * channels apart: nothing past the end.
    std::vector<uint8_t> dst(want.size() + 64, 0x5A);
    ASSERT_EQ(0, scale_fallback(tight.data(), int(packed), s.sw, s.sh, dst.data(), s.dw, s.dh, ch));
    EXPECT_EQ(0, std::memcmp(dst.data(), want.data(), want.size()));
    for (size_t k = want.size(); k < dst.size(); ++k) ASSERT_EQ(dst[k], 0x5A);
  }
}

TEST(ScaleFallback, NegativeStrideReadsRowsUpward) {
  Size s{10, 8, 7, 12};
  int ch = 3;
  long packed = long(s.sw) * ch;
  auto top_down = ref::random_bytes(size_t(packed) * s.sh, 23);
  std::vector<uint8_t> bottom_up(top_down.size());
  for (int y = 0; y < s.sh; ++y)
    std::memcpy(&bottom_up[(s.sh - 1 - y) * packed], &top_down[y * packed], packed);
  std::vector<uint8_t> dst(size_t(s.dw) * s.dh * ch);
  ASSERT_EQ(0, scale_fallback(&bottom_up[(s.sh - 1) * packed], -int(packed), s.sw, s.sh, dst.data(),
                              s.dw, s.dh, ch));
  EXPECT_EQ(dst, run_fallback(top_down, packed, s, ch));
}

TEST(ScaleFallback, RefusesAReductionHoldingTooManyRowsAfterWritingTheFirst) {
  // 3000 source rows a destination row: row 0 draws on about 13500 rows,
  // row 1 on about 16500, beyond the 16384 a resampler may hold.
  Size s{2, 30000, 3, 10};
  int ch = 2;
  auto src = ref::random_bytes(size_t(s.sw) * s.sh * ch, 31);
  auto ty = ref::axis_taps(s.sh, s.dh);
  ASSERT_LT(ty[0].back().pos + 1, 16384);
  ASSERT_GT(ty[1].back().pos + 1, 16384);

  int rc = 0;
  auto got = run_fallback(src, long(s.sw) * ch, s, ch, &rc);
  EXPECT_EQ(rc, -1);
  auto want = ref::scale(src.data(), long(s.sw) * ch, s.sw, s.sh, s.dw, s.dh, ch);
  size_t row = size_t(s.dw) * ch;
  EXPECT_LE(ref::max_diff(std::vector<uint8_t>(got.begin(), got.begin() + row),
                          std::vector<uint8_t>(want.begin(), want.begin() + row)),
            1);
  for (size_t k = row; k < got.size(); ++k) ASSERT_EQ(got[k], 0xA5) << "byte " << k;
}

TEST(ScaleFallback, SourcesTallerThanTheHeldRowLimitStreamThrough) {
  // Only the rows the filters still need are held, so 40000 rows pass where
  // holding them all would be refused at row 16384.
  for (const Size &s : {Size{3, 40000, 3, 40000}, Size{4, 40000, 3, 10000}}) {
    SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    auto src = ref::random_bytes(size_t(s.sw) * s.sh, 53);
    int rc = -2;
    auto got = run_fallback(src, s.sw, s, 1, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_LE(ref::max_diff(got, ref::scale(src.data(), s.sw, s.sw, s.sh, s.dw, s.dh, 1)), 1);
  }
}

TEST(ScaleFallback, RejectsWhatTheKitCannotHoldWithoutWriting) {
  struct Case {
    const char *what;
    int sw, sh, dw, dh, ch;
  };
  const Case cases[] = {
      {"zero source width", 0, 4, 4, 4, 1},      {"zero source height", 4, 0, 4, 4, 1},
      {"zero destination width", 4, 4, 0, 4, 1}, {"zero destination height", 4, 4, 4, 0, 1},
      {"negative width", -3, 4, 4, 4, 1},        {"no channels", 4, 4, 4, 4, 0},
      {"five channels", 4, 4, 4, 4, 5},          {"source too wide", 65537, 1, 64, 1, 1},
      {"source too tall", 1, 65537, 1, 64, 1},   {"more taps than a list holds", 65536, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t n = size_t(c.sw > 0 ? c.sw : 1) * (c.sh > 0 ? c.sh : 1) * 5;
    std::vector<uint8_t> src(n, 77), dst(256, 0xA5);
    int stride = (c.sw > 0 ? c.sw : 1) * (c.ch > 0 ? c.ch : 1);
    EXPECT_EQ(-1, scale_fallback(src.data(), stride, c.sw, c.sh, dst.data(), c.dw, c.dh, c.ch));
    for (uint8_t b : dst) ASSERT_EQ(b, 0xA5);
  }
  // The largest source the kit takes still works.
  std::vector<uint8_t> wide(65536, 200), out(64, 0);
  EXPECT_EQ(0, scale_fallback(wide.data(), 65536, 65536, 1, out.data(), 64, 1, 1));
  for (uint8_t b : out) ASSERT_EQ(b, 200);
}

TEST(ScaleFallback, RefusesASampleOfMoreThan65535TapsWithoutWriting) {
  // A reduction by r on one axis gives each destination sample about 8r taps
  // of non-zero weight, taps clamped to the edge included: 8221:1 stays
  // within the 65535 of a list, 8222:1 does not. The lists are built before
  // any row is fed, so a refusal writes nothing.
  struct Case {
    Size s;
    bool taken;
  };
  const Case cases[] = {
      {{8221, 2, 1, 2}, true},  {{8222, 2, 1, 2}, false},   // horizontal
      {{24664, 1, 3, 1}, true}, {{24665, 1, 3, 1}, false},  // 8221.3:1, 8221.7:1
      {{2, 8221, 2, 1}, true},  {{2, 8222, 2, 1}, false},   // vertical
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.s.sw << "x" << c.s.sh << " -> " << c.s.dw << "x" << c.s.dh);
    std::vector<uint8_t> src(size_t(c.s.sw) * c.s.sh * 2, 77);
    int rc = -2;
    auto got = run_fallback(src, long(c.s.sw) * 2, c.s, 2, &rc);
    EXPECT_EQ(rc, c.taken ? 0 : -1);
    const uint8_t want = c.taken ? 77 : 0xA5;
    for (uint8_t b : got) ASSERT_EQ(b, want);
  }
}

TEST(ScaleFallback, CallsOnSeveralThreadsMatchASingleCall) {
  Size s{120, 90, 47, 61};
  int ch = 4;
  auto src = ref::random_bytes(size_t(s.sw) * s.sh * ch, 41);
  auto want = run_fallback(src, long(s.sw) * ch, s, ch);
  std::vector<std::vector<uint8_t>> got(6);
  std::vector<std::thread> threads;
  for (auto &g : got)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) g = run_fallback(src, long(s.sw) * ch, s, ch);
    });
  for (auto &t : threads) t.join();
  for (auto &g : got) EXPECT_EQ(g, want);
}

}  // namespace
