/* Defines the four loader and output functions in the executable itself, so that calls from the
   library under test land here. Each looks at the shared intercept configuration: disarmed, it
   forwards to the C library; armed, it applies any requested failure and reports to the hook. The
   macro must precede the includes, since dlvsym and RTLD_NEXT are GNU extensions. */
#define _GNU_SOURCE 1
#include "loader_intercept.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

struct intercept_config intercept;

typedef void *open_fn(const char *, int);
typedef void *sym_fn(void *, const char *);
typedef int close_fn(void *);
typedef int puts_fn(const char *);

static void *real(const char *name) {
  /* dlsym is replaced here, so dlvsym does the finding. The older version serves symbols that lack
     the newer one, such as puts. */
  void *found = dlvsym(RTLD_NEXT, name, "GLIBC_2.34");
  return found != NULL ? found : dlvsym(RTLD_NEXT, name, "GLIBC_2.2.5");
}

void *intercept_real_dlopen(const char *file, int mode) {
  return ((open_fn *)real("dlopen"))(file, mode);
}

void *intercept_real_dlsym(void *handle, const char *name) {
  return ((sym_fn *)real("dlsym"))(handle, name);
}

static void report(enum intercept_kind kind, const char *text, void *handle, int mode) {
  if (intercept.hook != NULL) intercept.hook(kind, text, handle, mode, intercept.context);
}

void *dlopen(const char *file, int mode) {
  if (!intercept.armed) return intercept_real_dlopen(file, mode);
  void *handle = intercept.fail_open ? NULL : intercept_real_dlopen(file, mode);
  report(INTERCEPT_OPEN, file, handle, mode);
  return handle;
}

void *dlsym(void *handle, const char *name) {
  if (!intercept.armed) return intercept_real_dlsym(handle, name);
  void *found = NULL;
  if (intercept.missing_name == NULL || strcmp(name, intercept.missing_name) != 0)
    found = intercept_real_dlsym(handle, name);
  report(INTERCEPT_SYM, name, handle, 0);
  return found;
}

int dlclose(void *handle) {
  /* Reported before the real close, while the handle is still open. */
  if (intercept.armed) report(INTERCEPT_CLOSE, NULL, handle, 0);
  return ((close_fn *)real("dlclose"))(handle);
}

int puts(const char *text) {
  if (!intercept.armed) return ((puts_fn *)real("puts"))(text);
  report(INTERCEPT_PUTS, text, NULL, 0);
  return 1;
}
