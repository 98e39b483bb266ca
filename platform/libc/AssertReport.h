// The C library's assertion report as macOS has it: one line on standard
// error, "Assertion failed: (expr), function f, file F, line N.", then abort.
// Code that states its own source and line calls it directly.
#pragma once

#ifdef __cplusplus
extern "C"
#else
extern
#endif
    void
    __assert_rtn(const char *function, const char *file, int line, const char *expression)
        __attribute__((noreturn));
