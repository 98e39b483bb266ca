/* The entry-point variables and Init.
 *
 * Each variable has a hidden second name, farvo_ptr_<name>. The assembly
 * forwarders and Init go through it, so they always use the library's own
 * object, the one dlsym("ptr_<name>") gives the caller, with a plain
 * PC-relative access and no GOT.
 */
#define GL_GLEXT_PROTOTYPES 1
#include "farvo.h"

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The GL library that libfarvo links. Opening it again by this fixed name
 * finds the loaded copy, so closing a handle never unloads it and the
 * addresses Init stores stay valid. */
#define FARVO_GL_LIBRARY "libGL.so.1"

/* No initialiser: all variables are null from load until Init or the caller
 * stores into them. Exactly one pointer each, also in sanitizer builds (no
 * red zone around them). */
#define FARVO_DEFINE_ROW(row, name, lookup, type)          \
  __attribute__((no_sanitize("address"))) type ptr_##name; \
  extern type farvo_ptr_##name __attribute__((alias("ptr_" #name), visibility("hidden")));
#define FARVO_DEFINE_CALLER(name, type) FARVO_DEFINE_ROW(0, name, name, type)
FARVO_POINTER_FORWARDERS(FARVO_DEFINE_ROW, FARVO_DEFINE_CALLER)

/* The table's types must be those of the functions looked up. */
#define FARVO_CHECK_ROW(row, name, lookup, type)                          \
  _Static_assert(__builtin_types_compatible_p(__typeof__(&lookup), type), \
                 "ptr_" #name " must have the type of " #lookup);
#define FARVO_NO_CHECK(name, type)
FARVO_POINTER_FORWARDERS(FARVO_CHECK_ROW, FARVO_NO_CHECK)

/* Rows numbered 1..35, each once: 35 rows whose numbers together cover
 * 1..35 leave no number out and none twice. */
#define FARVO_SKIP(name, type)
#define FARVO_COUNT_ROW(row, name, lookup, type) +1
#define FARVO_ROW_BIT(row, name, lookup, type) | (1ull << (row))
enum { kFarvoRows = 0 FARVO_POINTER_FORWARDERS(FARVO_COUNT_ROW, FARVO_SKIP) };
_Static_assert(kFarvoRows == 35, "Init has 35 rows");
_Static_assert((0ull FARVO_POINTER_FORWARDERS(FARVO_ROW_BIT, FARVO_SKIP)) ==
                   (1ull << 36) - 2, /* bits 1..35 */
               "rows are 1..35, each once");

struct farvo_row {
  void *variable;
  const char *lookup;
  const char *message;
};

/* Indexed by row, so Init runs in row order whatever the forwarder order. */
static const struct farvo_row farvo_rows[kFarvoRows] = {
#define FARVO_INIT_ROW(row, name, lookup, type) \
  [(row)-1] = {&farvo_ptr_##name, #lookup, "could not find: ptr_" #name},
    FARVO_POINTER_FORWARDERS(FARVO_INIT_ROW, FARVO_SKIP)
#undef FARVO_INIT_ROW
};

void Init(void) {
  for (size_t i = 0; i < kFarvoRows; ++i) {
    const struct farvo_row *row = &farvo_rows[i];
    void *found = NULL;
    /* A fresh handle per row, given back before the result is used. */
    void *library = dlopen(FARVO_GL_LIBRARY, RTLD_LAZY);
    if (library != NULL) {
      found = dlsym(library, row->lookup);
      dlclose(library);
    }
    /* Exactly one store per row, also of null. */
    memcpy(row->variable, &found, sizeof found);
    if (found == NULL) puts(row->message);
  }
}
