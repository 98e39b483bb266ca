/*
 * Replaces the C library's allocation functions with wrappers that pass each call to the matching
 * __libc_ function and, between start() and stop() on the recording thread, keep books on it. Each
 * recorded call first passes count_one(), which may refuse it; a block that is obtained goes into
 * a fixed address table through remember() and leaves through forget(). The table is static
 * because bookkeeping that allocated would re-enter these wrappers.
 */
#include <MNSupport/AllocProbe.h>

#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

// Blocks allocated while recording, by address: open addressing, no heap.
constexpr size_t kSlots = size_t(1) << 18;
uintptr_t g_blocks[kSlots];
size_t g_sizes[kSlots];

bool g_recording = false;
thread_local bool t_owner = false;
long g_fail_at = -1;
alloc_probe::Stats g_stats;

size_t slot_of(uintptr_t p) {
  // Dropping the low four bits removes alignment zeros before mixing; the mask needs kSlots to be
  // a power of two.
  size_t h = (p >> 4) * 0x9E3779B97F4A7C15ull;
  return h & (kSlots - 1);
}

bool recording() { return g_recording && t_owner; }

// True when this allocation is to be refused.
bool count_one() {
  // The index is zero-based: fail_at 2 refuses the third call, and -1 matches none.
  long index = long(g_stats.allocations++);
  if (index == g_fail_at) {
    g_stats.failed = true;
    return true;
  }
  return false;
}

void remember(void *p) {
  if (!p) return;
  // This is the block's usable size, which can exceed the size requested, so the byte totals can
  // too.
  size_t n = malloc_usable_size(p);
  size_t k = slot_of(uintptr_t(p));
  while (g_blocks[k]) k = (k + 1) & (kSlots - 1);
  g_blocks[k] = uintptr_t(p);
  g_sizes[k] = n;
  g_stats.live_bytes += n;
  if (g_stats.live_bytes > g_stats.peak_bytes) g_stats.peak_bytes = g_stats.live_bytes;
}

void forget(void *p) {
  if (!p) return;
  size_t k = slot_of(uintptr_t(p));
  while (g_blocks[k] && g_blocks[k] != uintptr_t(p)) k = (k + 1) & (kSlots - 1);
  if (!g_blocks[k]) return;  // allocated before recording began
  g_stats.live_bytes -= g_sizes[k];
  // Backward-shift deletion keeps every probe chain intact.
  size_t hole = k;
  for (size_t j = (k + 1) & (kSlots - 1); g_blocks[j]; j = (j + 1) & (kSlots - 1)) {
    size_t home = slot_of(g_blocks[j]);
    // An entry may fill the hole unless its home lies cyclically after the hole, up to j. With
    // hole 5 and j 7, home 5 moves but home 6 stays, since a probe from 6 would never reach slot
    // 5. The second case handles j having wrapped past the table's end.
    bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      g_blocks[hole] = g_blocks[j];
      g_sizes[hole] = g_sizes[j];
      hole = j;
    }
  }
  g_blocks[hole] = 0;
}

}  // namespace

namespace alloc_probe {

void start(long fail_at) {
  std::memset(g_blocks, 0, sizeof g_blocks);
  g_stats = Stats();
  g_fail_at = fail_at;
  t_owner = true;
  g_recording = true;
}

Stats stop() {
  g_recording = false;
  t_owner = false;
  return g_stats;
}

}  // namespace alloc_probe

extern "C" {

void *malloc(size_t n) {
  if (!recording()) return __libc_malloc(n);
  if (count_one()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_malloc(n);
  remember(p);
  return p;
}

void *calloc(size_t count, size_t n) {
  if (!recording()) return __libc_calloc(count, n);
  if (count_one()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_calloc(count, n);
  remember(p);
  return p;
}

void *realloc(void *old, size_t n) {
  if (!recording()) return __libc_realloc(old, n);
  if (count_one()) {
    errno = ENOMEM;
    return nullptr;
  }
  // The old entry goes first, so the peak doesn't count both blocks. A refused call returned
  // earlier and leaves it recorded.
  forget(old);
  void *p = __libc_realloc(old, n);
  if (p) {
    remember(p);
  } else if (old && n) {
    remember(old);  // the old block stays when realloc fails
  }
  return p;
}

void *aligned_alloc(size_t align, size_t n) {
  if (!recording()) return __libc_memalign(align, n);
  if (count_one()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_memalign(align, n);
  remember(p);
  return p;
}

int posix_memalign(void **out, size_t align, size_t n) {
  void *p = aligned_alloc(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void free(void *p) {
  if (recording()) forget(p);
  __libc_free(p);
}

}  // extern "C"
