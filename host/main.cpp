// mnhost LIBDIR [job...]: runs the main job of every service (or the named
// ones) against the libraries in LIBDIR.
#include "jobs.h"

#include <cstdio>
#include <cstring>

namespace {
struct Job {
  const char *name;
  int (*run)(const std::string &);
};
const Job kJobs[] = {
    {"scaling", job_scaling},
    {"mediakeys", job_mediakeys},
    {"opengl", job_opengl},
    {"splash", job_splash},
};
}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBDIR [job...]\n", argv[0]);
    return 2;
  }
  std::string libdir = argv[1];
  int failed = 0;
  for (const Job &job : kJobs) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i) wanted |= std::strcmp(argv[i], job.name) == 0;
    if (!wanted) continue;
    std::printf("== %s\n", job.name);
    std::fflush(stdout);
    int rc = job.run(libdir);
    std::printf("== %s: %s\n", job.name, rc == 0 ? "ok" : "FAILED");
    std::fflush(stdout);
    failed += rc != 0;
  }
  return failed == 0 ? 0 : 1;
}
