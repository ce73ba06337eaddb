/*
 * Runs the tilt module's angle, matrix, homography, match, image and disparity functions on small
 * hand-made inputs and compares the results with values worked out here. Zeroed records, row-major
 * homographies and one fixed set of intrinsics feed the tests, and Rotate and get2DRotationMatrix
 * serve as references for the functions built on rotations. Status 0 means success, 3 a refused
 * argument and 5 a failed allocation; many refusal checks also confirm that an output kept its
 * former value. The allocation failure switch outlives a call, so the test that sets it has to
 * reset it.
 */
#include "ryx_tilt_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_test_support.h"

#if RYX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using ryxRectifBase::Homography;

// One degree in radians, about 4e-17 above pi/180. The quarter-turn test compares cos(90 * kDeg)
// exactly with a matrix element, so replacing this by a closer value of pi/180 would break that
// test.
const double kDeg = 0.017453292519943334;

// Everything but the angle is zero, so the plane pointers are null and the sizes 0 until a test
// fills them in.
Ryx_rectifyParasPreview_in RecordWithAngle(int angle) {
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.camera_structure = angle;
  return r;
}

// The nine values are row-major: m[2] and m[5] are the translation, m[6] to m[8] the bottom row.
Homography FromRows(const double m[9]) {
  Homography h;
  for (int k = 0; k < 9; ++k) h.data[k] = m[k];
  return h;
}

Homography Translation(double tx, double ty) {
  Homography h;
  h.setTrans(tx, ty);
  return h;
}

// The rotation about (cx, cy) by degrees with scale s, applied in double.
void Rotate(double cx, double cy, double degrees, double s, double x, double y, double* ox, double* oy) {
  // The centre is a fixed point: for (x, y) = (cx, cy) the terms in a and b cancel and leave (cx,
  // cy). With y pointing down, a positive angle turns counter-clockwise on the screen, since a
  // point to the right of the centre gets a smaller y.
  const double a = s * std::cos(degrees * kDeg), b = s * std::sin(degrees * kDeg);
  *ox = a * x + b * y + (1 - a) * cx - b * cy;
  *oy = -b * x + a * y + b * cx + (1 - a) * cy;
}

// Compares the whole text, so the trailing newline has to be part of the argument.
bool HasLine(ryxtest::LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines())
    if (l.text == text) return true;
  return false;
}

// ---- residual angle ----------------------------------------------------------------

TEST(TiltAngles, ResidualOfTheMountingAngle) {
  // Each pair is the input angle and the expected residual. Exact quarter turns give 0. From 45 to
  // 134 the residual is the angle minus 90, from 225 to 314 the angle minus 270, wrapped into 0 to
  // 359: 45 - 90 = -45 becomes 315. Angles near 0 or 180 stay as they are, and so do inputs
  // outside 0 to 359, such as -90 or 450.
  const int table[][2] = {{0, 0},     {90, 0},    {180, 0},   {270, 0},   {45, 315},  {44, 44},
                          {89, 359},  {91, 1},    {134, 44},  {135, 135}, {179, 179}, {181, 181},
                          {224, 224}, {225, 315}, {269, 359}, {271, 1},   {314, 44},  {315, 315},
                          {359, 359}, {1, 1},     {360, 360}, {-10, -10}, {-90, -90}, {450, 450}};
  for (const auto& row : table) {
    Ryx_rectifyParasPreview_in r = RecordWithAngle(row[0]);
    // A value that is no possible result, so an output left unwritten would show.
    int angle = -12345;
    EXPECT_EQ(0, getRotationAngle(&r, angle)) << row[0];
    EXPECT_EQ(row[1], angle) << row[0];
  }
  // A null record is refused and the output keeps its 7.
  int angle = 7;
  EXPECT_EQ(3, getRotationAngle(nullptr, angle));
  EXPECT_EQ(7, angle);
}

TEST(TiltAngles, FullviewRatioAndFocalZoomRefusals) {
  double ratio = -1;
  EXPECT_EQ(0, getFullviewRatio(359, 10, 10, ratio));
  EXPECT_EQ(1.0, ratio);
  // The angle must lie in 0 to 359 and both sizes must be positive; each row breaks one of these
  // rules.
  const int refused[][3] = {{360, 10, 10}, {-1, 10, 10}, {10, 0, 10}, {10, 10, -3}};
  for (const auto& args : refused) {
    ratio = -1;
    EXPECT_EQ(3, getFullviewRatio(args[0], args[1], args[2], ratio)) << args[0] << " " << args[1] << " " << args[2];
    EXPECT_EQ(-1, ratio);
  }
  // The accepted scales run from 2^-52 to 1 + 2^-52, both included. 1.0000000000000002 is that
  // upper end and 1.0000000000000004 the next double, which is refused like NaN. A factor of 1.0
  // on a refused row means the focal lengths stay unchanged.
  struct Case {
    double s;
    int status;
    double factor;
  } cases[] = {{1.0, 0, 1.0},         {0.5, 0, 0.5}, {1.0000000000000002, 0, 1.0000000000000002},
               {0x1p-52, 0, 0x1p-52}, {0.0, 3, 1.0}, {1.0000000000000004, 3, 1.0},
               {0x1p-53, 3, 1.0},     {NAN, 3, 1.0}};
  for (const Case& c : cases) {
    double f[4] = {400.5, 401.25, 398.0, 399.75};
    EXPECT_EQ(c.status, focalLengthZoom(c.s, &f[0], &f[1], &f[2], &f[3])) << c.s;
    EXPECT_EQ(400.5 * c.factor, f[0]) << c.s;
    EXPECT_EQ(399.75 * c.factor, f[3]) << c.s;
  }
  double f = 1;
  // One null pointer among the four is enough for a refusal, even with a valid scale.
  EXPECT_EQ(3, focalLengthZoom(1.0, &f, &f, nullptr, &f));
}

// ---- rotation matrices ----------------------------------------------------------------

TEST(TiltRotation, QuarterTurnAboutTheOriginLeavesTheConversionResidue) {
  // The 2 x 3 matrix is row-major: a, b, x shift, -b, a, y shift, with a = s cos and b = s sin.
  // About the origin both shifts are 0.
  double m[6];
  ASSERT_EQ(0, get2DRotationMatrix(0, 0, 90, 1, m));
  EXPECT_EQ(std::cos(90 * kDeg), m[0]);
  // The cosine of 90 degrees comes out tiny but not 0, and the function must pass it on without
  // snapping it to 0.
  EXPECT_NE(0.0, m[0]);
  EXPECT_LT(std::fabs(m[0]), 1e-14);
  EXPECT_EQ(1.0, m[1]);
  EXPECT_EQ(0.0, m[2]);
  EXPECT_EQ(-1.0, m[3]);
  EXPECT_EQ(m[0], m[4]);
  EXPECT_EQ(0.0, m[5]);
  // Sevens mark the buffer, so the refused scales can be seen to write nothing. The accepted call
  // has to come last because it overwrites them.
  double keep[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(3, get2DRotationMatrix(1, 1, 10, 0x1p-53, keep));
  EXPECT_EQ(3, get2DRotationMatrix(1, 1, 10, NAN, keep));
  EXPECT_EQ(3, get2DRotationMatrix(1, 1, 10, 1, nullptr));
  EXPECT_EQ(7, keep[0]);
  EXPECT_EQ(0, get2DRotationMatrix(1, 1, 10, 3.0, keep));  // no upper bound on the scale here
}

#if RYX_HAVE_OPENCV
TEST(TiltRotation, AgreesWithOpenCvRotationMatrix) {
  // The centres are exactly representable as floats, so passing them through cv::Point2f loses
  // nothing. At 359 degrees the conversions differ by about 1.4e-14 radians, which a centre
  // coordinate of 300 turns into some 4e-12, well inside the tolerance of 1e-10.
  const double cases[][4] = {
      {0, 0, 90, 1}, {180, 135, 17, 1}, {210.5, 118, -33.5, 0.93}, {50, 37, 150, 1}, {12, 300, 359, 0.5}};
  for (const auto& c : cases) {
    double m[6];
    ASSERT_EQ(0, get2DRotationMatrix(c[0], c[1], c[2], c[3], m));
    const cv::Mat ref =
        cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(c[0]), static_cast<float>(c[1])), c[2], c[3]);
    // The degree conversions differ in the last bits: 4e-17 per degree.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(ref.at<double>(k / 3, k % 3), m[k], 1e-10) << c[2] << " element " << k;
  }
}
#endif

TEST(TiltRotation, PrincipalPointsTurnAboutTheIntegerCentre) {
  // 101 x 75: the integer centre is (50, 37), not (50.5, 37.5).
  const int w = 101, h = 75;
  // Within 45 degrees of 0 the points turn by the angle itself, within 45 degrees of 180 by the
  // angle minus 180: 150 gives -30 and 200 gives 20. At 45, 90 and 180 they do not turn.
  struct Case {
    int angle;
    double turn;  // degrees the points turn by
  } cases[] = {{0, 0}, {10, 10}, {44, 44}, {150, -30}, {200, 20}, {180, 0}, {90, 0}, {330, 330}, {45, 0}};
  for (const Case& c : cases) {
    double xl = 61.3, yl = 30.1, xr = 44.7, yr = 52.9;
    ASSERT_EQ(0, rotatePrincipalPoint(c.angle, 0.9, w, h, &xl, &yl, &xr, &yr)) << c.angle;
    double exl, eyl, exr, eyr;
    if (c.turn == 0) {
      // The scale of 0.9 is not applied either when there is no turn; the values only pass through
      // single precision.
      exl = 61.3f, eyl = 30.1f, exr = 44.7f, eyr = 52.9f;  // only rounded
      EXPECT_EQ(exl, xl) << c.angle;
      EXPECT_EQ(eyr, yr) << c.angle;
      continue;
    }
    Rotate(50, 37, c.turn, 0.9, 61.3, 30.1, &exl, &eyl);
    Rotate(50, 37, c.turn, 0.9, 44.7, 52.9, &exr, &eyr);
    // The tolerance covers the rounding to float, whose steps near 61 are about 4e-6.
    EXPECT_NEAR(exl, xl, 2e-5) << c.angle;
    EXPECT_NEAR(eyl, yl, 2e-5) << c.angle;
    EXPECT_NEAR(exr, xr, 2e-5) << c.angle;
    EXPECT_NEAR(eyr, yr, 2e-5) << c.angle;
    EXPECT_EQ(static_cast<double>(static_cast<float>(xl)), xl) << "single precision";
  }
}

TEST(TiltRotation, PrincipalPointRefusalsLeaveThePointsAlone) {
  // Both points share x and y, so a write through either pointer pair would show up in x.
  double x = 1.5, y = 2.5;
  struct Case {
    int angle;
    double s;
  } cases[] = {{-1, 1}, {360, 1}, {10, 0}, {10, 1.0000000000000004}, {10, NAN}};
  for (const Case& c : cases) {
    EXPECT_EQ(3, rotatePrincipalPoint(c.angle, c.s, 100, 80, &x, &y, &x, &y)) << c.angle << " " << c.s;
    EXPECT_EQ(1.5, x);
  }
  EXPECT_EQ(3, rotatePrincipalPoint(10, 1, 100, 80, &x, nullptr, &x, &y));
  // The largest accepted scale. This call succeeds and overwrites x and y, so it must follow the
  // checks for unchanged values.
  EXPECT_EQ(0, rotatePrincipalPoint(10, 1.0000000000000002, 100, 80, &x, &y, &x, &y));
}

// The left and right values differ throughout, so a function that took the wrong camera's
// principal point would give other numbers.
Ins_para_S Intrinsics() {
  Ins_para_S p;
  std::memset(&p, 0, sizeof p);
  p.fxL = 400, p.fyL = 401, p.cxL = 181.5, p.cyL = 133.25;
  p.fxR = 398, p.fyR = 399, p.cxR = 176.75, p.cyR = 137.5;
  return p;
}

TEST(TiltHomography, AffinePairIsTheCentredRotationOrTheIdentity) {
  const double junk[9] = {2, 3, 4, 5, 6, 7, 0, 0, 1};
  // The start values are not the identity, so a function that left the first two rows unwritten
  // would be noticed.
  Homography HL = FromRows(junk), HR = FromRows(junk);
  ASSERT_EQ(0, getAffineHomography(101, 75, Intrinsics(), 20, 0.95, HL, HR));
  double m[6];
  ASSERT_EQ(0, get2DRotationMatrix(50.5, 37.5, 20, 0.95, m));  // half sizes, not integer halves
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(m[k], HL.data[k]) << k;
    EXPECT_EQ(m[k], HR.data[k]) << k;
  }
  EXPECT_EQ(0.0, HL.data[6]);
  EXPECT_EQ(1.0, HL.data[8]);
  // At quarter turns the pair is the identity and the scale of 0.95 is ignored. k % 4 == 0 picks
  // the diagonal elements 0, 4 and 8.
  for (int quarter : {0, 90, 180, 270}) {
    Homography L = FromRows(junk), R = FromRows(junk);
    ASSERT_EQ(0, getAffineHomography(101, 75, Intrinsics(), quarter, 0.95, L, R));
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(k % 4 == 0 ? 1.0 : 0.0, L.data[k]) << quarter;
      EXPECT_EQ(k % 4 == 0 ? 1.0 : 0.0, R.data[k]) << quarter;
    }
  }
  // Negative angles (the inverse warp passes minus the residual) rotate too.
  ASSERT_EQ(0, getAffineHomography(101, 75, Intrinsics(), -20, 1.0, HL, HR));
  // Element 1 is s sin(angle), so it changes sign with the angle.
  EXPECT_NEAR(-std::sin(20 * kDeg), HL.data[1], 1e-15);
}

TEST(TiltHomography, AffinePairRefusalsAndTheTranslationStep) {
  Homography HL, HR;
  EXPECT_EQ(3, getAffineHomography(0, 75, Intrinsics(), 20, 1, HL, HR));
  EXPECT_EQ(3, getAffineHomography(101, 0, Intrinsics(), 20, 1, HL, HR));
  EXPECT_EQ(3, getAffineHomography(101, 75, Intrinsics(), 20, 0, HL, HR));
  // The refusal must also log exactly this line, number and newline included. The capture is
  // stopped before the remaining calls.
  ryxtest::LogCapture log;
  EXPECT_EQ(3, getAffineHomography(-101, 75, Intrinsics(), 20, 1, HL, HR));
  EXPECT_TRUE(HasLine(log, "code/rectify/src/ryx_tilt_module 543 ret=3\n"));
  log.Stop();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(k % 4 == 0 ? 1.0 : 0.0, HL.data[k]);

  const double junkRows[9] = {2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Here the bottom row is junk too, so all nine elements have to be written.
  Homography Hy = FromRows(junkRows);
  ASSERT_EQ(0, getHyHomography(101, 75, Intrinsics(), Hy));
  // The shift moves the left camera's cy to half the height: 37.5 - 133.25 = -95.75. The x
  // coordinate is left alone.
  const double expected[9] = {1, 0, 0, 0, 1, 75 * 0.5 - 133.25, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(expected[k], Hy.data[k]) << k;
  EXPECT_EQ(3, getHyHomography(101, -1, Intrinsics(), Hy));
  EXPECT_EQ(3, getHyHomography(0, 75, Intrinsics(), Hy));
}

// ---- matches ----------------------------------------------------------------------------

TEST(TiltPoints, RotatePointMapsAndDropsMatchesOnTheBorder) {
  // A match survives if both mapped points lie strictly inside the image: 0 < x < 99 and 0 < y <
  // 79. The first row fails because 5 - 5 = 0, the fifth because 77 + 2 = 79. The survivors keep
  // their order and hold the mapped coordinates, such as 6 - 5 = 1.
  const int w = 100, h = 80;
  // The left points shift by -5 in x, the right ones by +2 in y.
  const Homography HL = Translation(-5, 0), HR = Translation(0, 2);
  std::vector<Match> matches = {
      {5.0f, 10, 20, 30},        // left x lands on exactly 0
      {6.0f, 10, 20, 30},        // kept
      {104.0f, 10, 20, 30},      // left x lands on exactly w - 1
      {50.0f, 79, 20, 30},       // left y is h - 1 already
      {50.0f, 40, 20, 77},       // right y lands on exactly h - 1
      {50.25f, 40.5f, 0.5f, 3},  // kept
  };
  ASSERT_EQ(0, rotatePoint(w, h, 10, HL, HR, matches));
  ASSERT_EQ(2u, matches.size());
  EXPECT_EQ(1.0f, matches[0].xL);
  EXPECT_EQ(32.0f, matches[0].yR);
  EXPECT_EQ(45.25f, matches[1].xL);
  EXPECT_EQ(40.5f, matches[1].yL);
  EXPECT_EQ(0.5f, matches[1].xR);
  EXPECT_EQ(5.0f, matches[1].yR);

  // Quarter turns leave the list as it is, even its outside matches.
  std::vector<Match> untouched = {{-5, -5, 500, 500}};
  EXPECT_EQ(0, rotatePoint(w, h, 90, HL, HR, untouched));
  ASSERT_EQ(1u, untouched.size());
  EXPECT_EQ(-5.0f, untouched[0].xL);
  // A refused size leaves the list as it was.
  EXPECT_EQ(3, rotatePoint(0, h, 10, HL, HR, untouched));
  EXPECT_EQ(3, rotatePoint(w, -1, 10, HL, HR, untouched));
  EXPECT_EQ(1u, untouched.size());
}

TEST(TiltPoints, RotationAboutEachPrincipalPoint) {
  const Ins_para_S p = Intrinsics();
  Homography HL, HR;
  ASSERT_EQ(0, getRotationHomography(360, 270, p, HL, HR, 30));
  // The call operator maps x and y in place; the principal point has to come back unchanged.
  double x = p.cxL, y = p.cyL;
  HL(x, y);
  EXPECT_NEAR(p.cxL, x, 1e-9);
  EXPECT_NEAR(p.cyL, y, 1e-9);
  // A point to the right of the centre moves towards larger y, so a positive angle turns the
  // opposite way from get2DRotationMatrix.
  x = p.cxL + 10, y = p.cyL;
  HL(x, y);
  EXPECT_NEAR(p.cxL + 10 * std::cos(30 * kDeg), x, 1e-9);
  EXPECT_NEAR(p.cyL + 10 * std::sin(30 * kDeg), y, 1e-9);
  x = p.cxR, y = p.cyR + 10;
  HR(x, y);
  EXPECT_NEAR(p.cxR - 10 * std::sin(30 * kDeg), x, 1e-9);
  EXPECT_NEAR(p.cyR + 10 * std::cos(30 * kDeg), y, 1e-9);
  EXPECT_EQ(3, getRotationHomography(0, 270, p, HL, HR, 30));

  // The same rotations applied to matches, filtered on the mapped points.
  std::vector<Match> matches = {
      {static_cast<float>(p.cxL), static_cast<float>(p.cyL), static_cast<float>(p.cxR), static_cast<float>(p.cyR)},
      {1, 1, 1, 1}};
  Homography GL, GR;
  ASSERT_EQ(0, getRotatePoint(360, 270, matches, p, 30, GL, GR));
  // About the left principal point, (1, 1) lands near (91, -71), above the image.
  ASSERT_EQ(1u, matches.size());  // (1, 1) turns out of the image about either point
  EXPECT_NEAR(p.cxL, matches[0].xL, 1e-4);
  EXPECT_NEAR(p.cyR, matches[0].yR, 1e-4);
  // HL was last handed to the refused call above, so this equality also shows that the refusal
  // left it alone.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(HL.data[k], GL.data[k]);
}

TEST(TiltPoints, AffineRotatePointFiltersFirstThenMapsBothByTheLeftRotation) {
  const int w = 360, h = 270;
  const double radians = 0.3;  // 17.19 degrees, truncated to 17
  // The right point of the first match, (20, 30), maps to x of about -3.7. It stays because the
  // filter looks at the coordinates before the mapping.
  std::vector<Match> matches = {
      {300, 260, 20, 30},  // inside, mapped outside: still kept
      {-1, 100, 20, 30},   // outside before mapping: dropped
      {180, 135, 100, 50},
  };
  Homography HL, HR;
  ASSERT_EQ(0, getAffineRotatePoint(w, h, Intrinsics(), matches, HL, HR, radians, 1.0));
  ASSERT_EQ(2u, matches.size());
  double m[6];
  ASSERT_EQ(0, get2DRotationMatrix(180, 135, 17, 1.0, m));
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(m[k], HL.data[k]) << k;
    EXPECT_EQ(m[k], HR.data[k]) << k;
  }
  // The sum is formed in double and rounded to float once, so exact equality is expected.
  EXPECT_EQ(static_cast<float>(m[0] * 300 + m[1] * 260 + m[2]), matches[0].xL);
  EXPECT_EQ(static_cast<float>(m[3] * 20 + m[4] * 30 + m[5]), matches[0].yR);
  EXPECT_NEAR(180, matches[1].xL, 1e-4);  // the centre stays
  EXPECT_EQ(3, getAffineRotatePoint(w, h, Intrinsics(), matches, HL, HR, radians, 1.0000000000000004));
  EXPECT_EQ(3, getAffineRotatePoint(0, h, Intrinsics(), matches, HL, HR, radians, 1.0));
  // This many radians is refused before the list is touched, as are the bad scale and the zero
  // width.
  EXPECT_EQ(3, getAffineRotatePoint(w, h, Intrinsics(), matches, HL, HR, 1e300, 1.0));
  EXPECT_EQ(2u, matches.size());
}

// Within 45 degrees of a half turn the principal points turn by the angle
// minus 180 while matches turn by the angle itself: a point at the same place
// ends up mirrored through the centre between the two.
TEST(TiltPoints, NearAHalfTurnPointsAndMatchesTurnAHalfTurnApart) {
  // The even sizes make the integer centre and the half-size centre the same point, (180, 135).
  // The point lies close to it, so it stays inside the image after the turn and is not filtered
  // out.
  const int w = 360, h = 270;
  double cx = 200.5, cy = 150.25, cxR = 200.5, cyR = 150.25;
  ASSERT_EQ(0, rotatePrincipalPoint(150, 1.0, w, h, &cx, &cy, &cxR, &cyR));
  Homography Q, R;
  ASSERT_EQ(0, getAffineHomography(w, h, Intrinsics(), 150, 1.0, Q, R));
  std::vector<Match> matches = {{200.5f, 150.25f, 200.5f, 150.25f}};
  ASSERT_EQ(0, rotatePoint(w, h, 150, Q, R, matches));
  ASSERT_EQ(1u, matches.size());
  EXPECT_NEAR(2 * 180 - cx, matches[0].xL, 1e-3);
  EXPECT_NEAR(2 * 135 - cy, matches[0].yL, 1e-3);
}

// ---- images and disparities ---------------------------------------------------------------

TEST(TiltImage, RotateImageTurnsBothPlanesAndTheRecord) {
  const int w = 5, h = 3;
  // Angles strictly between 45 and 135 lose 90, those between 135 and 225 lose 180 and those
  // between 225 and 315 lose 270, modulo 360: 60 becomes 330. The limits themselves and 90 are not
  // turned.
  struct Case {
    int angle, turned;  // angle after the turn
    int kind;           // 0 none, 1 counter-clockwise, 2 half, 3 clockwise
  } cases[] = {{100, 10, 1},  {60, 330, 1}, {134, 44, 1},  {150, 330, 2}, {200, 20, 2}, {300, 30, 3},
               {250, 340, 3}, {45, 45, 0},  {135, 135, 0}, {225, 225, 0}, {90, 90, 0},  {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    std::vector<uint8_t> L(w * h), R(w * h);
    // The left plane holds 1 to 15 and the right one 100 to 114, so no pixel can be mistaken for
    // another or for one of the other plane.
    for (int i = 0; i < w * h; ++i) L[i] = static_cast<uint8_t>(i + 1), R[i] = static_cast<uint8_t>(100 + i);
    const std::vector<uint8_t> L0 = L, R0 = R;
    Ryx_rectifyParasPreview_in r = RecordWithAngle(c.angle);
    r.imgL = L.data(), r.imgR = R.data();
    r.srcWidthL = w, r.srcHeightL = h, r.srcWidthR = w, r.srcHeightR = h;
    // Distinct sizes make each width and height swap visible.
    r.imgWidthL = 11, r.imgHeightL = 12, r.imgWidthR = 13, r.imgHeightR = 14;
    r.workWidth = 15, r.workHeight = 16, r.outWidth = 17, r.outHeight = 18;
    ASSERT_EQ(0, rotateImage(&r));
    EXPECT_EQ(c.turned, r.camera_structure);
    const bool swapped = c.kind == 1 || c.kind == 3;
    EXPECT_EQ(swapped ? h : w, r.srcWidthL);
    EXPECT_EQ(swapped ? w : h, r.srcHeightL);
    EXPECT_EQ(swapped ? 12 : 11, r.imgWidthL);
    EXPECT_EQ(swapped ? 18 : 17, r.outWidth);
    EXPECT_EQ(swapped ? 17 : 18, r.outHeight);
    const int tw = swapped ? h : w;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // For kind 1 the top right pixel (4, 0) goes to (0, 0); for kind 3 the top left pixel goes
        // to (2, 0). The planes are turned in the caller's buffers, with tw as the new row length.
        int X = x, Y = y;  // where source (x, y) lands
        if (c.kind == 1) X = y, Y = w - 1 - x;
        if (c.kind == 2) X = w - 1 - x, Y = h - 1 - y;
        if (c.kind == 3) X = h - 1 - y, Y = x;
        ASSERT_EQ(L0[y * w + x], L[Y * tw + X]) << x << "," << y;
        ASSERT_EQ(R0[y * w + x], R[Y * tw + X]) << x << "," << y;
      }
  }
}

TEST(TiltImage, RotateImageRefusalsAndAllocationFailure) {
  std::vector<uint8_t> L(12, 1), R(12, 2);
  Ryx_rectifyParasPreview_in r = RecordWithAngle(100);
  r.imgL = L.data(), r.imgR = R.data(), r.srcWidthL = 4, r.srcHeightL = 3;
  EXPECT_EQ(3, rotateImage(nullptr));
  for (int angle : {-1, 360}) {
    Ryx_rectifyParasPreview_in bad = r;
    bad.camera_structure = angle;
    EXPECT_EQ(3, rotateImage(&bad));
  }
  Ryx_rectifyParasPreview_in noPlane = r;
  noPlane.imgR = nullptr;
  EXPECT_EQ(3, rotateImage(&noPlane));
  Ryx_rectifyParasPreview_in noSize = r;
  noSize.srcHeightL = 0;
  EXPECT_EQ(3, rotateImage(&noSize));
  // The first allocation fails. The angle of 100 needs a turn, and the record and the left plane
  // must still be as before afterwards.
  ryxTestSetAllocFailure(1);
  EXPECT_EQ(5, rotateImage(&r));
  ryxTestResetAllocFailure();
  EXPECT_EQ(100, r.camera_structure);
  EXPECT_EQ(4, r.srcWidthL);
  EXPECT_EQ(std::vector<uint8_t>(12, 1), L);
}

TEST(TiltDisparity, NegativeMeanShiftsTheHomographyAndEveryDisparity) {
  // The mean of the first ten values is -20 / 10 = -2, so 2 is added to the whole list. The 7 and
  // 8 do not count towards the mean but are shifted too.
  std::vector<double> d = {-3, -2, -1, -4, -5, 1, 0, -2, -1, -3, 7, 8};  // first ten: mean -2
  const double m0[9] = {1.5, 0.25, 3, 0.5, 2, 1, 0, 0, 1};
  Homography H = FromRows(m0);
  ASSERT_EQ(0, negativeDisparityProcess(100, 80, 0, d, H));
  EXPECT_EQ(-1.0, d[0]);
  EXPECT_EQ(9.0, d[10]);
  EXPECT_EQ(10.0, d[11]);
  EXPECT_DOUBLE_EQ(3 + 2, H.data[2]);  // T(2, 0) H adds 2 H(2, .) to row 0
  EXPECT_EQ(1.5, H.data[0]);
  EXPECT_EQ(1.0, H.data[5]);

  std::vector<double> outlier = {1, 2, 3, 4, 5, 6, 7, 8, 9, -100};  // one value pulls the mean to -5.5
  Homography G = FromRows(m0);
  ASSERT_EQ(0, negativeDisparityProcess(100, 80, 0, outlier, G));
  EXPECT_EQ(6.5, outlier[0]);

  // The mean is 4.5, so nothing is shifted.
  std::vector<double> calm = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
  ASSERT_EQ(0, negativeDisparityProcess(100, 80, 0, calm, G));
  EXPECT_EQ(1.0, calm[0]);

  // Three values are too few for the mean: the call is refused and the list stays unchanged.
  std::vector<double> few = {-1, -2, -3};
  EXPECT_EQ(3, negativeDisparityProcess(100, 80, 0, few, G));
  EXPECT_EQ(-1.0, few[0]);
  EXPECT_EQ(3, negativeDisparityProcess(0, 80, 0, calm, G));
  EXPECT_EQ(3, negativeDisparityProcess(100, -1, 0, calm, G));
}

// The names must match the library's exported symbols, so renaming a function means changing this
// list, while the file-local helper must stay hidden.
TEST(TiltExports, ModuleFunctionsAreExported) {
  for (const char* name :
       {"getRotationAngle", "getFullviewRatio", "focalLengthZoom", "rotatePrincipalPoint", "get2DRotationMatrix",
        "getAffineHomography", "rotatePoint", "getHyHomography", "getRotationHomography", "getRotatePoint",
        "getAffineRotatePoint", "rotateImage", "negativeDisparityProcess"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  EXPECT_FALSE(ryxtest::IsExported("(anonymous namespace)::MapAndFilter"));
}

}  // namespace
