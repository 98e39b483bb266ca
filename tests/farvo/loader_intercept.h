// dlopen, dlsym, dlclose and puts, intercepted in the test binary. Init's
// calls of them resolve to these (the executable comes first in the lookup
// order); while disarmed, or for calls that are not to be faked, they pass
// through to the C library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum intercept_kind { INTERCEPT_OPEN, INTERCEPT_SYM, INTERCEPT_CLOSE, INTERCEPT_PUTS };

// Called for every intercepted call while armed, after the real call (or the
// fake result) and before the result goes back: `text` is the path, the name
// or the line; `handle` the handle given or returned; `mode` dlopen's mode.
typedef void (*intercept_hook)(enum intercept_kind kind, const char *text, void *handle, int mode,
                               void *context);

struct intercept_config {
  int armed;
  int fail_open;             // dlopen gives null
  const char *missing_name;  // dlsym gives null for this name
  intercept_hook hook;
  void *context;
};

extern struct intercept_config intercept;

// The real C library functions.
void *intercept_real_dlopen(const char *file, int mode);
void *intercept_real_dlsym(void *handle, const char *name);

#ifdef __cplusplus
}
#endif
