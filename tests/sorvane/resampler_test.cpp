// The resampler kit on its own: contributor lists, streaming, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "reference.h"
#include "resampler.h"

namespace {

using Contrib_List = Resampler::Contrib_List;

// Compares the kit's horizontal lists with the double-precision model position by position, within
// a tolerance. The vertical axis stays 2 to 2 because only lx is examined here.
TEST(ResamplerLists, WeightsFollowTheFormulasAndAddUpToOne) {
  const int pairs[][2] = {{10, 10}, {7, 19}, {19, 7}, {100, 8},
                          {3, 64},  {1, 5},  {64, 1}, {1000, 3}};
  for (auto &p : pairs) {
    SCOPED_TRACE(testing::Message() << p[0] << " -> " << p[1]);
    Resampler r(p[0], 2, p[1], 2, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
    ASSERT_EQ(r.status(), Resampler::STATUS_OKAY);
    Contrib_List *lx = nullptr, *ly = nullptr;
    r.get_clists(&lx, &ly);
    ASSERT_TRUE(lx && ly);
    auto want = ref::axis_taps(p[0], p[1]);
    for (int i = 0; i < p[1]; ++i) {
      float sum = 0.0f;
      // Weights are summed per source position because clamping sends several taps to one edge
      // pixel. From 1 to 5, every tap lands on pixel 0, so only the total there can be compared.
      std::map<int, double> got_by_pos, want_by_pos;
      for (int t = 0; t < lx[i].n; ++t) {
        ASSERT_LT(lx[i].p[t].pixel, p[0]);
        ASSERT_NE(lx[i].p[t].weight, 0.0f);
        // Equal neighbours are allowed, since clamped taps repeat the edge pixel; a step backwards
        // would mean the taps are out of source order.
        if (t > 0) ASSERT_GE(lx[i].p[t].pixel, lx[i].p[t - 1].pixel);
        sum += lx[i].p[t].weight;
        got_by_pos[lx[i].p[t].pixel] += lx[i].p[t].weight;
      }
      EXPECT_NEAR(sum, 1.0f, 4e-7f) << "sample " << i;
      for (auto &tap : want[i]) want_by_pos[tap.pos] += tap.weight;
      // Indexing got_by_pos adds a zero entry for a position the kit lacks, so a missing tap is
      // compared as weight 0. Those added keys all come from want_by_pos and cannot trip the loop
      // for extra taps below.
      for (auto &[pos, w] : want_by_pos)
        EXPECT_NEAR(got_by_pos[pos], w, 2e-6) << "sample " << i << " pos " << pos;
      for (auto &[pos, w] : got_by_pos)
        EXPECT_TRUE(want_by_pos.count(pos)) << "extra tap at " << pos;
    }
  }
}

// The weights in single precision step by step, as the kit must give them
// bit for bit, counting on the way the cases that tell a threshold, a
// remainder or a tie handled slightly wrong from the right one.
struct FloatTap {
  int pos;
  float weight;
};
// Filled by float_taps over all size pairs, so a counter left at zero means the table no longer
// exercises that case.
struct Coverage {
  int dropped_near_threshold = 0;  // raw |weight| in [0.00000125, 0.0000125)
  int kept_near_threshold = 0;     // raw |weight| in [0.0000125, 0.000025)
  int remainder_not_first = 0;     // the largest weight is not the first tap
  int remainder_on_a_tie = 0;      // a later tap equals the largest weight
};

// Repeats the weight calculation with a rounding to float at each step. Reordering an operation,
// or dividing where it multiplies by a reciprocal, can change the last bit and break the exact
// comparison. The counters in seen are added to, not reset.
std::vector<std::vector<FloatTap>> float_taps(int n_src, int n_dst, Coverage *seen) {
  std::vector<std::vector<FloatTap>> all(n_dst);
  const float s = float(n_dst) / float(n_src), inv_s = 1.0f / s;
  // A reduction widens the kernel and squeezes its argument by the same factor. From 4 to 2, s is
  // 0.5, so h is 8 and a is 0.5.
  const float h = s >= 1.0f ? 4.0f : 4.0f / s, a = s >= 1.0f ? 1.0f : s;
  for (int i = 0; i < n_dst; ++i) {
    // From 4 to 2, sample 0 has its centre at 0.5 * 2 - 0.5 = 0.5, so j runs from -8 to 9. The two
    // outermost candidates sit at kernel distance 4.25 and get weight 0, which leaves 16 taps.
    const float c = (float(i) + 0.5f) * inv_s - 0.5f;
    std::vector<std::pair<int, float>> raw;
    float total = 0.0f;
    for (int j = int(std::floor(c - h)); j <= int(std::ceil(c + h)); ++j) {
      // The distance is worked out in float and only then widened, so the kernel sees the already
      // rounded argument; its double result is rounded once on the way back.
      float w = float(ref::lanczos4(double((c - float(j)) * a)));
      const double m = std::fabs(double(w));
      if (m >= 0.00000125 && m < 0.0000125) ++seen->dropped_near_threshold;
      if (m >= 0.0000125 && m < 0.000025) ++seen->kept_near_threshold;
      // The tap stays in raw with weight 0, adding nothing to total, and is left out when the
      // normalised taps are collected.
      if (m < 0.0000125) w = 0.0f;
      raw.push_back({j, w});
      total += w;
    }
    const float norm = 1.0f / total;
    std::vector<FloatTap> &taps = all[i];
    // Positions are clamped only here, after the weight was taken from the unclamped j. Taps that
    // share an edge pixel stay separate entries in their original order.
    for (auto &[j, w] : raw)
      if (w * norm != 0.0f) taps.push_back({j < 0 ? 0 : (j >= n_src ? n_src - 1 : j), w * norm});
    float sum = 0.0f;
    size_t largest = 0;
    for (size_t k = 0; k < taps.size(); ++k) {
      sum += taps[k].weight;
      // The strict comparison keeps the first of equal weights. From 4 to 2, sample 0 has taps 0
      // and 1 both at kernel distance 0.25, and tap 0 wins. The comparison is signed, so a
      // negative lobe is not chosen over a positive weight.
      if (taps[k].weight > taps[largest].weight) largest = k;
    }
    if (sum != 1.0f) {
      seen->remainder_not_first += largest != 0;
      // Only taps after the chosen one need checking, as an earlier equal weight would have been
      // chosen itself. The break counts a sample once however many taps tie.
      for (size_t k = largest + 1; k < taps.size(); ++k)
        if (taps[k].weight == taps[largest].weight) {
          ++seen->remainder_on_a_tie;
          break;
        }
      // The rounding remainder goes to a single tap, where it is smallest in proportion. Adding it
      // rounds again, so a fresh sum may still miss 1 slightly; the other tests therefore allow
      // 4e-7.
      taps[largest].weight += 1.0f - sum;
    }
  }
  return all;
}

// Both axes get the same pair of sizes, so one expected table checks the horizontal and the
// vertical lists, with exact equality on every weight.
TEST(ResamplerLists, WeightsAreTheSinglePrecisionStepsBitForBit) {
  const int pairs[][2] = {{10, 10}, {7, 19}, {19, 7},   {100, 8}, {3, 64},
                          {1, 5},   {64, 1}, {1000, 3}, {4, 2},   {40, 20}};
  Coverage seen;
  for (auto &p : pairs) {
    SCOPED_TRACE(testing::Message() << p[0] << " -> " << p[1]);
    Resampler r(p[0], p[0], p[1], p[1], Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
    ASSERT_EQ(r.status(), Resampler::STATUS_OKAY);
    Contrib_List *lists[2] = {};
    r.get_clists(&lists[0], &lists[1]);
    auto want = float_taps(p[0], p[1], &seen);
    for (Contrib_List *l : lists)
      for (int i = 0; i < p[1]; ++i) {
        ASSERT_EQ(l[i].n, want[i].size()) << "sample " << i;
        for (int t = 0; t < l[i].n; ++t) {
          EXPECT_EQ(l[i].p[t].pixel, want[i][t].pos) << "sample " << i << " tap " << t;
          EXPECT_EQ(l[i].p[t].weight, want[i][t].weight) << "sample " << i << " tap " << t;
        }
      }
  }
  // These four checks guard the test itself: without them, a changed size table could pass while
  // never reaching a threshold, a remainder or a tie.
  EXPECT_GT(seen.dropped_near_threshold, 0);
  EXPECT_GT(seen.kept_near_threshold, 0);
  EXPECT_GT(seen.remainder_not_first, 0);
  EXPECT_GT(seen.remainder_on_a_tie, 0);
}

// At scale 1 each centre falls on a source pixel and the other taps lie at whole distances, where
// the kernel is zero. Sine leaves tiny residues there, which the weight threshold has to remove
// for a single tap of exactly 1 to remain.
TEST(ResamplerLists, EqualSizesKeepOnlyTheCentreTap) {
  Resampler r(37, 5, 37, 5);
  Contrib_List *lx = nullptr;
  r.get_clists(&lx, nullptr);
  for (int i = 0; i < 37; ++i) {
    ASSERT_EQ(lx[i].n, 1);
    EXPECT_EQ(lx[i].p[0].pixel, i);
    EXPECT_EQ(lx[i].p[0].weight, 1.0f);
  }
}

TEST(ResamplerLists, EdgeHandlingMapsTapsBeyondTheEdges) {
  // 4 -> 8 enlarges: sample 0 (centre -0.25) has taps -4 .. 3; -5 and 4
  // lie at the kernel's zeros and are dropped.
  struct Case {
    Resampler::Boundary_Op op;
    // Reflection repeats the edge pixel: tap -1 reads pixel 0 and tap -4 reads pixel 3. Wrapping
    // adds the width of 4, so tap -4 reads pixel 0 and tap -1 reads pixel 3.
    int left[4];  // source positions of taps -4 .. -1
  };
  const Case cases[] = {
      {Resampler::BOUNDARY_CLAMP, {0, 0, 0, 0}},
      {Resampler::BOUNDARY_WRAP, {0, 1, 2, 3}},
      {Resampler::BOUNDARY_REFLECT, {3, 2, 1, 0}},
  };
  for (const Case &c : cases) {
    Resampler r(4, 1, 8, 1, c.op);
    Contrib_List *lx = nullptr;
    r.get_clists(&lx, nullptr);
    ASSERT_EQ(lx[0].n, 8);
    for (int t = 0; t < 4; ++t)
      EXPECT_EQ(lx[0].p[t].pixel, c.left[t]) << "op " << c.op << " tap " << t - 4;
    // Taps 0 to 3 lie inside the source, so they must be the same whichever edge rule is in force.
    for (int t = 4; t < 8; ++t) EXPECT_EQ(lx[0].p[t].pixel, t - 4);
  }
}

// Row 0 has its centre at 1.72 and a reach of 17.78, so its last tap is source row 19 and it must
// appear right after the twentieth put_line.
TEST(ResamplerStreaming, DeliversEachRowAsSoonAsItsSourceRowsAreIn) {
  const int sw = 5, sh = 40, dw = 3, dh = 9;
  Resampler r(sw, sh, dw, dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
  auto ty = ref::axis_taps(sh, dh);
  std::vector<float> row(sw, 0.5f);
  int delivered = 0;
  for (int y = 0; y < sh; ++y) {
    ASSERT_TRUE(r.put_line(row.data()));
    // One source row can release several destination rows: the last taps of rows 5 to 8 are all
    // clamped to source row 39, so these four come out together at the end.
    while (const float *line = r.get_line()) {
      // Every source row it draws on is in, and it was not available earlier.
      EXPECT_LE(ty[delivered].back().pos, y);
      EXPECT_EQ(ty[delivered].back().pos, y) << "row " << delivered << " came late";
      for (int x = 0; x < dw; ++x) EXPECT_NEAR(line[x], 0.5f, 1e-6f);
      ++delivered;
    }
  }
  EXPECT_EQ(delivered, dh);
  EXPECT_EQ(r.get_line(), nullptr);
  // More rows than the source has are refused.
  EXPECT_FALSE(r.put_line(row.data()));
}

// The kit's rows must be exactly the sums its own lists describe, taken in
// tap order, whatever the kernels do to go fast.
std::vector<std::vector<float>> sums_from_lists(const Resampler &r,
                                                const std::vector<std::vector<float>> &src, int dw,
                                                int dh) {
  Contrib_List *lx = nullptr, *ly = nullptr;
  r.get_clists(&lx, &ly);
  // Each tap is its own term even when clamping repeats a pixel; merging such weights first would
  // round differently and break the exact comparison.
  auto horizontal = [&](const std::vector<float> &row) {
    std::vector<float> out(dw);
    for (int i = 0; i < dw; ++i) {
      float a = 0.0f;
      for (int t = 0; t < lx[i].n; ++t) a += lx[i].p[t].weight * row[lx[i].p[t].pixel];
      out[i] = a;
    }
    return out;
  };
  auto vertical = [&](const std::vector<std::vector<float>> &rows, int i) {
    // The width comes from the rows passed in: dw when the horizontal pass ran first, sw when it
    // has yet to run.
    std::vector<float> out(rows[0].size());
    for (size_t x = 0; x < out.size(); ++x) {
      float a = 0.0f;
      for (int t = 0; t < ly[i].n; ++t) a += ly[i].p[t].weight * rows[ly[i].p[t].pixel][x];
      out[x] = a;
    }
    return out;
  };
  std::vector<std::vector<float>> out;
  // The two orders agree in exact arithmetic but not in float, so the sums must follow the order
  // the resampler itself chose.
  if (r.horizontal_first()) {
    std::vector<std::vector<float>> mid;
    for (auto &row : src) mid.push_back(horizontal(row));
    for (int i = 0; i < dh; ++i) out.push_back(vertical(mid, i));
  } else {
    for (int i = 0; i < dh; ++i) out.push_back(horizontal(vertical(src, i)));
  }
  // Clamping waits until both passes are done. Negative weights can push intermediate values
  // outside 0 to 1, and cutting them off early would change the final sums.
  for (auto &row : out)
    for (float &v : row) v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return out;
}

// The expected rows are built from the resampler's own lists, so this checks the summing and row
// handling, while the list tests above check the weights.
TEST(ResamplerStreaming, RowsAreExactlyTheSumsOfTheLists) {
  // Wide and narrow, both pass orders, few and many vertical taps, widths
  // that are not a multiple of four, rows wider than one block of sums, and
  // vertical reductions by 2, 3 and 4 or more, which filter source rows
  // horizontally two, three and four at a time. Each fed with the rows
  // drained after every source row, and with all rows fed first.
  const int sizes[][4] = {{2400, 6, 1301, 5}, {1200, 40, 2500, 3}, {37, 300, 13, 7},
                          {64, 9, 61, 40},    {5, 200, 1031, 11},  {301, 17, 31, 61},
                          {18, 18, 18, 18},   {1030, 3, 1030, 12}, {640, 64, 161, 16},
                          {640, 64, 322, 32}, {333, 30, 97, 10},   {1000, 47, 250, 5}};
  bool seen_order[2] = {false, false};
  for (bool drain_each_row : {true, false})
    for (auto &sz : sizes) {
      const int sw = sz[0], sh = sz[1], dw = sz[2], dh = sz[3];
      SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh
                                      << (drain_each_row ? "" : ", drained at the end"));
      Resampler r(sw, sh, dw, dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
      ASSERT_EQ(r.status(), Resampler::STATUS_OKAY);
      seen_order[r.horizontal_first()] = true;
      auto bytes = ref::random_bytes(size_t(sw) * sh, unsigned(sw + dh));
      std::vector<std::vector<float>> src(sh, std::vector<float>(sw));
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[y][x] = bytes[size_t(y) * sw + x] / 255.0f;
      auto want = sums_from_lists(r, src, dw, dh);
      int row = 0;
      // A failed ASSERT inside this lambda leaves only the lambda, not the test. The bound on row
      // comes first because want is indexed with it.
      auto drain = [&] {
        while (const float *line = r.get_line()) {
          ASSERT_LT(row, dh);
          for (int x = 0; x < dw; ++x)
            ASSERT_EQ(line[x], want[row][x]) << "row " << row << " x " << x;
          ++row;
        }
      };
      for (int y = 0; y < sh; ++y) {
        ASSERT_TRUE(r.put_line(src[y].data()));
        if (drain_each_row) drain();
      }
      drain();
      EXPECT_EQ(row, dh);
    }
  EXPECT_TRUE(seen_order[0] && seen_order[1]) << "the table should take both pass orders";
}

// Runs both objects in step on the same rows. They live on the heap so that the borrower can be
// destroyed while the owner still exists.
TEST(ResamplerStreaming, BorrowersUseTheOwnersListsAndLeaveThemAlone) {
  const int sw = 23, sh = 17, dw = 9, dh = 31;
  auto owner = new Resampler(sw, sh, dw, dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
  Contrib_List *lx = nullptr, *ly = nullptr;
  owner->get_clists(&lx, &ly);
  auto borrower =
      new Resampler(sw, sh, dw, dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "lanczos4", lx, ly);
  Contrib_List *bx = nullptr, *by = nullptr;
  borrower->get_clists(&bx, &by);
  EXPECT_EQ(bx, lx);
  EXPECT_EQ(by, ly);

  auto img = ref::random_bytes(size_t(sw) * sh, 3);
  std::vector<float> row(sw);
  int rows = 0;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) row[x] = img[y * sw + x] / 255.0f;
    ASSERT_TRUE(owner->put_line(row.data()));
    ASSERT_TRUE(borrower->put_line(row.data()));
    for (;;) {
      const float *a = owner->get_line();
      // The owner's row is copied before the borrower is asked for its own, so the comparison does
      // not rely on the first pointer's contents lasting through that call.
      std::vector<float> a_copy = a ? std::vector<float>(a, a + dw) : std::vector<float>();
      const float *b = borrower->get_line();
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (!a) break;
      EXPECT_EQ(a_copy, std::vector<float>(b, b + dw));
      ++rows;
    }
  }
  EXPECT_EQ(rows, dh);
  // Destroying the borrower must not free the lists the owner still has.
  delete borrower;
  // Reads the list again after the borrower is gone; had its destructor freed the list, this would
  // touch released memory.
  float sum = 0.0f;
  for (int t = 0; t < lx[0].n; ++t) sum += lx[0].p[t].weight;
  EXPECT_NEAR(sum, 1.0f, 4e-7f);
  delete owner;
}

TEST(ResamplerFailure, BadSetUpIsRecordedAndEveryRowRefused) {
  struct Case {
    int sw, sh, dw, dh;
    const char *filter;
    Resampler::Status status;
  };
  // A size of 65536 passes the size check while 65537 does not. Reducing 65536 rows to one then
  // needs about eight taps per source row, far beyond what a list holds, so that case reports the
  // taps instead.
  const Case cases[] = {
      {4, 4, 4, 4, "bicubic-of-no-kit", Resampler::STATUS_BAD_FILTER_NAME},
      {4, 4, 4, 4, nullptr, Resampler::STATUS_BAD_FILTER_NAME},
      {0, 4, 4, 4, "lanczos4", Resampler::STATUS_BAD_SIZE},
      {4, 4, 4, -1, "lanczos4", Resampler::STATUS_BAD_SIZE},
      {65537, 4, 4, 4, "lanczos4", Resampler::STATUS_BAD_SIZE},
      {4, 65536, 4, 1, "lanczos4", Resampler::STATUS_TOO_MANY_TAPS},
  };
  // As wide as the widest source in the table, so put_line has a full row behind the pointer in
  // each case.
  std::vector<float> row(65537, 0.0f);
  for (const Case &c : cases) {
    Resampler r(c.sw, c.sh, c.dw, c.dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, c.filter);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_FALSE(r.put_line(row.data()));
    EXPECT_EQ(r.get_line(), nullptr);
  }
}

TEST(ResamplerFailure, RefusesTheRowThatWouldBeHeldBeyondTheLimit) {
  // One destination row drawing on all 20000 source rows.
  Resampler r(1, 20000, 1, 3, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f);
  float v = 0.25f;
  int taken = 0;
  // Row 0 reaches past the last source row, so nothing can be delivered and no held row released.
  // The bound of 20000 ends the loop even if no row is refused.
  while (taken < 20000 && r.put_line(&v)) {
    ++taken;
    ASSERT_EQ(r.get_line(), nullptr);
  }
  // The limit itself is still accepted: exactly kMaxHeldRows rows go in, and the next one is
  // refused and sets the status.
  EXPECT_EQ(taken, Resampler::kMaxHeldRows);
  EXPECT_EQ(r.status(), Resampler::STATUS_SCAN_BUFFER_FULL);
}

}  // namespace
