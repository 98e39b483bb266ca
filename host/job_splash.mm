#include "jobs.h"

#include <cstdio>

int job_splash(const std::string &) {
  std::printf("not built yet\n");
  return 0;
}
