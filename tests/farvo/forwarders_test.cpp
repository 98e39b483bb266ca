// The forwarders against a real GL context (Mesa llvmpipe through EGL): every
// GL call under test goes through libfarvo, bound by name; plain GL calls
// only set up and read state back.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <MNSupport/FarvoAPI.h>
#include <MNSupport/GLContext.h>

namespace {

// Each test binds the library and creates a context of its own in SetUp, but Init is not run
// there. A test that uses a pointer forwarder has to call InitSilently first; the direct
// forwarders work without it.
class ForwardersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mnsupport::LoadFarvo(f_, FARVO_LIBRARY_PATH), "");
    ASSERT_EQ(context_.Create(), "") << "no OpenGL context from Mesa";
    // Starting with no pending error means that later glGetError checks report only what the test
    // itself caused.
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR});
  }
  // Runs Init and requires that it print nothing. The flush moves output still held in C's buffer
  // into the capture before it is read. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void InitSilently() {
    testing::internal::CaptureStdout();
    f_.Init();
    std::fflush(stdout);
    ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // A texture-backed framebuffer of w x h RGBA8, bound, built through the
  // forwarders.
  GLuint MakeFramebuffer(int w, int h) {
    // Init must have run already, because the framebuffer calls below go through pointer
    // forwarders.
    GLuint texture = 0, framebuffer = 0;
    f_._glGenTextures(1, &texture);
    f_._glBindTexture(GL_TEXTURE_2D, texture);
    // A null data pointer allocates storage with undefined contents, so the drawing tests clear
    // the framebuffer before they draw.
    f_._glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f_._glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f_._glGenFramebuffers(1, &framebuffer);
    f_._glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    f_._glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(f_._glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    // The viewport is not part of the framebuffer object, so binding one does not adjust it to the
    // new size.
    f_._glViewport(0, 0, w, h);
    return framebuffer;
  }
  std::vector<uint8_t> ReadBack(int w, int h) {
    // The 0xcd filling keeps a read that writes nothing from passing for cleared pixels, which are
    // 0. Rows come bottom first and tightly packed, so pixel (x, y) starts at (y * w + x) * 4.
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xcd);
    f_._glFinish();
    f_._glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f_._glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
  GLuint Compile(GLenum kind, const char *source) {
    GLuint shader = f_._glCreateShaderObjectARB(kind);
    EXPECT_NE(shader, 0u);
    // The null length array tells GL that the source string ends at its NUL. Compile errors show
    // only in the status queried below, and the shader is returned even then, with the failure
    // already recorded.
    f_._glShaderSourceARB(shader, 1, &source, nullptr);
    f_._glCompileShaderARB(shader);
    GLint ok = 0;
    f_._glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024] = "";
      f_._glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      ADD_FAILURE() << "shader did not compile: " << log;
    }
    return shader;
  }

  mnsupport::FarvoAPI f_;
  mnsupport::GLContext context_;
};

// The direct forwarders jump through GOT slots filled by the dynamic loader, so they need no Init.
// The pointer forwarders read variables that are still null at this point.
TEST_F(ForwardersTest, DirectForwardersWorkBeforeInitThenInitResolvesAllSilently) {
  ASSERT_EQ(*f_.ptr_glGetStringi, nullptr) << "Init must not have run yet";
  EXPECT_EQ(f_._glGetError(), GLenum{GL_NO_ERROR});
  // The error is raised by a plain GL call and read through the forwarder, which shows that both
  // reach the same context. Reading it clears it, hence GL_NO_ERROR the second time.
  glEnable(0x7fff);  // not a capability
  EXPECT_EQ(f_._glGetError(), GLenum{GL_INVALID_ENUM});
  EXPECT_EQ(f_._glGetError(), GLenum{GL_NO_ERROR});
  for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION}) {
    EXPECT_NE(f_._glGetString(name), nullptr);
    EXPECT_EQ(f_._glGetString(name), glGetString(name));
  }
  GLint max_size = 0;
  f_._glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Starts at a different value from max_size, so two queries that wrote nothing could not agree.
  GLint expected = -1;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &expected);
  EXPECT_EQ(max_size, expected);

  InitSilently();
#define FARVO_EXPECT_FILLED(row, name, lookup, type) EXPECT_NE(*f_.ptr_##name, nullptr) << #name;
#define FARVO_EXPECT_EMPTY(name, type) EXPECT_EQ(*f_.ptr_##name, nullptr) << #name;
  // Entries that carry a lookup name must have been resolved by Init. Entries of the second kind
  // have none, and Init must leave their variables null.
  FARVO_POINTER_FORWARDERS(FARVO_EXPECT_FILLED, FARVO_EXPECT_EMPTY)
}

// A textured, tinted quad drawn with a shader program, a buffer object and a
// framebuffer object, all through the forwarders, then read back pixel by
// pixel.
TEST_F(ForwardersTest, SceneDrawnThroughTheForwardersReadsBackPixelByPixel) {
  InitSilently();
  constexpr int kW = 16, kH = 16;
  MakeFramebuffer(kW, kH);
  // The clear colour is still GL's default of all zeros, which is what the pixel check expects
  // outside the quad.
  f_._glClear(GL_COLOR_BUFFER_BIT);

  // A 2x1 texture on unit 1: white, then magenta.
  const uint8_t texels[] = {255, 255, 255, 255, 255, 0, 255, 255};
  GLuint texture = 0;
  // Unit 0 still has the framebuffer's own texture bound. The quad therefore gets the right
  // colours only if both this call and the sampler uniform, set to 1 further down, arrive intact.
  f_._glActiveTexture(GL_TEXTURE1);
  f_._glGenTextures(1, &texture);
  f_._glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter wants mipmaps. With level 0 alone the texture would be incomplete
  // and the shader would not get these texels.
  f_._glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  f_._glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  f_._glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  f_._glActiveTexture(GL_TEXTURE0);

  GLuint vs = Compile(GL_VERTEX_SHADER,
                      "#version 120\n"
                      "attribute vec2 a_position;\n"
                      "attribute vec2 a_uv;\n"
                      "uniform mat4 u_transform;\n"
                      "varying vec2 v_uv;\n"
                      "void main() {\n"
                      "  v_uv = a_uv;\n"
                      "  gl_Position = u_transform * vec4(a_position, 0.0, 1.0);\n"
                      "}\n");
  GLuint fs = Compile(GL_FRAGMENT_SHADER,
                      "#version 120\n"
                      "uniform sampler2D u_texture;\n"
                      "uniform float u_red;\n"
                      "uniform vec2 u_green;\n"
                      "uniform vec3 u_blue;\n"
                      "uniform vec4 u_alpha;\n"
                      "varying vec2 v_uv;\n"
                      "void main() {\n"
                      "  vec4 tint = vec4(u_red, u_green.y, u_blue.z, u_alpha.w);\n"
                      "  gl_FragColor = tint * texture2D(u_texture, v_uv);\n"
                      "}\n");
  GLuint program = f_._glCreateProgram();
  ASSERT_NE(program, 0u);
  f_._glAttachObjectARB(program, vs);
  f_._glAttachObjectARB(program, fs);
  // Attribute bindings take effect at the next link, so they must come before glLinkProgramARB.
  // The plain queries after the link confirm that 3 and 5 were used.
  f_._glBindAttribLocationARB(program, 3, "a_position");
  f_._glBindAttribLocationARB(program, 5, "a_uv");
  f_._glLinkProgramARB(program);
  GLint linked = 0;
  f_._glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_EQ(linked, GL_TRUE);
  EXPECT_EQ(glGetAttribLocation(program, "a_position"), 3);
  EXPECT_EQ(glGetAttribLocation(program, "a_uv"), 5);
  f_._glUseProgramObjectARB(program);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(GLuint(current), program);

  // The unit quad mapped onto the left half: x' = x - 1, y' = 2y - 1.
  const GLfloat transform[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
  // The matrix is in column order, hence GL_FALSE for transpose and the translation in its last
  // four elements. Corner (0, 0) goes to (-1, -1) and corner (1, 1) to (0, 1).
  f_._glUniformMatrix4fvARB(f_._glGetUniformLocationARB(program, "u_transform"), 1, GL_FALSE,
                            transform);
  f_._glUniform1iARB(f_._glGetUniformLocationARB(program, "u_texture"), 1);
  // The shader takes the last component of each vector and the others are set to 0, so arguments
  // that arrive in the wrong order change the tint from (1, 0.5, 0.25, 1).
  f_._glUniform1fARB(f_._glGetUniformLocationARB(program, "u_red"), 1.0f);
  f_._glUniform2fARB(f_._glGetUniformLocationARB(program, "u_green"), 0.0f, 0.5f);
  f_._glUniform3fARB(f_._glGetUniformLocationARB(program, "u_blue"), 0.0f, 0.0f, 0.25f);
  f_._glUniform4fARB(f_._glGetUniformLocationARB(program, "u_alpha"), 0.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(f_._glGetUniformLocationARB(program, "u_absent"), -1);

  // Positions by glBufferSubData, texture coordinates written into the
  // mapped buffer.
  const GLfloat positions[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  const GLfloat uvs[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  GLuint buffer = 0;
  f_._glGenBuffersARB(1, &buffer);
  ASSERT_NE(buffer, 0u);
  f_._glBindBufferARB(GL_ARRAY_BUFFER, buffer);
  // Allocates 64 bytes without filling them: the first 32 are for the positions, the next 32 for
  // the texture coordinates.
  f_._glBufferDataARB(GL_ARRAY_BUFFER, sizeof positions + sizeof uvs, nullptr, GL_STATIC_DRAW);
  f_._glBufferSubDataARB(GL_ARRAY_BUFFER, 0, sizeof positions, positions);
  void *mapped = f_._glMapBufferARB(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
  ASSERT_NE(mapped, nullptr);
  void *map_pointer = nullptr;
  // Asks GL directly for the mapped address, so a pointer cut short on its way back through the
  // forwarder would be noticed.
  glGetBufferPointerv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_POINTER, &map_pointer);
  EXPECT_EQ(mapped, map_pointer);
  std::memcpy(static_cast<char *>(mapped) + sizeof positions, uvs, sizeof uvs);
  // The buffer has to be unmapped before the draw, as GL refuses to draw from a mapped one.
  // GL_TRUE also says that the written contents survived.
  EXPECT_EQ(f_._glUnmapBufferARB(GL_ARRAY_BUFFER), GL_TRUE);

  // While a buffer is bound, the last argument is a byte offset into it: 0 for the positions and
  // 32 for the coordinates. A stride of 0 means tightly packed, the same as the explicit 8 bytes
  // of the second call.
  f_._glVertexAttribPointerARB(3, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  f_._glVertexAttribPointerARB(5, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat),
                               reinterpret_cast<void *>(sizeof positions));
  f_._glEnableVertexAttribArrayARB(3);
  f_._glEnableVertexAttribArrayARB(5);
  // The top four rows stay outside the scissor box.
  f_._glEnable(GL_SCISSOR_TEST);
  f_._glScissor(0, 0, kW, 12);
  f_._glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  f_._glDisable(GL_SCISSOR_TEST);
  f_._glDisableVertexAttribArrayARB(5);
  GLint enabled = -1;
  glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(f_._glGetError(), GLenum{GL_NO_ERROR});

  std::vector<uint8_t> pixels = ReadBack(kW, kH);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Inside: tint (1, 0.5, 0.25, 1) times white (left texel) or magenta.
      int e[4] = {0, 0, 0, 0};
      // The quad covers clip x from -1 to 0, which is columns 0 to 7. The texture changes texel at
      // u = 0.5: the centre of column 3 has u = 3.5 / 8 = 0.44 and is white, that of column 4 has
      // 0.56 and is magenta.
      if (x < kW / 2 && y < 12) {
        e[0] = 255;
        // Half of 255 is 127.5 and a quarter is 63.75, giving 128 and 64. The comparison allows a
        // difference of 1 for the rounding.
        e[1] = x < kW / 4 ? 128 : 0;
        e[2] = 64;
        e[3] = 255;
      }
      const uint8_t *p = &pixels[(size_t(y) * kW + x) * 4];
      for (int c = 0; c < 4; ++c) {
        // The counter rises for every wrong channel, but only the first eight are printed. The
        // check after the loops still fails with the full count.
        if (std::abs(p[c] - e[c]) > 1 && wrong++ < 8)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(p[c])
                        << ", expected " << e[c];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Fixed-function drawing from client arrays: the other direct forwarders.
TEST_F(ForwardersTest, ClientArraysDrawnWithOrthoAndDrawElementsReadBack) {
  InitSilently();  // for the framebuffer
  constexpr int kW = 16, kH = 8;
  MakeFramebuffer(kW, kH);
  f_._glClear(GL_COLOR_BUFFER_BIT);
  f_._glMatrixMode(GL_PROJECTION);
  f_._glLoadIdentity();
  // Makes one unit equal one pixel, with the origin at the lower left, so the coordinates below
  // can be read as pixel positions.
  f_._glOrtho(0, kW, 0, kH, -1, 1);
  f_._glMatrixMode(GL_MODELVIEW);
  f_._glLoadIdentity();
  // The unit square, scaled and moved onto x 4..12, y 2..6.
  f_._glTranslatef(4, 2, 0);
  // Each matrix call multiplies on the right, so the later scale acts first on a vertex: (1, 1)
  // becomes (8, 4) and then (12, 6).
  f_._glScalef(8, 4, 1);
  const GLfloat vertices[] = {0, 0, 1, 0, 1, 1, 0, 1};
  const GLubyte colors[] = {10, 200, 30, 255, 10, 200, 30, 255, 10, 200, 30, 255, 10, 200, 30, 255};
  const GLfloat uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
  const GLushort indices[] = {0, 1, 2, 0, 2, 3};
  // A 1x1 texture that halves every channel, through GL_MODULATE.
  const uint8_t half[] = {128, 128, 128, 128};
  GLuint texture = 0;
  f_._glGenTextures(1, &texture);
  f_._glBindTexture(GL_TEXTURE_2D, texture);
  // Without this the texture would lack its mipmaps and count as incomplete. Fixed-function
  // drawing then skips texturing, and the colours would not be halved.
  f_._glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  f_._glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, half);
  f_._glEnable(GL_TEXTURE_2D);
  f_._glEnableClientState(GL_VERTEX_ARRAY);
  f_._glEnableClientState(GL_COLOR_ARRAY);
  f_._glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // No buffer object is bound, so these are addresses in client memory. GL reads them at each
  // draw, and the arrays must stay alive until the second one.
  f_._glVertexPointer(2, GL_FLOAT, 0, vertices);
  f_._glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
  f_._glTexCoordPointer(2, GL_FLOAT, 0, uvs);
  // Blending adds the quad onto a second copy of itself: doubles it back.
  f_._glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
  f_._glEnable(GL_BLEND);
  // Source and destination are added unscaled. Green is 200 * 128 / 255 = 100 after the first draw
  // and 200 after the second; alpha reaches 128 + 128 = 256 and is clamped to 255.
  f_._glBlendFunc(GL_ONE, GL_ONE);
  f_._glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
  f_._glDisable(GL_BLEND);
  f_._glFlush();
  EXPECT_EQ(f_._glGetError(), GLenum{GL_NO_ERROR});

  std::vector<uint8_t> pixels = ReadBack(kW, kH);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
      const int e[4] = {inside ? 10 : 0, inside ? 200 : 0, inside ? 30 : 0, inside ? 255 : 0};
      const uint8_t *p = &pixels[(size_t(y) * kW + x) * 4];
      // The tolerance is 2 here because the halved value is rounded in both draws and the two
      // errors can add up.
      for (int c = 0; c < 4; ++c)
        if (std::abs(p[c] - e[c]) > 2 && wrong++ < 8)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(p[c])
                        << ", expected " << e[c];
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The six bounds all differ, so exchanging two of them changes at least one matrix element. For
// example, element 12 is -(12.25 - 3.5) / 15.75 = -0.556.
TEST_F(ForwardersTest, OrthoTranslateAndScaleHandOnEveryFloatingPointArgument) {
  const double l = -3.5, r = 12.25, b = -1.75, t = 6.5, n = 0.5, fa = 40.0;
  f_._glMatrixMode(GL_PROJECTION);
  f_._glLoadIdentity();
  f_._glOrtho(l, r, b, t, n, fa);
  GLdouble m[16];
  f_._glGetDoublev(GL_PROJECTION_MATRIX, m);
  const double expected[16] = {2 / (r - l),
                               0,
                               0,
                               0,
                               0,
                               2 / (t - b),
                               0,
                               0,
                               0,
                               0,
                               -2 / (fa - n),
                               0,
                               -(r + l) / (r - l),
                               -(t + b) / (t - b),
                               -(fa + n) / (fa - n),
                               1};
  // Compared with a tolerance because GL may keep its matrices in single precision.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-6) << "element " << i;

  f_._glMatrixMode(GL_MODELVIEW);
  f_._glLoadIdentity();
  f_._glTranslatef(1.5f, -2.25f, 3.0f);
  f_._glScalef(2.0f, 0.5f, -4.0f);
  GLfloat mv[16];
  f_._glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  // The scale was multiplied on the right of the translation, so the translation stays unscaled:
  // element 12 is 1.5, not 3.
  const GLfloat expected_mv[16] = {2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -4, 0, 1.5f, -2.25f, 3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(mv[i], expected_mv[i]) << "element " << i;

  GLint mode = 0;
  f_._glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
}

// Under the x86-64 System V convention six of the nine arguments travel in registers and three on
// the stack. They arrive only if the forwarder leaves the stack as it found it.
TEST_F(ForwardersTest, TexImageAndTexSubImageHandOnAllNineArguments) {
  GLuint texture = 0;
  f_._glGenTextures(1, &texture);
  f_._glBindTexture(GL_TEXTURE_2D, texture);
  // A row of five RGB texels has 15 bytes. With the default alignment of 4, GL would step 16 bytes
  // per row and read beyond the vector's end.
  f_._glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Level 0 is 5x3 RGB, level 1 2x1: odd rows need the unpack alignment.
  std::vector<uint8_t> level0(5 * 3 * 3), level1(2 * 1 * 3);
  // The bytes wrap at 256, but as 11 is odd the 45 values are all different, so a shifted row or
  // texel cannot go unnoticed.
  for (size_t i = 0; i < level0.size(); ++i) level0[i] = uint8_t(7 + 11 * i);
  for (size_t i = 0; i < level1.size(); ++i) level1[i] = uint8_t(200 + i);
  f_._glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 5, 3, 0, GL_RGB, GL_UNSIGNED_BYTE, level0.data());
  f_._glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 2, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, level1.data());
  EXPECT_EQ(f_._glGetError(), GLenum{GL_NO_ERROR});
  GLint w = 0, h = 0, format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(format, GL_RGBA8);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 2);

  // A 3x2 patch at (2, 1) of level 0, and one texel at (1, 0) of level 1.
  const uint8_t patch[3 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  f_._glTexSubImage2D(GL_TEXTURE_2D, 0, 2, 1, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, patch);
  const uint8_t texel[3] = {99, 98, 97};
  f_._glTexSubImage2D(GL_TEXTURE_2D, 1, 1, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, texel);
  // Applies the same patch to the expected copy: its first texel lands at (1 * 5 + 2) * 3 = byte
  // 21 of level 0.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      std::memcpy(&level0[((1 + y) * 5 + 2 + x) * 3], &patch[(y * 3 + x) * 3], 3);
  std::memcpy(&level1[3], texel, 3);

  std::vector<uint8_t> back0(level0.size()), back1(level1.size());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back0.data());
  glGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, back1.data());
  EXPECT_EQ(back0, level0);
  EXPECT_EQ(back1, level1);

  // A negative fraction shows that the value arrives as a float; an integer conversion on the way
  // would lose the half.
  f_._glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, -2.5f);
  f_._glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
  GLfloat min_lod = 0;
  GLint max_level = 0;
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, &min_lod);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
  EXPECT_EQ(min_lod, -2.5f);
  EXPECT_EQ(max_level, 1);

  f_._glDeleteTextures(1, &texture);
  EXPECT_EQ(glIsTexture(texture), GL_FALSE);
}

TEST_F(ForwardersTest, CompressedTexImageHandsOnAllEightArguments) {
  InitSilently();
  GLuint texture = 0;
  f_._glGenTextures(1, &texture);
  f_._glBindTexture(GL_TEXTURE_2D, texture);
  // Two RGTC1 blocks (8x4 texels): each with both end points equal, so every
  // texel of a block has that red value.
  const uint8_t blocks[16] = {200, 200, 0, 0, 0, 0, 0, 0, 50, 50, 0, 0, 0, 0, 0, 0};
  // An RGTC1 block covers 4x4 texels in 8 bytes, so 8x4 texels need exactly 16. Using level 1
  // makes a lost level argument visible, since the queries below ask for that level.
  f_._glCompressedTexImage2DARB(GL_TEXTURE_2D, 1, GL_COMPRESSED_RED_RGTC1, 8, 4, 0, sizeof blocks,
                                blocks);
  ASSERT_EQ(f_._glGetError(), GLenum{GL_NO_ERROR});
  GLint w = 0, h = 0, format = 0, size = 0, compressed = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_HEIGHT, &h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_COMPRESSED, &compressed);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(format, GL_COMPRESSED_RED_RGTC1);
  EXPECT_EQ(compressed, GL_TRUE);
  EXPECT_EQ(size, 16);
  uint8_t back[16] = {};
  // Reading the blocks back compressed checks the data pointer and size byte for byte; the decoded
  // read below checks that the blocks sit side by side.
  glGetCompressedTexImage(GL_TEXTURE_2D, 1, back);
  EXPECT_EQ(std::memcmp(back, blocks, sizeof blocks), 0);
  uint8_t red[8 * 4] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 1, GL_RED, GL_UNSIGNED_BYTE, red);
  // Each row of eight takes its first four texels from the first block: texel 5 is in column 5 and
  // therefore 50.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(red[i], (i % 8) < 4 ? 200 : 50) << "texel " << i;
}

// The forwarder takes an int, while GL's flag is one byte. So 257 (0x101) enables writes through
// its low byte 1, and 256 (0x100) disables them although it is not zero.
TEST_F(ForwardersTest, DepthMaskHandsOnOnlyTheLowByte) {
  const struct {
    int argument;
    GLboolean writes;
  } cases[] = {{1, GL_TRUE}, {0, GL_FALSE}, {257, GL_TRUE}, {255, GL_TRUE}, {256, GL_FALSE}};
  for (const auto &c : cases) {
    // Set through plain GL to the opposite state, so a forwarder that did nothing would fail every
    // case.
    glDepthMask(c.writes ? GL_FALSE : GL_TRUE);  // start from the other state
    f_._glDepthMask(c.argument);
    GLboolean mask = 42;
    f_._glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    // GL may keep the byte as given (255 reads back as 255): any non-zero
    // byte enables depth writes.
    EXPECT_EQ(mask != GL_FALSE, c.writes == GL_TRUE) << "argument " << c.argument;
  }
}

TEST_F(ForwardersTest, PointerForwardersReturnWhatTheirFunctionReturns) {
  InitSilently();
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  ASSERT_GT(count, 2);
  for (GLuint i : {0u, 1u, GLuint(count - 1)})
    EXPECT_EQ(f_._glGetStringi(GL_EXTENSIONS, i), glGetStringi(GL_EXTENSIONS, i));
  // The index equal to the count is one past the last extension, so GL returns null and records an
  // error, and both must come through.
  EXPECT_EQ(f_._glGetStringi(GL_EXTENSIONS, GLuint(count)), nullptr);
  EXPECT_EQ(f_._glGetError(), GLenum{GL_INVALID_VALUE});

  // The two sets start at -1 and -2, so calls that wrote nothing would not compare equal.
  GLint range[2] = {-1, -1}, precision = -1, expected_range[2] = {-2, -2}, expected_precision = -2;
  f_._glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &precision);
  glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, expected_range,
                             &expected_precision);
  EXPECT_EQ(range[0], expected_range[0]);
  EXPECT_EQ(range[1], expected_range[1]);
  EXPECT_EQ(precision, expected_precision);

  // Without an attachment the framebuffer is incomplete, and says so.
  GLuint framebuffer = 0;
  f_._glGenFramebuffers(1, &framebuffer);
  f_._glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  EXPECT_EQ(f_._glCheckFramebufferStatus(GL_FRAMEBUFFER), glCheckFramebufferStatus(GL_FRAMEBUFFER));
  EXPECT_EQ(f_._glCheckFramebufferStatus(GL_FRAMEBUFFER),
            GLenum{GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT});
  // Unmapping a buffer that is not mapped fails.
  GLuint buffer = 0;
  f_._glGenBuffersARB(1, &buffer);
  f_._glBindBufferARB(GL_ARRAY_BUFFER, buffer);
  // The buffer gets storage but is never mapped, so the failure below comes from the missing
  // mapping and not from an empty buffer.
  f_._glBufferDataARB(GL_ARRAY_BUFFER, 64, nullptr, GL_STREAM_DRAW);
  EXPECT_EQ(f_._glUnmapBufferARB(GL_ARRAY_BUFFER), GL_FALSE);
  // This read also clears the error, so the final check sees only the one raised by the invalid
  // shader type.
  EXPECT_EQ(f_._glGetError(), GLenum{GL_INVALID_OPERATION});
  GLuint shader = f_._glCreateShaderObjectARB(GL_FRAGMENT_SHADER);
  EXPECT_EQ(glIsShader(shader), GL_TRUE);
  // 0x1234 is not a shader type: the forwarder must hand back GL's 0, and the error is left for
  // the next check.
  EXPECT_EQ(f_._glCreateShaderObjectARB(0x1234), 0u);
  EXPECT_EQ(f_._glGetError(), GLenum{GL_INVALID_ENUM});
}

}  // namespace
