/*
 * Builds a surfaceless OpenGL context through EGL functions looked up at run time. Create() runs
 * in stages: open the library, bind its functions, get and initialize a display, create a context,
 * make it current. Each stage stores its result in a member only once it has succeeded, and the
 * destructor reads those members to decide what to undo, so a Create() that stopped halfway is
 * still cleaned up.
 */
#include "MNSupport/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <type_traits>

namespace mnsupport {

// The EGL calls used, resolved from libEGL.so.1.
struct GLContext::Egl {
  decltype(&eglGetProcAddress) GetProcAddress = nullptr;
  decltype(&eglGetError) GetError = nullptr;
  decltype(&eglInitialize) Initialize = nullptr;
  decltype(&eglBindAPI) BindAPI = nullptr;
  decltype(&eglCreateContext) CreateContext = nullptr;
  decltype(&eglMakeCurrent) MakeCurrent = nullptr;
  decltype(&eglDestroyContext) DestroyContext = nullptr;

  // Returns "" or the first function missing.
  std::string Bind(void *library) {
    std::string missing;
    // The slot's own type drives the cast, so one lambda serves every signature. Lookups go on
    // after a miss, but only the first missing name is kept.
    auto bind = [&](const char *name, auto &slot) {
      slot = reinterpret_cast<std::decay_t<decltype(slot)>>(dlsym(library, name));
      if (slot == nullptr && missing.empty()) missing = name;
    };
    bind("eglGetProcAddress", GetProcAddress);
    bind("eglGetError", GetError);
    bind("eglInitialize", Initialize);
    bind("eglBindAPI", BindAPI);
    bind("eglCreateContext", CreateContext);
    bind("eglMakeCurrent", MakeCurrent);
    bind("eglDestroyContext", DestroyContext);
    return missing;
  }

  std::string Failed(const char *what) {
    char text[128];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%x)", what, GetError());
    return text;
  }
};

std::string GLContext::Create() {
  // No dlclose, ever: it unloads Mesa's driver, whose still-held allocations
  // then look leaked to the sanitizers.
  void *library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    return std::string("cannot open libEGL.so.1: ") + (why ? why : "?");
  }
  auto egl = std::make_unique<Egl>();
  std::string missing = egl->Bind(library);
  if (!missing.empty()) return "libEGL.so.1 has no " + missing;
  // From here on errors are reported through egl_->Failed(), which needs GetError bound.
  egl_ = std::move(egl);

  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      egl_->GetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) return "EGL has no eglGetPlatformDisplayEXT";
  EGLDisplay display =
      get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return egl_->Failed("surfaceless eglGetPlatformDisplayEXT");
  if (!egl_->Initialize(display, nullptr, nullptr)) return egl_->Failed("eglInitialize");
  // Set only after initialization succeeds: a non-null display_ tells the destructor that egl_ is
  // usable.
  display_ = display;
  // This must precede eglCreateContext, because EGL creates contexts for the currently bound API,
  // which is OpenGL ES by default.
  if (!egl_->BindAPI(EGL_OPENGL_API)) return egl_->Failed("eglBindAPI(EGL_OPENGL_API)");
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext context = egl_->CreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return egl_->Failed("eglCreateContext");
  // Stored before eglMakeCurrent, so that the destructor destroys the context even if that call
  // fails.
  context_ = context;
  if (!egl_->MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return egl_->Failed("eglMakeCurrent");
  return "";
}

GLContext::GLContext() = default;

GLContext::~GLContext() {
  if (display_ == nullptr) return;
  // Releasing the context comes first, since EGL puts off destroying one that is still current.
  // The release applies to the calling thread.
  egl_->MakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) egl_->DestroyContext(display_, context_);
  // No eglTerminate: like dlclose, it unloads Mesa's driver.
}

}  // namespace mnsupport
