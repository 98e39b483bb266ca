// Both branches of scale on this machine. This program links scale's
// dispatch code with a probe of its own in place of libsorvane's, so each
// test says which processor scale believes it runs on.
#include <cpuid.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "cpu_probe.h"
#include "reference.h"
#include "sorvane.h"

namespace {

bool real_sse42() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) &&
         (ecx & (1u << 20)) != 0;
}

bool g_sse42 = real_sse42();

}  // namespace

namespace sorvane {
bool cpu_has_sse42() { return g_sse42; }
}  // namespace sorvane

namespace {

using PillowFn = int (*)(const unsigned char *, int, int, int, unsigned char *, int, int);

PillowFn bind_scale_pillow() {
  void *lib = dlopen(SORVANE_LIBDIR "/libpillowsimd.so", RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<PillowFn>(dlsym(lib, "scale_pillow")) : nullptr;
}

struct Case {
  int sw, sh, dw, dh;
};
const Case kCases[] = {{40, 30, 13, 9}, {9, 7, 31, 22}, {16, 16, 16, 16}, {1, 12, 5, 3}};

struct Result {
  int rc;
  std::vector<uint8_t> bytes;
  bool operator==(const Result &o) const { return rc == o.rc && bytes == o.bytes; }
};

template <typename F>
Result run(F f, std::vector<uint8_t> &src, const Case &c, int ch) {
  Result r{0, std::vector<uint8_t>(size_t(c.dw) * c.dh * 4, 0xA5)};
  r.rc = f(src.data(), c.sw * 4, c.sw, c.sh, r.bytes.data(), c.dw, c.dh, ch);
  return r;
}

class Dispatch : public testing::Test {
 protected:
  void TearDown() override { g_sse42 = real_sse42(); }
};

TEST_F(Dispatch, WithoutSse42ScaleIsTheFallbackForEveryChannelCount) {
  g_sse42 = false;
  for (const Case &c : kCases)
    for (int ch = 1; ch <= 4; ++ch) {
      auto src = ref::random_bytes(size_t(c.sw) * c.sh * 4, unsigned(ch + c.dw));
      EXPECT_EQ(run(scale, src, c, ch), run(scale_fallback, src, c, ch))
          << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " channels " << ch;
    }
  // Refusals too: the same -1 and nothing written.
  auto src = ref::random_bytes(64, 1);
  Case bad{4, 4, 4, 4};
  EXPECT_EQ(run(scale, src, bad, 5).rc, -1);
  EXPECT_EQ(run(scale, src, bad, 5), run(scale_fallback, src, bad, 5));
}

TEST_F(Dispatch, WithSse42OtherChannelCountsStayOnTheFallback) {
  g_sse42 = true;  // the SIMD scaler must never be reached here
  for (const Case &c : kCases)
    for (int ch = 1; ch <= 3; ++ch) {
      auto src = ref::random_bytes(size_t(c.sw) * c.sh * 4, unsigned(ch * 3 + c.sh));
      EXPECT_EQ(run(scale, src, c, ch), run(scale_fallback, src, c, ch));
    }
}

TEST_F(Dispatch, WithSse42FourChannelsGiveTheBytesOfScalePillow) {
  if (!real_sse42()) GTEST_SKIP() << "the SIMD scaler needs a processor with SSE4.2";
  PillowFn pillow = bind_scale_pillow();
  ASSERT_NE(pillow, nullptr);
  auto pillow8 = [pillow](unsigned char *s, int st, int sw, int sh, unsigned char *d, int dw,
                          int dh, int) { return pillow(s, st, sw, sh, d, dw, dh); };
  g_sse42 = true;
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    auto src = ref::random_bytes(size_t(c.sw) * c.sh * 4, unsigned(c.sw + c.dh));
    Result simd = run(pillow8, src, c, 4);
    EXPECT_EQ(simd.rc, 0);
    EXPECT_EQ(run(scale, src, c, 4), simd);
    // Lanczos-3 in fixed point is not the fallback's Lanczos-4 in floats.
    bool same_size = c.sw == c.dw && c.sh == c.dh;
    if (!same_size) EXPECT_NE(simd.bytes, run(scale_fallback, src, c, 4).bytes);
  }
}

}  // namespace
