// The OpenGL function layer as the managed application uses it: libfarvo.so
// opened by file name, Init and the forwarders bound by symbol name, a GL
// context from Mesa (EGL, surfaceless: no display needed), a small drawing
// read back through _glReadPixels.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "../Engine/OpenGl/farvo.h"
#include "jobs.h"

namespace {

// Binds one export by name; records what is missing.
struct Binder {
  void *library;
  int missing = 0;
  template <typename T>
  void operator()(const char *name, T &slot) {
    slot = reinterpret_cast<T>(dlsym(library, name));
    if (slot == nullptr) {
      std::printf("  missing export %s\n", name);
      ++missing;
    }
  }
};

// The EGL calls, resolved from libEGL.so.1 at run time: the host links no
// GL library.
struct Egl {
  void *library = nullptr;
  decltype(&eglGetProcAddress) GetProcAddress = nullptr;
  decltype(&eglInitialize) Initialize = nullptr;
  decltype(&eglBindAPI) BindAPI = nullptr;
  decltype(&eglCreateContext) CreateContext = nullptr;
  decltype(&eglMakeCurrent) MakeCurrent = nullptr;
  decltype(&eglDestroyContext) DestroyContext = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;

  // Makes a compatibility-profile context current; returns "" or why not.
  std::string Create() {
    library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("cannot open libEGL.so.1: ") + dlerror();
    Binder bind{library};
    bind("eglGetProcAddress", GetProcAddress);
    bind("eglInitialize", Initialize);
    bind("eglBindAPI", BindAPI);
    bind("eglCreateContext", CreateContext);
    bind("eglMakeCurrent", MakeCurrent);
    bind("eglDestroyContext", DestroyContext);
    if (bind.missing) return "libEGL.so.1 lacks a function";
    auto platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        GetProcAddress("eglGetPlatformDisplayEXT"));
    if (platform_display == nullptr) return "EGL has no eglGetPlatformDisplayEXT";
    display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !Initialize(display, nullptr, nullptr))
      return "EGL has no surfaceless display";
    if (!BindAPI(EGL_OPENGL_API)) return "EGL offers no desktop OpenGL";
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    context = CreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return "eglCreateContext failed";
    if (!MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
      return "eglMakeCurrent failed";
    return "";
  }
  ~Egl() {
    if (context != EGL_NO_CONTEXT) {
      MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      DestroyContext(display, context);
    }
    // No eglTerminate and no dlclose: either unloads Mesa's driver, whose
    // still-held allocations then look leaked to the sanitizers.
  }
};

// Every export of libfarvo, by the types of its header.
struct Farvo {
  decltype(&::Init) Init = nullptr;
#define HOST_PLAIN(name) decltype(&::_##name) _##name = nullptr;
  FARVO_DIRECT_FORWARDERS(HOST_PLAIN, HOST_PLAIN)
#define HOST_ROW(row, name, lookup, type) \
  type *ptr_##name = nullptr;             \
  decltype(&::_##name) _##name = nullptr;
#define HOST_CALLER(name, type) HOST_ROW(0, name, name, type)
  FARVO_POINTER_FORWARDERS(HOST_ROW, HOST_CALLER)

  int Bind(void *library) {
    Binder bind{library};
    bind("Init", Init);
#define HOST_BIND_PLAIN(name) bind("_" #name, _##name);
    FARVO_DIRECT_FORWARDERS(HOST_BIND_PLAIN, HOST_BIND_PLAIN)
#define HOST_BIND_ROW(row, name, lookup, type) \
  bind("ptr_" #name, ptr_##name);              \
  bind("_" #name, _##name);
#define HOST_BIND_CALLER(name, type) HOST_BIND_ROW(0, name, name, type)
    FARVO_POINTER_FORWARDERS(HOST_BIND_ROW, HOST_BIND_CALLER)
    return bind.missing;
  }
  int Resolved() const {
    int n = 0;
#define HOST_COUNT_ROW(row, name, lookup, type) n += *ptr_##name != nullptr;
#define HOST_SKIP(name, type)
    FARVO_POINTER_FORWARDERS(HOST_COUNT_ROW, HOST_SKIP)
    return n;
  }
};

int g_swap_interval = -1;
int StoredSwapInterval(int interval) {
  g_swap_interval = interval;
  return 1;
}

// A red square over the middle of a 16x16 framebuffer, drawn with a shader
// program through the pointer forwarders; checks every pixel.
bool Draw(Farvo &f) {
  constexpr int kSize = 16;
  GLuint texture = 0, framebuffer = 0, buffer = 0;
  f._glGenTextures(1, &texture);
  f._glBindTexture(GL_TEXTURE_2D, texture);
  f._glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  f._glGenFramebuffers(1, &framebuffer);
  f._glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  f._glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (f._glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("  framebuffer incomplete\n");
    return false;
  }
  f._glViewport(0, 0, kSize, kSize);
  f._glClear(GL_COLOR_BUFFER_BIT);

  const char *vertex = "#version 120\nattribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
  const char *fragment = "#version 120\nuniform vec4 c;\nvoid main() { gl_FragColor = c; }\n";
  GLuint program = f._glCreateProgram();
  for (auto [kind, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = f._glCreateShaderObjectARB(kind);
    f._glShaderSourceARB(shader, 1, &source, nullptr);
    f._glCompileShaderARB(shader);
    GLint ok = 0;
    f._glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[512] = "";
      f._glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      std::printf("  shader did not compile: %s\n", log);
      return false;
    }
    f._glAttachObjectARB(program, shader);
  }
  f._glBindAttribLocationARB(program, 0, "p");
  f._glLinkProgramARB(program);
  GLint linked = 0;
  f._glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    std::printf("  program did not link\n");
    return false;
  }
  f._glUseProgramObjectARB(program);
  f._glUniform4fARB(f._glGetUniformLocationARB(program, "c"), 1.0f, 0.0f, 0.0f, 1.0f);

  // The square from -0.5 to 0.5: pixels 4..11 in both directions.
  const GLfloat square[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  f._glGenBuffersARB(1, &buffer);
  f._glBindBufferARB(GL_ARRAY_BUFFER, buffer);
  f._glBufferDataARB(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
  f._glVertexAttribPointerARB(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  f._glEnableVertexAttribArrayARB(0);
  f._glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  f._glFinish();

  unsigned char pixels[kSize * kSize * 4];
  f._glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  int wrong = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
      const unsigned char *p = &pixels[(y * kSize + x) * 4];
      wrong += p[0] != (inside ? 255 : 0) || p[1] != 0 || p[2] != 0 || p[3] != (inside ? 255 : 0);
    }
  }
  GLenum error = f._glGetError();
  std::printf("  drew a red 8x8 square into a 16x16 framebuffer: %d of %d pixels wrong, "
              "GL error 0x%x\n", wrong, kSize * kSize, error);
  return wrong == 0 && error == GL_NO_ERROR;
}

}  // namespace

int job_opengl(const std::string &libdir) {
  const std::string path = libdir + "/libfarvo.so";
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("cannot open %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  Farvo f;
  if (f.Bind(library) != 0) return 1;
  std::printf("loaded %s: Init, 71 forwarders, 36 entry-point variables\n", path.c_str());
  std::printf("  entry points before Init: %d of 35 set\n", f.Resolved());

  bool ok = true;
  Egl egl;
  std::string no_context = egl.Create();
  if (!no_context.empty()) {
    std::printf("  no OpenGL context (%s): drawing skipped\n", no_context.c_str());
  } else {
    std::printf("  context: %s, %s\n", reinterpret_cast<const char *>(f._glGetString(GL_RENDERER)),
                reinterpret_cast<const char *>(f._glGetString(GL_VERSION)));
    std::printf("  _glGetError before Init: 0x%x\n", f._glGetError());
  }

  std::fflush(stdout);
  f.Init();  // prints "could not find: ..." for each entry point it misses
  std::fflush(stdout);
  int resolved = f.Resolved();
  std::printf("  Init: %d of 35 entry points resolved\n", resolved);
  ok &= resolved == 35;

  *f.ptr_wglSwapIntervalEXT = StoredSwapInterval;
  f.Init();
  int result = f._wglSwapIntervalEXT(1);
  std::printf("  _wglSwapIntervalEXT(1) through the stored function: returned %d, it got %d\n",
              result, g_swap_interval);
  ok &= result == 1 && g_swap_interval == 1;

  if (no_context.empty()) {
    ok &= Draw(f);
    GLboolean off = GL_TRUE, on = GL_FALSE;
    f._glDepthMask(256);
    f._glGetBooleanv(GL_DEPTH_WRITEMASK, &off);
    f._glDepthMask(257);
    f._glGetBooleanv(GL_DEPTH_WRITEMASK, &on);
    std::printf("  _glDepthMask(256): depth writes %s; _glDepthMask(257): %s\n", off ? "on" : "off",
                on ? "on" : "off");
    ok &= !off && on;
  }
  // libfarvo stays loaded, as it does in the application.
  return ok ? 0 : 1;
}
