/*
 * Brings up an OpenGL context with no window or display server, in the order EGL requires:
 * display, initialization, choice of API, context, make current. Each failing step ends Create
 * with a message that carries the EGL error code. The destructor undoes what was reached, judging
 * by which of the two members are set.
 */
#include "gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

namespace {
std::string Failed(const char *what) {
  char text[128];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%x)", what, eglGetError());
  return text;
}
}  // namespace

std::string GlContext::Create() {
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) return "EGL has no eglGetPlatformDisplayEXT";
  EGLDisplay display =
      get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return Failed("surfaceless eglGetPlatformDisplayEXT");
  if (!eglInitialize(display, nullptr, nullptr)) return Failed("eglInitialize");
  // Stored as soon as the display is initialized, so a failure further down still lets the
  // destructor act on it.
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API)) return Failed("eglBindAPI(EGL_OPENGL_API)");
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // The context has neither a config nor a surface, so drawing needs a framebuffer object.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return Failed("eglCreateContext");
  context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return Failed("eglMakeCurrent");
  return "";
}

GlContext::~GlContext() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  // No eglTerminate: it unloads Mesa's driver, whose still-held allocations
  // then look leaked to the sanitizers.
}
