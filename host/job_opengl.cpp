// The OpenGL function layer as the managed application uses it: libfarvo.so
// opened by file name, Init and the forwarders bound by symbol name, a GL
// context from Mesa (EGL, surfaceless: no display needed), a small drawing
// read back through _glReadPixels.
#include <MNSupport/FarvoAPI.h>
#include <MNSupport/GLContext.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "jobs.h"

namespace {

// How many of the entry-point variables Init fills are set.
int Resolved(const mnsupport::FarvoAPI &f) {
  // Each row adds 1 when the variable its ptr_ member points to is non-null. The ptr_ members
  // themselves are dereferenced unchecked, so call this only after LoadFarvo has succeeded.
  // HOST_SKIP expands to nothing, which leaves its entries out of the count.
  int n = 0;
#define HOST_COUNT_ROW(row, name, lookup, type) n += *f.ptr_##name != nullptr;
#define HOST_SKIP(name, type)
  FARVO_POINTER_FORWARDERS(HOST_COUNT_ROW, HOST_SKIP)
#undef HOST_COUNT_ROW
#undef HOST_SKIP
  return n;
}

// -1 differs from the 1 the job passes later, so a forwarder that never reaches StoredSwapInterval
// shows up in the final comparison.
int g_swap_interval = -1;
int StoredSwapInterval(int interval) {
  g_swap_interval = interval;
  return 1;
}

// A red square over the middle of a 16x16 framebuffer, drawn with a shader
// program through the pointer forwarders; checks every pixel.
bool Draw(const mnsupport::FarvoAPI &f) {
  constexpr int kSize = 16;
  GLuint texture = 0, framebuffer = 0, buffer = 0;
  f._glGenTextures(1, &texture);
  f._glBindTexture(GL_TEXTURE_2D, texture);
  // The null data pointer allocates the texture's storage with undefined contents; the clear below
  // gives every pixel a known value before the comparison.
  f._glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  f._glGenFramebuffers(1, &framebuffer);
  f._glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  f._glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (f._glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("  framebuffer incomplete\n");
    return false;
  }
  // The viewport fixes the mapping from clip space to pixels: (-0.5 + 1) / 2 * 16 = 4 and (0.5 +
  // 1) / 2 * 16 = 12, so the pixel centres 4.5 to 11.5 are covered. A different viewport would
  // move the edges that the check below expects.
  f._glViewport(0, 0, kSize, kSize);
  // No clear colour is set, so GL's initial (0, 0, 0, 0) applies. That is why pixels outside the
  // square must have alpha 0 as well.
  f._glClear(GL_COLOR_BUFFER_BIT);

  const char *vertex =
      "#version 120\nattribute vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
  const char *fragment = "#version 120\nuniform vec4 c;\nvoid main() { gl_FragColor = c; }\n";
  GLuint program = f._glCreateProgram();
  for (auto [kind, source] :
       {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = f._glCreateShaderObjectARB(kind);
    f._glShaderSourceARB(shader, 1, &source, nullptr);
    f._glCompileShaderARB(shader);
    GLint ok = 0;
    // Compiling returns nothing, so the result has to be asked for. The name made by the ARB call
    // goes to a core query here, which relies on the driver using one set of names for both.
    f._glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[512] = "";
      f._glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      std::printf("  shader did not compile: %s\n", log);
      return false;
    }
    f._glAttachObjectARB(program, shader);
  }
  // An attribute binding takes effect at the next link, so this must come before it. Location 0 is
  // the one the vertex pointer and the enable call below use.
  f._glBindAttribLocationARB(program, 0, "p");
  f._glLinkProgramARB(program);
  GLint linked = 0;
  f._glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    std::printf("  program did not link\n");
    return false;
  }
  // The uniform call writes to the program in use, so the program must be linked and made current
  // first.
  f._glUseProgramObjectARB(program);
  f._glUniform4fARB(f._glGetUniformLocationARB(program, "c"), 1.0f, 0.0f, 0.0f, 1.0f);

  // The square from -0.5 to 0.5: pixels 4..11 in both directions.
  const GLfloat square[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  f._glGenBuffersARB(1, &buffer);
  f._glBindBufferARB(GL_ARRAY_BUFFER, buffer);
  f._glBufferDataARB(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
  // While a buffer is bound to GL_ARRAY_BUFFER the pointer argument is an offset into it, so null
  // means its first byte. Stride 0 means tightly packed pairs of floats.
  f._glVertexAttribPointerARB(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  f._glEnableVertexAttribArrayARB(0);
  f._glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  f._glFinish();

  // A row is 16 * 4 = 64 bytes, a multiple of GL's default pack alignment of 4, so the rows arrive
  // without padding and the index below holds.
  unsigned char pixels[kSize * kSize * 4];
  f._glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  int wrong = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
      const unsigned char *p = &pixels[(y * kSize + x) * 4];
      // The || chain yields one bool, so a pixel counts once however many of its channels are off.
      wrong += p[0] != (inside ? 255 : 0) || p[1] != 0 || p[2] != 0 || p[3] != (inside ? 255 : 0);
    }
  }
  GLenum error = f._glGetError();
  std::printf(
      "  drew a red 8x8 square into a 16x16 framebuffer: %d of %d pixels wrong, "
      "GL error 0x%x\n",
      wrong, kSize * kSize, error);
  return wrong == 0 && error == GL_NO_ERROR;
}

}  // namespace

int job_opengl(const std::string &libdir) {
  const std::string path = libdir + "/libfarvo.so";
  mnsupport::FarvoAPI f;
  std::string error = mnsupport::LoadFarvo(f, path);
  // A null library means the file did not load. A library together with a text, handled next,
  // means it loaded but something in it was not bound; either way the job fails before it calls a
  // forwarder.
  if (f.library == nullptr) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  if (!error.empty()) {
    std::istringstream lines(error);
    for (std::string line; std::getline(lines, line);) std::printf("  %s\n", line.c_str());
    return 1;
  }
  std::printf("loaded %s: Init, 71 forwarders, 36 entry-point variables\n", path.c_str());
  std::printf("  entry points before Init: %d of 35 set\n", Resolved(f));

  bool ok = true;
  mnsupport::GLContext context;
  std::string no_context = context.Create();
  if (!no_context.empty()) {
    // A missing context does not fail the job: ok stays true, and the Init and swap-interval
    // checks still run.
    std::printf("  no OpenGL context (%s): drawing skipped\n", no_context.c_str());
  } else {
    std::printf("  context: %s, %s\n", reinterpret_cast<const char *>(f._glGetString(GL_RENDERER)),
                reinterpret_cast<const char *>(f._glGetString(GL_VERSION)));
    std::printf("  _glGetError before Init: 0x%x\n", f._glGetError());
  }

  // Flushing on both sides of Init keeps its messages between the job's own lines even if they
  // bypass this buffer.
  std::fflush(stdout);
  f.Init();  // prints "could not find: ..." for each entry point it misses
  std::fflush(stdout);
  int resolved = Resolved(f);
  std::printf("  Init: %d of 35 entry points resolved\n", resolved);
  ok &= resolved == 35;

  *f.ptr_wglSwapIntervalEXT = StoredSwapInterval;
  // The second Init runs after the job has stored its own function. If Init replaced that pointer,
  // the call below would not reach StoredSwapInterval and g_swap_interval would stay -1.
  f.Init();
  int result = f._wglSwapIntervalEXT(1);
  std::printf("  _wglSwapIntervalEXT(1) through the stored function: returned %d, it got %d\n",
              result, g_swap_interval);
  ok &= result == 1 && g_swap_interval == 1;

  if (no_context.empty()) {
    ok &= Draw(f);
    // Both start at the opposite of the expected answer, so a query that writes nothing fails the
    // check.
    GLboolean off = GL_TRUE, on = GL_FALSE;
    // GLboolean is one byte: 256 is 0x100 with low byte 0, and 257 is 0x101 with low byte 1. The
    // forwarder must pass on just that byte; testing the whole int for non-zero would turn depth
    // writes on for 256.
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
