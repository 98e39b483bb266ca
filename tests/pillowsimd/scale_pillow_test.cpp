// libpillowsimd as its callers see it: scale_pillow and the exported core.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "guarded.h"
#include "pillowsimd.h"
#include "reference.h"

namespace {

std::string describe(const ref::SizeCase &c) {
  return std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
         std::to_string(c.dh);
}

std::vector<uint8_t> run(const std::vector<uint8_t> &src, int sw, int sh, int dw, int dh,
                         int stride) {
  guarded::Source s(src, sw, sh, stride);
  guarded::Dest d(dw, dh);
  EXPECT_EQ(scale_pillow(s.row0(), stride, sw, sh, d.data(), dw, dh), 0);
  EXPECT_TRUE(d.margin_intact());
  return d.pixels();
}

// Every size pair, with packed rows, rows with guard bytes between them, and
// rows walking upward in memory.
TEST(ScalePillow, MatchesReferenceForEveryLayout) {
  unsigned seed = 1;
  for (const ref::SizeCase &c : ref::size_table()) {
    const std::vector<uint8_t> src = ref::test_image(c.sw, c.sh, seed++);
    const std::vector<uint8_t> want = ref::scale(src, c.sw, c.sh, c.dw, c.dh);
    const int packed = 4 * c.sw;
    for (int stride : {packed, packed + 12, -(packed + 4)}) {
      SCOPED_TRACE(describe(c) + " stride " + std::to_string(stride));
      EXPECT_EQ(run(src, c.sw, c.sh, c.dw, c.dh, stride), want);
    }
  }
}

// Large results take another copy path; dst need not be aligned.
TEST(ScalePillow, LargeResultToUnalignedDst) {
  const ref::SizeCase c = {64, 40, 1601, 1403};
  const std::vector<uint8_t> src = ref::test_image(c.sw, c.sh, 8);
  const size_t bytes = size_t(c.dw) * c.dh * 4;
  std::vector<uint8_t> buf(bytes + 64, 0x5C);
  uint8_t *aligned = buf.data() + (16 - reinterpret_cast<uintptr_t>(buf.data()) % 16) % 16;
  uint8_t *dst = aligned + 4;
  ASSERT_EQ(scale_pillow(src.data(), 4 * c.sw, c.sw, c.sh, dst, c.dw, c.dh), 0);
  EXPECT_TRUE(std::vector<uint8_t>(dst, dst + bytes) == ref::scale(src, c.sw, c.sh, c.dw, c.dh));
  for (uint8_t *p = buf.data(); p < dst; ++p) EXPECT_EQ(*p, 0x5C);
  for (uint8_t *p = dst + bytes; p < buf.data() + buf.size(); ++p) EXPECT_EQ(*p, 0x5C);
}

TEST(ScalePillow, EqualSizesCopyTheRows) {
  const int w = 13, h = 6;
  const std::vector<uint8_t> src = ref::test_image(w, h, 7);
  EXPECT_EQ(run(src, w, h, w, h, 4 * w + 20), src);
  EXPECT_EQ(run(src, w, h, w, h, -4 * w), src);
}

// Heights above 2^24 have no exact single-precision value, so the whole
// source's box does not equal the height as a float: the passes must still be
// decided by the sizes. One pixel wide, about 64 MiB each.
TEST(ScalePillow, HeightsBeyondFloatPrecision) {
  for (int h : {(1 << 24) + 1, (1 << 24) + 3}) {
    SCOPED_TRACE("height " + std::to_string(h));
    std::vector<uint8_t> src(size_t(h) * 4);
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < src.size(); ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      src[i] = uint8_t(x >> 24);
    }
    {  // no size changed: an exact copy
      std::vector<uint8_t> dst(src.size(), 0x5C);
      ASSERT_EQ(scale_pillow(src.data(), 4, 1, h, dst.data(), 1, h), 0);
      EXPECT_TRUE(dst == src);
    }
    {  // only the width changed: one tap a row, no vertical pass
      std::vector<uint8_t> dst(src.size() * 2, 0x5C);
      ASSERT_EQ(scale_pillow(src.data(), 4, 1, h, dst.data(), 2, h), 0);
      size_t wrong = 0;
      for (size_t y = 0; y < size_t(h); ++y)
        wrong += std::memcmp(&dst[8 * y], &src[4 * y], 4) != 0 ||
                 std::memcmp(&dst[8 * y + 4], &src[4 * y], 4) != 0;
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST(ScalePillow, AxesAreIndependent) {
  const int w = 23, h = 11;
  const std::vector<uint8_t> src = ref::test_image(w, h, 3);
  // Width only: a changed source row changes only the same destination row.
  {
    std::vector<uint8_t> changed = src;
    const int r = 5;
    for (int i = 0; i < 4 * w; ++i) changed[size_t(r) * 4 * w + i] ^= 0x5A;
    const int dw = 40;
    const auto a = run(src, w, h, dw, h, 4 * w), b = run(changed, w, h, dw, h, 4 * w);
    for (int y = 0; y < h; ++y) {
      const bool same =
          std::equal(a.begin() + y * 4 * dw, a.begin() + (y + 1) * 4 * dw, b.begin() + y * 4 * dw);
      EXPECT_EQ(same, y != r) << "row " << y;
    }
  }
  // Height only: a changed source column changes only the same column.
  {
    std::vector<uint8_t> changed = src;
    const int col = 9;
    for (int y = 0; y < h; ++y)
      for (int ch = 0; ch < 4; ++ch) changed[(size_t(y) * w + col) * 4 + ch] ^= 0xC3;
    const int dh = 30;
    const auto a = run(src, w, h, w, dh, 4 * w), b = run(changed, w, h, w, dh, 4 * w);
    for (int x = 0; x < w; ++x) {
      bool same = true;
      for (int y = 0; y < dh; ++y)
        for (int ch = 0; ch < 4; ++ch) {
          const size_t i = (size_t(y) * w + x) * 4 + ch;
          same &= a[i] == b[i];
        }
      EXPECT_EQ(same, x != col) << "column " << x;
    }
  }
}

TEST(ScalePillow, OnePixelWideSourceFillsEachRowWithItsPixel) {
  for (int h : {1, 4, 7}) {
    const std::vector<uint8_t> src = ref::test_image(1, h, 11 + h);
    for (int dw : {2, 9, 64}) {
      const auto out = run(src, 1, h, dw, h, 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < dw; ++x)
          ASSERT_EQ(0, std::memcmp(&out[(size_t(y) * dw + x) * 4], &src[size_t(y) * 4], 4))
              << "h " << h << " dw " << dw << " at " << x << "," << y;
    }
  }
}

TEST(ScalePillow, FourthByteDoesNotWeightTheOthers) {
  const ref::SizeCase cases[] = {{30, 20, 70, 45}, {70, 45, 30, 20}, {31, 9, 12, 9}, {9, 31, 9, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(describe(c));
    const std::vector<uint8_t> src = ref::test_image(c.sw, c.sh, 21);
    std::vector<uint8_t> other = src;
    for (size_t i = 3; i < other.size(); i += 4) other[i] = uint8_t(255 - other[i]);
    const auto a = run(src, c.sw, c.sh, c.dw, c.dh, 4 * c.sw);
    const auto b = run(other, c.sw, c.sh, c.dw, c.dh, 4 * c.sw);
    bool fourth_changed = false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (i % 4 == 3)
        fourth_changed |= a[i] != b[i];
      else
        ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
    EXPECT_TRUE(fourth_changed);
  }
}

TEST(ScalePillow, SizesBelowOneFailWithoutWritingDst) {
  const std::vector<uint8_t> src = ref::test_image(8, 8, 5);
  const ref::SizeCase cases[] = {{0, 8, 4, 4}, {8, 0, 4, 4},  {8, 8, 0, 4},
                                 {8, 8, 4, 0}, {-3, 8, 4, 4}, {8, 8, 4, -1}};
  for (const auto &c : cases) {
    guarded::Dest d(4, 4);
    EXPECT_EQ(scale_pillow(src.data(), 32, c.sw, c.sh, d.data(), c.dw, c.dh), -1) << describe(c);
    EXPECT_TRUE(d.untouched()) << describe(c);
  }
}

TEST(ScalePillow, ThreadsGiveTheBytesOfSingleCalls) {
  const ref::SizeCase cases[] = {{300, 200, 37, 25}, {64, 48, 130, 97}, {37, 23, 101, 67},
                                 {120, 9, 121, 8},   {33, 17, 33, 58},  {97, 61, 13, 7}};
  std::vector<std::vector<uint8_t>> srcs, want;
  for (const auto &c : cases) {
    srcs.push_back(ref::test_image(c.sw, c.sh, unsigned(srcs.size() + 40)));
    want.push_back(run(srcs.back(), c.sw, c.sh, c.dw, c.dh, 4 * c.sw));
  }
  const int kThreads = 8, kRounds = 6;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const size_t i = size_t(t + r) % std::size(cases);
        const auto &c = cases[i];
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh * 4);
        if (scale_pillow(srcs[i].data(), 4 * c.sw, c.sw, c.sh, dst.data(), c.dw, c.dh) != 0 ||
            dst != want[i])
          ++mismatches[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Core, NewImageRecord) {
  Imaging im = ImagingNew("RGBA", 5, 3);
  ASSERT_NE(im, nullptr);
  EXPECT_STREQ(im->mode, "RGBA");
  EXPECT_EQ(im->xsize, 5);
  EXPECT_EQ(im->ysize, 3);
  EXPECT_EQ(im->pixelsize, 4);
  EXPECT_EQ(im->linesize, 20);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(im->image[y][i], 0);
  ImagingDelete(im);
  ImagingDelete(nullptr);
}

TEST(Core, RefusalsWriteALineAndGiveNoImage) {
  struct Case {
    const char *mode;
    int w, h;
  } cases[] = {{"RGBA", -1, 4}, {"RGBA", 4, -1}, {"RGB", 4, 4}, {"RGBA", 1 << 30, 1}};
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    Imaging im = ImagingNew(c.mode, c.w, c.h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(im, nullptr) << c.mode << " " << c.w << "x" << c.h;
    EXPECT_EQ(err.rfind("*** exception: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  Imaging im = ImagingNew("RGBA", 4, 4);
  float box[4] = {0, 0, 4, 4};
  float bad_box[4] = {0, 0, 5, 4};
  testing::internal::CaptureStderr();
  EXPECT_EQ(ImagingResample(im, 2, 2, 0, box), nullptr);
  EXPECT_EQ(ImagingResample(im, 2, 2, 6, box), nullptr);
  EXPECT_EQ(ImagingResample(im, 0, 2, 1, box), nullptr);
  EXPECT_EQ(ImagingResample(im, 2, 2, 1, bad_box), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  ImagingDelete(im);
}

// The copy and the resampler read through the row pointers, and deleting an
// image whose rows were redirected leaves the foreign rows alone.
TEST(Core, RedirectedRowsAreReadNotOwned) {
  const int w = 6, h = 5;
  std::vector<uint8_t> rows = ref::test_image(w, h, 9);
  const std::vector<uint8_t> before = rows;
  Imaging im = ImagingNew("RGBA", w, h);
  ASSERT_NE(im, nullptr);
  for (int y = 0; y < h; ++y) im->image[y] = rows.data() + size_t(h - 1 - y) * 4 * w;
  float box[4] = {0, 0, float(w), float(h)};
  Imaging copy = ImagingResample(im, w, h, IMAGING_TRANSFORM_LANCZOS, box);
  ASSERT_NE(copy, nullptr);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(copy->image[y], im->image[y], 4 * w)) << "row " << y;
  Imaging other = ImagingCopy(im);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(0, std::memcmp(other->image[h - 1], rows.data(), 4 * w));
  ImagingDelete(im);
  ImagingDelete(copy);
  ImagingDelete(other);
  EXPECT_EQ(rows, before);
}

// Both passes in one call give the bytes of a width-only call followed by a
// height-only call on its result, also for boxes that leave rows at the top
// unread and reach the rows after the last group of four.
TEST(Core, BothPassesEqualTwoSingleAxisCalls) {
  struct Case {
    int sw, sh, dw, dh;
    float box[4];
  } cases[] = {
      // The taps start at row 18: rows 40-42 are the ones left after the
      // groups of four of the whole image, whatever the first row read. Their
      // other start value moves a byte only now and then: wide rows.
      {2000, 43, 9000, 20, {0, 21, 2000, 43}}, {37, 43, 23, 20, {0, 21, 37, 43}},
      {37, 43, 50, 31, {1.5f, 21, 36, 43}},    {30, 42, 11, 7, {2.5f, 3.25f, 29, 41.5f}},
      {37, 41, 60, 90, {0, 0, 37, 41}},        {16, 27, 40, 13, {0, 25.5f, 16, 27}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    std::vector<uint8_t> pixels = ref::test_image(c.sw, c.sh, 31);
    Imaging im = ImagingNew("RGBA", c.sw, c.sh);
    ASSERT_NE(im, nullptr);
    for (int y = 0; y < c.sh; ++y) im->image[y] = pixels.data() + size_t(y) * 4 * c.sw;
    float wide[4] = {c.box[0], 0, c.box[2], float(c.sh)};
    Imaging h = ImagingResample(im, c.dw, c.sh, IMAGING_TRANSFORM_LANCZOS, wide);
    ASSERT_NE(h, nullptr);
    float tall[4] = {0, c.box[1], float(c.dw), c.box[3]};
    Imaging two = ImagingResample(h, c.dw, c.dh, IMAGING_TRANSFORM_LANCZOS, tall);
    float box[4] = {c.box[0], c.box[1], c.box[2], c.box[3]};
    Imaging one = ImagingResample(im, c.dw, c.dh, IMAGING_TRANSFORM_LANCZOS, box);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(one, nullptr);
    for (int y = 0; y < c.dh; ++y)
      EXPECT_EQ(0, std::memcmp(one->image[y], two->image[y], 4 * size_t(c.dw))) << "row " << y;
    ImagingDelete(im);
    ImagingDelete(h);
    ImagingDelete(two);
    ImagingDelete(one);
  }
}

// Every filter of the table gives an image of the asked size.
TEST(Core, EveryFilterResamples) {
  Imaging im = ImagingNew("RGBA", 17, 9);
  ASSERT_NE(im, nullptr);
  for (int y = 0; y < 9; ++y)
    for (int i = 0; i < 68; ++i) im->image[y][i] = uint8_t(200);
  float box[4] = {0, 0, 17, 9};
  for (int f = IMAGING_TRANSFORM_LANCZOS; f <= IMAGING_TRANSFORM_HAMMING; ++f) {
    Imaging out = ImagingResample(im, 31, 4, f, box);
    ASSERT_NE(out, nullptr) << "filter " << f;
    EXPECT_EQ(out->xsize, 31);
    EXPECT_EQ(out->ysize, 4);
    // A flat image stays flat, up to the rounding of the weights.
    for (int y = 0; y < 4; ++y)
      for (int i = 0; i < 31 * 4; ++i) EXPECT_NEAR(out->image[y][i], 200, 1) << "filter " << f;
    ImagingDelete(out);
  }
  ImagingDelete(im);
}

}  // namespace
