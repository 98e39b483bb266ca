/*
 * Opens libfarvo and fills a FarvoApi with the addresses of its exports, expanding the forwarder
 * lists so that the binding follows them. A missing export leaves its slot null and adds a line to
 * the returned text, so one call reports them all.
 */
#include "farvo_api.h"

#include <dlfcn.h>

namespace {
template <typename T>
bool Bind(void *library, const char *name, T &slot, std::string &error) {
  void *address = dlsym(library, name);
  if (address == nullptr) {
    error += std::string("missing export ") + name + "\n";
    return false;
  }
  slot = reinterpret_cast<T>(address);
  return true;
}
}  // namespace

std::string LoadFarvo(FarvoApi &api) {
  // Clears every slot first, so a reused struct keeps no old addresses.
  api = FarvoApi();
  api.library = dlopen(FARVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (api.library == nullptr) {
    const char *why = dlerror();
    return std::string("cannot open " FARVO_LIBRARY_PATH ": ") + (why ? why : "?");
  }
  std::string error;
  Bind(api.library, "Init", api.Init, error);
#define FARVO_BIND_PLAIN(name) Bind(api.library, "_" #name, api._##name, error);
  FARVO_DIRECT_FORWARDERS(FARVO_BIND_PLAIN, FARVO_BIND_PLAIN)
#undef FARVO_BIND_PLAIN
#define FARVO_BIND_ROW(row, name, lookup, type)            \
  Bind(api.library, "ptr_" #name, api.ptr_##name, error); \
  Bind(api.library, "_" #name, api._##name, error);
#define FARVO_BIND_CALLER(name, type) FARVO_BIND_ROW(0, name, name, type)
  FARVO_POINTER_FORWARDERS(FARVO_BIND_ROW, FARVO_BIND_CALLER)
#undef FARVO_BIND_ROW
#undef FARVO_BIND_CALLER
  return error;
}
