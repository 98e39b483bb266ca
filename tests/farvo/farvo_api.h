// libfarvo bound the way the managed application binds it: opened by file
// name with dlopen, every export looked up by its symbol name.
#pragma once

#include <string>

#include "farvo.h"

struct FarvoApi {
  void *library = nullptr;
  decltype(&::Init) Init = nullptr;
#define FARVO_API_PLAIN(name) decltype(&::_##name) _##name = nullptr;
  FARVO_DIRECT_FORWARDERS(FARVO_API_PLAIN, FARVO_API_PLAIN)
#undef FARVO_API_PLAIN
#define FARVO_API_ROW(row, name, lookup, type) \
  type *ptr_##name = nullptr;                  \
  decltype(&::_##name) _##name = nullptr;
#define FARVO_API_CALLER(name, type) FARVO_API_ROW(0, name, name, type)
  FARVO_POINTER_FORWARDERS(FARVO_API_ROW, FARVO_API_CALLER)
#undef FARVO_API_ROW
#undef FARVO_API_CALLER
};

// Opens the built libfarvo.so and binds all 108 exports; returns "" or what
// went wrong.
std::string LoadFarvo(FarvoApi &api);
