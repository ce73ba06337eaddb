// Tracking of the published dense result and the output filters: a solved
// and published frame tracked onto its own guide, hand-made key tables with
// a known share of exact matches, the refusals, the filter chains against
// the same steps run one by one, and the histogram clamp.
#include "ryx_depth_track.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ryx_dense_test_images.h"
#include "ryx_dt_filter.h"
#include "ryx_filter.h"
#include "ryx_guidedfilter.h"
#include "ryx_resize.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using ryxdense::Guide;
using ryxdense::Noisy;
using ryxdense::Plane;

// The deleter ties the holder's release to scope, so a failed ASSERT, which returns from the test
// at once, still runs the uninit call.
struct HolderDeleter {
  void operator()(BilateralSolverTemporally* h) const { BGrid_temporally_filter_Uninit(h); }
};
using Holder = std::unique_ptr<BilateralSolverTemporally, HolderDeleter>;

// A solved and published frame.
struct Published {
  Guide guide;
  Plane target, conf;
  Holder h;
  TemporalSolverSlot* slot = nullptr;
  Published(int w, int h, uint32_t seed, int frame)
      : guide(Noisy(w, h, seed)), target(w, h, RYX_GRAY), conf(w, h, RYX_S32), h(BGrid_temporally_filter_Init(nullptr, nullptr)) {
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool hole = rng() % 4 == 0;
        target.U8(x, y) = hole ? 0 : static_cast<uint8_t>(60 + (x * 120) / w + rng() % 8);
        *conf.S32(x, y) = hole ? 1 : 16384;
      }
    RYX_DualCamera_DsDepth_init(this->h.get(), nullptr, guide.im, 0, 0);
    KImage unused{};
    RYX_DualCamera_DsDepth_solver(this->h.get(), nullptr, target.im, conf.im, unused, frame, 0);
    slot = BGrid_temporally_filter_GetDepthEngine(this->h.get(), 0);
  }
  // The published solution sliced through the working grid (same guide).
  uint8_t Expected(int x, int y) const {
    const BilateralGrid& g = *h->pWorkSolver->grid;
    const float v = slot->pSolver->solution[g.vertexOf[y * guide.w + x]];
    return static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF);
  }
};

// Hand-made published solver: keys and values only, as the fetch leaves it.
std::unique_ptr<BilateralSolver> HandMade(const std::vector<int32_t>& keys, const std::vector<float>& values) {
  // The count sizes both arrays, so keys and values must have the same length. With empty input,
  // max(n, 1) still asks for four bytes, while the capacity and the vertex count stay 0.
  const int n = static_cast<int>(keys.size());
  BilateralGrid* g = new BilateralGrid(nullptr);
  g->keys = static_cast<int32_t*>(ryxMalloc(4 * std::max(n, 1)));
  std::memcpy(g->keys, keys.data(), 4 * keys.size());
  g->keysCapacity = n;
  g->nVertices = n;
  auto s = std::make_unique<BilateralSolver>(g);
  s->solution = static_cast<float*>(ryxMalloc(4 * std::max(n, 1)));
  std::memcpy(s->solution, values.data(), 4 * values.size());
  s->solutionBytes = 4 * n;
  return s;
}

// A tracking solver over a grid of the guide.
std::unique_ptr<BilateralSolver> TrackingOf(const KImage& guide) {
  auto s = std::make_unique<BilateralSolver>(new BilateralGrid(nullptr));
  // EXPECT is used because ASSERT needs a function returning void. The sizes 16, 16, 8 are the
  // ones the tests hand to the block call, so that keys from both grids can be compared.
  EXPECT_EQ(0, s->grid->init_NoBlur_opt(guide, 16, 16, 8));
  return s;
}

// Five cells of 16 x 16, each with luma 8 left and 40 right of its middle:
// ten vertices, keys ascending.
Guide TenVertices() {
  Guide g(80, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 80; ++x) {
      // Two luma levels in each of five cells give 5 * 2 = 10 vertices. The constant chroma adds
      // no further split, so the count stays small enough to list each match by hand.
      g.Y(x, y) = (x % 16) < 8 ? 8 : 40;
      g.C(x, y) = 128;
    }
  return g;
}

Plane Gray(int w, int h, uint8_t fill, int pad = 0) {
  Plane p(w, h, RYX_GRAY, pad);
  p.FillBytes(fill);
  return p;
}

// ============================================================ tracking
TEST(DepthTrack, TrackingThePublishedFrameOntoItsGuideScoresHundred) {
  Published pub(160, 96, 3, 7);
  ASSERT_NE(nullptr, pub.slot);
  for (int pad : {0, 6}) {
    // A padded output is written row by row; a padded guide gives the same.
    Guide guide(160, 96, pad);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 160; ++x) {
        // The copy goes pixel by pixel because the padded guide has another stride than the
        // published one, so the two buffers do not line up.
        guide.Y(x, y) = pub.guide.Y(x, y);
        guide.C(x, y) = pub.guide.C(x, y);
      }
    Plane out = Gray(160, 96, 0xEE, pad);
    KImage none{};
    // The frame numbers start at -5, a value no solve here uses, so the 7 expected below must have
    // been written by the call.
    int frame = -5, frame2 = -5, score = 100;
    // The last two arguments switch off later stages: 1, 1 leaves tracking alone, 0, 1 adds the
    // median and domain transform, and 0, 0 adds the histogram clamp too. With 1, 1 the empty work
    // images are acceptable.
    ASSERT_EQ(0, DepthTrack_process(nullptr, pub.slot, guide.im, out.im, none, none, none, frame, frame2, score, 1, 1));
    EXPECT_EQ(100, score);
    EXPECT_EQ(7, frame);
    EXPECT_EQ(7, frame2);
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 160; ++x) ASSERT_EQ(pub.Expected(x, y), out.U8(x, y)) << x << "," << y;
      for (int x = 160; x < 160 + pad; ++x) ASSERT_EQ(0xEE, out.U8(x, y));
    }
  }
  // The tracking state lives in the holder and is reused.
  EXPECT_NE(nullptr, pub.h->pTrackSolver);
  // The size is in bytes, four for each vertex's match index. It is a lower bound, so a buffer
  // larger than this grid needs also passes.
  EXPECT_GE(pub.h->iTrackMatchSize, 4 * pub.h->pTrackSolver->grid->nVertices);
}

TEST(DepthTrack, ScoreIsTheShareOfExactlyMatchedVertices) {
  Guide g = TenVertices();
  auto T = TrackingOf(g.im);
  ASSERT_EQ(10, T->grid->nVertices);
  // The keys are copied out so that the published table can be built as small offsets from the
  // real ones, whatever values the grid gives them.
  const std::vector<int32_t> k(T->grid->keys, T->grid->keys + 10);
  // Published keys: vertex 1 finds no equal key and the nearer one is below,
  // vertex 3 sits midway between two keys (the later one wins), vertex 9 lies
  // beyond the last key; the other seven match exactly.
  const std::vector<int32_t> pk = {k[0], k[1] - 1, k[2], k[3] + 2, k[4], k[5], k[6], k[7], k[8]};
  std::vector<float> pv;
  // The values are 10.75, 20.75 up to 90.75. The fraction shows that the output is cut and not
  // rounded: a pixel of vertex 0 must read 10, not 11.
  for (int i = 0; i < 9; ++i) pv.push_back(10.0f * (i + 1) + 0.75f);
  auto P = HandMade(pk, pv);
  Plane out = Gray(80, 16, 0xEE);
  int n = -1, e = -1, good = -1;
  // The start value 99 is no valid index here, so an entry the call failed to write would show up
  // in the comparison.
  std::vector<int32_t> match(10, 99);
  ASSERT_EQ(0, BGrid_temporally_calulate_tracking(P.get(), T.get(), out.im, n, e, good, match.data(), 0));
  EXPECT_EQ(10, n);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, -1}), match);
  EXPECT_EQ(7, e);
  EXPECT_EQ(0, good);  // 70 is not above 72
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 80; ++x) {
      const int v = T->grid->vertexOf[y * 80 + x];
      // A vertex without a partner, index -1, gives its pixels 0, the value for no depth. An
      // inexact match still passes on its value; it only lowers the score.
      const uint8_t want = match[v] < 0 ? 0 : static_cast<uint8_t>(static_cast<int>(P->solution[match[v]]));
      ASSERT_EQ(want, out.U8(x, y)) << x << "," << y;
    }

  // The same through the block, which keeps its solver in the owner.
  Holder h(BGrid_temporally_filter_Init(nullptr, nullptr));
  // The slot only borrows both pointers: P and h keep ownership and must outlive it. The block
  // builds its own tracking grid from g, so it has to reach the same matches as the direct call
  // above.
  TemporalSolverSlot slot{P.get(), h.get()};
  int frame = 0, frame2 = 0, score = 100;
  ASSERT_EQ(0, BGrid_DepthTrack_process_block(&slot, nullptr, g.im, out.im, frame, frame2, score, 16, 16, 8));
  // Seven exact matches among ten vertices give 7 * 100 / 10 = 70, which replaces the start value
  // of 100.
  EXPECT_EQ(70, score);
  EXPECT_EQ(-1, frame);  // a hand-made solver was never solved
  EXPECT_EQ(0, frame2);
}

TEST(DepthTrack, RefusalsLeaveOutputAndScoreAsDescribed) {
  Published pub(96, 64, 5, 2);
  ASSERT_NE(nullptr, pub.slot);
  struct Case {
    const char* what;
    int gw, gh, ow, oh;
    int status, score;  // of the block; score after a start value of 100
  };
  const Case cases[] = {
      {"width and height differ", 96, 64, 48, 32, 1, 100},
      {"same width, other height", 96, 64, 96, 40, 0, 0},   // pixel count refused inside
      {"same height, other width", 96, 64, 90, 64, 0, 0},
      {"output higher than 2048", 96, 64, 96, 2049, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guide g(c.gw, c.gh);
    for (int y = 0; y < c.gh; ++y)
      for (int x = 0; x < c.gw; ++x) {
        g.Y(x, y) = pub.guide.Y(x % 96, y % 64);
        g.C(x, y) = pub.guide.C(x % 96, y % 64);
      }
    Plane out = Gray(c.ow, c.oh, 0xEE);
    int frame = 0, frame2 = 0, score = 100;
    ryxtest::LogCapture cap;
    EXPECT_EQ(c.status,
              BGrid_DepthTrack_process_block(pub.slot, nullptr, g.im, out.im, frame, frame2, score, 16, 16, 8));
    EXPECT_EQ(c.score, score);
    for (uint8_t b : out.Bytes()) ASSERT_EQ(0xEE, b);
    if (c.status == 1) {
      ASSERT_EQ(1u, cap.lines().size());
      EXPECT_EQ("imgYUV.width:96 != xout.width:48 && imgYUV.height:64 != xout.height:32.\n", cap.lines()[0].text);
    }
  }
  // Missing parts: 1 before the tracking starts, score untouched.
  TemporalSolverSlot noOwner{pub.slot->pSolver, nullptr}, noSolver{nullptr, pub.h.get()};
  Plane out = Gray(96, 64, 0xEE);
  for (TemporalSolverSlot* s : {static_cast<TemporalSolverSlot*>(nullptr), &noOwner, &noSolver}) {
    int frame = 0, frame2 = 0, score = 100;
    EXPECT_EQ(1, BGrid_DepthTrack_process_block(s, nullptr, pub.guide.im, out.im, frame, frame2, score, 16, 16, 8));
    EXPECT_EQ(100, score);
  }
  // The tracking itself: fewer than two vertices, missing solvers.
  auto T = TrackingOf(pub.guide.im);
  auto one = HandMade({5}, {1.0f});
  std::vector<int32_t> match(static_cast<size_t>(T->grid->nVertices));
  int n = 0, e = 0, good = 0;
  EXPECT_EQ(1, BGrid_temporally_calulate_tracking(one.get(), T.get(), out.im, n, e, good, match.data(), 0));
  EXPECT_EQ(1, BGrid_temporally_calulate_tracking(nullptr, T.get(), out.im, n, e, good, match.data(), 0));
  EXPECT_EQ(1, BGrid_temporally_calulate_tracking(pub.slot->pSolver, T.get(), out.im, n, e, good, nullptr, 0));
  auto empty = std::make_unique<BilateralSolver>(new BilateralGrid(nullptr));
  EXPECT_EQ(1, BGrid_temporally_calulate_tracking(pub.slot->pSolver, empty.get(), out.im, n, e, good, match.data(), 0));
  for (uint8_t b : out.Bytes()) ASSERT_EQ(0xEE, b);
  // A tracking grid without vertices scores 0.
  Holder h(BGrid_temporally_filter_Init(nullptr, nullptr));
  TemporalSolverSlot slot{pub.slot->pSolver, h.get()};
  Guide odd(95, 64);  // refused by the grid: no vertices
  Plane out95 = Gray(95, 64, 0xEE);
  int frame = 0, frame2 = 0, score = 100;
  EXPECT_EQ(0, BGrid_DepthTrack_process_block(&slot, nullptr, odd.im, out95.im, frame, frame2, score, 16, 16, 8));
  EXPECT_EQ(0, score);
}

TEST(DepthTrack, BufferFailuresReportFiveOrThree) {
  Published pub(96, 64, 6, 1);
  ASSERT_NE(nullptr, pub.slot);
  Plane out = Gray(96, 64, 0xEE);
  int frame = 0, frame2 = 0, score = 100;
  {
    const ryxtest::ScopedAllocFailure fail(1);  // the tracking grid
    EXPECT_EQ(3, BGrid_DepthTrack_process_block(pub.slot, nullptr, pub.guide.im, out.im, frame, frame2, score, 16, 16, 8));
  }
  EXPECT_EQ(nullptr, pub.h->pTrackSolver);
  // Grid arrays (3), then the match buffer.
  const int st = ryxtest::FailNth(6, false)([&] {
    return BGrid_DepthTrack_process_block(pub.slot, nullptr, pub.guide.im, out.im, frame, frame2, score, 16, 16, 8);
  });
  EXPECT_EQ(5, st);
  EXPECT_EQ(0, score);
  for (uint8_t b : out.Bytes()) ASSERT_EQ(0xEE, b);
  // Value and slice buffers inside the tracking: 5 there, output untouched.
  auto T = TrackingOf(pub.guide.im);
  std::vector<int32_t> match(static_cast<size_t>(T->grid->nVertices));
  int n = 0, e = 0, good = 0;
  for (int nth : {1, 2}) {
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      EXPECT_EQ(5, BGrid_temporally_calulate_tracking(pub.slot->pSolver, T.get(), out.im, n, e, good, match.data(), 0));
    }
    for (uint8_t b : out.Bytes()) ASSERT_EQ(0xEE, b);
  }
  EXPECT_EQ(0, BGrid_temporally_calulate_tracking(pub.slot->pSolver, T.get(), out.im, n, e, good, match.data(), 0));
  EXPECT_EQ(1, good);
  EXPECT_EQ(n, e);
}

TEST(DepthTrack, GridInitHelper) {
  Guide g = TenVertices();
  EXPECT_EQ(1, DepthTrack_BGrid_Init(nullptr, nullptr, nullptr, g.im, 16, 16, 8));
  BilateralSolver noGrid(nullptr);
  EXPECT_EQ(1, DepthTrack_BGrid_Init(&noGrid, nullptr, nullptr, g.im, 16, 16, 8));
  BilateralSolver s(new BilateralGrid(nullptr));
  EXPECT_EQ(0, DepthTrack_BGrid_Init(&s, nullptr, nullptr, g.im, 16, 16, 8));
  EXPECT_EQ(10, s.grid->nVertices);
  EXPECT_EQ(0, s.grid->blur.nzeroNums);  // no blur matrices
  const ryxtest::ScopedAllocFailure always(1, true);
  BilateralSolver t(new BilateralGrid(nullptr));
  EXPECT_EQ(1, DepthTrack_BGrid_Init(&t, nullptr, nullptr, g.im, 16, 16, 8));
}

// ============================================================ filter chains
Plane CopyOf(const Plane& p) {
  Plane c(p.w, p.h, RYX_GRAY, p.stride - p.w);
  c.SetBytes(p.Bytes());
  return c;
}

TEST(DepthTrack, FilterChainsRunMedianAndDomainTransform) {
  struct Case {
    int w, h;
  };
  for (Case c : {Case{420, 236}, Case{360, 270}}) {
    SCOPED_TRACE(c.w);
    Published pub(c.w, c.h, 9, 4);
    ASSERT_NE(nullptr, pub.slot);
    Plane full = Gray(c.w, c.h, 0), halfA = Gray(c.w / 2, c.h / 2, 0), halfB = Gray(c.w / 2, c.h / 2, 0);
    Plane out = Gray(c.w, c.h, 0);
    int frame = 0, frame2 = 0, score = 0;
    // Tracking alone, then the steps one by one on a copy.
    ASSERT_EQ(0, DepthTrack_process(nullptr, pub.slot, pub.guide.im, out.im, halfA.im, halfB.im, full.im, frame,
                                    frame2, score, 1, 1));
    Plane expect = CopyOf(out);
    const std::vector<uint8_t> trackedOnly = out.Bytes();
    StruDtData share;
    initStruDtData(&share);
    Plane f2 = Gray(c.w, c.h, 0), a2 = Gray(c.w / 2, c.h / 2, 0), b2 = Gray(c.w / 2, c.h / 2, 0);
    if (c.w == 420) {
      ASSERT_EQ(0, ryxMedianBlur3x3(&expect.im, &f2.im));
      ASSERT_EQ(0, filter_dt(nullptr, nullptr, f2.im, 8.0f, 8.0f, 1, &share, 1));
      expect.SetBytes(f2.Bytes());
    } else {
      ASSERT_EQ(0, ryxResize(&expect.im, &a2.im, 2));
      ASSERT_EQ(0, ryxMedianBlur3x3(&a2.im, &b2.im));
      ASSERT_EQ(0, filter_dt(nullptr, nullptr, b2.im, 8.0f, 8.0f, 1, &share, 0));
      ASSERT_EQ(0, ryxResize(&b2.im, &expect.im, 2));
    }
    freeStruDtData(nullptr, &share);
    ASSERT_NE(trackedOnly, expect.Bytes()) << "the filters changed nothing: the comparison would prove nothing";
    Plane withHist = CopyOf(expect);
    ASSERT_EQ(0, removeSmallRegionsByHist(withHist.im));

    ASSERT_EQ(0, DepthTrack_process(nullptr, pub.slot, pub.guide.im, out.im, halfA.im, halfB.im, full.im, frame,
                                    frame2, score, 0, 1));
    EXPECT_EQ(100, score);
    EXPECT_EQ(expect.Bytes(), out.Bytes());
    ASSERT_EQ(0, DepthTrack_process(nullptr, pub.slot, pub.guide.im, out.im, halfA.im, halfB.im, full.im, frame,
                                    frame2, score, 0, 0));
    EXPECT_EQ(withHist.Bytes(), out.Bytes());
    // The share memory of the holder now holds the filter's work images.
    EXPECT_NE(nullptr, pub.h->sDtShareMem.imgHorzCoord.data[0]);

    // A missing work image: tracked but not filtered.
    KImage none{};
    Plane tracked = Gray(c.w, c.h, 0);
    ASSERT_EQ(0, DepthTrack_process(nullptr, pub.slot, pub.guide.im, tracked.im, none, none, none, frame, frame2,
                                    score, 1, 1));
    ASSERT_EQ(0, DepthTrack_process(nullptr, pub.slot, pub.guide.im, out.im, none, none, none, frame, frame2, score,
                                    0, 1));
    EXPECT_EQ(tracked.Bytes(), out.Bytes());
  }
}

TEST(DepthTrack, ProcessRefusals) {
  Published pub(96, 64, 2, 1);
  Plane out = Gray(96, 64, 0xEE);
  KImage none{};
  int frame = 0, frame2 = 0, score = 100;
  KImage noChroma = pub.guide.im;
  noChroma.data[1] = nullptr;
  EXPECT_EQ(3, DepthTrack_process(nullptr, pub.slot, noChroma, out.im, none, none, none, frame, frame2, score, 0, 0));
  EXPECT_EQ(3, DepthTrack_process(nullptr, pub.slot, pub.guide.im, none, none, none, none, frame, frame2, score, 0, 0));
  EXPECT_EQ(100, score);
  // Without an owner there is no share memory.
  TemporalSolverSlot noOwner{pub.slot->pSolver, nullptr};
  EXPECT_EQ(5, DepthTrack_process(nullptr, &noOwner, pub.guide.im, out.im, none, none, none, frame, frame2, score, 0,
                                  0));
  EXPECT_EQ(0, DepthTrack_process(nullptr, &noOwner, pub.guide.im, out.im, none, none, none, frame, frame2, score, 1,
                                  0));
  for (uint8_t b : out.Bytes()) ASSERT_EQ(0xEE, b);
}

// Depth and work over buffers that end right after the last pixel, so a copy
// of height x stride bytes would read past them.
// Without guard bytes, so the sanitizer stops any read past the end.
ryxtest::PlaneShape TightRows(int w, int h, int stride) {
  ryxtest::PlaneShape s = ryxdense::Rows(w, h, stride);
  s.bytes = static_cast<int64_t>(stride) * (h - 1) + w;
  return s;
}

struct Tight {
  ryxtest::BufferImage img;
  KImage im{};
  Tight(int w, int h, int stride, uint32_t seed) : img(RYX_GRAY, w, h, {TightRows(w, h, stride)}, /*guard=*/0) {
    uint8_t* bytes = img.bytes(0);
    const std::vector<uint8_t> r = ryxtest::RandomBytes(img.size(0), seed);
    for (size_t i = 0; i < r.size(); ++i) bytes[i] = static_cast<uint8_t>(80 + r[i] % 60);
    im = img.im();
  }
  std::vector<uint8_t> Pixels() const { return img.Packed(0); }
};

TEST(DepthFilter, SelfGuidedFilterInPlaceWithTheCopyAsGuide) {
  Tight depth(420, 236, 424, 1), work(420, 236, 424, 2);
  const std::vector<uint8_t> before = depth.Pixels();
  Tight expect(420, 236, 424, 1), guideCopy(420, 236, 424, 1);
  ASSERT_EQ(0, ryxFastGuidedFilter(&guideCopy.im, &expect.im, &expect.im, 10, 4, 0, 0.001f));
  KImage unusedGuide{};
  ASSERT_EQ(0, DepthFilter_process(nullptr, nullptr, unusedGuide, depth.im, work.im));
  EXPECT_EQ(expect.Pixels(), depth.Pixels());
  EXPECT_NE(before, depth.Pixels());
  EXPECT_EQ(before, work.Pixels());

  Tight narrow(419, 236, 424, 3), small(420, 235, 424, 3);
  KImage fmt = work.im;
  fmt.format = RYX_S16;
  KImage noPlane = work.im;
  noPlane.data[0] = nullptr;
  for (KImage* w : {&narrow.im, &small.im, &fmt, &noPlane})
    EXPECT_EQ(3, DepthFilter_process(nullptr, nullptr, unusedGuide, depth.im, *w));
  EXPECT_EQ(3, DepthFilter_process(nullptr, nullptr, unusedGuide, noPlane, work.im));
}

// The caller's depth may have padded rows while the work image has none (or
// the other way round): the strides need not agree, the filter still runs and
// the bytes past each row stay as they were.
TEST(DepthFilter, StridesMayDifferBetweenDepthAndWork) {
  struct Case {
    int w, h, depthStride, workStride;
  };
  for (const Case& c : {Case{420, 236, 428, 420}, Case{360, 270, 360, 365}, Case{432, 200, 440, 436}}) {
    Tight depth(c.w, c.h, c.depthStride, 7), work(c.w, c.h, c.workStride, 8);
    const std::vector<uint8_t> before = depth.Pixels();
    const std::vector<uint8_t> bufBefore = depth.img.Bytes(0);
    // The same filter on plain copies of the depth.
    std::vector<uint8_t> guideCopy = before, expect = before;
    KImage g{}, e{};
    g.format = e.format = RYX_GRAY;
    g.width = e.width = c.w;
    g.height = e.height = c.h;
    g.stride[0] = e.stride[0] = c.w;
    g.data[0] = guideCopy.data();
    e.data[0] = expect.data();
    ASSERT_EQ(0, ryxFastGuidedFilter(&g, &e, &e, 10, 4, 0, 0.001f));
    ASSERT_NE(before, expect) << "the fixture must be changed by the filter";

    KImage unusedGuide{};
    ASSERT_EQ(0, DepthFilter_process(nullptr, nullptr, unusedGuide, depth.im, work.im)) << c.w;
    EXPECT_TRUE(expect == depth.Pixels()) << c.w << ": depth not filtered as a plain copy is";
    EXPECT_TRUE(before == work.Pixels()) << c.w << ": work is not the depth's copy";
    for (int y = 0; y + 1 < c.h; ++y)
      for (int x = c.w; x < c.depthStride; ++x)
        ASSERT_EQ(bufBefore[static_cast<size_t>(y) * c.depthStride + x],
                  depth.img.bytes(0)[static_cast<size_t>(y) * c.depthStride + x])
            << c.w << ": padding at " << x << "," << y;
  }
}

// ============================================================ histogram
TEST(DepthHistogram, IsolatedExtremesAreClampedToThePopulatedRange) {
  const int w = 121, h = 40;
  Plane img(w, h, RYX_GRAY, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.U8(x, y) = static_cast<uint8_t>(60 + x);  // 60..180
  for (int i = 0; i < 5; ++i) {
    img.U8(3 * i, 2 * i) = 0;
    img.U8(100 - i, 2 * i + 10) = 255;
  }
  img.U8(7, 1) = 3;  // odd rows are not counted but are clamped
  Plane copy = CopyOf(img);
  ASSERT_EQ(0, removeSmallRegionsByHist(img.im));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(std::min(180, std::max(60, int(copy.U8(x, y)))), img.U8(x, y)) << x << "," << y;
    for (int x = w; x < w + 3; ++x) ASSERT_EQ(0, img.U8(x, y));  // padding untouched
  }

  // Well-populated extremes (or extremes seen only on odd rows): unchanged.
  Plane full(w, h, RYX_GRAY);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) full.U8(x, y) = static_cast<uint8_t>(y & 1 ? (x % 2) * 255 : 60 + x);
  const std::vector<uint8_t> same = full.Bytes();
  ASSERT_EQ(0, removeSmallRegionsByHist(full.im));
  EXPECT_EQ(same, full.Bytes());
  for (int y = 0; y < h; y += 2) full.U8(0, y) = 0, full.U8(1, y) = 255;  // 20 of each
  const std::vector<uint8_t> same2 = full.Bytes();
  ASSERT_EQ(0, removeSmallRegionsByHist(full.im));
  EXPECT_EQ(same2, full.Bytes());

  KImage none{};
  EXPECT_EQ(3, removeSmallRegionsByHist(none));
  uint32_t hist[256] = {0};
  const uint8_t bytes[8] = {1, 1, 2, 255, 0, 1, 2, 3};
  calcHist(bytes, hist);
  EXPECT_EQ(3u, hist[1]);
  EXPECT_EQ(2u, hist[2]);
  EXPECT_EQ(1u, hist[255]);
  EXPECT_EQ(1u, hist[0]);
}

// The lists pin down the library's visible symbols: hiding a tracking entry point or exporting one
// of the guided filter functions makes this test fail.
TEST(DepthTrackExports, TrackingAndFiltersAreExportedGuidedFilterIsNot) {
  for (const char* name : {"DepthTrack_process", "BGrid_DepthTrack_process_block", "BGrid_temporally_calulate_tracking",
                           "DepthTrack_BGrid_Init", "DepthFilter_process", "removeSmallRegionsByHist", "calcHist"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"ryxFastGuidedFilter", "ryxFastGuidedFilterFixed", "ryxFastGuidedFilterFloat",
                           "ryxGuidedBoxMean_u8", "ryxgf::recipEstimate"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
