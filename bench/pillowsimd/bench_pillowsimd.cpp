// Throughput of scale_pillow in output megapixels per second, single-threaded,
// beside Debian's Pillow (python3-pil) on the same cases in the same run.
//
// Each figure is the shortest thread CPU time of one call: the machine may be
// shared, and CPU time and the best run are what other load disturbs least.
// Both sides are measured in turns (five rounds a case, S seconds in all for
// each side, default 5) so that both meet the same load.
//
// usage: bench_pillowsimd [--no-pillow] [--seconds S]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <algorithm>

#include "pillowsimd.h"

namespace {

struct Case {
  int sw, sh, dw, dh;
};

const Case kCases[] = {
    {2560, 1600, 320, 200},
    {2560, 1600, 1280, 800},
    {1920, 1080, 3840, 2160},
    {4000, 3000, 1000, 750},
};

constexpr double kTarget = 10.0;

double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double best_seconds_ours(const Case &c, const std::vector<uint8_t> &src, std::vector<uint8_t> &dst,
                         double min_seconds) {
  double best = 1e30;
  const auto start = std::chrono::steady_clock::now();
  for (int runs = 1;; ++runs) {
    const double t0 = thread_seconds();
    if (scale_pillow(src.data(), 4 * c.sw, c.sw, c.sh, dst.data(), c.dw, c.dh) != 0) {
      std::fprintf(stderr, "scale_pillow failed\n");
      std::exit(1);
    }
    best = std::min(best, thread_seconds() - t0);
    const auto now = std::chrono::steady_clock::now();
    if (runs >= 5 && std::chrono::duration<double>(now - start).count() >= min_seconds) break;
  }
  return best;
}

// Negative when Pillow could not be run.
double best_seconds_pillow(const Case &c, double min_seconds) {
  const std::string cmd = std::string("/usr/bin/python3 '") + PILLOW_SCRIPT + "' " +
                          std::to_string(c.sw) + " " + std::to_string(c.sh) + " " +
                          std::to_string(c.dw) + " " + std::to_string(c.dh) + " " +
                          std::to_string(min_seconds);
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double s = -1;
  if (std::fscanf(p, "%lf", &s) != 1) s = -1;
  if (pclose(p) != 0) return -1;
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  bool pillow = true;
  double seconds = 5.0;
  constexpr int kRounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--no-pillow"))
      pillow = false;
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--no-pillow] [--seconds S]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%-24s %14s %14s %8s\n", "case", "scale_pillow", "Pillow", "ratio");
  std::printf("%-24s %14s %14s %8s\n", "", "(MP/s out)", "(MP/s out)", "");
  int below = 0;
  for (const Case &c : kCases) {
    const double mp = double(c.dw) * c.dh / 1e6;
    std::vector<uint8_t> src(size_t(c.sw) * c.sh * 4), dst(size_t(c.dw) * c.dh * 4);
    std::mt19937 rng(1);
    for (auto &b : src) b = uint8_t(rng());
    scale_pillow(src.data(), 4 * c.sw, c.sw, c.sh, dst.data(), c.dw, c.dh);  // warm-up
    double ours_s = 1e30, pillow_s = 1e30;
    bool pillow_ok = pillow;
    for (int r = 0; r < kRounds; ++r) {
      ours_s = std::min(ours_s, best_seconds_ours(c, src, dst, seconds / kRounds));
      if (pillow_ok) {
        const double ps = best_seconds_pillow(c, seconds / kRounds);
        if (ps > 0)
          pillow_s = std::min(pillow_s, ps);
        else
          pillow_ok = false;
      }
    }
    const double ours = mp / ours_s;
    char name[64];
    std::snprintf(name, sizeof name, "%dx%d -> %dx%d", c.sw, c.sh, c.dw, c.dh);
    if (!pillow) {
      std::printf("%-24s %14.1f\n", name, ours);
      continue;
    }
    if (!pillow_ok) {
      std::printf("%-24s %14.1f %14s\n", name, ours, "unavailable");
      continue;
    }
    const double theirs = mp / pillow_s;
    const double ratio = ours / theirs;
    below += ratio < kTarget;
    std::printf("%-24s %14.1f %14.1f %7.1fx%s\n", name, ours, theirs, ratio,
                ratio < kTarget ? "  (below 10x)" : "");
  }
  if (pillow)
    std::printf("target: %.0fx Pillow on every case: %s\n", kTarget, below ? "missed" : "met");
  return 0;
}
