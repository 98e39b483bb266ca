// scale_pillow beside Debian's Pillow (python3-pil), single-threaded, in one
// process: Pillow runs in an embedded /usr/bin/python3 interpreter, and the
// two are called in turn, call by call, on the same source pixels, so both
// meet the same load on a shared machine. Pillow is called through its core
// resize on an "RGBA" image (LANCZOS, whole box), which premultiplies nothing,
// as scale_pillow does not.
//
// Per case: after warm-up, rounds of one call each (the order alternating);
// the medians of both sides' thread CPU time, output megapixels per second,
// and the median of the per-round ratios Pillow / ours. Then, ours alone with
// one destination reused: page faults per call from the tenth call on (mean
// and largest; "mixed" is the mean of our calls between Pillow's, whose heap
// use changes what malloc keeps for us), and the memory a call needs beyond
// source and destination (the rise of the resident peak over one call,
// started from a trimmed heap).
//
// usage: bench_pillowsimd [--kernels sse4|avx2|avx2-halves] [--cases ABCDEF] [--seconds S]
//                         [--no-pillow]
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core.h"
#include "pillowsimd.h"

namespace {

struct Case {
  char id;
  int sw, sh, dw, dh;
  double target;  // ratio Pillow / ours to reach
};

const Case kCases[] = {
    {'A', 2560, 1600, 320, 200, 12.0},   {'B', 2560, 1600, 1280, 800, 12.0},
    {'C', 1920, 1080, 3840, 2160, 12.0}, {'D', 4000, 3000, 1000, 750, 12.0},
    {'E', 1000, 1000, 999, 1001, 7.0},   {'F', 8000, 8000, 4000, 4000, 12.0},
};

// Page faults of one call in steady state, at most.
constexpr long kFaultTarget = 64;

double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long faults() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt + ru.ru_majflt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A field of /proc/self/status in kB, -1 when missing.
long status_kb(const char *field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

// Resets the resident peak (VmHWM) to the current resident size.
bool reset_peak() {
  FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  std::string line, name = "?", family = "?", model = "?";
  while (std::getline(f, line)) {
    auto value = [&] { return line.substr(line.find(':') + 2); };
    if (line.rfind("model name", 0) == 0 && name == "?")
      name = value();
    else if (line.rfind("cpu family", 0) == 0 && family == "?")
      family = value();
    else if (line.rfind("model\t", 0) == 0 && model == "?")
      model = value();
  }
  return name + " (family " + family + ", model " + model + ")";
}

void die(const char *what) {
  std::fprintf(stderr, "bench_pillowsimd: %s\n", what);
  if (Py_IsInitialized() && PyErr_Occurred()) PyErr_Print();
  std::exit(1);
}

// Debian's interpreter and its dist-packages, whatever the environment says.
bool start_python() {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  PyStatus st = PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3");
  if (!PyStatus_Exception(st)) st = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  return !PyStatus_Exception(st);
}

// Pillow's core image of the source and its bound resize with the arguments
// of one case.
struct PillowCall {
  PyObject *resize = nullptr;
  PyObject *args = nullptr;
  bool make(const Case &c, const std::vector<uint8_t> &src) {
    PyObject *image = PyImport_ImportModule("PIL.Image");
    if (!image) return false;
    PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(src.data()),
                                                Py_ssize_t(src.size()));
    PyObject *im = PyObject_CallMethod(image, "frombytes", "s(ii)O", "RGBA", c.sw, c.sh, bytes);
    Py_XDECREF(bytes);
    Py_DECREF(image);
    if (!im) return false;
    PyObject *core = PyObject_GetAttrString(im, "im");
    Py_DECREF(im);
    if (!core) return false;
    resize = PyObject_GetAttrString(core, "resize");
    Py_DECREF(core);
    args = Py_BuildValue("((ii)i(iiii))", c.dw, c.dh, 1, 0, 0, c.sw, c.sh);
    return resize && args;
  }
  // Seconds of thread CPU time for one call.
  double run() const {
    const double t0 = thread_seconds();
    PyObject *out = PyObject_Call(resize, args, nullptr);
    const double t = thread_seconds() - t0;
    if (!out) die("Pillow's resize failed");
    Py_DECREF(out);
    return t;
  }
  ~PillowCall() {
    Py_XDECREF(resize);
    Py_XDECREF(args);
  }
};

struct Ours {
  const Case &c;
  const std::vector<uint8_t> &src;
  std::vector<uint8_t> &dst;
  double run() const {
    const double t0 = thread_seconds();
    const int rc = scale_pillow(src.data(), 4 * c.sw, c.sw, c.sh, dst.data(), c.dw, c.dh);
    const double t = thread_seconds() - t0;
    if (rc != 0) die("scale_pillow failed");
    return t;
  }
};

// One case, in a process of its own (the allocator's state after other
// cases would change the page faults). True when its targets are met.
bool run_case(const Case &c, bool pillow, double seconds) {
  if (pillow && !start_python()) die("cannot start /usr/bin/python3");
  bool met = true;
  const double mp = double(c.dw) * c.dh / 1e6;
  std::vector<uint8_t> src(size_t(c.sw) * c.sh * 4), dst(size_t(c.dw) * c.dh * 4, 1);
  std::mt19937 rng(unsigned(c.id));
  for (size_t i = 0; i < src.size(); i += 4) {
    const uint32_t v = rng();
    std::memcpy(&src[i], &v, 4);
  }
  const Ours ours{c, src, dst};
  PillowCall pil;
  if (pillow && !pil.make(c, src)) die("cannot make Pillow's image");

  // Warm-up: code, caches, the heaps of both sides.
  for (int i = 0; i < 3; ++i) {
    ours.run();
    if (pillow) pil.run();
  }
  std::vector<double> t_ours, t_pil, ratio;
  // Faults of ours between Pillow's calls too (shown apart): another user of
  // the heap changes what malloc keeps.
  long mixed_total = 0, mixed_calls = 0;
  const double start = wall_seconds();
  for (int r = 0; r < 400; ++r) {
    double a, b = 0;
    long f0 = 0, f1 = 0;
    if (pillow && r % 2) {
      b = pil.run();
      f0 = faults();
      a = ours.run();
      f1 = faults();
    } else {
      f0 = faults();
      a = ours.run();
      f1 = faults();
      if (pillow) b = pil.run();
    }
    if (r >= 6) {  // the tenth call of ours onward
      mixed_total += f1 - f0;
      ++mixed_calls;
    }
    t_ours.push_back(a);
    if (pillow) {
      t_pil.push_back(b);
      ratio.push_back(b / a);
    }
    if (r >= 10 && wall_seconds() - start >= seconds) break;
  }

  // Steady state of ours alone, one destination: calls 10 onward.
  for (int i = 0; i < 9; ++i) ours.run();
  long total = 0, worst = 0;
  const int kCounted = 8;
  for (int i = 0; i < kCounted; ++i) {
    const long f0 = faults();
    ours.run();
    const long f = faults() - f0;
    total += f;
    worst = std::max(worst, f);
  }
  // Peak: from a trimmed heap, the resident peak over one call.
  double peak_mib = -1;
  malloc_trim(0);
  if (reset_peak()) {
    const long before = status_kb("VmRSS");
    ours.run();
    const long hwm = status_kb("VmHWM");
    if (before >= 0 && hwm >= 0) peak_mib = double(hwm - before) / 1024.0;
  }

  char name[64];
  std::snprintf(name, sizeof name, "%dx%d->%dx%d", c.sw, c.sh, c.dw, c.dh);
  const double mo = median(t_ours);
  std::printf("%-3c %-22s %9.2f", c.id, name, mo * 1e3);
  if (pillow) {
    const double mpil = median(t_pil), mr = median(ratio);
    met = mr >= c.target;
    std::printf(" %9.2f %9.1f %9.1f %6.1fx %5.0fx%s", mpil * 1e3, mp / mo, mp / mpil, mr, c.target,
                met ? " " : "!");
  } else {
    std::printf(" %9s %9.1f %9s %7s %6s ", "-", mp / mo, "-", "-", "-");
  }
  std::printf(" %8.1f %7ld%c %8.1f %8.1f  (%zu rounds)\n", double(total) / kCounted, worst,
              worst > kFaultTarget ? '!' : ' ',
              mixed_calls ? double(mixed_total) / double(mixed_calls) : 0.0, peak_mib,
              t_ours.size());
  met = met && worst <= kFaultTarget;
  std::fflush(stdout);
  return met;
}

std::string own_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) die("cannot find the benchmark's own file");
  return std::string(buf, size_t(n));
}

}  // namespace

int main(int argc, char **argv) {
  bool pillow = true;
  double seconds = 4.0;  // per case, both sides together
  std::string cases = "ABCDEF";
  const char *kernels = nullptr;
  bool child = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--no-pillow"))
      pillow = false;
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--cases") && i + 1 < argc)
      cases = argv[++i];
    else if (!std::strcmp(argv[i], "--child"))
      child = true;
    else if (!std::strcmp(argv[i], "--kernels") && i + 1 < argc)
      kernels = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--kernels sse4|avx2|avx2-halves] [--cases ABCDEF] [--seconds S] "
                   "[--no-pillow]\n",
                   argv[0]);
      return 2;
    }
  }
  if (kernels) {
    if (!std::strcmp(kernels, "sse4")) {
      pillowsimd::use_kernels(&pillowsimd::kSse4Kernels);
    } else if (!std::strcmp(kernels, "avx2")) {
      if (!pillowsimd::cpu_has_avx2()) die("this processor has no AVX2");
      pillowsimd::use_kernels(&pillowsimd::kAvx2Kernels);
    } else if (!std::strcmp(kernels, "avx2-halves")) {
      // The set for processors that split 256-bit operations, run here.
      if (!pillowsimd::cpu_has_avx2()) die("this processor has no AVX2");
      pillowsimd::use_kernels(&pillowsimd::kAvx2HalvesKernels);
    } else {
      die("--kernels takes sse4, avx2 or avx2-halves");
    }
  }
  if (child) {
    for (const Case &c : kCases)
      if (cases == std::string(1, c.id)) {
        const bool met = run_case(c, pillow, seconds);
        if (Py_IsInitialized()) Py_FinalizeEx();
        return met ? 0 : 3;
      }
    die("--child runs one case");
  }

  std::printf("cpu: %s\nkernels: %s; Pillow: %s; times: median thread CPU time of one call\n",
              cpu_model().c_str(), pillowsimd::active_kernels().name,
              pillow ? "python3-pil, core resize of RGBA, LANCZOS" : "not run");
  std::printf("%-3s %-22s %9s %9s %9s %9s %7s %6s  %8s %8s %8s %8s\n", "", "case", "ours ms",
              "Pillow ms", "ours MP/s", "Pil MP/s", "ratio", "target", "faults/c", "max", "mixed",
              "peak MiB");
  const std::string self = own_path();
  int missed = 0;
  for (const Case &c : kCases) {
    if (cases.find(c.id) == std::string::npos) continue;
    std::string cmd = "'" + self + "' --child --cases " + std::string(1, c.id) + " --seconds " +
                      std::to_string(seconds);
    if (!pillow) cmd += " --no-pillow";
    if (kernels) cmd += std::string(" --kernels ") + kernels;
    std::fflush(stdout);
    const int st = std::system(cmd.c_str());
    if (!WIFEXITED(st) || (WEXITSTATUS(st) != 0 && WEXITSTATUS(st) != 3)) die("a case failed");
    missed += WEXITSTATUS(st) == 3;
  }
  std::printf("targets (ratio, at most %ld faults a call; ! = missed): %s\n", kFaultTarget,
              missed ? "missed" : "met");
  return 0;
}
