// A real OpenGL context for the tests and benchmarks: Mesa through EGL's
// surfaceless platform, so no display is needed. Compatibility profile, so
// the fixed-function calls of the direct forwarders work too.
#pragma once

#include <string>

class GlContext {
 public:
  GlContext() = default;
  ~GlContext();
  GlContext(const GlContext &) = delete;
  GlContext &operator=(const GlContext &) = delete;

  // Creates the context and makes it current on this thread; returns "" or
  // what went wrong.
  std::string Create();

 private:
  void *display_ = nullptr;
  void *context_ = nullptr;
};
