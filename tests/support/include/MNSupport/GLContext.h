// A real OpenGL context: Mesa through EGL's surfaceless platform, so no
// display is needed. Compatibility profile, so the fixed-function calls of
// libfarvo's direct forwarders work too. EGL is opened by file name at run
// time (libEGL.so.1), so whoever uses this links no GL library for it.
#pragma once

#include <memory>
#include <string>

namespace mnsupport {

class GLContext {
 public:
  GLContext();
  ~GLContext();
  GLContext(const GLContext &) = delete;
  GLContext &operator=(const GLContext &) = delete;

  // Creates the context and makes it current on this thread; returns "" or
  // what went wrong.
  std::string Create();

 private:
  struct Egl;
  std::unique_ptr<Egl> egl_;
  void *display_ = nullptr;
  void *context_ = nullptr;
};

}  // namespace mnsupport
