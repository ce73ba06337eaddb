/*
 * Tests the temporal blend of a dense depth solver, first on hand-made key tables and then through
 * the holder that owns a working and a published solver. A pass builds the grid from a guide
 * image, solves target and confidence into the working solver, and blends that with the last
 * published solution. A fetch through BGrid_temporally_filter_GetDepthEngine then makes the
 * working result the published one, so the order pass, fetch, pass decides what the next blend
 * sees. The later tests cover growing grids, the dense stop flag, incomplete or null holders,
 * failed allocations and a flag raised from another thread.
 */
#include "ryx_bgrid_temporally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ryx_dense_test_images.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using ryxdense::Guide;
using ryxdense::Noisy;
using ryxdense::Plane;

// --- the temporal blend on hand-made key tables ------------------------------------

std::unique_ptr<BilateralSolver> HandMade(const std::vector<int32_t>& keys, const std::vector<float>& values) {
  // Keys and solution come from ryxMalloc rather than from the vectors, so the solver has buffers
  // of its own that outlive the arguments. The keys are listed in ascending order in each table
  // used here. The two vectors must be of equal length, because nVertices is taken from the keys
  // alone.
  const int n = static_cast<int>(keys.size());
  BilateralGrid* g = new BilateralGrid(nullptr);
  g->keys = static_cast<int32_t*>(ryxMalloc(4 * n));
  std::memcpy(g->keys, keys.data(), 4 * keys.size());
  g->keysCapacity = n;
  g->nVertices = n;
  auto s = std::make_unique<BilateralSolver>(g);
  s->solution = static_cast<float*>(ryxMalloc(4 * n));
  std::memcpy(s->solution, values.data(), 4 * values.size());
  s->solutionBytes = 4 * n;
  return s;
}

// Each case runs in both blend modes and checks the match table as well as the blended values. An
// index of -1 means that the working vertex has no partner and keeps its own value.
TEST(TemporalBlend, MatchesEachWorkingKeyToTheNearestPublishedKey) {
  struct Case {
    const char* name;
    std::vector<int32_t> pubKeys, workKeys;
    std::vector<int32_t> match;
  };
  // In the first case key 5 is 1 away from 4 and 5 away from 10, so it takes index 0; 10 matches
  // exactly; 20 lies past the last key 12 and gets -1. In the second, 7 is 3 away from both 4 and
  // 10 and takes the later index 1. Before the first key there is no such cut-off: 1 still matches
  // 4.
  const Case cases[] = {
      {"equal, nearer predecessor, beyond the last", {4, 10, 12}, {5, 10, 20}, {0, 1, -1}},
      {"tie keeps the later key", {4, 10}, {7, 11}, {1, -1}},
      {"no key before the first", {4, 10}, {1, 4}, {0, 0}},
      {"nearer later key", {4, 10, 30}, {9, 21, 29}, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    for (int fast = 0; fast <= 1; ++fast) {
      std::vector<float> pubValues, workValues;
      // Published values start at 200 and working values at 100, in different steps, so a wrong
      // partner shows up in the result.
      for (size_t i = 0; i < c.pubKeys.size(); ++i) pubValues.push_back(200.0f + 10.0f * i);
      for (size_t i = 0; i < c.workKeys.size(); ++i) workValues.push_back(100.0f + i);
      auto P = HandMade(c.pubKeys, pubValues);
      auto W = HandMade(c.workKeys, workValues);
      // 99 is no valid index in these tables, so an entry the blend forgets to write is noticed.
      std::vector<int32_t> match(c.workKeys.size(), 99);
      KImage unused{};
      ASSERT_EQ(BGrid_temporally_calulate_block(P.get(), W.get(), unused, fast, match.data(), 0), 0) << c.name;
      EXPECT_EQ(match, c.match) << c.name;
      for (size_t j = 0; j < c.workKeys.size(); ++j) {
        const float w = workValues[j];
        float want = w;
        if (c.match[j] >= 0) {
          const float p = pubValues[c.match[j]];
          // The fast mode weighs in double and rounds to float once at the end. The comparison is
          // exact, so changing the type or the order of this arithmetic in the blend can fail the
          // test. For w = 101 and p = 210 the result is 111.9 in fast mode and 155.5 otherwise.
          want = fast ? static_cast<float>(w * 0.9 + p * 0.1) : (w + p) * 0.5f;
        }
        EXPECT_EQ(W->solution[j], want) << c.name << " fast " << fast << " vertex " << j;
      }
    }
  }
  // The worked example: 200 published over 100 working.
  auto P = HandMade({3, 8}, {200, 200});
  auto W1 = HandMade({3, 8}, {100, 100});
  // The blend overwrites the working solution, so each mode needs a fresh working solver. From 100
  // and 200 the fast mode gives 90 + 20 = 110, the other 300 / 2 = 150.
  auto W2 = HandMade({3, 8}, {100, 100});
  int32_t match[2];
  KImage unused{};
  BGrid_temporally_calulate_block(P.get(), W1.get(), unused, 1, match, 0);
  BGrid_temporally_calulate_block(P.get(), W2.get(), unused, 0, match, 0);
  EXPECT_EQ(W1->solution[0], 110.0f);
  EXPECT_EQ(W2->solution[0], 150.0f);
}

// Missing parts return 3 and unusable vertex counts return 1; a published table of one key is
// refused just as one of 97201 is. The last two checks show that no refusal touched the working
// solution.
TEST(TemporalBlend, RefusesMissingPartsAndOutOfRangeCounts) {
  auto P = HandMade({1, 2}, {5, 5});
  auto W = HandMade({1, 2}, {9, 9});
  auto one = HandMade({1}, {5});
  std::vector<int32_t> big(97201);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int32_t>(i);
  auto huge = HandMade(big, std::vector<float>(big.size(), 5.0f));
  auto bare = std::make_unique<BilateralSolver>(new BilateralGrid(nullptr));
  BilateralSolver noGrid(nullptr);
  int32_t match[4];
  KImage unused{};
  EXPECT_EQ(BGrid_temporally_calulate_block(nullptr, W.get(), unused, 0, match, 0), 3);
  EXPECT_EQ(BGrid_temporally_calulate_block(P.get(), W.get(), unused, 0, nullptr, 0), 3);
  EXPECT_EQ(BGrid_temporally_calulate_block(&noGrid, W.get(), unused, 0, match, 0), 3);
  EXPECT_EQ(BGrid_temporally_calulate_block(bare.get(), W.get(), unused, 0, match, 0), 3);  // no key table
  EXPECT_EQ(BGrid_temporally_calulate_block(one.get(), W.get(), unused, 0, match, 0), 1);
  EXPECT_EQ(BGrid_temporally_calulate_block(huge.get(), W.get(), unused, 0, match, 0), 1);
  EXPECT_EQ(W->solution[0], 9.0f);
  EXPECT_EQ(W->solution[1], 9.0f);
}

// --- dense passes through the holder --------------------------------------------------

struct Frame {
  // The random parts depend on the seed and the size, so two frames built with the same arguments
  // have the same holes and depths. About one pixel in four is a hole, with depth 0 and confidence
  // 1 against 16384 elsewhere. Other depths rise from left to right with noise of 0 to 7; at width
  // 96 they stay within 60 to 185.
  Guide guide;
  Plane target, conf;
  Frame(int w, int h, uint32_t seed) : guide(Noisy(w, h, seed)), target(w, h, RYX_GRAY), conf(w, h, RYX_S32) {
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool hole = rng() % 4 == 0;
        target.U8(x, y) = hole ? 0 : static_cast<uint8_t>(60 + (x * 120) / w + rng() % 8);
        *conf.S32(x, y) = hole ? 1 : 16384;
      }
  }
};

// The guide has to go in first, since the solve works on the grid that init builds. The result of
// init is dropped and the caller sees that of the solve: 0 when solved, 2 when the dense stop is
// set, 3 when the holder is incomplete, 5 when the blend buffer cannot be had.
int DensePass(BilateralSolverTemporally* h, Frame& f, int frame, int fastBlend) {
  RYX_DualCamera_DsDepth_init(h, nullptr, f.guide.im, frame, frame);
  return BGrid_temporally_filter_process(h, nullptr, f.conf.im, f.target.im, fastBlend, frame, frame);
}

// Returns a copy, so that a test can hold the values across a pass or fetch that may change the
// slot.
std::vector<float> Published(TemporalSolverSlot* slot) {
  return std::vector<float>(slot->pSolver->solution, slot->pSolver->solution + slot->pSolver->grid->nVertices);
}

// The solution of one pass without any blending.
std::vector<float> Unblended(Frame& f) {
  // Repeats the steps of a pass on a solver with no history: grid, bistochastization, solve. The
  // results are compared exactly with those of the holder, so the lambda, the cell sizes and the
  // count here must stay equal to what the holder uses.
  BilateralSolver s(new BilateralGrid(nullptr));
  s.lambda = 1.0f;
  s.grid->init_opt(f.guide.im, 16, 16, 8, nullptr);
  s.bistochastize_opt(*s.grid, 6);
  KImage unused{};
  s.solve_c1(f.target.im, f.conf.im, unused, nullptr);
  return std::vector<float>(s.solution, s.solution + s.grid->nVertices);
}

TEST(TemporalSolver, FetchPublishesTheWorkingResultAndTheNextPassBlendsWithIt) {
  BilateralSolverTemporally* h = BGrid_temporally_filter_Init(nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);  // nothing solved yet
  EXPECT_EQ(BGrid_GetShareMem(h->pPublishedSlot, nullptr), nullptr);  // no owner yet

  Frame a(96, 64, 1);
  ASSERT_EQ(DensePass(h, a, 7, 0), 0);
  EXPECT_EQ(h->iSolved, 1);
  TemporalSolverSlot* slot = BGrid_temporally_filter_GetDepthEngine(h, 0);
  ASSERT_EQ(slot, h->pPublishedSlot);
  EXPECT_EQ(slot->pSolver, h->pPublishedSolver);
  EXPECT_EQ(slot->pOwner, h);
  EXPECT_EQ(BGrid_GetShareMem(slot, nullptr), &h->sDtShareMem);
  EXPECT_EQ(slot->pSolver->iSolveFrame, 7);
  EXPECT_EQ(slot->pSolver->iSolveFrame2, 7);
  // With nothing published before it, the first pass has no partner to blend with and must equal
  // the plain solve.
  const std::vector<float> first = Unblended(a);
  EXPECT_EQ(Published(slot), first);
  const BilateralGrid& pg = *slot->pSolver->grid;
  const BilateralGrid& wg = *h->pWorkSolver->grid;
  ASSERT_EQ(pg.nVertices, wg.nVertices);
  EXPECT_EQ(std::memcmp(pg.keys, wg.keys, 4 * wg.nVertices), 0);
  // A second fetch with no pass in between still hands out the same slot.
  EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), slot);

  // Same guide, new depth: every vertex matches exactly and is blended.
  Frame b(96, 64, 1);
  // Halving and adding 20 moves the depths from 60..185 to 50..112, so old and new solutions
  // differ. The holes become 20 but keep their confidence of 1.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) b.target.U8(x, y) = static_cast<uint8_t>(b.target.U8(x, y) / 2 + 20);
  const std::vector<float> fresh = Unblended(b);
  for (int fast = 0; fast <= 1; ++fast) {
    const std::vector<float> pub = Published(slot);
    ASSERT_EQ(DensePass(h, b, 8 + fast, fast), 0);
    // The pass writes the working slot only; the published one waits for the next fetch.
    EXPECT_EQ(Published(slot), pub);
    // The published frame number lags one pass behind: it is 7 while pass 8 waits, and 8 while
    // pass 9 waits.
    EXPECT_EQ(slot->pSolver->iSolveFrame, 7 + fast);
    const float* work = h->pWorkSolver->solution;
    for (size_t v = 0; v < fresh.size(); ++v) {
      // In the second round pub is already the blended result of the first, so history carries on
      // from fetch to fetch.
      const float want = fast ? static_cast<float>(fresh[v] * 0.9 + pub[v] * 0.1) : (fresh[v] + pub[v]) * 0.5f;
      ASSERT_EQ(work[v], want) << "fast " << fast << " vertex " << v;
    }
    ASSERT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), slot);
    EXPECT_EQ(Published(slot), std::vector<float>(work, work + fresh.size()));
  }
  BGrid_temporally_filter_Uninit(h);
}

TEST(TemporalSolver, PublishedArraysGrowWithTheWorkingGrid) {
  BilateralSolverTemporally* h = BGrid_temporally_filter_Init(nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // The first fetch sizes the published arrays for the small grid, so the second has to enlarge
  // them before the large result fits.
  Frame small(64, 32, 2), large(360, 270, 3);
  ASSERT_EQ(DensePass(h, small, 1, 0), 0);
  TemporalSolverSlot* slot = BGrid_temporally_filter_GetDepthEngine(h, 0);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(DensePass(h, large, 2, 0), 0);
  ASSERT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), slot);
  const BilateralGrid& wg = *h->pWorkSolver->grid;
  const BilateralGrid& pg = *slot->pSolver->grid;
  EXPECT_EQ(pg.nVertices, wg.nVertices);
  EXPECT_EQ(pg.nPixels, 360 * 270);
  EXPECT_GE(pg.keysCapacity, wg.nVertices);
  EXPECT_EQ(std::memcmp(pg.keys, wg.keys, 4 * wg.nVertices), 0);
  // The large pass was blended with the published small result, so the working solution is the
  // reference here and not an unblended solve.
  EXPECT_EQ(Published(slot), std::vector<float>(h->pWorkSolver->solution, h->pWorkSolver->solution + wg.nVertices));
  BGrid_temporally_filter_Uninit(h);
}

TEST(TemporalSolver, DenseStopSkipsPassesAndNullOrIncompleteHoldersAreRefused) {
  BilateralSolverTemporally* h = BGrid_temporally_filter_Init(nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  Frame f(64, 48, 4);
  // Any nonzero argument would be expected to read as a stop; 5 is stored as 1.
  EXPECT_EQ(BGrid_denseEnable(h, 5), 0);
  EXPECT_EQ(h->iDenseStop, 1);
  EXPECT_EQ(BGrid_temporally_filter_InitSingle(nullptr, nullptr, h, nullptr, f.guide.im, 16, 16, 8, 0.0f), 0);
  EXPECT_GT(h->pWorkSolver->grid->nVertices, 0);  // vertices, but no blur and no system
  EXPECT_EQ(h->pWorkSolver->grid->blur.rows, 0);
  EXPECT_EQ(h->pWorkSolver->S.rows, 0);
  // A stopped pass returns 2 and still records both frame numbers, but iSolved stays 0, so the
  // fetch below yields null.
  EXPECT_EQ(BGrid_temporally_filter_process(h, nullptr, f.conf.im, f.target.im, 0, 3, 4), 2);
  EXPECT_EQ(h->pWorkSolver->iSolveFrame, 3);
  EXPECT_EQ(h->pWorkSolver->iSolveFrame2, 4);
  EXPECT_EQ(h->iSolved, 0);
  KImage unused{};
  EXPECT_EQ(RYX_DualCamera_DsDepth_solver(h, nullptr, f.target.im, f.conf.im, unused, 3, 0), 0);
  EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);
  EXPECT_EQ(denseEnable(h, 0), 0);
  EXPECT_EQ(h->iDenseStop, 0);
  // The grid built under the stop has no blur, so the pass after clearing it runs init again
  // before solving.
  EXPECT_EQ(DensePass(h, f, 5, 0), 0);
  EXPECT_NE(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);

  // Incomplete holders.
  TemporalSolverSlot* slot = h->pWorkSlot;
  // The slot is taken out after a solved and fetched pass, so the null fetch comes from the
  // missing part and not from a lack of results. It is put back so that Uninit gets a whole
  // holder.
  h->pWorkSlot = nullptr;
  EXPECT_EQ(BGrid_temporally_filter_process(h, nullptr, f.conf.im, f.target.im, 0, 1, 1), 3);
  EXPECT_EQ(BGrid_temporally_filter_InitSingle(nullptr, nullptr, h, nullptr, f.guide.im, 16, 16, 8, 0.0f), 3);
  EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);
  h->pWorkSlot = slot;
  BilateralGrid* grid = h->pWorkSolver->grid;
  // A solver without its grid gives 1 from InitSingle, where a missing slot or a null holder gives
  // 3.
  h->pWorkSolver->grid = nullptr;
  EXPECT_EQ(BGrid_temporally_filter_InitSingle(nullptr, nullptr, h, nullptr, f.guide.im, 16, 16, 8, 0.0f), 1);
  EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);
  h->pWorkSolver->grid = grid;
  BGrid_temporally_filter_Uninit(h);

  // A null holder.
  EXPECT_EQ(BGrid_temporally_filter_process(nullptr, nullptr, f.conf.im, f.target.im, 0, 1, 1), 3);
  EXPECT_EQ(BGrid_temporally_filter_InitSingle(nullptr, nullptr, nullptr, nullptr, f.guide.im, 16, 16, 8, 0.0f), 3);
  EXPECT_EQ(RYX_DualCamera_DsDepth_init(nullptr, nullptr, f.guide.im, 0, 0), 0);
  EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(nullptr, 0), nullptr);
  EXPECT_EQ(BGrid_GetShareMem(nullptr, nullptr), nullptr);
  EXPECT_EQ(BGrid_denseEnable(nullptr, 1), 0);
  BGrid_temporally_filter_Uninit(nullptr);
}

// Fails one allocation of the creation at a time. Losing a holder, grid or solver yields null,
// while losing a slot still yields a holder that can be passed to Uninit.
TEST(TemporalSolver, CreationFailuresKeepNothing) {
  int complete = 0, missingSlot = 0, none = 0;
  for (long nth = 1; nth <= 8; ++nth) {
    BilateralSolverTemporally* h =
        ryxtest::FailNth(nth, false)([] { return BGrid_temporally_filter_Init(nullptr, nullptr); });
    if (!h) {
      ++none;  // the sanitizer's leak check shows that nothing was kept
      continue;
    }
    ASSERT_NE(h->pWorkSolver, nullptr);
    ASSERT_NE(h->pPublishedSolver, nullptr);
    if (h->pWorkSlot && h->pPublishedSlot) {
      ++complete;
    } else {
      ++missingSlot;
      Frame f(32, 32, 5);
      const int r = DensePass(h, f, 1, 0);
      // Without the working slot the pass is refused with 3. Without the published slot it solves
      // normally, but there is nowhere to publish, so the fetch is null in both cases.
      EXPECT_EQ(r, h->pWorkSlot ? 0 : 3);
      EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);
    }
    BGrid_temporally_filter_Uninit(h);
  }
  EXPECT_EQ(none, 5);  // holder, grid and solver of each of the two solvers
  EXPECT_EQ(missingSlot, 2);
  EXPECT_EQ(complete, 1);
}

// Looks for the allocation whose failure makes the pass return 5, by failing a later one in each
// round. Failures met on the way must leave the result at 0.
TEST(TemporalSolver, BlendBufferFailureReturnsFiveBeforeTheFirstSolvedPass) {
  Frame f(64, 48, 6);
  bool sawFive = false;
  for (long nth = 1; nth < 60 && !sawFive; ++nth) {
    // Each round takes a new holder, so no buffer or solved state from an earlier round can hide
    // the failure. Creation and init come before the failure is armed and are not part of the
    // search.
    BilateralSolverTemporally* h = BGrid_temporally_filter_Init(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    RYX_DualCamera_DsDepth_init(h, nullptr, f.guide.im, 1, 1);
    ryxtest::FailNth fail(nth, false);
    const int r = fail([&] { return BGrid_temporally_filter_process(h, nullptr, f.conf.im, f.target.im, 0, 1, 1); });
    const long used = fail.consulted();
    if (r == 5) {
      sawFive = true;
      EXPECT_EQ(h->iSolved, 0);
      EXPECT_EQ(BGrid_temporally_filter_GetDepthEngine(h, 0), nullptr);
    } else {
      EXPECT_EQ(r, 0);
      // Fewer allocations than nth means that none was made to fail, so higher values would find
      // nothing new and the search ends.
      if (used < nth) ADD_FAILURE() << "every allocation went through without a 5";
    }
    BGrid_temporally_filter_Uninit(h);
    if (used < nth) break;
  }
  EXPECT_TRUE(sawFive);
}

// The main thread flips the stop flag while the worker runs six passes. The flag can change
// between the init and the solve of a pass, so both 0 and 2 are accepted.
TEST(TemporalSolver, DenseStopMayBeRaisedWhileAPassRuns) {
  BilateralSolverTemporally* h = BGrid_temporally_filter_Init(nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  Frame f(96, 64, 7);
  std::atomic<bool> done{false};
  std::vector<int> results;
  std::thread worker([&] {
    for (int i = 0; i < 6; ++i) results.push_back(DensePass(h, f, i, i & 1));
    done = true;
  });
  for (unsigned i = 0; !done; ++i) {
    BGrid_denseEnable(h, static_cast<int>(i & 1));
    std::this_thread::yield();
  }
  // The results vector has no lock; it is read only after the join.
  worker.join();
  for (int r : results) EXPECT_TRUE(r == 0 || r == 2) << r;
  BGrid_temporally_filter_Uninit(h);
}

TEST(TemporalSolver, ExportedSurface) {
  for (const char* name :
       {"BGrid_temporally_filter_Init", "BGrid_temporally_filter_Uninit", "BGrid_temporally_filter_InitSingle",
        "RYX_DualCamera_DsDepth_init", "BGrid_temporally_filter_process", "RYX_DualCamera_DsDepth_solver",
        "BGrid_temporally_calulate_block", "BGrid_temporally_filter_GetDepthEngine", "BGrid_GetShareMem",
        "BGrid_denseEnable", "denseEnable", "BilateralSolverTemporally::BilateralSolverTemporally"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
}

}  // namespace
