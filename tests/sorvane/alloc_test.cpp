// Exhausted memory anywhere in scale_fallback: -1 with every destination row
// either finished or untouched (or, where the code can do without the block,
// the full result), and nothing leaked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <MNSupport/AllocProbe.h>
#include "reference.h"
#include "sorvane.h"

namespace {

struct Case {
  int sw, sh, dw, dh, ch;
};

TEST(ScaleFallbackMemory, EveryFailedAllocationIsReportedAndLeaksNothing) {
  // Horizontal-first and vertical-first geometries, one and four channels.
  const Case cases[] = {{64, 40, 9, 11, 4}, {12, 50, 40, 7, 1}, {30, 30, 70, 70, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " channels " << c.ch);
    const size_t row = size_t(c.dw) * c.ch, size = row * c.dh;
    auto src = ref::random_bytes(size_t(c.sw) * c.sh * c.ch, 11);
    std::vector<uint8_t> full(size);
    ASSERT_EQ(0,
              scale_fallback(src.data(), c.sw * c.ch, c.sw, c.sh, full.data(), c.dw, c.dh, c.ch));

    int refused = 0;
    for (long n = 0;; ++n) {
      std::vector<uint8_t> dst(size, 0xA5);
      alloc_probe::start(n);
      int rc = scale_fallback(src.data(), c.sw * c.ch, c.sw, c.sh, dst.data(), c.dw, c.dh, c.ch);
      alloc_probe::Stats st = alloc_probe::stop();
      ASSERT_EQ(st.live_bytes, 0u) << "allocation " << n << " failed";
      if (!st.failed) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(dst, full);
        EXPECT_GT(refused, 3);
        break;
      }
      if (rc == 0) {
        EXPECT_EQ(dst, full) << "allocation " << n << " failed";
        continue;
      }
      ASSERT_EQ(rc, -1) << "allocation " << n << " failed";
      ++refused;
      for (int r = 0; r < c.dh; ++r) {
        bool finished = std::memcmp(&dst[r * row], &full[r * row], row) == 0;
        bool untouched =
            std::all_of(&dst[r * row], &dst[r * row] + row, [](uint8_t b) { return b == 0xA5; });
        ASSERT_TRUE(finished || untouched) << "row " << r << ", allocation " << n << " failed";
      }
    }
  }
}

TEST(ScaleFallbackMemory, HoldsFarLessThanTheImageAsSamples) {
  // The rows are streamed: lists, a few held rows and one sample row a
  // channel, not a float for every source byte. Both pass orders.
  for (const Case &c : {Case{1000, 4000, 500, 2000, 1}, Case{400, 4000, 1200, 1000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    auto src = ref::random_bytes(size_t(c.sw) * c.sh * c.ch, 13);
    std::vector<uint8_t> dst(size_t(c.dw) * c.dh * c.ch);
    alloc_probe::start();
    int rc = scale_fallback(src.data(), c.sw * c.ch, c.sw, c.sh, dst.data(), c.dw, c.dh, c.ch);
    alloc_probe::Stats st = alloc_probe::stop();
    ASSERT_EQ(rc, 0);
    EXPECT_LT(st.peak_bytes, src.size() * sizeof(float) / 8);
  }
}

}  // namespace
