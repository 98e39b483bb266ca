/* libfarvo: a flat OpenGL function layer for callers that bind by name.
 *
 * How it is meant to be used
 *   The managed application opens libfarvo.so by file name and binds each
 *   export by symbol name. C callers may include this header instead.
 *
 *   - The 35 direct forwarders (_glGetIntegerv ... _glPixelStorei) jump
 *     straight to the GL library that libfarvo links (libGL.so.1); they work
 *     from load on, with whatever GL context is current on the calling thread.
 *   - Init() fills 35 of the 36 exported entry-point variables ptr_... by
 *     looking names up in libGL.so.1. It prints "could not find: ptr_<name>"
 *     for each one that stays null. It needs no context and may be called
 *     again; every call redoes every lookup.
 *   - The 36 pointer forwarders (_glGetStringi ... _wglSwapIntervalEXT) jump
 *     through their variable, read afresh at every call. The ARB-named ones
 *     reach the core functions and take their arguments (_glAttachObjectARB
 *     takes glAttachShader's).
 *   - ptr_wglSwapIntervalEXT is the caller's: Init never writes it; store a
 *     function there before calling _wglSwapIntervalEXT.
 *   - A pointer forwarder whose variable is null calls nothing and returns
 *     zero (a null pointer, 0 or GL_FALSE), so a missing entry point never
 *     jumps to address zero.
 *   - _glDepthMask takes an int and hands on only its low 8 bits.
 *
 * Every forwarder is one tail jump: no frame, no copy. Variables are plain
 * data; store into them before other threads call the forwarders concerned.
 *
 * Init and the forwarders use the library's own variables, the objects that
 * dlsym("ptr_...") gives. A C caller that links libfarvo instead must reach
 * them through its GOT (-fPIC, or clang's PIE): gcc's PIE and non-PIC code
 * copy a variable into the executable, and a store into that copy is never
 * seen by the forwarder.
 *
 * The full list of entry points is farvo_entries.h.
 */
#ifndef FARVO_H
#define FARVO_H

#include <GL/gl.h>
#include <GL/glext.h>

#include "farvo_entries.h"

#ifdef __cplusplus
extern "C" {
#endif

/* WGL_EXT_swap_control's function: an interval in, a BOOL success flag out. */
typedef int (*PFNWGLSWAPINTERVALEXTPROC)(int interval);

/* What the library exports (it is built with hidden visibility). */
#pragma GCC visibility push(default)

void Init(void);

#define FARVO_DECLARE_PLAIN(name) extern __typeof__(name) _##name;
#define FARVO_DECLARE_LOW_BYTE(name) void _##name(int flag);
FARVO_DIRECT_FORWARDERS(FARVO_DECLARE_PLAIN, FARVO_DECLARE_LOW_BYTE)
#undef FARVO_DECLARE_PLAIN
#undef FARVO_DECLARE_LOW_BYTE

#define FARVO_DECLARE_ROW(row, name, lookup, type) \
  extern type ptr_##name;                          \
  extern __typeof__(*(type)0) _##name;
#define FARVO_DECLARE_CALLER(name, type) FARVO_DECLARE_ROW(0, name, name, type)
FARVO_POINTER_FORWARDERS(FARVO_DECLARE_ROW, FARVO_DECLARE_CALLER)
#undef FARVO_DECLARE_ROW
#undef FARVO_DECLARE_CALLER

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
