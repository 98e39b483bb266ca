#include <libc/AssertReport.h>

#include <cstdio>
#include <cstdlib>

void __assert_rtn(const char *function, const char *file, int line, const char *expression) {
  std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
               function, file, line);
  std::fflush(stderr);
  std::abort();
}
