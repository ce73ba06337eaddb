/*
 * Checks a filter that finds the inliers among point matches of two images and the fundamental
 * matrix that explains them. MakeScene projects random points through two known cameras, so the
 * tests know the true matrix and which matches are outliers. RunOrsa passes the normalised matches
 * to od::Run and collects outputs and trace in a Result; other tests go through the entries orsa
 * and orsa_x, or call the sampling, scoring and seven-point steps directly. Seeds are fixed, and
 * the scoring and residual tests recompute the expected values in double precision. Residuals
 * travel as pairs of squared distance and match index, so thresholds are compared after a square
 * root.
 */
#include "ryx_orsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ryx_mem.h"
#include "ryx_test_support.h"

namespace {

using ryxRectifBase::AMatrix;
namespace od = ryx_orsa_detail;

// ---- synthetic scene: two cameras with a known fundamental matrix ----------

struct M3 {
  // Row-major: element (r, c) is m[3 * r + c], the same layout in which AMatrix data is copied in
  // ToPixels.
  double m[9];
  double operator()(int r, int c) const { return m[3 * r + c]; }
};

// The result must start at zero because the innermost loop adds into it.
M3 Mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[3 * i + j] += a(i, k) * b(k, j);
  return r;
}

M3 Transpose(const M3& a) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[3 * i + j] = a(j, i);
  return r;
}

// Angles are in radians. The x rotation is applied first, then y, then z, since the rightmost
// factor meets the point first.
M3 Rotation(double ax, double ay, double az) {
  const M3 rx{{1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)}};
  const M3 ry{{std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)}};
  const M3 rz{{std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1}};
  return Mul(rz, Mul(ry, rx));
}

// Distance in pixels of the right point from the epipolar line of the left.
double EpipolarDistance(const M3& F, double xL, double yL, double xR, double yR) {
  // (l0, l1, l2) is F times (xL, yL, 1), the line in the right image on which the match should
  // lie. Dividing by the length of (l0, l1) turns the algebraic value into a distance, so the
  // scale and sign of F do not matter.
  const double l0 = F(0, 0) * xL + F(0, 1) * yL + F(0, 2);
  const double l1 = F(1, 0) * xL + F(1, 1) * yL + F(1, 2);
  const double l2 = F(2, 0) * xL + F(2, 1) * yL + F(2, 2);
  return std::fabs(xR * l0 + yR * l1 + l2) / std::sqrt(l0 * l0 + l1 * l1);
}

// pixels, normalised and inlier run in parallel: index i means the same match in all three, and
// the filter's inlier indices refer to it too.
struct Scene {
  int w = 360, h = 270;
  M3 F;                           // pixel coordinates
  std::vector<Match> pixels;      // work-image pixels
  std::vector<Match> normalised;  // as the rectification estimate hands them over
  std::vector<bool> inlier;
  float logalpha0 = 0;
  float scale = 0;  // normalised units per pixel
};

// Points 0.5 to 5 m in front of the left camera seen by a right camera 6 cm
// to its side, slightly rotated; `outlierShare` of the right points are moved
// at least 6 pixels off their epipolar line; the others carry uniform noise
// of up to `noisePx` pixels.
Scene MakeScene(int n, double outlierShare, uint32_t seed, double noisePx = 0.3) {
  Scene s;
  const double f = 320, cx = s.w * 0.5, cy = s.h * 0.5;
  // Inverse of the camera matrix with focal length f and centre (cx, cy); it maps a pixel to a
  // viewing ray of depth 1. Both cameras share it.
  const M3 Kinv{{1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1}};
  const M3 R = Rotation(0.01, -0.02, 0.015);
  const double t[3] = {-0.06, 0.002, 0.001};
  // Cross-product matrix: tx times v equals t x v. With it F = Kinv^T tx R Kinv, and every
  // noise-free pair satisfies xR^T F xL = 0.
  const M3 tx{{0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0}};
  s.F = Mul(Transpose(Kinv), Mul(tx, Mul(R, Kinv)));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(2, s.w - 2), uy(2, s.h - 2), uz(0.5, 5), noise(-noisePx, noisePx),
      u01(0, 1);
  while (static_cast<int>(s.pixels.size()) < n) {
    const double u = ux(rng), v = uy(rng), z = uz(rng);
    // The left pixel is carried back to depth z, then moved into the right camera's frame. The 6
    // cm offset alone shifts a point at 0.5 m by 320 * 0.06 / 0.5 = 38.4 pixels, and one at 5 m by
    // 3.84.
    const double X[3] = {z * (u - cx) / f, z * (v - cy) / f, z};
    double Y[3];
    for (int i = 0; i < 3; ++i) Y[i] = R(i, 0) * X[0] + R(i, 1) * X[1] + R(i, 2) * X[2] + t[i];
    double xR = f * Y[0] / Y[2] + cx, yR = f * Y[1] / Y[2] + cy;
    const bool out = u01(rng) < outlierShare;
    if (out) {
      // Redraw until the point is far from its line. A random point can land near it by chance and
      // would then be a wrong match that no epipolar test can tell from a right one.
      do {
        xR = ux(rng);
        yR = uy(rng);
      } while (EpipolarDistance(s.F, u, v, xR, yR) < 6);
    } else {
      xR += noise(rng);
      yR += noise(rng);
    }
    // Points seen outside the right image are dropped and drawn again. Outliers are drawn inside
    // the image and never dropped, so their share among the kept matches can come out a little
    // above outlierShare.
    if (xR < 0 || xR >= s.w || yR < 0 || yR >= s.h) continue;
    s.pixels.push_back({static_cast<float>(u), static_cast<float>(v), static_cast<float>(xR), static_cast<float>(yR)});
    s.inlier.push_back(!out);
  }
  // Scaling by the root of the image area gives the work image area 1. Here it is 1 / sqrt(97200),
  // about 0.00321, so x spans about -0.577 to 0.577 and y -0.433 to 0.433.
  s.scale = 1.0f / std::sqrt(static_cast<float>(s.w * s.h));
  for (const Match& m : s.pixels)
    s.normalised.push_back({s.scale * (m.xL - s.w * 0.5f), s.scale * (m.yL - s.h * 0.5f), s.scale * (m.xR - s.w * 0.5f),
                            s.scale * (m.yR - s.h * 0.5f)});
  // This is log10(2 * diagonal / sqrt(area)). A band of half-width d around a line covers at most
  // 2 * diagonal * d of the image, so it bounds the chance that a random point falls within d. For
  // 360 x 270 it is log10(2 * 450 / 311.77), about 0.460.
  s.logalpha0 = 0.5f * std::log10(static_cast<float>(s.w * s.w + s.h * s.h) / static_cast<float>(s.w * s.h)) + 0.30103f;
  return s;
}

// A normalised-coordinate matrix carried back to pixels.
M3 ToPixels(const Scene& s, const AMatrix<float>& Fn) {
  // T maps pixels to normalised coordinates in both images, so xR^T (T^T Fn T) xL in pixels equals
  // the normalised product. The result keeps whatever scale Fn had.
  const double k = s.scale;
  const M3 T{{k, 0, -k * s.w * 0.5, 0, k, -k * s.h * 0.5, 0, 0, 1}};
  M3 F{};
  for (int i = 0; i < 9; ++i) F.m[i] = Fn.data[i];
  return Mul(Transpose(T), Mul(F, T));
}

// The defaults differ from what a successful run leaves: errorMax cannot be negative there, and F
// has no rows until it is filled.
struct Result {
  int status = 0;
  std::vector<unsigned long> inliers;
  float errorMax = -1;
  AMatrix<float> F;
  od::Trace trace;
};

// Goes through od::Run because the exported entries have no trace parameter. 639 is the number
// that orsa's own log line carries, as AllocationFailures expects.
Result RunOrsa(const std::vector<Match>& m, int ntrial, int mode, bool stop, float logalpha0) {
  Result r;
  r.status = od::Run(m, ntrial, mode, stop, logalpha0, r.inliers, r.errorMax, r.F, 639, &r.trace);
  return r;
}

// Compares bits, not values, so even a difference in the last place counts. The row check comes
// before memcmp so that an empty matrix is never read; two runs that left F empty therefore do not
// count as the same.
bool SameResult(const Result& a, const Result& b) {
  if (a.status != b.status || a.inliers != b.inliers || std::memcmp(&a.errorMax, &b.errorMax, sizeof(float)) != 0)
    return false;
  return a.F.rows == 3 && b.F.rows == 3 && std::memcmp(a.F.data, b.F.data, 9 * sizeof(float)) == 0;
}

// ---- the filter on a scene -------------------------------------------------

TEST(Orsa, FindsTheTrueInliersOfTwoKnownCameras) {
  const Scene s = MakeScene(200, 0.3, 7u);
  const int trueInliers = static_cast<int>(std::count(s.inlier.begin(), s.inlier.end(), true));
  struct Case {
    int ntrial, mode;
  };
  for (const Case c : {Case{100, 2}, Case{100, 1}, Case{10, 2}}) {
    SCOPED_TRACE("ntrial " + std::to_string(c.ntrial) + " mode " + std::to_string(c.mode));
    const Result r = RunOrsa(s.normalised, c.ntrial, c.mode, false, s.logalpha0);
    ASSERT_EQ(0, r.status);
    int found = 0, wrong = 0;
    std::set<unsigned long> unique(r.inliers.begin(), r.inliers.end());
    EXPECT_EQ(unique.size(), r.inliers.size()) << "an inlier listed twice";
    // at() throws on an index outside the scene, so a bad index fails the test instead of reading
    // past the end.
    for (unsigned long i : r.inliers) (s.inlier.at(i) ? found : wrong) += 1;
    EXPECT_GE(found, trueInliers * 9 / 10);
    EXPECT_EQ(0, wrong) << "every outlier lies at least 6 px off its line";
    // The largest inlier residual in pixels is a sane threshold.
    EXPECT_GT(r.errorMax / s.scale, 0.1f);
    // errorMax is in normalised units; dividing by scale gives pixels, so the 3 pixel limit is
    // about 0.0096 normalised.
    EXPECT_LT(r.errorMax / s.scale, 3.0f);
    // The model explains the true inliers in pixel units.
    const M3 F = ToPixels(s, r.F);
    // The noise moves a point by at most 0.3 pixels along each axis, under 0.43 in all, which
    // leaves room within 1.5 pixels for the error of the estimated matrix.
    int close = 0;
    for (size_t i = 0; i < s.pixels.size(); ++i)
      if (s.inlier[i] && EpipolarDistance(F, s.pixels[i].xL, s.pixels[i].yL, s.pixels[i].xR, s.pixels[i].yR) < 1.5)
        ++close;
    EXPECT_GE(close, trueInliers * 95 / 100);
    // Inliers come in ascending order of residual under the returned model.
    std::vector<OrsaResidual> res;
    // The residuals are computed again from the returned matrix, so this ties the three outputs
    // together: the inliers are the first entries of the sorted list, and errorMax is the root of
    // the last one's squared residual. The comparison is exact because nothing may be rounded
    // differently on the way.
    sortedEpipolarResiduals(r.F, s.normalised, res);
    for (size_t k = 0; k < r.inliers.size(); ++k) EXPECT_EQ(res[k].second, r.inliers[k]) << k;
    EXPECT_EQ(r.errorMax, std::sqrt(res[r.inliers.size() - 1].first));
  }
}

// With `stop` the run ends with the iteration that found the first model of
// negative NFA (which in mode 2 is also where the optimised phase begins).
TEST(Orsa, StopEndsAtTheFirstMeaningfulModel) {
  const Scene s = MakeScene(200, 0.3, 7u);
  const Result full = RunOrsa(s.normalised, 100, 2, false, s.logalpha0);
  const Result r = RunOrsa(s.normalised, 100, 2, true, s.logalpha0);
  ASSERT_EQ(0, r.status);
  EXPECT_EQ(100, full.trace.iterations);
  // Both runs draw the same samples, so they reach the first meaningful model at the same
  // iteration; stop cuts only what follows. The trace counts from 1, which is why optimisedAt
  // equals the number of iterations run.
  EXPECT_EQ(full.trace.optimisedAt, r.trace.optimisedAt);
  EXPECT_EQ(r.trace.optimisedAt, r.trace.iterations);
  EXPECT_LT(r.trace.iterations, 100);
  EXPECT_GE(r.inliers.size(), 8u);
}

TEST(Orsa, RunsAreIdenticalAndBothEntriesAgree) {
  const Scene s = MakeScene(150, 0.3, 99u);
  const Result first = RunOrsa(s.normalised, 10, 2, false, s.logalpha0);
  ASSERT_EQ(0, first.status);
  for (int rep = 0; rep < 3; ++rep) EXPECT_TRUE(SameResult(first, RunOrsa(s.normalised, 10, 2, false, s.logalpha0)));
  // The list compiles only while both entries have the same signature.
  for (auto entry : {&orsa, &orsa_x}) {
    Result r;
    r.status = entry(s.normalised, 10, 2, false, s.logalpha0, r.inliers, r.errorMax, r.F);
    EXPECT_TRUE(SameResult(first, r));
  }
}

// The sampling table is the only shared state, and it is read-only.
TEST(Orsa, ConcurrentRunsAgree) {
  const Scene s = MakeScene(120, 0.3, 13u);
  const Result want = RunOrsa(s.normalised, 10, 2, false, s.logalpha0);
  ASSERT_EQ(0, want.status);
  Result got[3];
  std::vector<std::thread> threads;
  for (Result& r : got)
    threads.emplace_back(
        [&s, &r] { r.status = orsa(s.normalised, 10, 2, false, s.logalpha0, r.inliers, r.errorMax, r.F); });
  // Each thread writes its own Result without a lock, so the results may be read only after every
  // join.
  for (std::thread& t : threads) t.join();
  for (const Result& r : got) EXPECT_TRUE(SameResult(want, r));
}

// The budget per mode: exhaustive, random, optimised random, automatic.
TEST(Orsa, IterationBudgets) {
  // Eight matches have C(8, 7) = 8 subsets of seven, few enough to enumerate; this is where the
  // budgets of 10, 7, 5 and 100 below differ.
  const Scene s8 = MakeScene(8, 0.0, 3u);
  const Scene s60 = MakeScene(60, 0.3, 4u);
  struct Case {
    const char* name;
    const Scene* scene;
    int ntrial, mode;
    int wantMode, wantIterations;
  };
  // Automatic mode resolves to 0 when all subsets fit in the budget and to 2 otherwise, and the
  // trace reports the resolved mode. The cap of 500 is one iteration for each row of the sampling
  // table.
  const Case cases[] = {
      {"automatic, all 8 subsets fit in 10", &s8, 10, 3, 0, 8},
      {"automatic, 8 subsets do not fit in 7", &s8, 7, 3, 2, 7},
      {"exhaustive stops at its budget", &s8, 5, 0, 0, 5},
      {"exhaustive ends with the subsets", &s8, 100, 0, 0, 8},
      {"random runs its budget", &s60, 10, 1, 1, 10},
      {"unknown modes act as random", &s60, 10, 9, 1, 10},
      {"random runs are capped by the table", &s60, 100000, 1, 1, 500},
      {"optimised random runs its budget", &s60, 10, 2, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = RunOrsa(c.scene->normalised, c.ntrial, c.mode, false, c.scene->logalpha0);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.wantMode, r.trace.mode);
    EXPECT_EQ(c.wantIterations, r.trace.iterations);
    if (c.wantMode == 2) {
      EXPECT_GE(r.trace.optimisedAt, 1);
      // The last tenth of the budget is kept for the optimised phase, in whole numbers: with 10
      // trials it starts by iteration 9, while with 7 trials 7 / 10 is 0 and the bound is 7.
      EXPECT_LE(r.trace.optimisedAt, c.ntrial - c.ntrial / 10);
    } else {
      EXPECT_EQ(0, r.trace.optimisedAt);
    }
  }
}

// The matches still carry the default noise of up to 0.3 pixels. A model needs at least eight
// inliers to score, so with eight matches any accepted model must take them all.
TEST(Orsa, EightExactMatchesAreAllInliers) {
  const Scene s = MakeScene(8, 0.0, 5u);
  const Result r = RunOrsa(s.normalised, 10, 3, false, s.logalpha0);
  ASSERT_EQ(0, r.status);
  EXPECT_EQ(8u, r.inliers.size());
}

TEST(Orsa, SevenMatchesAreRefused) {
  const Scene s = MakeScene(7, 0.0, 5u);
  // Marker values: a refused call must leave the outputs as they were, unlike a run in which
  // nothing scores, which clears them.
  std::vector<unsigned long> inliers = {42};
  float errorMax = 7;
  AMatrix<float> F;
  testing::internal::CaptureStderr();
  const int st = orsa(s.normalised, 10, 2, false, s.logalpha0, inliers, errorMax, F);
  EXPECT_EQ("orsa:: error, more than 7 correspondences are needed.\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(-1, st);
  EXPECT_EQ(std::vector<unsigned long>{42}, inliers);
  EXPECT_EQ(7, errorMax);
  EXPECT_EQ(0, F.rows);
}

// Matches that are not numbers: no candidate ever scores, and the optimised
// phase never starts from an empty sampling set.
TEST(Orsa, NothingScoresGivesMinusOneWithClearedOutputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Match> m(12, Match{nan, 0.1f, nan, 0.2f});
  Result r;
  // Stale values, so that the clearing can be seen.
  r.inliers = {1, 2, 3};
  r.errorMax = 5;
  ryxtest::LogCapture quiet;  // the decomposition of NaNs may complain
  r.status = od::Run(m, 10, 2, false, -0.5f, r.inliers, r.errorMax, r.F, 639, &r.trace);
  quiet.Stop();
  EXPECT_EQ(-1, r.status);
  EXPECT_TRUE(r.inliers.empty());
  EXPECT_EQ(0, r.errorMax);
  ASSERT_EQ(3, r.F.rows);
  ASSERT_EQ(3, r.F.cols);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(0.0f, r.F.data[i]);
  EXPECT_EQ(0, r.trace.optimisedAt);
  // Of 10 trials one is kept for the optimised phase. With no inlier set to sample from, the run
  // ends after the first 9.
  EXPECT_EQ(9, r.trace.iterations);
}

// Every allocation failure is 5, leaves the outputs as they were and, inside
// the seven-point step, is logged with the entry's own line.
TEST(Orsa, AllocationFailures) {
  const Scene s = MakeScene(40, 0.2, 11u);
  for (auto entry : {&orsa, &orsa_x}) {
    const std::string line = entry == &orsa ? "639" : "777";
    bool sevenPointSeen = false;
    int nth = 1;
    // Fails the first allocation, then the second, and so on, with a fresh set of outputs each
    // time. If a run needs 12 allocations, the rounds 1 to 12 must return 5 and round 13 succeeds
    // and ends the loop.
    for (;; ++nth) {
      std::vector<unsigned long> inliers = {77};
      float errorMax = 3;
      AMatrix<float> F;
      ryxtest::LogCapture log;
      ryxTestSetAllocFailure(nth);
      const int st = entry(s.normalised, 10, 2, false, s.logalpha0, inliers, errorMax, F);
      const long used = ryxTestAllocCount();
      ryxTestResetAllocFailure();
      log.Stop();
      if (used < nth) {
        EXPECT_EQ(0, st);  // the failure point lies past the last allocation
        break;
      }
      SCOPED_TRACE("allocation " + std::to_string(nth));
      EXPECT_EQ(5, st);
      EXPECT_EQ(std::vector<unsigned long>{77}, inliers);
      EXPECT_EQ(3, errorMax);
      EXPECT_EQ(0, F.rows);
      // Failures outside the seven-point step log nothing, so an empty list is accepted here and
      // sevenPointSeen checks that the sweep reached that step at least once.
      for (const auto& l : log.lines()) {
        EXPECT_EQ("code/rectify/src/ryx_orsa " + line + " ret=5\n", l.text);
        sevenPointSeen = true;
      }
      // Ends the sweep should the allocation count never fall below nth.
      if (nth > 5000) break;
    }
    EXPECT_TRUE(sevenPointSeen);
    EXPECT_GT(nth, 10);
  }
}

// ---- sampling --------------------------------------------------------------

TEST(OrsaSampling, RowZeroPositions) {
  struct Case {
    unsigned long n;
    std::vector<unsigned long> want;
  };
  // Pinned results, so a change to the table or to the way its numbers become positions shows up
  // here. With n = 8 only position 3 is left out.
  for (const Case& c :
       {Case{8, {0, 1, 2, 4, 5, 6, 7}}, Case{31, {0, 1, 4, 12, 15, 17, 22}}, Case{100, {13, 25, 55, 61, 75, 77, 97}}}) {
    unsigned long pos[7];
    od::DrawSample(0, c.n, pos);
    EXPECT_EQ(c.want, std::vector<unsigned long>(pos, pos + 7)) << "n " << c.n;
  }
}

TEST(OrsaSampling, EveryRowGivesSevenDistinctSortedPositions) {
  // n = 7 is the tightest case: seven distinct positions below 7 can only be 0 to 6.
  for (unsigned long n : {7ul, 8ul, 13ul, 200ul, 100000ul}) {
    std::vector<int> hits(std::min<unsigned long>(n, 200), 0);
    for (int t = 0; t < kOrsaRandRows; ++t) {
      unsigned long pos[7];
      od::DrawSample(t, n, pos);
      for (int j = 0; j < 7; ++j) {
        ASSERT_LT(pos[j], n) << "row " << t;
        if (j) {
          // Strictly smaller covers both order and distinctness.
          ASSERT_LT(pos[j - 1], pos[j]) << "row " << t;
        }
        if (pos[j] < hits.size()) ++hits[pos[j]];
      }
    }
    if (n == 200) {
      // 3500 draws over 200 positions: every position is drawn.
      EXPECT_EQ(0, std::count(hits.begin(), hits.end(), 0));
    }
  }
}

TEST(OrsaSampling, TableRowsAreTheDocumentedGenerator) {
  // Row 0 is compared with literal values; the generator below starts at entry 7, so its first
  // step gives the first entry of row 1.
  const uint32_t row0[7] = {4164903690u, 1161608292u, 1586554749u, 236281119u, 506292918u, 1585232903u, 412255616u};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(row0[j], orsa_rand_LUT[j]);
  uint64_t state = 0x5EED0125A7C0FFEEull;
  for (int i = 7; i < kOrsaRandRows * 7; ++i) {
    // The 64-bit additions and products are meant to wrap around. Only the upper 32 bits of each
    // mixed value go into the table.
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    ASSERT_EQ(static_cast<uint32_t>(z >> 32), orsa_rand_LUT[i]) << i;
  }
}

TEST(OrsaSampling, SubsetsInLexicographicOrder) {
  unsigned long pos[7] = {0, 1, 2, 3, 4, 5, 6};
  // NextSubset works in place and must start from the first subset, which is stored here because
  // the loop records only its successors. The next one is {0, 1, 2, 3, 4, 5, 7}.
  std::vector<std::vector<unsigned long>> seen = {std::vector<unsigned long>(pos, pos + 7)};
  while (od::NextSubset(10, pos)) seen.emplace_back(pos, pos + 7);
  EXPECT_EQ(120u, seen.size());  // C(10, 7)
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // is_sorted accepts equal neighbours, so the set is needed to rule out duplicates.
  EXPECT_EQ(std::set<std::vector<unsigned long>>(seen.begin(), seen.end()).size(), seen.size());
  EXPECT_EQ((std::vector<unsigned long>{3, 4, 5, 6, 7, 8, 9}), seen.back());
}

// ---- scoring ---------------------------------------------------------------

double Log10Binomial(int n, int k) {
  // lgamma(n + 1) is ln(n!), so the binomial is never formed itself. C(200, 100) is about 9e58,
  // which a float could not hold.
  return (std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0)) / std::log(10.0);
}

TEST(OrsaScoring, LogTablesAreDecimalLogBinomials) {
  for (int n : {8, 9, 31, 200}) {
    od::LogTables t;
    ASSERT_EQ(0, od::BuildLogTables(n, t));
    ASSERT_EQ(static_cast<size_t>(n) + 1, t.logcn.size());
    for (int k = 0; k <= n; ++k) {
      EXPECT_NEAR(Log10Binomial(n, k), t.logcn[k], 2e-6 * (1 + Log10Binomial(n, k))) << n << " " << k;
      // C(7, 7) = 1 has logarithm 0. Below 7 the binomial is 0 and its logarithm would be -inf;
      // the table holds 0 there instead.
      const double c7 = k < 8 ? 0.0 : Log10Binomial(k, 7);
      EXPECT_NEAR(c7, t.logc7[k], 2e-6 * (1 + c7)) << n << " " << k;
    }
    EXPECT_EQ(0.0f, t.logcn[0]);
    EXPECT_EQ(0.0f, t.logcn[n]);
    // Three is the most matrices one sample can give, and n - 7 is the number of inlier counts
    // from 8 to n. For n = 200 this is log10(579), about 2.76.
    EXPECT_FLOAT_EQ(static_cast<float>(std::log10(3.0 * (n - 7))), t.loge0);
  }
}

// The index is simply the position, and nothing is sorted here: callers that mean a ranking must
// pass ascending values.
std::vector<OrsaResidual> Residuals(const std::vector<float>& e) {
  std::vector<OrsaResidual> r;
  for (size_t i = 0; i < e.size(); ++i) r.emplace_back(e[i], i);
  return r;
}

// NFA(k) = loge0 + (k - 7)(0.5 log10 e_k + logalpha0) + log10 C(n, k) + log10 C(k, 7).
TEST(OrsaScoring, BestNfaAgainstTheFormula) {
  const int n = 60;
  std::mt19937 rng(17);
  // These are squared residuals. With e_40 near 4e-6, k = 40 scores about 2.2 - 99.0 + 15.6 + 7.3
  // = -73.9. At k = 41 the residual is at least 1e-3 and the score cannot go below 2.2 - 61.2 +
  // 15.3 + 7.4 = -36.3, so the minimum sits at the jump.
  std::uniform_real_distribution<float> small(1e-6f, 4e-6f), big(1e-3f, 5e-2f);
  std::vector<float> e;
  for (int i = 0; i < 40; ++i) e.push_back(small(rng));
  for (int i = 40; i < n; ++i) e.push_back(big(rng));
  std::sort(e.begin(), e.end());
  od::LogTables t;
  ASSERT_EQ(0, od::BuildLogTables(n, t));
  const float logalpha0 = -0.3f;
  double want = std::numeric_limits<double>::infinity();
  int wantK = 0;
  for (int k = 8; k <= n; ++k) {
    const double nfa = std::log10(3.0 * (n - 7)) + (k - 7) * (0.5 * std::log10(e[k - 1]) + logalpha0) +
                       Log10Binomial(n, k) + Log10Binomial(k, 7);
    if (nfa < want) {
      want = nfa;
      wantK = k;
    }
  }
  int k = 0;
  const float got = od::BestNfa(Residuals(e), t, logalpha0, k);
  EXPECT_EQ(40, wantK) << "fixture: the inliers end at 40";
  EXPECT_EQ(wantK, k);
  EXPECT_NEAR(want, got, 1e-3 * std::fabs(want));
}

TEST(OrsaScoring, EdgeLists) {
  od::LogTables t;
  ASSERT_EQ(0, od::BuildLogTables(20, t));
  int k = -1;
  // All residuals 0: NFA is -inf for every k, and the first k wins.
  EXPECT_EQ(-std::numeric_limits<float>::infinity(), od::BestNfa(Residuals(std::vector<float>(20, 0.0f)), t, -0.4f, k));
  // At k = 8 the factor k - 7 is already 1, so log10(0) gives -inf at once and no later k is
  // strictly smaller.
  EXPECT_EQ(8, k);
  // Residuals that are not numbers never score.
  od::BestNfa(Residuals(std::vector<float>(20, std::numeric_limits<float>::quiet_NaN())), t, -0.4f, k);
  // k held 8 from the call before, so the 0 shows that BestNfa resets it when nothing scores.
  EXPECT_EQ(0, k);
  // Fewer than eight entries cannot score.
  od::BestNfa(Residuals(std::vector<float>(7, 0.0f)), t, -0.4f, k);
  EXPECT_EQ(0, k);
}

// Nine equal values serve as a label: any entry of best.F then tells which candidate was kept.
AMatrix<float> Filled(float v) {
  AMatrix<float> m(3, 3);
  for (int i = 0; i < 9; ++i) m.data[i] = v;
  return m;
}

TEST(OrsaScoring, OnlyAStrictlySmallerNfaReplacesTheBest) {
  od::LogTables t;
  ASSERT_EQ(0, od::BuildLogTables(20, t));
  std::vector<float> e(20);
  for (int i = 0; i < 20; ++i) e[i] = 1e-6f * (i + 1);
  const std::vector<OrsaResidual> r = Residuals(e);
  od::Best best;
  bool improved = false;
  ASSERT_EQ(0, od::TryImprove(best, Filled(1), r, t, -0.4f, improved));
  EXPECT_TRUE(improved);
  const float nfa = best.nfa;
  const std::vector<unsigned long> inliers = best.inliers;
  ASSERT_GE(inliers.size(), 8u);
  // error2 is the squared residual of the last inlier; no root has been taken at this stage.
  EXPECT_EQ(e[inliers.size() - 1], best.error2);
  // Equal score: kept.
  ASSERT_EQ(0, od::TryImprove(best, Filled(2), r, t, -0.4f, improved));
  EXPECT_FALSE(improved);
  EXPECT_EQ(1.0f, best.F.data[4]);
  EXPECT_EQ(nfa, best.nfa);
  // All-zero residuals score -inf, which beats it, and a second -inf does not.
  const std::vector<OrsaResidual> zeros = Residuals(std::vector<float>(20, 0.0f));
  ASSERT_EQ(0, od::TryImprove(best, Filled(3), zeros, t, -0.4f, improved));
  EXPECT_TRUE(improved);
  EXPECT_EQ(8u, best.inliers.size());
  EXPECT_EQ(0.0f, best.error2);
  ASSERT_EQ(0, od::TryImprove(best, Filled(4), zeros, t, -0.4f, improved));
  // -inf is not smaller than -inf, so the first such model stays.
  EXPECT_FALSE(improved);
  EXPECT_EQ(3.0f, best.F.data[0]);
}

// ---- the geometric steps ----------------------------------------------------

TEST(OrsaGeometry, SortedResidualsMatchTheLineDistance) {
  const Scene s = MakeScene(30, 0.3, 21u);
  AMatrix<float> F(3, 3);
  const float F0[9] = {0.3f, -12.5f, 1.1f, 12.0f, 0.2f, -3.5f, -1.3f, 3.6f, 0.05f};
  M3 Fd;
  // Both matrices take the value already rounded to float, so the comparison measures only the
  // error of the residual computation.
  for (int i = 0; i < 9; ++i) Fd.m[i] = F.data[i] = F0[i];
  std::vector<Match> m = s.normalised;
  // After the 30 scene matches, index 30 repeats match 3, index 31 holds the NaN, and index 32
  // repeats match 0.
  m.push_back(m[3]);  // a tie: ordered by index
  m.push_back({std::numeric_limits<float>::quiet_NaN(), 1, 2, 3});
  m.push_back(m[0]);
  std::vector<OrsaResidual> r(1);  // resized to one entry per match
  sortedEpipolarResiduals(F, m, r);
  ASSERT_EQ(m.size(), r.size());
  std::vector<bool> seen(m.size(), false);
  for (size_t k = 0; k < r.size(); ++k) {
    const size_t i = r[k].second;
    ASSERT_LT(i, m.size());
    EXPECT_FALSE(seen[i]);
    seen[i] = true;
    if (i == 31) {
      EXPECT_TRUE(std::isnan(r[k].first));
      EXPECT_EQ(r.size() - 1, k) << "NaN sorts last";
      continue;
    }
    const double d = EpipolarDistance(Fd, m[i].xL, m[i].yL, m[i].xR, m[i].yR);
    EXPECT_NEAR(d, std::sqrt(r[k].first), 1e-6) << i;
    if (k) {
      EXPECT_LE(r[k - 1].first, r[k].first);
    }
  }
  // Returns an iterator into r, so comparing two ranks compares places in the sorted list.
  auto rank = [&](size_t idx) { return std::find_if(r.begin(), r.end(), [&](auto& e) { return e.second == idx; }); };
  EXPECT_LT(rank(3), rank(30));
  EXPECT_LT(rank(0), rank(32));
  // A matrix that is not 3x3 gives NaN residuals in index order.
  sortedEpipolarResiduals(AMatrix<float>(2, 2), m, r);
  for (size_t k = 0; k < r.size(); ++k) {
    EXPECT_TRUE(std::isnan(r[k].first));
    EXPECT_EQ(k, r[k].second);
  }
}

TEST(OrsaGeometry, SevenPointSolutionsPassThroughTheSample) {
  const Scene s = MakeScene(7, 0.0, 31u, 0.0);
  const unsigned long sample[7] = {0, 1, 2, 3, 4, 5, 6};
  // Starts with more matrices than can be returned, so leftovers would show in the size check.
  std::vector<AMatrix<float>> Fs(5);
  ASSERT_EQ(0, solveFundamental7Point(s.normalised, sample, Fs));
  ASSERT_TRUE(Fs.size() == 1 || Fs.size() == 3) << Fs.size();
  const M3 truth = s.F;
  double bestAgreement = 0;
  for (const AMatrix<float>& F : Fs) {
    ASSERT_EQ(3, F.rows);
    // Rank 2: the determinant is small against the entries.
    double norm = 0;
    // F is known only up to scale; dividing by its largest entry gives the determinant limit a
    // fixed meaning.
    for (int i = 0; i < 9; ++i) norm = std::max(norm, std::fabs(static_cast<double>(F.data[i])));
    double d[9];
    for (int i = 0; i < 9; ++i) d[i] = F.data[i] / norm;
    const double det =
        d[0] * (d[4] * d[8] - d[5] * d[7]) - d[1] * (d[3] * d[8] - d[5] * d[6]) + d[2] * (d[3] * d[7] - d[4] * d[6]);
    EXPECT_LT(std::fabs(det), 1e-4);
    // Every sampled match lies on its epipolar line.
    for (const Match& m : s.normalised) {
      const double l0 = d[0] * m.xL + d[1] * m.yL + d[2], l1 = d[3] * m.xL + d[4] * m.yL + d[5],
                   l2 = d[6] * m.xL + d[7] * m.yL + d[8];
      // Normalised units: 1e-4 is about 0.03 pixels.
      EXPECT_LT(std::fabs(m.xR * l0 + m.yR * l1 + l2) / std::hypot(l0, l1), 1e-4);
    }
    // Compare with the true matrix in pixel units, up to scale and sign.
    const M3 Fp = ToPixels(s, F);
    // The cosine of the angle between the two matrices taken as 9-vectors: 1 in absolute value
    // when one is a multiple of the other, whatever its sign.
    double dot = 0, na = 0, nb = 0;
    for (int i = 0; i < 9; ++i) {
      dot += Fp.m[i] * truth.m[i];
      na += Fp.m[i] * Fp.m[i];
      nb += truth.m[i] * truth.m[i];
    }
    bestAgreement = std::max(bestAgreement, std::fabs(dot) / std::sqrt(na * nb));
  }
  // Exact projections: one root is the true matrix.
  EXPECT_GT(bestAgreement, 0.99999);
  // An index past the list is refused.
  const unsigned long bad[7] = {0, 1, 2, 3, 4, 5, 7};
  // The list has indices 0 to 6, so 7 is the first invalid one. Fs still held the solutions, which
  // a refused call must clear.
  EXPECT_EQ(3, solveFundamental7Point(s.normalised, bad, Fs));
  EXPECT_TRUE(Fs.empty());
}

// The trials' slot form against the exported step: the same one or three
// matrices bit for bit, over many samples, so that the slots are reused
// after both one and three roots.
TEST(OrsaGeometry, SevenPointSlotsMatchTheExportedStep) {
  const Scene s = MakeScene(60, 0.3, 41u);
  // The slots live across all samples, whereas Fs is new each time. Only the first count slots
  // belong to the current sample; after three roots followed by one, the others may hold older
  // matrices.
  std::vector<AMatrix<float>> slots;
  int count = -1;
  std::set<size_t> rootCounts;
  for (int t = 0; t < 200; ++t) {
    unsigned long pos[7];
    od::DrawSample(t, s.normalised.size(), pos);
    std::vector<AMatrix<float>> Fs;
    ASSERT_EQ(0, solveFundamental7Point(s.normalised, pos, Fs)) << t;
    ASSERT_EQ(0, od::SevenPointInto(s.normalised, pos, slots, count)) << t;
    ASSERT_EQ(Fs.size(), static_cast<size_t>(count)) << t;
    ASSERT_LE(slots.size(), 3u);
    rootCounts.insert(Fs.size());
    for (int k = 0; k < count; ++k) {
      ASSERT_EQ(3, slots[k].rows);
      ASSERT_EQ(3, slots[k].cols);
      EXPECT_EQ(0, std::memcmp(Fs[k].data, slots[k].data, 9 * sizeof(float))) << "sample " << t << " root " << k;
    }
  }
  EXPECT_EQ((std::set<size_t>{1, 3}), rootCounts) << "both root counts were reached";
  const unsigned long bad[7] = {0, 1, 2, 3, 4, 5, 60};
  EXPECT_EQ(3, od::SevenPointInto(s.normalised, bad, slots, count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(3, od::SevenPointInto(s.normalised, nullptr, slots, count));
}

TEST(OrsaExports, NamesAreExportedAndHelpersHidden) {
  for (const char* name : {"orsa", "orsa_x", "solveFundamental7Point", "sortedEpipolarResiduals"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // The tests above call helpers of this namespace directly, yet they must stay out of the
  // exported names.
  for (const char* name : {"ryx_orsa_detail::Run", "ryx_orsa_detail::DrawSample", "ryx_orsa_detail::BestNfa",
                           "ryx_orsa_detail::SevenPointInto"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
