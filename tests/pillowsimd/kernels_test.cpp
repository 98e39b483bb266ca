// The core from the inside: each kernel set against the reference, and
// allocation failures at every point of a call.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core.h"
#include "guarded.h"
#include "reference.h"

namespace {

using pillowsimd::Kernels;

// Every kernel set this processor can run, whichever one the library picks.
std::vector<const Kernels *> kernel_sets() {
  std::vector<const Kernels *> sets = {&pillowsimd::kSse4Kernels};
  if (pillowsimd::cpu_has_avx2()) {
    sets.push_back(&pillowsimd::kAvx2Kernels);
    sets.push_back(&pillowsimd::kAvx2HalvesKernels);
  }
  return sets;
}

struct UseKernels {
  explicit UseKernels(const Kernels *k) { pillowsimd::use_kernels(k); }
  ~UseKernels() { pillowsimd::use_kernels(nullptr); }
};

std::vector<uint8_t> run(const std::vector<uint8_t> &src, const ref::SizeCase &c) {
  // Rows end where memory ends, so a load past the last tap faults.
  guarded::Source s(src, c.sw, c.sh, 4 * c.sw);
  std::vector<uint8_t> dst(size_t(c.dw) * c.dh * 4);
  EXPECT_EQ(scale_pillow(s.row0(), 4 * c.sw, c.sw, c.sh, dst.data(), c.dw, c.dh), 0);
  return dst;
}

class KernelSet : public testing::TestWithParam<const Kernels *> {
 protected:
  UseKernels use_{GetParam()};
};

TEST_P(KernelSet, SizeTableMatchesReference) {
  unsigned seed = 100;
  for (const ref::SizeCase &c : ref::size_table()) {
    const auto src = ref::test_image(c.sw, c.sh, seed++);
    EXPECT_EQ(run(src, c), ref::scale(src, c.sw, c.sh, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Random small sizes reach every tail of the kernels: tap counts modulo 8,
// widths modulo 8, last taps at the row's end.
TEST_P(KernelSet, RandomSizesMatchReference) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> size(1, 90);
  for (int i = 0; i < 300; ++i) {
    const ref::SizeCase c = {size(rng), size(rng), size(rng), size(rng)};
    const auto src = ref::test_image(c.sw, c.sh, unsigned(i));
    ASSERT_EQ(run(src, c), ref::scale(src, c.sw, c.sh, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Reductions from 1.17:1 to 2.33:1 (9 to 16 pixels under two neighbouring
// output pixels), widths whose last windows end at the row's last pixel, and
// heights that leave one to three rows after the groups of four.
TEST_P(KernelSet, ReductionsNearHalfMatchReference) {
  const ref::SizeCase cases[] = {{200, 12, 100, 6},  {201, 13, 100, 7}, {203, 9, 101, 9},
                                 {150, 10, 100, 10}, {233, 7, 100, 7},  {117, 6, 100, 6},
                                 {97, 11, 45, 5},    {131, 5, 61, 3},   {41, 14, 20, 7}};
  unsigned seed = 300;
  for (const ref::SizeCase &c : cases) {
    const auto src = ref::test_image(c.sw, c.sh, seed++);
    EXPECT_EQ(run(src, c), ref::scale(src, c.sw, c.sh, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Enlargements from 1.5 to 3 times (four neighbouring output pixels under
// eight input pixels, their windows zero to two pixels apart), widths whose
// last such groups end at the row's last pixel, and heights that leave one to
// three rows after the groups of four.
TEST_P(KernelSet, EnlargementsMatchReference) {
  const ref::SizeCase cases[] = {{40, 9, 80, 18},  {37, 6, 74, 13}, {8, 5, 16, 10},
                                 {9, 7, 18, 7},    {30, 5, 45, 9},  {31, 6, 47, 11},
                                 {41, 10, 78, 20}, {20, 4, 50, 8},  {23, 11, 69, 11}};
  unsigned seed = 400;
  for (const ref::SizeCase &c : cases) {
    const auto src = ref::test_image(c.sw, c.sh, seed++);
    EXPECT_EQ(run(src, c), ref::scale(src, c.sw, c.sh, c.dw, c.dh))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelSet, testing::ValuesIn(kernel_sets()),
                         [](const testing::TestParamInfo<const Kernels *> &info) {
                           std::string n = info.param->name;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Larger passes than the reference can check quickly: many taps a pixel
// (up to 56), every leftover-row count, enlarging (neighbouring output pixels
// on the same first tap or one tap apart, up to the row's last pixels). Each
// set must give the SSE4.1 set's bytes.
TEST(Kernels, EverySetGivesTheSameBytesOnLargeImages) {
  const ref::SizeCase cases[] = {
      {640, 400, 80, 50},    {480, 270, 960, 540}, {1003, 301, 251, 75},   {1283, 802, 160, 101},
      {1281, 803, 640, 401}, {2003, 63, 500, 62},  {961, 541, 1923, 1081}, {500, 500, 499, 501},
      {701, 90, 2103, 95},   {1003, 41, 2005, 40}, {2561, 45, 1280, 23},   {1501, 30, 1000, 30}};
  for (const auto &c : cases) {
    const auto src = ref::test_image(c.sw, c.sh, 77);
    std::vector<uint8_t> want;
    {
      UseKernels u(&pillowsimd::kSse4Kernels);
      want = run(src, c);
    }
    for (const Kernels *k : kernel_sets()) {
      UseKernels u(k);
      EXPECT_EQ(run(src, c), want)
          << k->name << ": " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
  }
}

// Processor signatures (CPUID leaf 1 EAX) of known parts: which ones run
// 256-bit operations as two halves.
TEST(Kernels, SplitsWideOperationsByProcessor) {
  struct Part {
    const char *vendor;
    uint32_t signature;
    bool splits;
    const char *what;
  };
  const Part parts[] = {
      {"AuthenticAMD", 0x00800F12, true, "Zen (EPYC 7601)"},
      {"AuthenticAMD", 0x00800F82, true, "Zen+ (Ryzen 7 2700X)"},
      {"AuthenticAMD", 0x00810F10, true, "Zen (Raven Ridge)"},
      {"AuthenticAMD", 0x00660F01, true, "Excavator"},
      {"AuthenticAMD", 0x00830F10, false, "Zen 2 (EPYC 7002)"},
      {"AuthenticAMD", 0x00870F10, false, "Zen 2 (Ryzen 3000)"},
      {"AuthenticAMD", 0x00A00F11, false, "Zen 3 (EPYC 7003)"},
      {"AuthenticAMD", 0x00A20F12, false, "Zen 3 (Ryzen 5000)"},
      {"AuthenticAMD", 0x00A10F11, false, "Zen 4 (EPYC 9004)"},
      {"HygonGenuine", 0x00900F01, true, "Hygon Dhyana"},
      {"GenuineIntel", 0x000306C3, false, "Haswell"},
      {"GenuineIntel", 0x00050654, false, "Skylake-SP"},
      {"GenuineIntel", 0x000906A3, false, "Alder Lake"},
  };
  for (const Part &p : parts)
    EXPECT_EQ(pillowsimd::cpu_splits_256(p.vendor, p.signature), p.splits) << p.what;
}

// Fails the first, second, ... allocation of a call until one succeeds: each
// failing call says "out of memory" once, returns -1, leaves dst alone and
// keeps nothing allocated (no image, block, weights or scratch).
TEST(OutOfMemory, EveryAllocationPointFailsCleanly) {
  const ref::SizeCase cases[] = {
      {30, 20, 17, 41}, {600, 600, 300, 200}, {9, 9, 20, 9}, {9, 9, 9, 9}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    const auto src = ref::test_image(c.sw, c.sh, 5);
    const auto want = ref::scale(src, c.sw, c.sh, c.dw, c.dh);
    bool succeeded = false;
    for (long n = 1; n < 50 && !succeeded; ++n) {
      guarded::Dest d(c.dw, c.dh);
      pillowsimd::fail_allocation_after(n);
      testing::internal::CaptureStderr();
      const int rc = scale_pillow(src.data(), 4 * c.sw, c.sw, c.sh, d.data(), c.dw, c.dh);
      const std::string err = testing::internal::GetCapturedStderr();
      pillowsimd::fail_allocation_after(0);
      const pillowsimd::Stats st = pillowsimd::stats();
      EXPECT_EQ(st.images, 0) << "failure " << n;
      EXPECT_EQ(st.blocks, 0) << "failure " << n;
      EXPECT_EQ(st.allocations, 0) << "failure " << n;
      if (rc == 0) {
        succeeded = true;
        EXPECT_EQ(d.pixels(), want);
        EXPECT_EQ(err, "");
      } else {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, "*** exception: out of memory\n") << "failure " << n;
        EXPECT_TRUE(d.untouched()) << "failure " << n;
      }
    }
    EXPECT_TRUE(succeeded);
  }
}

}  // namespace
