// What a caller that binds by name sees: the exports, and nothing else of
// libsorvane's that the dynamic linker could hand to another object.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "reference.h"
#include "sorvane.h"

namespace {

using ScaleFn = int (*)(unsigned char *, int, int, int, unsigned char *, int, int, int);

const std::string kLibdir = SORVANE_LIBDIR;

TEST(Exports, ScaleByPlainNameAndFallbackOnlyByMangledName) {
  void *lib = dlopen((kLibdir + "/libsorvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_NE(dlsym(lib, "scale"), nullptr);
  EXPECT_EQ(dlsym(lib, "scale_fallback"), nullptr);
  auto fallback = reinterpret_cast<ScaleFn>(dlsym(lib, "_Z14scale_fallbackPhiiiS_iii"));
  ASSERT_NE(fallback, nullptr);

  auto src = ref::random_bytes(20 * 10 * 3, 7);
  std::vector<uint8_t> a(7 * 9 * 3), b(a.size());
  EXPECT_EQ(0, fallback(src.data(), 60, 20, 10, a.data(), 7, 9, 3));
  EXPECT_EQ(0, scale_fallback(src.data(), 60, 20, 10, b.data(), 7, 9, 3));
  EXPECT_EQ(a, b);
  // The kit is exported too.
  EXPECT_NE(dlsym(lib, "_ZN9Resampler8put_lineEPKf"), nullptr);
  EXPECT_NE(dlsym(lib, "_ZN9Resampler8get_lineEv"), nullptr);
  dlclose(lib);
}

// libsorvane's dynamic symbol table, read from the file.
struct DynamicSymbols {
  bool read = false;                     // the table was found
  std::set<std::string> relocated_self;  // defined here, yet bound by the loader
};

DynamicSymbols read_dynamic_symbols(const std::string &path) {
  DynamicSymbols out;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return out;
  auto at = [&](size_t off) { return file.data() + off; };
  const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(at(0));
  const auto *sh = reinterpret_cast<const Elf64_Shdr *>(at(eh->e_shoff));
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const auto *syms = reinterpret_cast<const Elf64_Sym *>(at(sh[i].sh_offset));
    const size_t nsyms = sh[i].sh_size / sizeof(Elf64_Sym);
    const char *names = at(sh[sh[i].sh_link].sh_offset);
    out.read = true;
    // Every relocation against this table whose symbol the library defines.
    for (int r = 0; r < eh->e_shnum; ++r) {
      if (sh[r].sh_type != SHT_RELA || sh[r].sh_link != unsigned(i)) continue;
      const auto *rela = reinterpret_cast<const Elf64_Rela *>(at(sh[r].sh_offset));
      for (size_t k = 0; k < sh[r].sh_size / sizeof(Elf64_Rela); ++k) {
        size_t idx = ELF64_R_SYM(rela[k].r_info);
        if (idx != 0 && idx < nsyms && syms[idx].st_shndx != SHN_UNDEF)
          out.relocated_self.insert(names + syms[idx].st_name);
      }
    }
  }
  return out;
}

// Which names libsorvane exports is checked against its map (sorvane.exports).
TEST(Exports, CallsAmongItsOwnFunctionsBindInside) {
  DynamicSymbols syms = read_dynamic_symbols(kLibdir + "/libsorvane.so");
  ASSERT_TRUE(syms.read) << "no dynamic symbol table in libsorvane.so";
  // Calls among libsorvane's own functions, the processor probe among them,
  // are bound inside it, never through the loader where another object could
  // answer in their place.
  EXPECT_EQ(syms.relocated_self, std::set<std::string>{});
}

}  // namespace
