// Scaling as the managed application uses it: libsorvane and libpillowsimd
// loaded by file name, `scale`, `scale_pillow` and the mangled
// `scale_fallback` bound by symbol name, a generated image scaled.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "jobs.h"

namespace {

using ScaleFn = int (*)(unsigned char *, int, int, int, unsigned char *, int, int, int);
using PillowFn = int (*)(const unsigned char *, int, int, int, unsigned char *, int, int);

// scale_fallback(unsigned char*, int, int, int, unsigned char*, int, int, int)
const char kFallbackSymbol[] = "_Z14scale_fallbackPhiiiS_iii";

void *open_library(const std::string &libdir, const char *file) {
  std::string path = libdir + "/" + file;
  // RTLD_NOW makes an unresolved function reference fail here instead of at a later call, and
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::printf("cannot load %s: %s\n", path.c_str(), dlerror());
  return lib;
}

void *bind(void *lib, const char *file, const char *symbol) {
  // A missing symbol is only printed here; the caller counts the null pointers, so one run reports
  // all the missing names.
  void *f = dlsym(lib, symbol);
  std::printf("%s: %s %s\n", file, symbol, f ? "bound" : "MISSING");
  return f;
}

// Builds tightly packed rows of w * ch bytes. w must be at least 2, because the ramp divides by w
// - 1. Sums wrap to a byte: with w = 640, x = 639, y = 1, c = 1 the value is 255 + 3 + 64 = 322,
// stored as 66.
std::vector<unsigned char> gradient(int w, int h, int ch) {
  std::vector<unsigned char> img(size_t(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c)
        img[(size_t(y) * w + x) * ch + c] =
            static_cast<unsigned char>((x * 255 / (w - 1) + y * 3 + c * 64) & 0xFF);
  return img;
}

unsigned checksum(const std::vector<unsigned char> &v) {
  // This is 32-bit FNV-1a, and the unsigned product wraps by design. The sums only identify
  // results in the printed log; the pass or fail decisions compare the full vectors.
  unsigned h = 2166136261u;
  for (unsigned char b : v) h = (h ^ b) * 16777619u;
  return h;
}

bool uniform_stays(ScaleFn f, const char *name) {
  // Filter weights that sum to one must leave a constant image unchanged. The destination starts
  // at 0, so a byte the scaler never wrote is caught as well.
  std::vector<unsigned char> src(64 * 48 * 4, 200), dst(17 * 13 * 4, 0);
  int rc = f(src.data(), 64 * 4, 64, 48, dst.data(), 17, 13, 4);
  bool ok = rc == 0;
  for (unsigned char b : dst) ok = ok && b == 200;
  std::printf("%s: uniform 64x48 -> 17x13 %s\n", name, ok ? "stays 200" : "CHANGED");
  return ok;
}

}  // namespace

int job_scaling(const std::string &libdir) {
  void *sorvane = open_library(libdir, "libsorvane.so");
  void *pillow = open_library(libdir, "libpillowsimd.so");
  if (!sorvane || !pillow) return 1;

  auto scale = reinterpret_cast<ScaleFn>(bind(sorvane, "libsorvane.so", "scale"));
  auto fallback = reinterpret_cast<ScaleFn>(bind(sorvane, "libsorvane.so", kFallbackSymbol));
  auto scale_pillow = reinterpret_cast<PillowFn>(bind(pillow, "libpillowsimd.so", "scale_pillow"));
  int failures = !scale + !fallback + !scale_pillow;
  // Here finding the symbol is the failure: the function may be exported under its mangled name
  // only.
  if (dlsym(sorvane, "scale_fallback")) {
    std::printf("libsorvane.so: scale_fallback is exported under its plain name too\n");
    ++failures;
  }
  // Leave before any of the pointers is called, since one of them may be null.
  if (failures) return 1;

  __builtin_cpu_init();
  // The dispatch inside scale asks for the same processor flag, so this predicts which path it
  // takes.
  bool sse42 = __builtin_cpu_supports("sse4.2");
  std::printf("processor %s SSE4.2: scale takes the %s path for 4 channels\n",
              sse42 ? "has" : "lacks", sse42 ? "SIMD" : "portable");

  const int sw = 640, sh = 480, dw = 213, dh = 160;
  // 4 channels may take the SIMD path, while 3 and 1 must stay on the portable one whatever the
  // processor.
  for (int ch : {4, 3, 1}) {
    auto src = gradient(sw, sh, ch);
    std::vector<unsigned char> a(size_t(dw) * dh * ch), b(a.size());
    int rc_scale = scale(src.data(), sw * ch, sw, sh, a.data(), dw, dh, ch);
    int rc_fallback = fallback(src.data(), sw * ch, sw, sh, b.data(), dw, dh, ch);
    std::printf(
        "%d channel(s) %dx%d -> %dx%d: scale %d (checksum %08x), scale_fallback %d (checksum "
        "%08x)\n",
        ch, sw, sh, dw, dh, rc_scale, checksum(a), rc_fallback, checksum(b));
    if (rc_scale != 0 || rc_fallback != 0) ++failures;
    // Only 4 channels on an SSE4.2 processor leave the portable path.
    if (!(sse42 && ch == 4) && a != b) {
      std::printf("  scale and scale_fallback differ\n");
      ++failures;
    }
  }

  // scale_pillow is called directly only where SSE4.2 exists. For 4 channels scale hands it the
  // same arguments, so the bytes must match exactly and not just closely.
  if (sse42) {
    auto src = gradient(sw, sh, 4);
    std::vector<unsigned char> a(size_t(dw) * dh * 4), b(a.size());
    int rc_pillow = scale_pillow(src.data(), sw * 4, sw, sh, a.data(), dw, dh);
    int rc_scale = scale(src.data(), sw * 4, sw, sh, b.data(), dw, dh, 4);
    bool same = a == b;
    std::printf("scale_pillow %d (checksum %08x): scale gives %s bytes\n", rc_pillow, checksum(a),
                same ? "the same" : "DIFFERENT");
    if (rc_pillow != 0 || rc_scale != 0 || !same) ++failures;
  }

  if (!uniform_stays(fallback, "scale_fallback")) ++failures;

  // The portable path's refusal: 4000 rows a destination row is more than a
  // resampler may hold.
  std::vector<unsigned char> tall(size_t(2) * 40000, 90), out(2 * 10, 0);
  // The refusal is the passing result, so a return of 0 counts as a failure. Both buffers have
  // their full size, 2 * 40000 and 2 * 10 bytes, so a scaler that does not refuse still has room
  // to work.
  int rc = fallback(tall.data(), 2, 2, 40000, out.data(), 2, 10, 1);
  std::printf("scale_fallback 2x40000 -> 2x10: %d (refused as expected: %s)\n", rc,
              rc == -1 ? "yes" : "NO");
  if (rc != -1) ++failures;

  // The bound function pointers are invalid once their library is unloaded, so this has to follow
  // the last call through them.
  dlclose(pillow);
  dlclose(sorvane);
  return failures == 0 ? 0 : 1;
}
