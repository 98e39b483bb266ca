// bench_sorvane [--quick]: scale_fallback's throughput in output megapixels
// per second on the four benchmark cases with 4 channels and with 1, beside
// ImageMagick's convert (Lanczos with 4 lobes, one thread, raw RGBA in and
// out) measured in the same run; then scale_fallback's peak heap for a
// 16000x16000 one-channel source scaled to 1000x1000.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sorvane.h"
#ifdef SORVANE_BENCH_HEAP
#include <MNSupport/AllocProbe.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Sizes in pixels. The channel count is passed separately, so one case serves both the 4-channel
// and the 1-channel timing.
struct Case {
  int sw, sh, dw, dh;
};
const Case kCases[] = {{2560, 1600, 320, 200},
                       {2560, 1600, 1280, 800},
                       {1920, 1080, 3840, 2160},
                       {4000, 3000, 1000, 750}};

const char kConvert[] = "/usr/bin/convert";  // ImageMagick's, not a stand-in on PATH

// Builds tightly packed rows of w * ch bytes. The generator starts from a fixed seed, so equal
// arguments give identical pixels in each run and the timings stay comparable.
std::vector<unsigned char> image(int w, int h, int ch) {
  std::vector<unsigned char> img(size_t(w) * h * ch);
  unsigned s = 12345;
  for (size_t k = 0; k < img.size(); ++k) {
    // Smooth content with some noise, like a photograph.
    size_t px = k / ch;
    int x = int(px % w), y = int(px / w);
    // Unsigned arithmetic wraps by definition, which this generator relies on; only bits 16 to 19
    // are used below, as noise of 0 to 15.
    s = s * 1103515245u + 12345u;
    // The mask makes the gradient wrap at 256: x = 30, y = 10, channel 1 gives 210 + 30 + 50 = 290
    // plus noise, stored as 34 plus noise.
    img[k] =
        static_cast<unsigned char>((x * 7 + y * 3 + int(k % ch) * 50 + int((s >> 16) & 15)) & 0xFF);
  }
  return img;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; an even
// count gives the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_fallback(const Case &c, int ch, int runs) {
  auto src = image(c.sw, c.sh, ch);
  std::vector<unsigned char> dst(size_t(c.dw) * c.dh * ch);
  std::vector<double> ms;
  for (int r = 0; r < runs + 1; ++r) {
    auto t0 = Clock::now();
    // The second argument is the source stride in bytes, here exactly one row without padding.
    int rc = scale_fallback(src.data(), c.sw * ch, c.sw, c.sh, dst.data(), c.dw, c.dh, ch);
    auto t1 = Clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "scale_fallback failed\n");
      std::exit(1);
    }
    // Run 0 is a warm-up that also touches dst's pages and the caches; its time is dropped, which
    // is why the loop makes runs + 1 passes.
    if (r > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return median(ms);
}

// Wall time of one convert run, process start and raw file I/O included.
double time_convert(const Case &c, const std::string &dir, int runs) {
  std::string in = dir + "/in.rgba", out = dir + "/out.rgba";
  {
    auto src = image(c.sw, c.sh, 4);
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f || std::fwrite(src.data(), 1, src.size(), f) != src.size()) std::exit(1);
    std::fclose(f);
  }
  std::string size = std::to_string(c.sw) + "x" + std::to_string(c.sh);
  // The trailing "!" makes convert produce exactly this size instead of fitting the image inside
  // it with its aspect ratio kept.
  std::string geometry = std::to_string(c.dw) + "x" + std::to_string(c.dh) + "!";
  std::string src_arg = "rgba:" + in, dst_arg = "rgba:" + out;
  // These pointers borrow from the strings above, which must outlive the loop. Building the array
  // before fork leaves the child nothing to do but execv.
  const char *argv[] = {
      kConvert,  "-size",   size.c_str(), "-depth",         "8",       src_arg.c_str(),
      "-filter", "Lanczos", "-define",    "filter:lobes=4", "-resize", geometry.c_str(),
      "-limit",  "thread",  "1",          dst_arg.c_str(),  nullptr};
  std::vector<double> ms;
  for (int r = 0; r < runs + 1; ++r) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execv(kConvert, const_cast<char **>(argv));
      // Reached only when execv fails. _exit skips the stdio buffers inherited from the parent,
      // which exit would flush a second time, and the non-zero status makes the parent return -1.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto t1 = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (r > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return median(ms);
}

void peak_heap() {
  const int sw = 16000, sh = 16000, dw = 1000, dh = 1000;
  // 256,000,000 bytes, so the 2% heap target amounts to 5,120,000 bytes.
  const size_t src_bytes = size_t(sw) * sh;
  // The caller's source: mapped, not from the heap being measured.
  auto *src = static_cast<unsigned char *>(
      mmap(nullptr, src_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (src == MAP_FAILED) {
    std::printf("peak heap: cannot map the %zu-byte source\n", src_bytes);
    return;
  }
  // Writing each pixel also makes the kernel supply the source's pages now, not during the timed
  // call.
  for (size_t y = 0; y < size_t(sh); ++y)
    for (size_t x = 0; x < size_t(sw); ++x)
      src[y * sw + x] = static_cast<unsigned char>((x ^ y) & 0xFF);
  // Allocated before the probe starts, so the caller's destination buffer is not part of the
  // measured span.
  std::vector<unsigned char> dst(size_t(dw) * dh);
#ifdef SORVANE_BENCH_HEAP
  alloc_probe::start();
#endif
  auto t0 = Clock::now();
  int rc = scale_fallback(src, sw, sw, sh, dst.data(), dw, dh, 1);
  auto t1 = Clock::now();
#ifdef SORVANE_BENCH_HEAP
  // Stopped before printing, so that whatever printf allocates is not counted.
  alloc_probe::Stats st = alloc_probe::stop();
  std::printf(
      "16000x16000 -> 1000x1000, 1 channel: result %d, %.0f ms, peak heap %zu bytes = %.2f%% of "
      "the "
      "%zu-byte source (target below 2%%), %zu allocations, %zu bytes left\n",
      rc, std::chrono::duration<double, std::milli>(t1 - t0).count(), st.peak_bytes,
      100.0 * double(st.peak_bytes) / double(src_bytes), src_bytes, st.allocations, st.live_bytes);
#else
  std::printf(
      "16000x16000 -> 1000x1000, 1 channel: result %d, %.0f ms, peak heap not measured in a "
      "sanitizer build\n",
      rc, std::chrono::duration<double, std::milli>(t1 - t0).count());
#endif
  munmap(src, src_bytes);
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  int runs = quick ? 1 : 5, convert_runs = quick ? 1 : 3;
  char dir_template[] = "/tmp/bench_sorvane.XXXXXX";
  // mkdtemp fills in the template in place and returns a pointer to it, so the array must be
  // writable and outlive dir; on failure dir is null.
  const char *dir = mkdtemp(dir_template);
  // The test of dir matters as well: time_convert builds a std::string from it, which must not be
  // given a null pointer.
  bool have_convert = access(kConvert, X_OK) == 0 && dir;

  std::printf(
      "scale_fallback vs %s (-filter Lanczos -define filter:lobes=4 -limit thread 1), median "
      "of %d runs (convert: %d, process and raw file I/O included)\n",
      kConvert, runs, convert_runs);
  std::printf("%-22s %10s %9s %10s %9s %10s %9s %8s %8s\n", "case", "4ch ms", "4ch MP/s", "1ch ms",
              "1ch MP/s", "convert ms", "conv MP/s", "4ch x", "1ch x");
  for (const Case &c : kCases) {
    double mp = double(c.dw) * c.dh / 1e6;
    double ms4 = time_fallback(c, 4, runs), ms1 = time_fallback(c, 1, runs);
    // A value of -1, from a missing convert or a failed run, selects the shorter "n/a" row below.
    double msc = have_convert ? time_convert(c, dir, convert_runs) : -1;
    char name[64];
    std::snprintf(name, sizeof name, "%dx%d->%dx%d", c.sw, c.sh, c.dw, c.dh);
    // Megapixels over milliseconds times 1000 gives MP/s: 0.064 MP in 2 ms is 32. Both sides
    // produce the same output size, so the throughput ratio reduces to convert's time over ours.
    // The 1-channel ratio still compares with convert's RGBA run.
    if (msc > 0)
      std::printf("%-22s %10.1f %9.1f %10.1f %9.1f %10.1f %9.1f %8.2f %8.2f\n", name, ms4,
                  mp / ms4 * 1e3, ms1, mp / ms1 * 1e3, msc, mp / msc * 1e3, msc / ms4, msc / ms1);
    else
      std::printf("%-22s %10.1f %9.1f %10.1f %9.1f %10s\n", name, ms4, mp / ms4 * 1e3, ms1,
                  mp / ms1 * 1e3, "n/a");
  }
  std::printf(
      "(x = throughput of scale_fallback over convert's; target at least 2 for every case)\n");
  if (dir) rmdir(dir);
  peak_heap();
  return 0;
}
