// The leak check must survive a dynamically allocated TLS block that starts
// 16 bytes into a page. LeakSanitizer's record of such blocks (kept when it
// intercepts __tls_get_addr) takes the 16 bytes before the block for a header
// of an old glibc and scans the range they name: here the allocator's chunk
// header, whose words make a wild range, so its tracer faults and the process
// dies ("Tracer caught signal 11"). The suite's programs load libraries with
// TLS (Mesa's drivers among them), so this happens to one of their blocks now and
// then; this program arranges it at once. Without that record, memory that
// only such a block points to must still not be reported as leaked.
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using BlockFunction = void* (*)();

// Out of line, so that neither the block's address nor the new pointer stays
// in a register or stack slot of the caller's: the leak check must find the
// allocation through the block alone.
__attribute__((noinline)) bool hold_in_block_at_page_offset_16(BlockFunction block) {
  void* got = block();
  if ((reinterpret_cast<std::uintptr_t>(got) & 0xfff) != 0x10) return false;
  *static_cast<void* volatile*>(got) = std::malloc(64);
  return true;
}

__attribute__((noinline)) void scrub_stack() {
  volatile char scratch[4096];
  for (volatile char& c : scratch) c = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <module>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/mn-dynamic-tls-XXXXXX";
  if (image.empty() || !mkdtemp(folder.data())) {
    std::perror(image.empty() ? argv[1] : "mkdtemp");
    return 1;
  }

  // Each copy of the library is a module of its own, whose block this thread
  // allocates on its first access; a chunk of the block's size taken between
  // tries moves the next block on, until one starts 16 bytes into a page.
  std::vector<void*> kept;
  int result = 1;
  for (int copy = 0; copy < 4096; ++copy) {
    const std::string path = folder + "/copy" + std::to_string(copy) + ".so";
    std::ofstream(path, std::ios::binary) << image;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    unlink(path.c_str());
    auto block =
        module ? reinterpret_cast<BlockFunction>(dlsym(module, "dynamic_tls_block")) : nullptr;
    if (!block) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), dlerror());
      break;
    }
    if (hold_in_block_at_page_offset_16(block)) {
      scrub_stack();
      const int leaks = __lsan_do_recoverable_leak_check();
      std::printf("TLS block of copy %d 16 bytes into a page; leak check: %s\n", copy,
                  leaks ? "leaks" : "clean");
      std::free(*static_cast<void**>(block()));
      result = leaks ? 1 : 0;
      break;
    }
    kept.push_back(std::malloc(32));
  }
  if (result && kept.size() == 4096)
    std::fprintf(stderr, "no block started 16 bytes into a page\n");
  for (void* p : kept) std::free(p);
  rmdir(folder.c_str());
  return result;
}
