// A-contrario random sample consensus with a seven-point fundamental-matrix
// model: separates correct from wrong left-right matches without a fixed
// inlier threshold by keeping the candidate of the lowest number of false
// alarms (NFA), which trades the inlier count against the largest residual.
//
// A fundamental matrix F maps a left point to its epipolar line in the right
// image: (xR, yR, 1) F (xL, yL, 1)^T = 0.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ryx_export.h"
#include "ryx_fasthessian.h"
#include "ryx_log.h"
#include "ryx_numerics.h"

// The source of every random choice, 500 rows of 7 (row t serves iteration t,
// counted from 0), so that every run is reproducible. Constant data.
constexpr int kOrsaRandRows = 500;
extern const uint32_t orsa_rand_LUT[kOrsaRandRows * 7];

// {squared epipolar residual, match index}.
using OrsaResidual = std::pair<float, unsigned long>;

// Modes: 0 exhaustive (7-subsets in lexicographic order), 1 random,
// 2 optimised random (the last tenth of the budget draws from the best
// inliers), 3 automatic (0 when every 7-subset fits in the budget, else 2);
// any other value acts as 1. `stop` ends the run at the first meaningful
// model (NFA < 0). `logalpha0` is log10 of the chance that a random image
// point lies within unit distance of a given epipolar line.
//
// 0 with `inliers` (ascending residual), `errorMax` (largest inlier
// residual) and `F` (3x3) set; -1 for fewer than 8 matches (message on
// stderr, outputs untouched) and when no candidate ever scores (outputs
// cleared: no inliers, errorMax 0, F zero); 5 when memory runs out; or the
// status of a failed seven-point step. Random runs last at most 500
// iterations.
RYX_EXPORT int orsa(const std::vector<Match>& matches, int ntrial, int mode, bool stop, float logalpha0,
                    std::vector<unsigned long>& inliers, float& errorMax, ryxRectifBase::AMatrix<float>& F);
// The same entry; only the line number of its log message differs.
RYX_EXPORT int orsa_x(const std::vector<Match>& matches, int ntrial, int mode, bool stop, float logalpha0,
                      std::vector<unsigned long>& inliers, float& errorMax, ryxRectifBase::AMatrix<float>& F);

// Clears `Fs` and appends the one or three fundamental matrices through the
// seven matches `sample` indexes. 0, or 5 when a matrix cannot be allocated.
RYX_EXPORT int solveFundamental7Point(const std::vector<Match>& matches, const unsigned long* sample,
                                      std::vector<ryxRectifBase::AMatrix<float>>& Fs);

// One entry per match, sorted ascending by squared residual, then by index;
// residuals that are not numbers sort last. A matrix that is not 3x3 gives
// NaN residuals; the list is left empty when it cannot be sized.
RYX_EXPORT void sortedEpipolarResiduals(const ryxRectifBase::AMatrix<float>& F, const std::vector<Match>& matches,
                                        std::vector<OrsaResidual>& residuals);

// Building blocks of orsa, open to the tests.
namespace ryx_orsa_detail {

// log10 C(n, k) for k = 0..n, log10 C(k, 7) for k = 0..n (0 below 8) and
// log10(3 (n - 7)) (at most three matrices per sample, n - 7 matches tested).
struct LogTables {
  float loge0 = 0;
  std::vector<float> logcn;
  std::vector<float> logc7;
};
// 0, or 5 when the tables cannot be allocated. n >= 8.
int BuildLogTables(int n, LogTables& tables);

// Smallest NFA over k = 8..N of a sorted residual list, the first k on ties;
// k = 0 (and +inf) when N < 8 or no NFA is smaller than +inf.
float BestNfa(const std::vector<OrsaResidual>& residuals, const LogTables& tables, float logalpha0, int& k);

// Positions of iteration t's sample in a sampling set of `setSize` entries
// (setSize >= 7, t < kOrsaRandRows): distinct and ascending.
void DrawSample(int t, unsigned long setSize, unsigned long positions[7]);
// Next 7-subset of 0..n-1 in lexicographic order; false when none is left.
bool NextSubset(unsigned long n, unsigned long positions[7]);

struct Best {
  float nfa;  // starts at the largest finite float
  float error2;
  ryxRectifBase::AMatrix<float> F;
  std::vector<unsigned long> inliers;
  Best();
};
// Scores candidate F by its sorted residuals; a strictly smaller NFA than the
// best replaces it. 0, or 5 when the best cannot be stored.
int TryImprove(Best& best, const ryxRectifBase::AMatrix<float>& F, const std::vector<OrsaResidual>& residuals,
               const LogTables& tables, float logalpha0, bool& improved);

// solveFundamental7Point into kept slots: slots[0..count) receive the one or
// three matrices; slots are added (3x3) only when there are too few, so a
// run's trials reuse their storage. 0, 3 for a bad sample, 5 without memory.
int SevenPointInto(const std::vector<Match>& matches, const unsigned long* sample,
                   std::vector<ryxRectifBase::AMatrix<float>>& slots, int& count);

// What a run did.
struct Trace {
  int mode = -1;        // the mode that ran (after the automatic choice)
  int iterations = 0;   // iterations sampled and scored
  int optimisedAt = 0;  // iteration after which the optimised phase began (0: never)
};
int Run(const std::vector<Match>& matches, int ntrial, int mode, bool stop, float logalpha0,
        std::vector<unsigned long>& inliers, float& errorMax, ryxRectifBase::AMatrix<float>& F,
        RyxLogLine logLine, Trace* trace);

}  // namespace ryx_orsa_detail
