// What a caller that binds by name sees: the exports, the load-time probe,
// and the library loading from its folder alone.
#include <cpuid.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "reference.h"
#include "sorvane.h"

namespace {

using ScaleFn = int (*)(unsigned char *, int, int, int, unsigned char *, int, int, int);

const std::string kLibdir = SORVANE_LIBDIR;

TEST(Exports, ScaleByPlainNameAndFallbackOnlyByMangledName) {
  void *lib = dlopen((kLibdir + "/libsorvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_NE(dlsym(lib, "scale"), nullptr);
  EXPECT_EQ(dlsym(lib, "scale_fallback"), nullptr);
  auto fallback = reinterpret_cast<ScaleFn>(dlsym(lib, "_Z14scale_fallbackPhiiiS_iii"));
  ASSERT_NE(fallback, nullptr);

  auto src = ref::random_bytes(20 * 10 * 3, 7);
  std::vector<uint8_t> a(7 * 9 * 3), b(a.size());
  EXPECT_EQ(0, fallback(src.data(), 60, 20, 10, a.data(), 7, 9, 3));
  EXPECT_EQ(0, scale_fallback(src.data(), 60, 20, 10, b.data(), 7, 9, 3));
  EXPECT_EQ(a, b);
  // The kit is exported too.
  EXPECT_NE(dlsym(lib, "_ZN9Resampler8put_lineEPKf"), nullptr);
  EXPECT_NE(dlsym(lib, "_ZN9Resampler8get_lineEv"), nullptr);
  dlclose(lib);
}

TEST(Exports, ProbeReportsCpuidLeafOneEcxBit20) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool want = __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) &&
              (ecx & (1u << 20)) != 0;
  EXPECT_EQ(sorvane::cpu_has_sse42(), want);
}

}  // namespace
