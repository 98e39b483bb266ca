// Inside of the resampler kit, shared by its three parts: the weights
// (weights.cpp), the filter kernels (kernels.cpp) and the streaming resampler
// (resampler.cpp). Not exported: the library's sources are built with hidden
// visibility.
#pragma once

#include <cstddef>

#include "resampler.h"

namespace sorvane {

using Contrib = Resampler::Contrib;
using Contrib_List = Resampler::Contrib_List;

// A filter by name: its function and its half-width at scale 1.
struct Filter {
  const char *name;
  double (*func)(double);
  float support;
};

// Null for a name the kit does not know.
const Filter *find_filter(const char *name);

// The contributor lists of one axis: one list per destination sample, all
// taps in one block. Null with *status set on failure.
Contrib_List *build_clist(int n_src, int n_dst, const Filter &filter, float filter_scale,
                          float src_ofs, Resampler::Boundary_Op op, Resampler::Status *status);
void free_clist(Contrib_List *lists);

// Four neighbouring destination samples of the horizontal pass whose taps
// lie at increasing positions: their weights, laid out by source position
// from `start` over `span` positions (zero where a sample has no tap), let
// one vector sum serve all four. span 0: filtered from the lists instead.
struct HGroup {
  int start;
  int span;
  size_t offset;  // into the packed weights, in floats
};

// Packs the weights of samples 0 .. 4 * (dst_w / 4) - 1 by groups of four:
// dst_w / 4 groups and, when any group is packed, their weights (16-byte
// aligned; null when none is). False when memory runs out.
bool pack_horizontal(const Contrib_List *lists, int src_w, int dst_w, HGroup **groups,
                     float **packed);

// What the horizontal kernel reads: the lists of all dst_w samples and the
// packing of the first 4 * n_groups of them.
struct HorizontalWeights {
  const Contrib_List *lists;
  int dst_w;
  const HGroup *groups;
  int n_groups;
  const float *packed;
};

// out[r][i] = sum over the taps of list i of weight * in[r][pixel], in tap
// order, for the rows r = 0 .. Rows - 1 (1 to 4). Every row's sums come out
// the same whatever Rows is.
template <int Rows>
void filter_horizontal(const HorizontalWeights &hw, const float *const *in, float *const *out);

// out[x] = sum over the n taps of taps[t].weight * rows[t][x], in tap order,
// for x = 0 .. width - 1; rows[t] is the row of tap t.
void filter_vertical(const Contrib *taps, int n, const float *const *rows, int width, float *out);

}  // namespace sorvane
