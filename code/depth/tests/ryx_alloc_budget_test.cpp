// Heap blocks per worker turn, per stage of it and per processing call on the
// synthetic scene at 4000 x 3000 (depth 360 x 270), after three warm-up
// frames. Each bound is today's count: a change that adds a block fails here,
// and a change that removes blocks lowers its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "ryx_alloc_counter.h"
#include "ryx_mem.h"
#include "ryx_scene_turn.h"

namespace {

using ryxtest::AllocCounter;

// --- the counter itself -------------------------------------------------------

struct alignas(64) Wide {
  char bytes[64];
};

// One free block of 1024 bytes, then the terminating header.
struct Arena {
  alignas(8) unsigned char mem[24 + 1024 + 24] = {};
  Arena() {
    StruMemPool* first = pool();
    first->iSize = 1024;
    first->iUsed = 0;
    first->pMutex = nullptr;
    const int32_t end = -1;
    std::memcpy(mem + 24 + 1024, &end, sizeof end);
  }
  StruMemPool* pool() { return reinterpret_cast<StruMemPool*>(mem); }
};

// The compiler may drop a new-expression whose block never escapes; these do.
void* volatile g_sink = nullptr;
template <typename T>
T* Escape(T* p) {
  g_sink = p;
  return p;
}

struct CounterCase {
  const char* what;
  std::function<void()> act;
  long blocks, newBlocks;
};

TEST(AllocCounter, CountsEachBlockHandedOutOnce) {
  Arena arena;
  StruMemPool* pool = arena.pool();
  const std::vector<CounterCase> cases = {
      {"new", [] { delete Escape(new int(1)); }, 1, 1},
      {"new[]", [] { delete[] Escape(new int[7]); }, 1, 1},
      {"nothrow new", [] { delete Escape(new (std::nothrow) int(2)); }, 1, 1},
      {"nothrow new[]", [] { delete[] Escape(new (std::nothrow) int[3]); }, 1, 1},
      {"aligned new", [] { delete Escape(new Wide); }, 1, 1},
      {"aligned new[]", [] { delete[] Escape(new Wide[2]); }, 1, 1},
      {"vector of 100", [] { Escape(std::vector<int>(100).data()); }, 1, 1},
      {"empty vector", [] { std::vector<int> v; }, 0, 0},
      {"guarded heap", [] { ryxFree(ryxMalloc(16)); }, 1, 0},
      {"guarded heap, empty request", [] { ryxFree(ryxMalloc(0)); }, 0, 0},
      {"guarded heap through the pool call", [] { ryxMemPoolFree(nullptr, ryxMemPoolMalloc(nullptr, 8)); }, 1, 0},
      {"arena", [pool] { ryxMemPoolFree(pool, ryxMemPoolMalloc(pool, 100)); }, 1, 0},
      {"arena, too large", [pool] { ryxMemPoolFree(pool, ryxMemPoolMalloc(pool, 2000)); }, 0, 0},
      {"guarded heap refused by the seam",
       [] {
         ryxTestSetAllocFailure(1);
         ryxFree(ryxMalloc(16));
         ryxTestResetAllocFailure();
       },
       0, 0},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AllocCounter n;
    c.act();
    // Read before any check: a failure's message allocates.
    const long blocks = n.Blocks(), newBlocks = n.NewBlocks(), heapBlocks = n.HeapBlocks();
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(newBlocks, c.newBlocks);
    EXPECT_EQ(heapBlocks, c.blocks - c.newBlocks);
  }
}

// --- the scene at other sizes ---------------------------------------------------

TEST(SceneCalibFieldsFor, AtTheSceneSizeIsTheSceneCalibration) {
  EXPECT_EQ(ryxtest::CalibBlob(ryxtest::SceneCalibFieldsFor(4000, 3000, 360, 270), 888),
            ryxtest::CalibBlob(ryxtest::SceneCalibFields(), 888));
}

// --- the budget -------------------------------------------------------------------

// A full worker turn (sparse pass due): 181 blocks (920 before the
// estimate kept its small matrices and lists on the stack).
constexpr long kTurnBlocks = 181;
// The sparse pass: 181.
constexpr long kSparsePassBlocks = 181;
// Its self-calibration (estimate, state save, warp): 181; of it the estimate
// 151 (890 before), the state save 1 (its scratch buffer) and the warp 29
// (tile crops).
constexpr long kSelfCalibBlocks = 181;
constexpr long kEstimateBlocks = 151;
constexpr long kStateSaveBlocks = 1;
constexpr long kWarpBlocks = 29;
// The dense pass: 0.
constexpr long kDensePassBlocks = 0;
// Processing calls in the short-interval mode: the first after the switch
// from the long-interval mode 4; every later one 0, also after a turn.
constexpr long kShortFirstCallBlocks = 4;
constexpr long kShortCallBlocks = 0;
// In the long-interval mode (one call in three filtered): the most in one
// call of six 26, all six 56.
constexpr long kLongCallMaxBlocks = 26;
constexpr long kLongSixCallsBlocks = 56;

// Blocks the estimate needs by design on every pass: the guarded heap's BRIEF
// buffers (5 + 5) and the two resizes' tables and row buffers (3 + 3).
constexpr long kEstimateHeapFloor = 16;

class AllocBudget : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new ryxtest::SceneTurnEngine(4000, 3000);
    ASSERT_TRUE(engine_->ok());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(engine_->Turn());
      ASSERT_EQ(engine_->Process(), 0);
    }
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(engine_, nullptr); }

  template <typename F>
  static long Count(F&& f) {
    const AllocCounter n;
    f();
    return n.Blocks();
  }

  static ryxtest::SceneTurnEngine* engine_;
};

ryxtest::SceneTurnEngine* AllocBudget::engine_ = nullptr;

TEST_F(AllocBudget, WorkerTurnIsItsTwoPasses) {
  ryxtest::SceneTurnEngine& eng = *engine_;
  bool turned = false;
  const long turn = Count([&] { turned = eng.Turn(); });
  ASSERT_TRUE(turned);
  int sparse = -1, dense = -1;
  const long sparseBlocks = Count([&] { sparse = eng.SparsePass(); });
  const long denseBlocks = Count([&] { dense = eng.DensePass(); });
  ASSERT_EQ(sparse, 0);
  ASSERT_EQ(dense, 0);
  EXPECT_LE(turn, kTurnBlocks);
  EXPECT_LE(sparseBlocks, kSparsePassBlocks);
  EXPECT_LE(denseBlocks, kDensePassBlocks);
  // The turn allocates nothing of its own around the two passes.
  EXPECT_EQ(turn, sparseBlocks + denseBlocks);
}

TEST_F(AllocBudget, SelfCalibrationByStep) {
  ryxtest::SceneTurnEngine& eng = *engine_;
  ASSERT_TRUE(eng.Turn());
  ASSERT_EQ(eng.RestoreWorkPlanes(), 0);
  int st = -1, save = -1, warp = -1;
  // All blocks, and of them the guarded heap's and the pools'.
  const auto counted = [](auto&& f) {
    const AllocCounter n;
    f();
    return std::make_pair(n.Blocks(), n.HeapBlocks());
  };
  const auto all = counted([&] { st = eng.SelfCalib(); });
  ASSERT_EQ(st, 0);
  const auto saved = counted([&] { save = eng.SaveState(); });
  const auto warped = counted([&] { warp = eng.Warp(); });
  ASSERT_EQ(save, 0);
  ASSERT_EQ(warp, 0);
  EXPECT_LE(all.first, kSelfCalibBlocks);
  EXPECT_LE(saved.first, kStateSaveBlocks);
  EXPECT_LE(warped.first, kWarpBlocks);
  EXPECT_LE(all.first - saved.first - warped.first, kEstimateBlocks);
  EXPECT_GE(all.second - saved.second - warped.second, kEstimateHeapFloor);
}

TEST_F(AllocBudget, ProcessingCallInBothModes) {
  ryxtest::SceneTurnEngine& eng = *engine_;
  ASSERT_TRUE(eng.Turn());
  eng.SetShortInterval(true);
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      ASSERT_TRUE(eng.Turn());
    }
    int st = -1;
    EXPECT_LE(Count([&] { st = eng.Process(); }), i == 0 ? kShortFirstCallBlocks : kShortCallBlocks) << "call " << i;
    ASSERT_EQ(st, 0);
  }
  eng.SetShortInterval(false);
  long most = 0, sum = 0;
  for (int i = 0; i < 6; ++i) {
    int st = -1;
    const long n = Count([&] { st = eng.Process(); });
    ASSERT_EQ(st, 0);
    most = std::max(most, n);
    sum += n;
  }
  EXPECT_LE(most, kLongCallMaxBlocks);
  EXPECT_LE(sum, kLongSixCallsBlocks);
}

}  // namespace
