// The per-frame call through the public entry points, with the worker, the
// sparse pass and the clock driven by the test: score bookkeeping and what it
// steers (the fresh-image request, the hand-over rows, the dense blend), the
// long-interval schedule, the blend gate, and the remaining outputs and
// refusals.
//
// Scores are set by the frames. The published dense result is solved on a
// uniform main image (luma 40, chroma 128), one grid vertex per 16 x 16 cell,
// 391 cells at 360 x 270. A frame whose first k cells (row by row) keep luma
// 40 and whose other cells have luma 200 keeps the keys of exactly k of its
// 391 vertices: its score is k / 391 x 100, truncated.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_bgrid_temporally.h"
#include "ryx_depth_timing.h"
#include "ryx_depth_track.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_preview_test_scene.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

constexpr int W = 360, H = 270;
constexpr int kCells = 23 * 17;

using ryxtest::ScopedFakeClock;

// --- sparse pass supplied by the test -----------------------------------------
enum class SparseKind { kZero, kScene, kSceneThenFlat, kSceneAndSpeck };
std::atomic<SparseKind> g_sparseKind{SparseKind::kZero};

void FillFlat(KImage& depth, KImage& conf, uint8_t value) {
  for (int y = 0; y < depth.height; ++y) {
    std::memset(depth.data[0] + static_cast<size_t>(y) * depth.stride[0], value, static_cast<size_t>(depth.width));
    int32_t* c = reinterpret_cast<int32_t*>(conf.data[0] + static_cast<size_t>(y) * conf.stride[0]);
    for (int x = 0; x < conf.width; ++x) c[x] = 16384;
  }
}

// The speck: a 16 x 16 cell at (16, 16), very near, lighter in the main image.
constexpr int kSpeck0 = 16, kSpeck1 = 32;

// kZero: depth 0 everywhere (the dense result is exactly 0). kScene: the near
// square. kSceneThenFlat: the square on frame 0, 120 everywhere after.
// kSceneAndSpeck: the square and the speck.
int FakeSparse(void* /*handle*/, int frame, KImage& depth, KImage& conf) {
  switch (g_sparseKind.load()) {
    case SparseKind::kZero:
      FillFlat(depth, conf, 0);
      break;
    case SparseKind::kScene:
      scene::FillSparse(depth, conf);
      break;
    case SparseKind::kSceneThenFlat:
      if (frame == 0)
        scene::FillSparse(depth, conf);
      else
        FillFlat(depth, conf, 120);
      break;
    case SparseKind::kSceneAndSpeck:
      scene::FillSparse(depth, conf);
      for (int y = kSpeck0; y < kSpeck1; ++y)
        std::memset(depth.data[0] + static_cast<size_t>(y) * depth.stride[0] + kSpeck0, 250, kSpeck1 - kSpeck0);
      break;
  }
  return 0;
}

// --- images -------------------------------------------------------------------
using Plane = std::vector<uint8_t>;  // W x H, packed

Plane Packed(const KImage& im) {
  Plane p(static_cast<size_t>(im.width) * im.height);
  for (int y = 0; y < im.height; ++y)
    std::memcpy(&p[static_cast<size_t>(y) * im.width], im.data[0] + static_cast<size_t>(y) * im.stride[0],
                static_cast<size_t>(im.width));
  return p;
}

void Store(KImage& im, const Plane& p) {
  for (int y = 0; y < im.height; ++y)
    std::memcpy(im.data[0] + static_cast<size_t>(y) * im.stride[0], &p[static_cast<size_t>(y) * im.width],
                static_cast<size_t>(im.width));
}

// Luma and chroma of one main image into another of its size.
void CopyPlanes(KImage& dst, const KImage& src) {
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < (p == 0 ? src.height : src.height / 2); ++y)
      std::memcpy(dst.data[p] + static_cast<size_t>(y) * dst.stride[p],
                  src.data[p] + static_cast<size_t>(y) * src.stride[p], static_cast<size_t>(src.width));
}

using Image = ryxtest::OwnedImage;

// The kit's frame (main image with chroma 128, output 0xA5) with the
// auxiliary luma 90.
struct Frame : ryxtest::Frame {
  Frame() : ryxtest::Frame(W, H) { R.Fill(0, 90); }
  // The first k cells of 16 x 16 (row by row) luma 40, the others 200.
  void Cells(int k) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) L.im.data[0][y * L.im.stride[0] + x] = (y / 16) * 23 + x / 16 < k ? 40 : 200;
  }
  void Scene() { scene::FillLuma(L.im, R.im, W, H); }
  void Speck() {
    for (int y = kSpeck0; y < kSpeck1; ++y)
      std::memset(L.im.data[0] + y * L.im.stride[0] + kSpeck0, 120, kSpeck1 - kSpeck0);
  }
};

// --- independent references ---------------------------------------------------
// 5 x 5 box mean with replicated edges, rounded as the blur rounds.
Plane RefBoxBlur2(const Plane& s) {
  Plane d(s.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int64_t sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          sum += s[std::clamp(y + dy, 0, H - 1) * W + std::clamp(x + dx, 0, W - 1)];
      d[y * W + x] = static_cast<uint8_t>((sum * 85899345 + (int64_t{1} << 30)) >> 31);
    }
  return d;
}

Plane RefHalf(const Plane& out, const Plane& last) {
  Plane d(out.size());
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>((out[i] + last[i]) / 2);
  return d;
}

Plane RefElevenSixteenths(const Plane& out, const Plane& last) {
  Plane d(out.size());
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>((out[i] * 11 + last[i] * 5) >> 4);
  return d;
}

// --- an engine over a blob calibration, its worker driven by the test --------
ryxtest::EngineSetup BlobWithZeroTable() {
  ryxtest::EngineSetup s;
  s.blob = ryxtest::CalibBlob(ryxtest::CalibFields{}, 2208);
  s.table = ryxtest::DistortionTable::kZeros;
  return s;
}

class Engine {
 public:
  Engine() : in(ryxtest::InputAt(2000, 1500)) { EXPECT_EQ(kit_.initStatus(), 0); }
  ~Engine() {
    EXPECT_EQ(kit_.Close(), 0);
    EXPECT_EQ(kit_.destroyStatus(), 0);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void* handle() { return kit_.handle(); }
  StruDepthEngine* e() { return kit_.e(); }
  BilateralSolverTemporally* temporal() { return e()->pDualcamDepth->pTemporalSolver; }
  // One call; returns the fresh-image request.
  int Call(Frame& f, bool withR = true, int* focal = nullptr) {
    int upd = -1;
    EXPECT_EQ(KUZO_Dualcam_depth_process_preview(handle(), &f.L.im, withR ? &f.R.im : nullptr, &f.out.im, &in, &upd,
                                                 focal),
              0);
    return upd;
  }
  // Frame 0 handed over and solved, so that the next call publishes it.
  void FirstDenseResult(Frame& f) {
    Call(f);
    ASSERT_EQ(e()->iNewFrame, 1);
    ASSERT_TRUE(kit_.WorkerTurn());
  }

  KDCB_DEPTH_INPUT_PARAM in;

 private:
  ryxtest::EngineInputs inputs_{BlobWithZeroTable()};
  ryxtest::Engine kit_{inputs_};
};

// The worker driven by the test, the supplied sparse pass and the clock that
// stands still.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ryxhost::PropertyClearAll();
    g_sparseKind = SparseKind::kZero;
  }

  const ryxtest::ScopedWorkerAutostart autostart_{false};
  const ryxtest::ScopedSparsePass sparse_{FakeSparse};
  const ScopedFakeClock clock_;
};
// ---------------------------------------------------------------------------
// Score bookkeeping, call by call, as the scores fall and recover. Tracked
// calls are the first with a result and then every third; the others keep the
// last score. A frame goes over (and a fresh image is asked for) in the first
// five calls; frames come with the auxiliary image every time.
TEST_F(ProcessTest, ScoreBookkeepingAndWhatItRequests) {
  Engine en;
  Frame fr;
  fr.Cells(kCells);
  en.FirstDenseResult(fr);
  struct Step {
    int n, cells;
    int score, run, flag, veryLow;  // after the call
    int update;                     // fresh auxiliary image asked for
    int fastBlend;                  // decided under the lock, before tracking
    int frameSp;                    // frame number of the last hand-over
  };
  const Step steps[] = {
      {1, 195, 49, 1, 0, 0, 1, 0, 1},   {2, 0, 49, 1, 0, 0, 1, 0, 2},     // untracked: keeps 49
      {3, 195, 49, 2, 0, 0, 1, 0, 3},   {4, 391, 49, 2, 0, 0, 1, 0, 4},
      {5, 391, 49, 2, 0, 0, 0, 0, 4},                                    // nothing asked for
      {6, 195, 49, 3, 1, 0, 1, 0, 4},                                    // third 49 in a row
      {7, 391, 49, 3, 1, 0, 1, 1, 4},   {8, 391, 49, 3, 1, 0, 1, 1, 4},
      {9, 196, 50, 0, 0, 0, 0, 1, 4},                                    // 50 ends the run
      {10, 391, 50, 0, 0, 0, 0, 0, 4},  {11, 391, 50, 0, 0, 0, 0, 0, 4},
      {12, 156, 39, 1, 0, 1, 1, 0, 4},                                   // 39 is very low
      {13, 391, 39, 1, 0, 1, 1, 1, 4},                                   // untracked: still 39
      {14, 391, 39, 1, 0, 1, 1, 1, 4},
      {15, 157, 40, 2, 0, 0, 0, 1, 4},                                   // 40 is not
      {16, 391, 40, 2, 0, 0, 0, 0, 4},  {17, 391, 40, 2, 0, 0, 0, 0, 4},
      {18, 0, 0, 3, 1, 1, 1, 0, 4},
      {19, 391, 0, 3, 1, 1, 1, 1, 19},                                   // 15 frames > 12: over
      {20, 391, 0, 3, 1, 1, 1, 1, 19},
      {21, 391, 100, 0, 0, 0, 0, 1, 19},                                 // recovered
      {22, 391, 100, 0, 0, 0, 0, 0, 19},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("call " + std::to_string(s.n));
    ASSERT_EQ(en.e()->iFrameCount, s.n);
    fr.Cells(s.cells);
    EXPECT_EQ(en.Call(fr), s.update);
    EXPECT_EQ(en.e()->iTrackScore, s.score);
    EXPECT_EQ(en.e()->iLowScoreRun, s.run);
    EXPECT_EQ(en.e()->iLowScoreFlag, s.flag);
    EXPECT_EQ(en.e()->iVeryLowScore, s.veryLow);
    EXPECT_EQ(en.e()->iFastBlend, s.fastBlend);
    EXPECT_EQ(en.e()->iFrameSp, s.frameSp);
  }
}

// The hand-over rows that only the score states reach. Every frame after the
// first scores the same; the first five calls hand over (the last at 4), so
// a row of threshold t hands over next at 4 + t + 1. A run of three low
// scores is complete after call 6 (tracked calls 1, 3, 6), a very low score
// after call 1.
TEST_F(ProcessTest, HandOverRowsOfLowAndVeryLowScores) {
  struct Case {
    const char* name;
    int cells;
    int rects;
    std::vector<int> handed;  // calls 0..30 that hand over
  };
  const Case cases[] = {
      {"very low (39): 12", 156, 0, {0, 1, 2, 3, 4, 17, 30}},
      {"very low comes before the rectangles: 12", 156, 3, {0, 1, 2, 3, 4, 17, 30}},
      {"low run (49): 19", 195, 0, {0, 1, 2, 3, 4, 24}},
      {"low run, 3 rectangles: 13", 195, 3, {0, 1, 2, 3, 4, 18}},
      {"low run (40), 3 rectangles: 13", 157, 3, {0, 1, 2, 3, 4, 18}},
      {"low run, 6 rectangles: 19", 195, 6, {0, 1, 2, 3, 4, 24}},
      {"50 is no low score: 36", 196, 3, {0, 1, 2, 3, 4}},
  };
  std::vector<KRect> rects(6, KRect{0, 0, 10, 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine en;
    en.in.pRects = rects.data();
    en.in.iRectNum = c.rects;
    Frame fr;
    fr.Cells(kCells);
    en.FirstDenseResult(fr);
    std::vector<int> handed = {0};
    fr.Cells(c.cells);
    for (int n = 1; n <= 30; ++n) {
      en.Call(fr);
      if (en.e()->iFrameSp == n) handed.push_back(n);
    }
    EXPECT_EQ(handed, c.handed);
  }
}

// The weight of the next dense blend follows the scores: 0.9 new and 0.1 old
// after a very low score or a run of low ones, half and half otherwise. The
// first pass solves the near square, the second a flat 120, both on the same
// uniform main image, so every working vertex blends with the published
// vertex of its own key; the unblended solution comes from a second temporal
// solver given the same passes.
TEST_F(ProcessTest, DenseBlendWeightFollowsTheScores) {
  g_sparseKind = SparseKind::kSceneThenFlat;
  struct Case {
    const char* name;
    std::vector<int> cellsBefore;  // calls 1.. without the auxiliary image
    bool fast;
  };
  const Case cases[] = {
      {"good scores: half and half", {kCells, kCells}, false},
      {"very low score: 0.9 / 0.1", {0, kCells}, true},
      {"three low scores: 0.9 / 0.1", std::vector<int>(19, 195), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine en;
    Frame fr;
    fr.Cells(kCells);
    en.FirstDenseResult(fr);
    for (int cells : c.cellsBefore) {
      fr.Cells(cells);
      en.Call(fr, false);
    }
    fr.Cells(kCells);
    en.Call(fr);  // hands over
    const int f = static_cast<int>(c.cellsBefore.size()) + 1;
    ASSERT_EQ(en.e()->iFrameSp, f);
    ASSERT_EQ(en.e()->iFastBlend, c.fast ? 1 : 0);
    BilateralSolver* P = en.temporal()->pPublishedSolver;
    const int nv = P->grid->nVertices;
    ASSERT_EQ(nv, kCells);
    const std::vector<float> published(P->solution, P->solution + nv);
    ASSERT_TRUE(ryxdepthtest::WorkerTurn(en.handle()));  // sparse pass due: frame f > 2

    // The same two passes on a solver that has published nothing.
    BilateralSolverTemporally* ref = BGrid_temporally_filter_Init(nullptr, nullptr);
    ASSERT_NE(ref, nullptr);
    Image guide(W, H, 18), depth(W, H, RYX_GRAY), conf(W, H, 21), unused(W, H, RYX_GRAY);
    CopyPlanes(guide.im, fr.L.im);
    scene::FillSparse(depth.im, conf.im);
    RYX_DualCamera_DsDepth_init(ref, nullptr, guide.im, 0, 0);
    RYX_DualCamera_DsDepth_solver(ref, nullptr, depth.im, conf.im, unused.im, 0, 0);
    FillFlat(depth.im, conf.im, 120);
    RYX_DualCamera_DsDepth_init(ref, nullptr, guide.im, f, f);
    RYX_DualCamera_DsDepth_solver(ref, nullptr, depth.im, conf.im, unused.im, f, 0);

    BilateralSolver* Wk = en.temporal()->pWorkSolver;
    ASSERT_EQ(Wk->grid->nVertices, nv);
    ASSERT_EQ(ref->pWorkSolver->grid->nVertices, nv);
    int checked = 0;
    for (int j = 0; j < nv; ++j) {
      ASSERT_EQ(Wk->grid->keys[j], P->grid->keys[j]);
      const float fresh = ref->pWorkSolver->solution[j];
      const float want = c.fast ? static_cast<float>(static_cast<double>(fresh) * 0.9 +
                                                     static_cast<double>(published[j]) * 0.1)
                                : (fresh + published[j]) * 0.5f;
      EXPECT_EQ(Wk->solution[j], want) << j;
      checked += fresh != published[j];
    }
    EXPECT_GT(checked, nv / 2);  // the two passes differ where it is checked
    BGrid_temporally_filter_Uninit(ref);
  }
}

// The long-interval schedule: with a still point the tracking runs on the
// first call with a result and then when the call number is a multiple of 3;
// on a fast move (more than 20 preview pixels) on every call. A call that
// does not track box-blurs the previous output (radius 2) and filters it no
// further; with no rectangle it is then blended half and half with that
// previous output.
TEST_F(ProcessTest, LongIntervalTracksEveryThirdCallOrEveryCallOnAFastMove) {
  g_sparseKind = SparseKind::kScene;
  Engine en;
  Frame fr;
  fr.Scene();
  en.FirstDenseResult(fr);
  struct Step {
    int n;
    int dx;  // preview pixels off the still point
    bool tracked;
  };
  const Step steps[] = {{1, 0, true},  {2, 0, false},  {3, 0, true},   {4, 0, false},  {5, 0, false},
                        {6, 0, true},  {7, 0, false},  {8, 0, false},  {9, 0, true},   {10, 21, true},
                        {11, 0, true}, {12, 21, true}, {13, 0, true},  {14, 21, true}};
  KImage& tracking = en.e()->pRyxDepthTracking;
  for (const Step& s : steps) {
    SCOPED_TRACE("call " + std::to_string(s.n));
    ASSERT_EQ(en.e()->iFrameCount, s.n);
    en.in.iRefPointX = 2000 + s.dx;
    const Plane prev = Packed(fr.out.im);
    Store(tracking, Plane(W * H, 0xA5));  // tracking writes here; nothing else does
    en.Call(fr, false);
    const bool tracked = Packed(tracking) != Plane(W * H, 0xA5);
    EXPECT_EQ(tracked, s.tracked);
    if (!s.tracked) {
      EXPECT_EQ(Packed(fr.out.im), RefHalf(RefBoxBlur2(prev), prev));
    }
    EXPECT_EQ(Packed(en.e()->pRyxDepthTrackingLast), Packed(fr.out.im));
  }
}

// The blend gate: once an output exists, the new one is blended with it when
// the 5 x 5 median at the point is at most 50 or at least 180, or when the
// point is in none of the (first ten) rectangles and no rectangle centre has
// a median within 14 of it. Checked on calls that do not track, whose output
// before the blend is the box blur of the previous output: the test sets that
// previous output. The point is preview (667, 667), depth pixel (60, 60), in
// a block of depth pixels 56..64 of the value m on a background of 0.
TEST_F(ProcessTest, BlendGateByMedianRectanglesAndRectangleCentres) {
  Engine en;
  en.in.iRefPointX = 667;
  en.in.iRefPointY = 667;
  Frame fr;
  fr.Cells(kCells);
  en.FirstDenseResult(fr);  // a dense result of 0 everywhere
  en.Call(fr, false);       // call 1 tracks: the first output
  ASSERT_EQ(en.e()->iHaveLastOutput, 1);

  // A rectangle whose centre maps to depth (250, 200): x (2770 + 2803) / 2 =
  // 2786, / (4000 / 360) = 250.7; y (2200 + 2261) / 2 = 2230, / (3000 / 270)
  // = 200.7; both truncated. Around it a 200 patch whose box blur has the
  // median 120 at (250, 200) and 80 or 160 one pixel off, in x (patch right
  // of column 250) or in y (patch below row 200).
  const KRect centreRect{2770, 2200, 2803, 2261};
  struct Case {
    const char* name;
    int m;
    std::vector<KRect> rects;
    int rectNum;  // -1: the number of rects
    char patch;   // 'x', 'y' or none
    bool blend;
  };
  const KRect all{0, 0, 3999, 2999}, far{0, 0, 10, 10};
  const Case cases[] = {
      {"in a rectangle, median 50", 50, {all}, -1, 0, true},
      {"in a rectangle, median 51", 51, {all}, -1, 0, false},
      {"in a rectangle, median 179", 179, {all}, -1, 0, false},
      {"in a rectangle, median 180", 180, {all}, -1, 0, true},
      {"no rectangle", 120, {}, -1, 0, true},
      {"rectangles read from a null list", 120, {}, 3, 0, true},
      {"on the left and top edges", 120, {{667, 667, 3999, 2999}}, -1, 0, false},
      {"on the right and bottom edges", 120, {{0, 0, 667, 667}}, -1, 0, false},
      {"one right of the right edge", 120, {{0, 0, 666, 2999}}, -1, 0, true},
      {"one left of the left edge", 120, {{668, 0, 3999, 2999}}, -1, 0, true},
      {"one below the bottom edge", 120, {{0, 0, 3999, 666}}, -1, 0, true},
      {"one above the top edge", 120, {{0, 668, 3999, 2999}}, -1, 0, true},
      {"the tenth rectangle counts", 120, {far, far, far, far, far, far, far, far, far, all}, -1, 0, false},
      {"an eleventh does not", 120, {far, far, far, far, far, far, far, far, far, far, all}, -1, 0, true},
      {"a count of 101 is none", 120, {all}, 101, 0, true},
      {"a count of 100 reads ten", 120, {far, far, far, far, far, far, far, far, far, all, far}, 100, 0, false},
      {"centre median 120, x mapped exactly", 120, {far, centreRect}, -1, 'x', false},
      {"centre median 120, y mapped exactly", 120, {far, centreRect}, -1, 'y', false},
      {"centre within 14", 134, {centreRect}, -1, 'x', false},
      {"centre within 14, below", 106, {centreRect}, -1, 'y', false},
      {"centre 15 off", 135, {centreRect}, -1, 'x', true},
      {"centre 15 off, below", 105, {centreRect}, -1, 'y', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    en.in.pRects = nullptr;
    en.in.iRectNum = 0;
    if (en.e()->iFrameCount % 3 == 0) en.Call(fr, false);  // a tracked call in between
    ASSERT_NE(en.e()->iFrameCount % 3, 0);
    Plane last(W * H, 0);
    for (int y = 56; y <= 64; ++y)
      for (int x = 56; x <= 64; ++x) last[y * W + x] = static_cast<uint8_t>(c.m);
    for (int y = 185; y <= 215 && c.patch == 'x'; ++y)
      for (int x = 250; x <= 270; ++x) last[y * W + x] = 200;
    for (int y = 200; y <= 220 && c.patch == 'y'; ++y)
      for (int x = 235; x <= 265; ++x) last[y * W + x] = 200;
    Store(en.e()->pRyxDepthTrackingLast, last);
    std::vector<KRect> rects = c.rects;
    en.in.pRects = rects.empty() ? nullptr : rects.data();
    en.in.iRectNum = c.rectNum >= 0 ? c.rectNum : static_cast<int>(rects.size());
    en.Call(fr, false);
    const Plane blurred = RefBoxBlur2(last);
    EXPECT_EQ(Packed(fr.out.im), c.blend ? RefHalf(blurred, last) : blurred);
  }

  // A fast move tracks and blends 11/16 new. The tracked output of a dense
  // result of 0 is 0, median 0: it is blended whatever the rectangles.
  en.in.pRects = nullptr;
  en.in.iRectNum = 0;
  en.in.iRefPointX += 21;
  const Plane last = ryxtest::RandomBytes(W * H, 7);
  Store(en.e()->pRyxDepthTrackingLast, last);
  en.Call(fr, false);
  EXPECT_EQ(Packed(fr.out.im), RefElevenSixteenths(Plane(W * H, 0), last));
  // A still point again (for sixteen calls the move is remembered): a tracked
  // call blends half and half.
  for (int i = 0; i < 16; ++i) en.Call(fr, false);
  while (en.e()->iFrameCount % 3 != 0) en.Call(fr, false);
  Store(en.e()->pRyxDepthTrackingLast, last);
  en.Call(fr, false);
  EXPECT_EQ(Packed(fr.out.im), RefHalf(Plane(W * H, 0), last));
}

// After a slow call a move counts as fast only more than 19 calls later. A
// move 19 calls after the slow one, on a call that does not track, blurs the
// previous output and blends it half and half; 20 calls after, the move
// tracks (a dense result of 0 gives 0) and blends 11/16 new.
TEST_F(ProcessTest, AMoveIsFastOnlyMoreThan19CallsAfterASlowCall) {
  Engine en;
  Frame fr;
  fr.Cells(kCells);
  en.FirstDenseResult(fr);  // call 0
  ScopedFakeClock::Arm(70001);
  en.Call(fr, false);  // call 1, slow; it tracks the first output
  ASSERT_EQ(en.e()->iSlowSeen, 1);
  ASSERT_EQ(en.e()->iLastSlowFrame, 1);
  while (en.e()->iFrameCount < 20) en.Call(fr, false);
  ASSERT_EQ(en.e()->iTooSlow, 0);
  en.in.iRefPointX += 21;
  const Plane last = ryxtest::RandomBytes(W * H, 7);
  Store(en.e()->pRyxDepthTrackingLast, last);
  en.Call(fr, false);  // call 20: 19 after the slow one
  EXPECT_EQ(Packed(fr.out.im), RefHalf(RefBoxBlur2(last), last));
  Store(en.e()->pRyxDepthTrackingLast, last);
  en.Call(fr, false);  // call 21: 20 after it
  EXPECT_EQ(Packed(fr.out.im), RefElevenSixteenths(Plane(W * H, 0), last));
}

// The call counter restarts after 1296000 calls: a call that finds it above
// that counts as call 0 (it hands over, being among the first five, with
// frame number 0), and the counter is 1 after it.
TEST_F(ProcessTest, FrameCountRestartsAfter1296000Calls) {
  Engine en;
  Frame fr;
  en.FirstDenseResult(fr);
  en.e()->iFrameCount = 1296000;
  en.Call(fr);  // not above it yet: goes over as frame 1296000 (past every threshold)
  EXPECT_EQ(en.e()->iFrameCount, 1296001);
  EXPECT_EQ(en.e()->iFrameSp, 1296000);
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(en.handle()));
  EXPECT_EQ(en.Call(fr), 1);
  EXPECT_EQ(en.e()->iFrameCount, 1);
  EXPECT_EQ(en.e()->iFrameSp, 0);
  EXPECT_EQ(en.e()->iNewFrame, 1);
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(en.handle()));
  for (int n = 1; n < 5; ++n) {  // the first five go over again, each the next number
    en.Call(fr);
    EXPECT_EQ(en.e()->iFrameSp, n);
    ASSERT_TRUE(ryxdepthtest::WorkerTurn(en.handle()));
  }
  en.Call(fr);
  EXPECT_EQ(en.e()->iFrameSp, 4);
  EXPECT_EQ(en.e()->iFrameCount, 6);
}

// After slow calls latch the short-interval mode, every call tracks onto the
// caller's output and filters it there (median and domain-transform filter,
// no histogram clamp), and the result is blended half and half with the
// previous output (set by the test). The reference is the tracking with those
// filters on the same published result, into images of the test. The speck
// is a small population of very near depth that the clamp would cut.
TEST_F(ProcessTest, ShortIntervalOutputIsTheFilteredTrackingOnEveryCall) {
  g_sparseKind = SparseKind::kSceneAndSpeck;
  Engine en;
  Frame fr;
  fr.Scene();
  fr.Speck();
  for (int n = 0; n < 5; ++n) {
    ScopedFakeClock::Arm(70001);
    en.Call(fr);
    if (en.e()->iNewFrame) {
      ASSERT_TRUE(ryxdepthtest::WorkerTurn(en.handle()));
    }
  }
  ASSERT_EQ(en.e()->iTooSlow, 1);
  ASSERT_NE(en.e()->pLastDenseSlot, nullptr);
  Image ref(W, H, RYX_GRAY), half1(W / 2, H / 2, RYX_GRAY), half2(W / 2, H / 2, RYX_GRAY), full(W, H, RYX_GRAY);
  KImage& tracking = en.e()->pRyxDepthTracking;
  for (int n = 5; n < 9; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const Plane prev = ryxtest::RandomBytes(W * H, n);
    Store(en.e()->pRyxDepthTrackingLast, prev);
    Store(tracking, Plane(W * H, 0xA5));
    en.Call(fr, false);
    int a = -1, b = -1, score = 100;
    ASSERT_EQ(DepthTrack_process(nullptr, en.e()->pLastDenseSlot, fr.L.im, ref.im, half1.im, half2.im, full.im, a,
                                 b, score, 0, 1),
              0);
    EXPECT_EQ(Packed(fr.out.im), RefHalf(Packed(ref.im), prev));
    if (n == 5) {  // the speck is there to be cut
      Image clamped(W, H, RYX_GRAY);
      ASSERT_EQ(DepthTrack_process(nullptr, en.e()->pLastDenseSlot, fr.L.im, clamped.im, half1.im, half2.im, full.im,
                                   a, b, score, 0, 0),
                0);
      ASSERT_NE(Packed(clamped.im), Packed(ref.im));
    }
    EXPECT_EQ(en.e()->iTrackScore, score);
    EXPECT_EQ(Packed(tracking), Plane(W * H, 0xA5));  // the long-interval image is not used
  }
}

// The focal-length output on every call that passes the checks, and the
// stop flag: the call returns 0 at once with its message and writes nothing.
TEST_F(ProcessTest, FocalLengthOutputAndTheStopFlag) {
  Engine en;
  Frame fr;
  int focal = -1;
  en.Call(fr, true, &focal);
  EXPECT_EQ(focal, 288);  // 3210.5 * (360 / 4000) = 288.9, truncated
  EXPECT_EQ(en.Call(fr, true, nullptr), 1);

  en.e()->istop.store(1);
  std::memset(fr.out.im.data[0], 0x5A, static_cast<size_t>(fr.out.im.stride[0]) * H);
  focal = -1;
  int upd = -1;
  {
    ryxtest::LogCapture cap;
    EXPECT_EQ(KUZO_Dualcam_depth_process_preview(en.handle(), &fr.L.im, &fr.R.im, &fr.out.im, &en.in, &upd, &focal),
              0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "KDCBP ----- KUZO_Dualcam_depth_process_preview : istop\n");
  }
  EXPECT_EQ(focal, -1);
  EXPECT_EQ(upd, -1);
  EXPECT_EQ(Packed(fr.out.im), Plane(W * H, 0x5A));
  EXPECT_EQ(en.e()->iFrameCount, 2);
  EXPECT_EQ(en.e()->iProcessBusy.load(), 0);
}

// The engine's own images that every call needs: without a plane the call is
// refused with 3 and its message, and nothing is counted.
TEST_F(ProcessTest, EngineImagesWithoutPlaneRefuseTheCall) {
  Engine en;
  Frame fr;
  const std::string P = "KDCBP --- KUZO_Dualcam_depth_process_preview : ";
  struct Case {
    KImage StruDepthEngine::*image;
    std::string message;
  };
  const Case cases[] = {
      {&StruDepthEngine::pRyxConf, P + "pRyxConf.data[0]== NULL \n"},
      {&StruDepthEngine::pImgLSrc, P + "pImgLSrc.data[0]== NULL \n"},
      {&StruDepthEngine::pRyxDepthTrackingLast, P + "pRyxDepthTrackingLast.data[0]== NULL \n"},
      {&StruDepthEngine::pRyxDepthTracking, P + "pRyxDepthTracking = NULL.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    KImage& im = en.e()->*c.image;
    uint8_t* plane = im.data[0];
    im.data[0] = nullptr;
    int upd = -1;
    {
      ryxtest::LogCapture cap;
      EXPECT_EQ(KUZO_Dualcam_depth_process_preview(en.handle(), &fr.L.im, &fr.R.im, &fr.out.im, &en.in, &upd,
                                                   nullptr),
                3);
      ASSERT_EQ(cap.lines().size(), 1u);
      EXPECT_EQ(cap.lines()[0].text, c.message);
    }
    im.data[0] = plane;
    EXPECT_EQ(upd, -1);
    EXPECT_EQ(en.e()->iFrameCount, 0);
    EXPECT_EQ(en.e()->iNewFrame, 0);
  }
  EXPECT_EQ(en.Call(fr), 1);  // all planes back: the call runs
  EXPECT_EQ(en.e()->iFrameCount, 1);
}

}  // namespace
