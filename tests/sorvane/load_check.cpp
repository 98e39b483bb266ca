// load_check DIR yes|no: loads DIR/libsorvane.so with nothing but its own
// RUNPATH to find libpillowsimd, and checks that it loads (and takes
// libpillowsimd from DIR) or that it does not load at all.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::string dir = argv[1];
  bool expect = std::strcmp(argv[2], "yes") == 0;
  if (std::getenv("LD_LIBRARY_PATH")) {
    std::printf("LD_LIBRARY_PATH must not be set\n");
    return 1;
  }
  void *lib = dlopen((dir + "/libsorvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!expect) {
    std::printf("%s\n", lib ? "loaded without libpillowsimd" : dlerror());
    return lib ? 1 : 0;
  }
  if (!lib) {
    std::printf("%s\n", dlerror());
    return 1;
  }
  void *scale = dlsym(lib, "scale");
  void *pillow = dlsym(lib, "scale_pillow");  // found through libsorvane's dependency
  Dl_info info{};
  if (!scale || !pillow || !dladdr(pillow, &info)) {
    std::printf("symbols missing\n");
    return 1;
  }
  std::string want = dir + "/libpillowsimd.so";
  char real_want[4096], real_got[4096];
  if (!realpath(want.c_str(), real_want) || !realpath(info.dli_fname, real_got) ||
      std::strcmp(real_want, real_got) != 0) {
    std::printf("libpillowsimd came from %s, not %s\n", info.dli_fname, want.c_str());
    return 1;
  }
  // scale_pillow is bound at its first call, not when libsorvane loads.
  link_map *map = nullptr;
  if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map) return 1;
  for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    bool now = d->d_tag == DT_BIND_NOW || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_BIND_NOW)) ||
               (d->d_tag == DT_FLAGS_1 && (d->d_un.d_val & DF_1_NOW));
    if (now) {
      std::printf("libsorvane asks for its symbols to be bound at load time\n");
      return 1;
    }
  }
  std::printf("libsorvane and libpillowsimd loaded from %s\n", dir.c_str());
  return 0;
}
