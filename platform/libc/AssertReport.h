// The C library's assertion report as macOS has it: one line on standard
// error, "Assertion failed: (expr), function f, file F, line N.", then abort.
// Code that states its own source and line calls it directly. The GNU C
// library has no such function (libmngnustep supplies it); macOS code gets it
// through the framework umbrellas, and so does ours (ApplicationServices).
#pragma once

#ifdef __cplusplus
extern "C"
#else
extern
#endif
    void
    __assert_rtn(const char *function, const char *file, int line, const char *expression)
        __attribute__((noreturn));
