/*
 * Fills a FarvoAPI by looking up each slot's symbol in a library opened at run time. LoadFarvo
 * resets the struct, opens the library, then runs Bind over the forwarder lists; a missing symbol
 * leaves its slot null and adds to the error text, so one load reports them all.
 */
#include "MNSupport/FarvoAPI.h"

#include <dlfcn.h>

namespace mnsupport {
namespace {
template <typename T>
void Bind(void *library, const char *name, T &slot, std::string &error) {
  void *address = dlsym(library, name);
  if (address == nullptr) {
    error += std::string("missing export ") + name + "\n";
    return;
  }
  slot = reinterpret_cast<T>(address);
}
}  // namespace

std::string LoadFarvo(FarvoAPI &api, const std::string &path) {
  api = FarvoAPI();
  api.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (api.library == nullptr) {
    const char *why = dlerror();
    return "cannot open " + path + ": " + (why ? why : "?");
  }
  std::string error;
  Bind(api.library, "Init", api.Init, error);
// The name is stringized, so an entry Foo is looked up as "_Foo" and stored in api._Foo.
#define MN_BIND_PLAIN(name) Bind(api.library, "_" #name, api._##name, error);
  FARVO_DIRECT_FORWARDERS(MN_BIND_PLAIN, MN_BIND_PLAIN)
#undef MN_BIND_PLAIN
#define MN_BIND_ROW(row, name, lookup, type)              \
  Bind(api.library, "ptr_" #name, api.ptr_##name, error); \
  Bind(api.library, "_" #name, api._##name, error);
#define MN_BIND_CALLER(name, type) MN_BIND_ROW(0, name, name, type)
  FARVO_POINTER_FORWARDERS(MN_BIND_ROW, MN_BIND_CALLER)
#undef MN_BIND_ROW
#undef MN_BIND_CALLER
  return error;
}

}  // namespace mnsupport
