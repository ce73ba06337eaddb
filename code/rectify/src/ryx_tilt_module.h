// Mounting angles that are not multiples of 90 degrees. The depth engine
// turns the images by the nearest quarter turn; this module reduces the
// mounting angle to the residual that is left, turns the principal points and
// the matched points by it about the image centre, and builds the affine
// rotation homographies of the pair.
//
// Angles are in degrees unless a name says otherwise. Statuses: 0; 3 for an
// invalid argument (nothing is written then); 5 when a homography built
// inside carries a nonzero status; or the code of a failing inner step.
#pragma once

#include <vector>

#include "ryx_calib_data.h"
#include "ryx_export.h"
#include "ryx_fasthessian.h"
#include "ryx_homography.h"
#include "ryx_selfcalib_types.h"

// The residual of camera_structure: 0 for quarter turns; 45..89 and 225..269
// become 315..359, 91..134 and 271..314 become 1..44; everything else
// (1..44, 135..179, 181..224, 315..359, values outside 0..359) is kept.
RYX_EXPORT int getRotationAngle(Ryx_rectifyParasPreview_in* params, int& angle);
// ratio := 1.0; 3 for an angle outside 0..359 or a size below 1.
RYX_EXPORT int getFullviewRatio(int angle, int width, int height, double& ratio);
// Multiplies the four focal lengths by s (2^-52 <= s <= 1 + 2^-52).
RYX_EXPORT int focalLengthZoom(double s, double* fxL, double* fyL, double* fxR, double* fyR);
// Turns both principal points about (width / 2, height / 2) by the residual
// (minus 180 within 45 degrees of 180) with scale s, rounding them to single
// precision; other angles only round them.
RYX_EXPORT int rotatePrincipalPoint(int angle, double s, int width, int height, double* cxL, double* cyL, double* cxR,
                                    double* cyR);
// The first two rows of the rotation about (cx, cy) by angle with scale s:
// (a, b, (1 - a) cx - b cy) and (-b, a, b cx + (1 - a) cy), a = s cos, b = s sin.
RYX_EXPORT int get2DRotationMatrix(double cx, double cy, double angle, double s, double* out);
// HL and HR: identity for quarter turns, else the rotation about the image
// centre by angle with scale s in their first two rows.
RYX_EXPORT int getAffineHomography(int width, int height, Ins_para_S params, int angle, double s,
                                   ryxRectifBase::Homography& HL, ryxRectifBase::Homography& HR);
// Maps the left points through HL and the right ones through HR, keeping the
// matches whose four coordinates lie strictly inside (0, size - 1).
RYX_EXPORT int rotatePoint(int width, int height, int angle, ryxRectifBase::Homography HL, ryxRectifBase::Homography HR,
                           std::vector<Match>& matches);
// Hy := the translation by (0, height / 2 - cyL).
RYX_EXPORT int getHyHomography(int width, int height, Ins_para_S params, ryxRectifBase::Homography& Hy);

// Rotations about each camera's principal point: H = T R T^-1.
RYX_EXPORT int getRotationHomography(int width, int height, Ins_para_S params, ryxRectifBase::Homography& HL,
                                     ryxRectifBase::Homography& HR, double angle);
// getRotationHomography, then the matches mapped and filtered as rotatePoint.
RYX_EXPORT int getRotatePoint(int width, int height, std::vector<Match>& matches, Ins_para_S params, double angle,
                              ryxRectifBase::Homography& HL, ryxRectifBase::Homography& HR);
// Filters the matches, then maps both points of each by the affine rows of
// the left rotation; HL and HR receive the rotations.
RYX_EXPORT int getAffineRotatePoint(int width, int height, Ins_para_S params, std::vector<Match>& matches,
                                    ryxRectifBase::Homography& HL, ryxRectifBase::Homography& HR, double angleRadians,
                                    double s);
// Turns the record's two planes by the quarter turn nearest the mounting
// angle and updates its sizes and angle to match.
RYX_EXPORT int rotateImage(Ryx_rectifyParasPreview_in* params);
// When the mean of the first ten disparities m is negative: H := T(-m, 0) H
// and every disparity is raised by -m. 3 for fewer than ten.
RYX_EXPORT int negativeDisparityProcess(int width, int height, int, std::vector<double>& disparities,
                                        ryxRectifBase::Homography& H);
