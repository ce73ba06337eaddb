/*
 * Splits the mounting angle of a stereo pair into a turn of the pixels and a remainder that is
 * applied to points and homographies. rotateImage turns the planes and stores the remainder in the
 * record, while getRotationAngle folds the angle without touching pixels; rotatePrincipalPoint
 * expects an angle folded by either of them. Rotations come in two kinds: get2DRotationMatrix
 * feeds those about the image centre, BuildPointRotations makes those about each principal point,
 * and their sines have opposite signs. Nothing is kept between calls, so results travel only
 * through the arguments.
 */
#include "ryx_tilt_module.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ryx_filter.h"
#include "ryx_image.h"
#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_status.h"

using ryxRectifBase::Homography;

namespace {

const char kSrcPath[] = "code/rectify/src/ryx_tilt_module";

// Log lines: the three local homographies of the two point rotations, the
// steps of the affine homography and of its point rotation, and the
// translation of the disparity shift.
constexpr RyxLogLine kLinesRotationHomography[3] = {154, 155, 156};
constexpr RyxLogLine kLinesRotatePoint[3] = {220, 221, 222};
constexpr RyxLogLine kLineAffineHy = 543;
constexpr RyxLogLine kLineAffineRotateL = 572;
constexpr RyxLogLine kLineAffineRotateR = 574;
constexpr RyxLogLine kLineAffineRotateHomography = 576;
constexpr RyxLogLine kLineNegativeDisparityShift = 471;
const double kDegToRad = 0.017453292519943334;  // 3.14159265358980 / 180
// The lower bound keeps zero and negative scales out, so a rotation cannot collapse the image to a
// point.
const double kScaleMin = 0x1p-52;
const double kScaleMax = 1.0 + 0x1p-52;

// Must hold before data is indexed, because the code below writes elements directly without a
// bounds check.
bool HasStorage(const Homography& h) { return h.data != nullptr && h.size() == 9; }
// A NaN fails both comparisons and is therefore rejected as well.
bool InScale(double s) { return s >= kScaleMin && s <= kScaleMax; }
bool QuarterTurn(int a) { return a == 0 || a == 90 || a == 180 || a == 270; }
// The nonzero results getRotationAngle gives for 0..359. Angles it would still fold, such as 60,
// are not in the set, so an unfolded angle does not lead to a rotation.
bool Residual(int a) {
  return (a >= 1 && a <= 44) || (a >= 135 && a <= 179) || (a >= 181 && a <= 224) || (a >= 315 && a <= 359);
}

// Strictly inside (0, size - 1) on both axes.
bool Inside(double x, double y, int width, int height) { return x > 0 && x < width - 1 && y > 0 && y < height - 1; }

// A match passes only when both of its points do; at width 640, x = 0 and x = 639 already fail.
bool Inside(const Match& m, int width, int height) {
  return Inside(m.xL, m.yL, width, height) && Inside(m.xR, m.yR, width, height);
}

// Writes the six rotation elements into the first two rows of h.
void SetAffineRows(Homography& h, const double m[6]) {
  // The third row keeps whatever h held before, so h must already end in an affine last row.
  for (int j = 0; j < 3; ++j) {
    h.data[j] = m[j];
    h.data[3 + j] = m[3 + j];
  }
}

// Maps every match through HL (left) and HR (right) with single-precision
// rounding and keeps those that land inside. 5 when memory runs out.
int MapAndFilter(int width, int height, const Homography& HL, const Homography& HR, std::vector<Match>& matches) {
  try {
    // Survivors are collected apart and swapped in after the loop, so running out of memory leaves
    // matches as it was.
    std::vector<Match> kept;
    kept.reserve(matches.size());
    for (const Match& m : matches) {
      double xl = m.xL, yl = m.yL, xr = m.xR, yr = m.yR;
      HL(xl, yl, width, height);
      HR(xr, yr, width, height);
      // The test uses the mapped positions, so a point that started inside is dropped if the
      // rotation carries it over the border.
      if (!Inside(xl, yl, width, height) || !Inside(xr, yr, width, height)) continue;
      kept.push_back(
          Match{static_cast<float>(xl), static_cast<float>(yl), static_cast<float>(xr), static_cast<float>(yr)});
    }
    matches.swap(kept);
  } catch (const std::bad_alloc&) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}

// HL = T_L R T_L^-1 and HR = T_R R T_R^-1 for the rotation R by `angle`
// degrees and the translations to each principal point; the three local
// homographies report their status at the given log lines.
int BuildPointRotations(const Ins_para_S& params, double angle, Homography& HL, Homography& HR,
                        const RyxLogLine lines[3]) {
  Homography R, TL, TR;
  const Homography* locals[3] = {&R, &TL, &TR};
  for (int k = 0; k < 3; ++k)
    if (locals[k]->status != 0 || !HasStorage(*locals[k])) return ryxLogVal(kSrcPath, lines[k], locals[k]->status);
  const double theta = angle * kDegToRad, c = std::cos(theta), s = std::sin(theta);
  // The sine signs are the reverse of get2DRotationMatrix, so the same angle turns the other way
  // here. With 90 degrees and principal point (320, 240), the point (330, 240) goes to (320, 250).
  R.data[0] = c, R.data[1] = -s, R.data[3] = s, R.data[4] = c;
  TL.setTrans(params.cxL, params.cyL);
  TR.setTrans(params.cxR, params.cyR);
  // Read from right to left: the principal point moves to the origin, the turn is applied, and the
  // origin moves back, which leaves the principal point fixed.
  HL = (TL * R) * TL.inverse();
  HR = (TR * R) * TR.inverse();
  // HL and HR are already overwritten when this reports 5, so a caller must not use them after a
  // failure.
  return HL.status != 0 || HR.status != 0 || !HasStorage(HL) || !HasStorage(HR) ? 5 : 0;
}

}  // namespace

int getRotationAngle(Ryx_rectifyParasPreview_in* params, int& angle) {
  if (params == nullptr) return kRyxBadArgument;
  const int a = params->camera_structure;
  // Folding adds or subtracts quarter turns modulo 360: 60 becomes 330, 100 becomes 10, 250
  // becomes 340 and 300 becomes 30. Folding a result again changes nothing.
  if (QuarterTurn(a))
    angle = 0;
  else if (a >= 45 && a <= 89)
    angle = a + 270;
  else if (a >= 91 && a <= 134)
    angle = a - 90;
  else if (a >= 225 && a <= 269)
    angle = a + 90;
  else if (a >= 271 && a <= 314)
    angle = a - 270;
  else
    angle = a;
  return kRyxOk;
}

int getFullviewRatio(int angle, int width, int height, double& ratio) {
  if (angle < 0 || angle > 359 || width <= 0 || height <= 0) return kRyxBadArgument;
  // The ratio does not depend on the angle or the size; those are only checked for range.
  ratio = 1.0;
  return kRyxOk;
}

int focalLengthZoom(double s, double* fxL, double* fyL, double* fxR, double* fyR) {
  // All checks come before the first multiplication, so a rejected call leaves the four lengths
  // unscaled.
  if (!InScale(s) || fxL == nullptr || fyL == nullptr || fxR == nullptr || fyR == nullptr) return kRyxBadArgument;
  *fxL *= s;
  *fyL *= s;
  *fxR *= s;
  *fyR *= s;
  return kRyxOk;
}

int rotatePrincipalPoint(int angle, double s, int width, int height, double* cxL, double* cyL, double* cxR,
                         double* cyR) {
  if (angle < 0 || angle > 359 || !InScale(s) || cxL == nullptr || cyL == nullptr || cxR == nullptr || cyR == nullptr)
    return kRyxBadArgument;
  Homography HL, HR;
  if (HL.status != 0 || HR.status != 0 || !HasStorage(HL) || !HasStorage(HR)) return kRyxNoMemory;
  if (Residual(angle)) {
    // Within 45 degrees of a half turn the points turn by the remainder.
    const double theta = angle >= 135 && angle <= 224 ? angle - 180 : angle;
    double m[6];
    // The halves are integer divisions: a width of 641 gives centre 320, where getAffineHomography
    // uses 320.5. The angle passed here is 20 for 200 and -30 for 150.
    get2DRotationMatrix(static_cast<double>(width / 2), static_cast<double>(height / 2), theta, s, m);
    SetAffineRows(HL, m);
    SetAffineRows(HR, m);
  }
  HL(*cxL, *cyL, width, height);
  HR(*cxR, *cyR, width, height);
  return kRyxOk;
}

int get2DRotationMatrix(double cx, double cy, double angle, double s, double* out) {
  // The negated comparison also rejects NaN. There is no upper limit on s here, unlike in InScale.
  if (!(s >= kScaleMin) || out == nullptr) return kRyxBadArgument;
  const double theta = angle * kDegToRad;
  const double a = s * std::cos(theta), b = s * std::sin(theta);
  out[0] = a;
  out[1] = b;
  // The offsets keep (cx, cy) fixed. For centre (320, 240), 90 degrees and s = 1 the rows are
  // about (0, 1, 80) and (-1, 0, 560), which send (320, 240) to itself and (330, 240) to (320,
  // 230).
  out[2] = (1 - a) * cx - b * cy;
  out[3] = -b;
  out[4] = a;
  out[5] = b * cx + (1 - a) * cy;
  return kRyxOk;
}

int getAffineHomography(int width, int height, Ins_para_S params, int angle, double s, Homography& HL, Homography& HR) {
  // Only zero sizes are stopped here; negative ones are refused by getHyHomography below and come
  // back as its status.
  if (width == 0 || height == 0 || !(s >= kScaleMin) || !HasStorage(HL) || !HasStorage(HR)) return kRyxBadArgument;
  Homography Hy;
  const int ret = getHyHomography(width, height, params, Hy);
  if (ret != 0) return ryxLogRet(kSrcPath, kLineAffineHy, ret);
  // The scale s has no effect on this path, since both results are plain identities.
  if (QuarterTurn(angle)) {
    HL.setId();
    HR.setId();
    return kRyxOk;
  }
  double m[6];
  // The status needs no test, because s has passed the same lower bound above and m is not null.
  get2DRotationMatrix(width * 0.5, height * 0.5, angle, s, m);
  SetAffineRows(HL, m);
  SetAffineRows(HR, m);
  return kRyxOk;
}

int rotatePoint(int width, int height, int angle, Homography HL, Homography HR, std::vector<Match>& matches) {
  if (width <= 0 || height <= 0 || !HasStorage(HL) || !HasStorage(HR)) return kRyxBadArgument;
  // Quarter turns return before the filter, so matches on or beyond the border stay in the list in
  // this case.
  if (QuarterTurn(angle)) return kRyxOk;
  return MapAndFilter(width, height, HL, HR, matches);
}

int getHyHomography(int width, int height, Ins_para_S params, Homography& Hy) {
  if (width <= 0 || height <= 0 || !HasStorage(Hy)) return kRyxBadArgument;
  // Only the left camera's cyL counts: with height 480 and cyL 250 the shift is -10, which brings
  // that row to 240.
  Hy.setTrans(0.0, height * 0.5 - params.cyL);
  return kRyxOk;
}

int getRotationHomography(int width, int height, Ins_para_S params, Homography& HL, Homography& HR, double angle) {
  if (width <= 0 || height <= 0 || !HasStorage(HL) || !HasStorage(HR)) return kRyxBadArgument;
  // Quarter turns get no shortcut here; the matrices are computed for whatever angle is given.
  return BuildPointRotations(params, angle, HL, HR, kLinesRotationHomography);
}

int getRotatePoint(int width, int height, std::vector<Match>& matches, Ins_para_S params, double angle, Homography& HL,
                   Homography& HR) {
  if (width <= 0 || height <= 0 || !HasStorage(HL) || !HasStorage(HR)) return kRyxBadArgument;
  const int ret = BuildPointRotations(params, angle, HL, HR, kLinesRotatePoint);
  if (ret != 0) return ret;
  // If memory runs out at this point, HL and HR already hold the new rotations while matches is
  // still the old list.
  return MapAndFilter(width, height, HL, HR, matches);
}

int getAffineRotatePoint(int width, int height, Ins_para_S params, std::vector<Match>& matches, Homography& HL,
                         Homography& HR, double angleRadians, double s) {
  if (width == 0 || height == 0 || !InScale(s) || !HasStorage(HL) || !HasStorage(HR)) return kRyxBadArgument;
  const double degrees = angleRadians * 180 / 3.1415926535898;
  // Written as a negation so that NaN is refused along with infinities and large values.
  if (!(std::fabs(degrees) < 2147483647.0)) return kRyxBadArgument;  // truncation to int must be defined
  Homography AL;
  if (AL.status != 0 || !HasStorage(AL)) return ryxLogVal(kSrcPath, kLineAffineRotateL, AL.status);
  Homography AR;
  if (AR.status != 0 || !HasStorage(AR)) return ryxLogVal(kSrcPath, kLineAffineRotateR, AR.status);
  // The cast drops the fraction toward zero: 0.2 rad is about 11.46 degrees and turns by 11, and
  // anything under one degree becomes 0 and yields the identity.
  const int ret = getAffineHomography(width, height, params, static_cast<int>(degrees), s, AL, AR);
  if (ret != 0) return ryxLogRet(kSrcPath, kLineAffineRotateHomography, ret);
  try {
    std::vector<Match> kept;
    kept.reserve(matches.size());
    // AL serves the right points too, since getAffineHomography gives both sides the same rows.
    // The last row is not read, so there is no perspective division.
    auto map = [&AL](float x, float y, float* ox, float* oy) {
      *ox = static_cast<float>(AL.data[0] * x + AL.data[1] * y + AL.data[2]);
      *oy = static_cast<float>(AL.data[3] * x + AL.data[4] * y + AL.data[5]);
    };
    for (const Match& m : matches) {
      // Tested before mapping, unlike in MapAndFilter, so the mapped points kept here may lie
      // outside the image.
      if (!Inside(m, width, height)) continue;
      Match out;
      map(m.xL, m.yL, &out.xL, &out.yL);
      map(m.xR, m.yR, &out.xR, &out.yR);
      kept.push_back(out);
    }
    HL = AL;
    HR = AR;
    matches.swap(kept);
  } catch (const std::bad_alloc&) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}

int rotateImage(Ryx_rectifyParasPreview_in* params) {
  if (params == nullptr || params->imgL == nullptr || params->imgR == nullptr) return kRyxBadArgument;
  const int w = params->srcWidthL, h = params->srcHeightL, a = params->camera_structure;
  if (w <= 0 || h <= 0 || a < 0 || a > 359) return kRyxBadArgument;
  int turn, newAngle;
  bool swaps;
  // In each branch newAngle is camera_structure plus turn, modulo 360: 60 + 270 gives 330, and 200
  // + 180 gives 20. The new angles fall in 1..44 or 316..359, so a second call does nothing.
  if (a >= 46 && a <= 134 && a != 90) {
    turn = 270, swaps = true, newAngle = a < 90 ? a + 270 : a - 90;
  } else if (a >= 136 && a <= 224 && a != 180) {
    turn = 180, swaps = false, newAngle = a < 180 ? a + 180 : a - 180;
  } else if (a >= 226 && a <= 314 && a != 270) {
    turn = 90, swaps = true, newAngle = a < 270 ? a + 90 : a - 270;
  } else {
    return kRyxOk;  // quarter turns and the angles no turn brings nearer
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // One block holds both turned planes, left first. The record is not changed until both turns
  // succeed, so a failure leaves it intact.
  uint8_t* work = ryxAllocThroughSeam([n] { return static_cast<uint8_t*>(std::malloc(2 * n)); });
  if (work == nullptr) return kRyxNoMemory;
  const int tw = swaps ? h : w, th = swaps ? w : h;
  uint8_t* planes[2] = {params->imgL, params->imgR};
  for (int k = 0; k < 2; ++k) {
    KImage src{}, dst{};
    src.format = dst.format = RYX_GRAY;
    // Both planes are read with the left image's size and no row padding, so the right plane must
    // have the same w by h layout with one byte per pixel.
    src.width = w, src.height = h, src.stride[0] = w, src.data[0] = planes[k];
    dst.width = tw, dst.height = th, dst.stride[0] = tw, dst.data[0] = work + k * n;
    const int ret = ryxRotate(&src, &dst, turn);
    if (ret != 0) {
      std::free(work);
      return ret;
    }
  }
  // A quarter turn swaps width and height but keeps the byte count n, so the result fits back into
  // the caller's planes.
  std::memcpy(params->imgL, work, n);
  std::memcpy(params->imgR, work + n, n);
  std::free(work);
  if (swaps) {
    int32_t* pairs[6][2] = {{&params->srcWidthL, &params->srcHeightL}, {&params->srcWidthR, &params->srcHeightR},
                            {&params->imgWidthL, &params->imgHeightL}, {&params->imgWidthR, &params->imgHeightR},
                            {&params->workWidth, &params->workHeight}, {&params->outWidth, &params->outHeight}};
    for (auto& p : pairs) std::swap(*p[0], *p[1]);
  }
  params->camera_structure = newAngle;
  return kRyxOk;
}

int negativeDisparityProcess(int width, int height, int, std::vector<double>& disparities, Homography& H) {
  if (width <= 0 || height <= 0 || disparities.size() < 10 || !HasStorage(H)) return kRyxBadArgument;
  Homography T;
  if (T.status != 0 || !HasStorage(T)) return ryxLogVal(kSrcPath, kLineNegativeDisparityShift, T.status);
  double sum = 0;
  for (int i = 0; i < 10; ++i) sum += disparities[i];
  // Only the first ten values decide. If they average -4, every disparity rises by 4, so a single
  // -9 still ends at -5.
  const double m = sum / 10;
  if (m < 0) {
    T.setTrans(-m, 0.0);
    // Multiplying from the left applies the shift after whatever H already does.
    H = T * H;
    for (double& d : disparities) d += -m;
  }
  return kRyxOk;
}
