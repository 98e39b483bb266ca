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

std::vector<const Kernels *> kernel_sets() {
  std::vector<const Kernels *> sets = {&pillowsimd::kSse4Kernels};
  if (pillowsimd::cpu_has_avx2()) sets.push_back(&pillowsimd::kAvx2Kernels);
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

INSTANTIATE_TEST_SUITE_P(Kernels, KernelSet, testing::ValuesIn(kernel_sets()),
                         [](const testing::TestParamInfo<const Kernels *> &info) {
                           std::string n = info.param->name;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(Kernels, AvxAndSseGiveTheSameBytesOnLargeImages) {
  if (!pillowsimd::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
  const ref::SizeCase cases[] = {{640, 400, 80, 50}, {480, 270, 960, 540}, {1003, 301, 251, 75}};
  for (const auto &c : cases) {
    const auto src = ref::test_image(c.sw, c.sh, 77);
    std::vector<uint8_t> a, b;
    {
      UseKernels u(&pillowsimd::kSse4Kernels);
      a = run(src, c);
    }
    {
      UseKernels u(&pillowsimd::kAvx2Kernels);
      b = run(src, c);
    }
    EXPECT_EQ(a, b) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Fails the first, second, ... allocation of a call until one succeeds: each
// failing call says "out of memory" once, returns -1, leaves dst alone and
// keeps nothing allocated (no image, block, weights or scratch).
TEST(OutOfMemory, EveryAllocationPointFailsCleanly) {
  const ref::SizeCase cases[] = {{30, 20, 17, 41}, {600, 600, 300, 200}, {9, 9, 20, 9}, {9, 9, 9, 9}};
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
