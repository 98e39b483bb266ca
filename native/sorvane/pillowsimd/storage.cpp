// Image records and their storage. Rows live in one block that the core
// allocates and records itself; the row pointers only point into it, so a
// caller may redirect them without the core ever freeing foreign memory.
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"

namespace pillowsimd {
namespace {

enum BlockKind { kNoBlock = 0, kHeapBlock = 1, kMappedBlock = 2, kHugeBlock = 3 };

// Memory choices, all here:
// - Cleared blocks of 1 MiB or more come straight from the kernel: they are
//   zero already and cost nothing until touched (the wrapping image of
//   scale_pillow never touches its own).
// - Uncleared blocks over 32 MiB (the results of the largest calls) are
//   mapped in 2 MiB-aligned extents with transparent huge pages asked for:
//   malloc maps blocks that large afresh on every call, one fault per 4 KiB
//   page, and a call now takes one per 2 MiB. Smaller results stay with
//   malloc: measured, fresh huge pages (cleared and found by the kernel on
//   every call) cost more than the heap's reused blocks for results of a
//   few megabytes.
// - Everything else comes from malloc, whose heap keeps freed blocks warm
//   for the next call.
constexpr size_t kMapThreshold = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeThreshold = (size_t(32) << 20) + 1;
// Uncleared heap blocks of 1 to 8 MiB are backed in one call (populate()).
// Larger ones are not: the kernel would clear all their pages up front,
// through the caches, where a fault clears a page just before it is written
// (measured: a 32 MiB result took 5% longer).
constexpr size_t kPopulateMax = size_t(8) << 20;

std::atomic<long> g_images{0};
std::atomic<long> g_blocks{0};
std::atomic<long> g_allocations{0};
std::atomic<long> g_fail_countdown{0};

bool injected_failure() {
  long n = g_fail_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

// A private anonymous mapping of n bytes, zero-filled. nullptr when refused.
uint8_t *map_block(size_t n) {
  if (injected_failure()) return nullptr;
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

// n bytes (rounded up to whole huge pages) at a huge-page boundary, with huge
// pages asked for; *mapped receives the length to unmap. nullptr when refused.
uint8_t *map_huge(size_t n, size_t *mapped) {
  if (injected_failure()) return nullptr;
  const size_t len = (n + kHugePage - 1) / kHugePage * kHugePage;
  void *p =
      mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Trim the mapping to the aligned extent.
  uint8_t *base = static_cast<uint8_t *>(p);
  uint8_t *aligned = reinterpret_cast<uint8_t *>(
      (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
  if (aligned > base) munmap(base, size_t(aligned - base));
  const size_t tail = size_t(base + len + kHugePage - (aligned + len));
  if (tail) munmap(aligned + len, tail);
  madvise(aligned, len, MADV_HUGEPAGE);  // a hint: without it the block still works
  *mapped = len;
  return aligned;
}

// Backs a heap block with pages in one call when some are missing. The heap
// gives freed memory back to the kernel when another user of it frees a lot
// at its top, and the block's pages then come back one fault each as they
// are written. Asking for pages that are there costs more than looking.
void populate(uint8_t *block, size_t n) {
  const uintptr_t page = 4096;
  const uintptr_t a = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(block) + n) & ~(page - 1);
  if (e <= a) return;
  unsigned char there[(kPopulateMax >> 12) + 1];
  void *start = reinterpret_cast<void *>(a);
  if (mincore(start, e - a, there) != 0) return;
  for (uintptr_t i = 0; i < (e - a) / page; ++i)
    if (!(there[i] & 1)) {
      madvise(start, e - a, MADV_POPULATE_WRITE);  // refused before Linux 5.14: faults as before
      return;
    }
}

}  // namespace

void *alloc_bytes(size_t n) {
  if (injected_failure()) return nullptr;
  void *p = std::malloc(n ? n : 1);
  if (p) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void free_bytes(void *p) {
  if (!p) return;
  g_allocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

void fail_allocation_after(long n) { g_fail_countdown.store(n, std::memory_order_relaxed); }

Stats stats() {
  return {g_images.load(std::memory_order_relaxed), g_blocks.load(std::memory_order_relaxed),
          g_allocations.load(std::memory_order_relaxed)};
}

void report(const char *what) {
  std::fprintf(stderr, "*** exception: %s\n", what);
  std::fflush(stderr);
}

void report_out_of_memory() { report("out of memory"); }

Imaging new_image(int xsize, int ysize, bool clear) {
  if (xsize < 0 || ysize < 0) {
    report("bad image size");
    return nullptr;
  }
  if (xsize > INT_MAX / 4) {
    report("image too large");
    return nullptr;
  }
  const size_t linesize = size_t(xsize) * 4;
  const size_t total = linesize * size_t(ysize);

  Imaging im = static_cast<Imaging>(alloc_bytes(sizeof(ImagingMemoryInstance)));
  if (!im) {
    report_out_of_memory();
    return nullptr;
  }
  std::memset(im, 0, sizeof *im);
  std::strcpy(im->mode, "RGBA");
  im->xsize = xsize;
  im->ysize = ysize;
  im->pixelsize = 4;
  im->linesize = int(linesize);
  im->image = static_cast<uint8_t **>(alloc_bytes(size_t(ysize) * sizeof(uint8_t *)));
  if (!im->image) {
    free_bytes(im);
    report_out_of_memory();
    return nullptr;
  }

  uint8_t *block = nullptr;
  size_t mapped = total;
  if (total > 0) {
    if (clear && total >= kMapThreshold) {
      block = map_block(total);
      if (block) im->block_kind = kMappedBlock;
    } else if (!clear && total >= kHugeThreshold) {
      block = map_huge(total, &mapped);
      if (block) im->block_kind = kHugeBlock;
    } else {
      block = static_cast<uint8_t *>(alloc_bytes(total));
      if (block) {
        if (clear)
          std::memset(block, 0, total);
        else if (total >= kMapThreshold && total <= kPopulateMax)
          populate(block, total);
        im->block_kind = kHeapBlock;
      }
    }
    if (!block) {
      free_bytes(im->image);
      free_bytes(im);
      report_out_of_memory();
      return nullptr;
    }
    g_blocks.fetch_add(1, std::memory_order_relaxed);
  }
  im->block = block;
  im->block_size = mapped;
  for (int y = 0; y < ysize; ++y) im->image[y] = block + size_t(y) * linesize;
  g_images.fetch_add(1, std::memory_order_relaxed);
  return im;
}

}  // namespace pillowsimd

using namespace pillowsimd;

extern "C" Imaging ImagingNew(const char *mode, int xsize, int ysize) {
  if (!mode || std::strcmp(mode, "RGBA") != 0) {
    report("unrecognized image mode");
    return nullptr;
  }
  return new_image(xsize, ysize, true);
}

extern "C" void ImagingDelete(Imaging im) {
  if (!im) return;
  switch (im->block_kind) {
    case kHeapBlock:
      free_bytes(im->block);
      break;
    case kMappedBlock:
    case kHugeBlock:
      munmap(im->block, im->block_size);
      break;
    default:
      break;
  }
  if (im->block_kind != kNoBlock) g_blocks.fetch_sub(1, std::memory_order_relaxed);
  free_bytes(im->image);
  free_bytes(im);
  g_images.fetch_sub(1, std::memory_order_relaxed);
}

extern "C" Imaging ImagingCopy(Imaging im) {
  if (!im) return nullptr;
  Imaging out = new_image(im->xsize, im->ysize, false);
  if (!out) return nullptr;
  for (int y = 0; y < im->ysize; ++y)
    std::memcpy(out->image[y], im->image[y], size_t(im->linesize));
  return out;
}
