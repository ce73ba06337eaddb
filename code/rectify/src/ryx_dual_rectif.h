// Rectification estimate of a self-calibration pass: filtering of the
// left-right matches, the estimate itself, checks of a pair of rectifying
// homographies and the disparity range of the rectified matches.
#pragma once

#include <utility>
#include <vector>

#include "ryx_calib_data.h"
#include "ryx_export.h"
#include "ryx_fasthessian.h"
#include "ryx_homography.h"
#include "ryx_rectif_model.h"
#include "ryx_selfcalib_types.h"

// Filters the matches (displacement gate, sample consensus on normalised
// coordinates, centre rejection, neighbour consistency when useOrsa) and
// runs comp_rectif on what is kept. 0 with HL, HR replaced and H3..H7
// filled; -1 when too few matches survive; otherwise the failing step's
// status (HL and HR unchanged). The third and sixth arguments and the two
// trailing lists are not read; verticalFlag 0 selects the horizontal epipole.
RYX_EXPORT int GetRectifyInfo(int w, int h, int unused1, std::vector<Match> matches, int verticalFlag, float unused2,
                              int clampFlag, float angleLimitDeg, float fifthLimit, int maxShift, bool useOrsa,
                              ryxRectifBase::Homography& HL, ryxRectifBase::Homography& HR,
                              ryxRectifBase::Homography& H3, ryxRectifBase::Homography& H4,
                              ryxRectifBase::Homography& H5, ryxRectifBase::Homography& H6,
                              ryxRectifBase::Homography& H7, RectifyOutputTestData_S& test, Ins_para_S ins,
                              std::vector<Match> unused3, std::vector<Match> unused4, const AntiShakeMode& mode);

// out[i] = in[i] with the left point through HL and the right through HR.
RYX_EXPORT void RectifyPoints(int w, int h, std::vector<Match>& in, std::vector<Match>& out,
                              ryxRectifBase::Homography& HL, ryxRectifBase::Homography& HR, int unused);

// True when H moves none of the four image corners by more than 0.8 of the
// smaller image side.
RYX_EXPORT bool RectifyFourCornerPoints(int w, int h, const ryxRectifBase::Homography& H);

// Mean coordinate differences of a and b and twice the deviation of b's
// (x with useX nonzero, else y). 0; 3 when b is shorter than a; 5 memory.
RYX_EXPORT int CalcRectifyRawError(int useX, std::vector<Match>& a, std::vector<Match>& b, float& meanA, float& meanB,
                                   float& twoStdB);

// Splits matches into inliers and outliers by their rectified error and
// reports the range of the other coordinate difference. Does nothing when
// rect is shorter than raw.
RYX_EXPORT void CalcRectifyRealError(int useX, std::vector<Match>& raw, std::vector<Match>& rect, float threshold,
                                     std::vector<Match>& rawInliers, std::vector<Match>& rectInliers,
                                     std::vector<Match>& rectOutliers, std::vector<Match>& rawTight, float& otherMin,
                                     float& otherMax, float& meanRaw, float& meanRect);

// Differences between the kept left points and the right points of matches
// carried into the left frame (HL^-1 HR). Mode 1: first = dx, second = |dy|;
// else first = |dy|, second = dx. maxValue and mean take the caller's start
// values. 0; 3 when w or h is 0, matches is empty or test.vKept is shorter.
RYX_EXPORT int calculatedxdy(int w, int h, int mode, std::vector<Match> matches, ryxRectifBase::Homography HL,
                             ryxRectifBase::Homography HR, RectifyOutputTestData_S& test, double& maxValue,
                             double& mean, std::vector<double>& first, std::vector<double>& second);

// Robust range of the differences (two passes dropping values below mean -
// 2.5 sigma), limited in mode 0 by the calibration's focal length and
// baseline. 0; 3 for an empty list, one value or all values equal (outputs
// untouched).
RYX_EXPORT int find_minmaxdisparity(const std::vector<double>& d, const Ins_para_S& ins, double& dmin, double& dmax,
                                    AntiShakeMode& mode);

// Shifts HR so that the smallest disparity of the well-rectified matches
// becomes 0 and makes HL the identity. 0; 3 when w or h is 0 or no matches.
RYX_EXPORT int calculateHk(int w, int h, std::vector<Match> matches, ryxRectifBase::Homography& HL,
                           ryxRectifBase::Homography& HR, ryxRectifBase::Homography& Hk, double& shift,
                           std::vector<double>& d);

// Building blocks open to the tests (not exported).
namespace ryx_dual_rectif_detail {
// Index of the threshold in the sorted deviations of n matches.
int NeighbourCutIndex(int n);
// Keeps the matches whose direction and length agree with their neighbours
// (appended to out, in order). -1 for an empty list.
int NeighbourFilter(int w, int h, const std::vector<Match>& in, std::vector<Match>& out);
// Both points strictly inside the 2-pixel square around the image centre.
bool InCentreSquare(int w, int h, const Match& m);
}  // namespace ryx_dual_rectif_detail
