// Inside of the imaging core: the filter kernels, their run-time choice and
// the storage bookkeeping. Not exported; the tests link the core directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pillowsimd.h"

namespace pillowsimd {

// One pass's fixed-point weights. For output sample i: the first tap
// bounds[2i], the tap count n = bounds[2i+1], and the weights k[i*ksize ...].
// ksize is a multiple of 8 and the weights past n are 0, so a kernel may run
// a group of taps past n as long as it stays inside the input row.
struct PassCoefs {
  int out_size = 0;
  int ksize = 0;
  int precision = 0;
  int *bounds = nullptr;
  int16_t *k = nullptr;
};

// Builds the weights of one pass (in_size samples, box in0..in1, out_size
// results). False when memory runs out or the kernel would be too large.
bool make_coefs(int in_size, double in0, double in1, int out_size, int filter, PassCoefs &pc);
void free_coefs(PassCoefs &pc);

// Filter kernels. All sums start at 2^(p-1), except in horizontal1, used for
// the rows left over after the groups of four, which adds floor(n/2) as well.
// The horizontal kernels may use `scratch`, horizontal_scratch(in_w) bytes.
size_t horizontal_scratch(int in_w);
struct Kernels {
  const char *name;
  void (*horizontal4)(uint8_t *const out[4], const uint8_t *const in[4], int in_w, int out_w,
                      const int *bounds, const int16_t *k, int ksize, int p, uint8_t *scratch);
  void (*horizontal1)(uint8_t *out, const uint8_t *in, int in_w, int out_w, const int *bounds,
                      const int16_t *k, int ksize, int p, uint8_t *scratch);
  // rows: the n input rows of the taps, in order; width in pixels.
  void (*vertical)(uint8_t *out, const uint8_t *const *rows, int width, int n, const int16_t *k,
                   int p);
  // Two output rows over the same n input rows (enlarging: neighbouring
  // output rows often share their taps), with their own weights; may be null.
  void (*vertical2)(uint8_t *out0, uint8_t *out1, const uint8_t *const *rows, int width, int n,
                    const int16_t *k0, const int16_t *k1, int p);
};

extern const Kernels kSse4Kernels;
// AVX2 at full width, for processors that run 256-bit operations whole.
extern const Kernels kAvx2Kernels;
// AVX2 for processors that split 256-bit operations into two 128-bit halves.
extern const Kernels kAvx2HalvesKernels;

bool cpu_has_avx2();
// From the vendor string of CPUID leaf 0 (12 bytes) and the signature of
// leaf 1 (EAX): whether the processor splits 256-bit vector operations.
bool cpu_splits_256(const char vendor[12], uint32_t signature);
// The kernel set for this processor, by what it reports.
const Kernels &preferred_kernels();
// The kernels in use: preferred_kernels() unless the tests force a set.
const Kernels &active_kernels();
// Lets the tests run one kernel set on any input; nullptr restores the choice.
void use_kernels(const Kernels *k);

// Storage: every allocation of the core goes through here.
void *alloc_bytes(size_t n);
void free_bytes(void *p);
// Tests: make the n-th allocation from now on fail (n >= 1); 0 switches off.
void fail_allocation_after(long n);

// Live images, storage blocks and allocations of any kind (records, row
// arrays, weights, scratch) of the core, for leak checks.
struct Stats {
  long images;
  long blocks;
  long allocations;
};
Stats stats();

// The core's line on standard error.
void report(const char *what);
void report_out_of_memory();

// A new "RGBA" image; rows cleared only when asked (the resampler writes every
// byte of its own images).
Imaging new_image(int xsize, int ysize, bool clear);

}  // namespace pillowsimd
