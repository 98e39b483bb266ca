// A program that defines libsorvane's inside names and exports them, as any
// object loaded with global symbols may: scale must neither ask this
// program's probe which path to take nor call its scale_fallback. The planted
// probe answers the opposite of the processor, so on a machine with SSE4.2 it
// would send four-channel calls to the portable path, and on one without to
// instructions the processor lacks.
#include <cpuid.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "reference.h"

namespace {

bool real_sse42() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) &&
         (ecx & (1u << 20)) != 0;
}

int g_planted_calls = 0;

}  // namespace

namespace sorvane {
bool cpu_has_sse42() {
  ++g_planted_calls;
  return !real_sse42();
}
}  // namespace sorvane

int scale_fallback(unsigned char *, int, int, int, unsigned char *, int, int, int) {
  ++g_planted_calls;
  return 42;
}

namespace {

using ScaleFn = int (*)(unsigned char *, int, int, int, unsigned char *, int, int, int);
using PillowFn = int (*)(const unsigned char *, int, int, int, unsigned char *, int, int);

void *open_lib(const char *name) {
  void *lib = dlopen((std::string(SORVANE_LIBDIR) + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  return lib;
}

TEST(PlantedNames, ScaleFollowsTheProcessorAndItsOwnFallback) {
  void *sorvane = open_lib("libsorvane.so");
  void *pillowsimd = open_lib("libpillowsimd.so");
  ASSERT_TRUE(sorvane && pillowsimd);
  auto scale = reinterpret_cast<ScaleFn>(dlsym(sorvane, "scale"));
  // Looked up in libsorvane's own scope: its definition, not this program's.
  auto fallback = reinterpret_cast<ScaleFn>(dlsym(sorvane, "_Z14scale_fallbackPhiiiS_iii"));
  auto pillow = reinterpret_cast<PillowFn>(dlsym(pillowsimd, "scale_pillow"));
  ASSERT_TRUE(scale && fallback && pillow);
  ASSERT_NE(reinterpret_cast<void *>(fallback), reinterpret_cast<void *>(&::scale_fallback));

  const int sw = 37, sh = 23, dw = 14, dh = 31;
  for (int ch = 1; ch <= 4; ++ch) {
    SCOPED_TRACE(testing::Message() << "channels " << ch);
    auto src = ref::random_bytes(size_t(sw) * sh * 4, unsigned(ch));
    std::vector<uint8_t> got(size_t(dw) * dh * 4, 0xA5), want(got);
    EXPECT_EQ(0, scale(src.data(), sw * 4, sw, sh, got.data(), dw, dh, ch));
    if (ch == 4 && real_sse42())
      ASSERT_EQ(0, pillow(src.data(), sw * 4, sw, sh, want.data(), dw, dh));
    else
      ASSERT_EQ(0, fallback(src.data(), sw * 4, sw, sh, want.data(), dw, dh, ch));
    EXPECT_TRUE(got == want) << "the bytes are not those of the path the processor calls for";
  }
  EXPECT_EQ(g_planted_calls, 0);
  dlclose(pillowsimd);
  dlclose(sorvane);
}

}  // namespace
