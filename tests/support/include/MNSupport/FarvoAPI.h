// libfarvo bound the way the managed application binds it: opened by file
// name with dlopen, every export looked up by its symbol name.
#pragma once

#include <farvo.h>

#include <string>

namespace mnsupport {

struct FarvoAPI {
  void *library = nullptr;
  decltype(&::Init) Init = nullptr;
#define MN_FARVO_PLAIN(name) decltype(&::_##name) _##name = nullptr;
  FARVO_DIRECT_FORWARDERS(MN_FARVO_PLAIN, MN_FARVO_PLAIN)
#undef MN_FARVO_PLAIN
#define MN_FARVO_ROW(row, name, lookup, type) \
  type *ptr_##name = nullptr;                 \
  decltype(&::_##name) _##name = nullptr;
#define MN_FARVO_CALLER(name, type) MN_FARVO_ROW(0, name, name, type)
  FARVO_POINTER_FORWARDERS(MN_FARVO_ROW, MN_FARVO_CALLER)
#undef MN_FARVO_ROW
#undef MN_FARVO_CALLER
};

// Opens the libfarvo.so at `path` and binds all 108 exports. Returns "" or
// what went wrong: why the file did not open (api.library stays null), or a
// line "missing export <name>" for each export not found. The library stays
// loaded, as it does in the application.
std::string LoadFarvo(FarvoAPI &api, const std::string &path);

}  // namespace mnsupport
