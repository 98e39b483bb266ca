/* The one list of libfarvo's entry points. Everything else is expanded from it:
 * the assembly forwarders (farvo_forwarders.S), the entry-point variables and
 * Init's rows (farvo_init.c) and the C declarations (farvo.h).
 *
 * Preprocessor only, so the assembler can include it too.
 *
 * FARVO_DIRECT_FORWARDERS(PLAIN, LOW_BYTE)
 *   In definition order; each exports _<name> jumping straight to the linked
 *   GL function <name>. LOW_BYTE marks the one forwarder that hands on only
 *   the low 8 bits of its integer flag.
 *
 * FARVO_POINTER_FORWARDERS(ROW, CALLER)
 *   In definition order; each exports _<name> jumping through the variable
 *   ptr_<name>.
 *   ROW(row, name, lookup, type): Init fills ptr_<name> in its step `row`
 *     (1..35) with the address of the GL function named `lookup`, whose
 *     pointer type from Debian's glext.h is `type`. ARB-named variables hold
 *     the core function, never the ARB extension function.
 *   CALLER(name, type): only the library's caller ever stores a function
 *     in ptr_<name>; Init never touches it.
 */
#ifndef FARVO_ENTRIES_H
#define FARVO_ENTRIES_H

#define FARVO_DIRECT_FORWARDERS(PLAIN, LOW_BYTE) \
  PLAIN(glGetIntegerv)                           \
  PLAIN(glGetFloatv)                             \
  PLAIN(glGetDoublev)                            \
  PLAIN(glGetBooleanv)                           \
  PLAIN(glGetError)                              \
  PLAIN(glGetString)                             \
  PLAIN(glReadPixels)                            \
  PLAIN(glFinish)                                \
  PLAIN(glFlush)                                 \
  PLAIN(glEnable)                                \
  PLAIN(glDisable)                               \
  PLAIN(glEnableClientState)                     \
  PLAIN(glClear)                                 \
  PLAIN(glBlendFunc)                             \
  PLAIN(glColorPointer)                          \
  LOW_BYTE(glDepthMask)                          \
  PLAIN(glDrawArrays)                            \
  PLAIN(glDrawElements)                          \
  PLAIN(glLoadIdentity)                          \
  PLAIN(glOrtho)                                 \
  PLAIN(glScissor)                               \
  PLAIN(glVertexPointer)                         \
  PLAIN(glViewport)                              \
  PLAIN(glMatrixMode)                            \
  PLAIN(glBindTexture)                           \
  PLAIN(glDeleteTextures)                        \
  PLAIN(glGenTextures)                           \
  PLAIN(glTexParameterf)                         \
  PLAIN(glTexParameteri)                         \
  PLAIN(glTranslatef)                            \
  PLAIN(glScalef)                                \
  PLAIN(glTexSubImage2D)                         \
  PLAIN(glTexImage2D)                            \
  PLAIN(glTexCoordPointer)                       \
  PLAIN(glPixelStorei)

#define FARVO_POINTER_FORWARDERS(ROW, CALLER)                                                  \
  ROW(1, glGetStringi, glGetStringi, PFNGLGETSTRINGIPROC)                                      \
  ROW(3, glBindBufferARB, glBindBuffer, PFNGLBINDBUFFERPROC)                                   \
  ROW(5, glBufferDataARB, glBufferData, PFNGLBUFFERDATAPROC)                                   \
  ROW(4, glBufferSubDataARB, glBufferSubData, PFNGLBUFFERSUBDATAPROC)                          \
  ROW(6, glMapBufferARB, glMapBuffer, PFNGLMAPBUFFERPROC)                                      \
  ROW(7, glUnmapBufferARB, glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                                \
  ROW(8, glGenBuffersARB, glGenBuffers, PFNGLGENBUFFERSPROC)                                   \
  ROW(2, glActiveTexture, glActiveTexture, PFNGLACTIVETEXTUREPROC)                             \
  ROW(9, glCompressedTexImage2DARB, glCompressedTexImage2D, PFNGLCOMPRESSEDTEXIMAGE2DPROC)     \
  ROW(10, glGetProgramiv, glGetProgramiv, PFNGLGETPROGRAMIVPROC)                               \
  ROW(11, glAttachObjectARB, glAttachShader, PFNGLATTACHSHADERPROC)                            \
  ROW(12, glCompileShaderARB, glCompileShader, PFNGLCOMPILESHADERPROC)                         \
  ROW(13, glCreateProgram, glCreateProgram, PFNGLCREATEPROGRAMPROC)                            \
  ROW(14, glCreateShaderObjectARB, glCreateShader, PFNGLCREATESHADERPROC)                      \
  ROW(15, glBindAttribLocationARB, glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)          \
  ROW(16, glGetUniformLocationARB, glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)          \
  ROW(17, glLinkProgramARB, glLinkProgram, PFNGLLINKPROGRAMPROC)                               \
  ROW(18, glShaderSourceARB, glShaderSource, PFNGLSHADERSOURCEPROC)                            \
  ROW(19, glUniform1fARB, glUniform1f, PFNGLUNIFORM1FPROC)                                     \
  ROW(20, glUniform2fARB, glUniform2f, PFNGLUNIFORM2FPROC)                                     \
  ROW(21, glUniform3fARB, glUniform3f, PFNGLUNIFORM3FPROC)                                     \
  ROW(22, glUniform4fARB, glUniform4f, PFNGLUNIFORM4FPROC)                                     \
  ROW(23, glUniform1iARB, glUniform1i, PFNGLUNIFORM1IPROC)                                     \
  ROW(24, glUniformMatrix4fvARB, glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                \
  ROW(25, glUseProgramObjectARB, glUseProgram, PFNGLUSEPROGRAMPROC)                            \
  ROW(26, glGetShaderiv, glGetShaderiv, PFNGLGETSHADERIVPROC)                                  \
  ROW(27, glGetShaderInfoLog, glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                   \
  ROW(28, glGetShaderPrecisionFormat, glGetShaderPrecisionFormat,                              \
      PFNGLGETSHADERPRECISIONFORMATPROC)                                                       \
  ROW(29, glEnableVertexAttribArrayARB, glEnableVertexAttribArray,                             \
      PFNGLENABLEVERTEXATTRIBARRAYPROC)                                                        \
  ROW(30, glDisableVertexAttribArrayARB, glDisableVertexAttribArray,                           \
      PFNGLDISABLEVERTEXATTRIBARRAYPROC)                                                       \
  ROW(31, glVertexAttribPointerARB, glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)       \
  ROW(32, glGenFramebuffers, glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                      \
  ROW(33, glBindFramebuffer, glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                      \
  ROW(34, glFramebufferTexture2D, glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)       \
  ROW(35, glCheckFramebufferStatus, glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
  CALLER(wglSwapIntervalEXT, PFNWGLSWAPINTERVALEXTPROC)

#endif
