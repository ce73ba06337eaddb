/*
 * Checks the stereo rectification model against synthetic cameras whose geometry is known in
 * advance. Scene projects random 3D points into a left and a right camera, and Estimate passes the
 * matches to comp_rectif and collects the homographies, angles and error pair. Lower-level tests
 * build LMRectify_LRD_REG directly and compare its residuals, Jacobians and matrices with finite
 * differences or with the small row-major matrix helpers defined first. The epipole direction
 * travels through horizontalBaseline rather than through an argument, so it has to be set before
 * the model runs. The last large test replays the minimiser step by step and demands identical
 * bits.
 */
#include "ryx_rectif_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "ryx_test_support.h"

#if RYX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

namespace {

using ryxRectifBase::AMatrix;
using ryxRectifBase::AVector;
using ryxRectifBase::Homography;

constexpr int kW = 640, kH = 480;

// A 3x3 matrix in row-major order, element (i, j) at m[3 * i + j]. It stays an aggregate so that
// the helpers can return brace lists, and it is separate from AMatrix so that expected values do
// not depend on the class being checked.
struct M3 {
  double m[9];
};

M3 Mul(const M3& a, const M3& b) {
  // The zero initialisation is required because the loops accumulate into r.
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
  return r;
}
M3 T(const M3& a) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[3 * j + i] = a.m[3 * i + j];
  return r;
}
// Right-handed rotation by t radians about one axis. Any character other than x or y gives the z
// rotation.
M3 Rot(char axis, double t) {
  const double c = std::cos(t), s = std::sin(t);
  if (axis == 'x') return {{1, 0, 0, 0, c, -s, 0, s, c}};
  if (axis == 'y') return {{c, 0, s, 0, 1, 0, -s, 0, c}};
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}
// The right camera's rotation in the model's convention.
M3 RightRot(const double a[3]) { return Mul(Mul(Rot('z', a[2]), Rot('y', a[1])), Rot('x', a[0])); }
M3 K(double f, double cx, double cy) { return {{f, 0, cx, 0, f, cy, 0, 0, 1}}; }
// Closed-form inverse of K: a pixel x maps to the ray slope (x - cx) / f, hence the -cx / f entry.
// For f = 501 and cx = 300 that entry is about -0.599.
M3 Kinv(double f, double cx, double cy) { return {{1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1}}; }

// Calibration with fixed intrinsics and the given angles in radians. The two focal lengths of a
// camera differ on purpose, so using one of them instead of their mean shows up: left (500 + 502)
// / 2 = 501, right (508 + 506) / 2 = 507.
Ins_para_S MakeIns(const double angles[3]) {
  Ins_para_S ins{};
  ins.fxL = 500;
  ins.fyL = 502;
  ins.cxL = 300;
  ins.cyL = 236;
  ins.fxR = 508;
  ins.fyR = 506;
  ins.cxR = 322;
  ins.cyR = 238;
  // Scene does not read this field; it applies its own offset of 0.02 m.
  ins.baseline[0] = 20;
  for (int i = 0; i < 3; ++i) ins.rotAngle[i] = angles[i];
  return ins;
}

// Matches of points at 0.5-5 m seen by a left camera at the origin and a
// right camera 2 cm along x (or down y) turned by RightRot(angles)^-1.
std::vector<Match> Scene(const Ins_para_S& ins, const double angles[3], int n, bool vertical, unsigned seed) {
  // A fixed seed repeats the same matches on every run with a given standard library, which the
  // tight tolerances rely on.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0.05 * kW, 0.95 * kW), uy(0.05 * kH, 0.95 * kH), uz(0.5, 5.0);
  const double fL = (ins.fxL + ins.fyL) * 0.5, fR = (ins.fxR + ins.fyR) * 0.5;
  // The transpose of a rotation is its inverse, so Rt takes directions from the left camera's axes
  // to the right camera's.
  const M3 Rt = T(RightRot(angles));
  const M3 iKl = Kinv(fL, ins.cxL, ins.cyL), Kr = K(fR, ins.cxR, ins.cyR);
  std::vector<Match> out;
  // Rejection sampling: draws that leave the right image are repeated until n matches exist. The
  // loop needs angles small enough for the views to overlap, otherwise it would not end.
  while (static_cast<int>(out.size()) < n) {
    const double xL = ux(rng), yL = uy(rng), z = uz(rng);
    // Back-projects the left pixel to depth z. The shift between the views then depends on depth:
    // with f near 500 and an offset of 0.02 m it is about 20 pixels at 0.5 m and 2 pixels at 5 m.
    const double X[3] = {(iKl.m[0] * xL + iKl.m[2]) * z, (iKl.m[4] * yL + iKl.m[5]) * z, z};
    // Subtracts the right camera's centre, (0.02, 0, 0) or (0, -0.02, 0), before rotating.
    // Rotating first would place the centre in the wrong axes.
    const double d[3] = {X[0] - (vertical ? 0 : 0.02), X[1] - (vertical ? -0.02 : 0), X[2]};
    double XR[3];
    for (int i = 0; i < 3; ++i) XR[i] = Rt.m[3 * i] * d[0] + Rt.m[3 * i + 1] * d[1] + Rt.m[3 * i + 2] * d[2];
    const double xR = Kr.m[0] * XR[0] / XR[2] + Kr.m[2], yR = Kr.m[4] * XR[1] / XR[2] + Kr.m[5];
    if (xR < 0 || xR >= kW || yR < 0 || yR >= kH) continue;
    // Narrowing to float rounds coordinates by up to about 3e-5 pixel, so even exact priors leave
    // a small nonzero error.
    out.push_back({static_cast<float>(xL), static_cast<float>(yL), static_cast<float>(xR), static_cast<float>(yR)});
  }
  return out;
}

struct Outputs {
  Homography HL, HR, H3, H4, H5, H6, H7;
  RectifyOutputTestData_S test{};
  // Negative start values cannot be real errors, so a test can tell whether the call wrote them.
  std::pair<float, float> rms{-1.f, -1.f};
};

// Runs comp_rectif with the settings these tests share and returns its status, 0 for success. The
// caller's o is passed straight through, so whatever it held before remains visible if the call
// fails.
int Estimate(const std::vector<Match>& m, const Ins_para_S& ins, AntiShakeMode mode, Outputs& o, uint8_t horizontal = 1) {
  // comp_rectif has no parameter for the direction, so this must come before the call: 1 for a
  // side-by-side pair, 0 for a vertical one.
  horizontalBaseline = horizontal;
  return comp_rectif(kW, kH, m, 0.f, 0, 6.0f, 2.3f, o.HL, o.HR, o.H3, o.H4, o.H5, o.H6, o.H7, o.test, ins, o.rms,
                     mode);
}

// Mean absolute row difference in pixels after mapping both points of each match; zero means
// perfectly aligned rows. The list must not be empty because the sum is divided by its size.
double MeanVerticalError(const std::vector<Match>& m, const Homography& HL, const Homography& HR) {
  double s = 0;
  for (const Match& q : m) {
    // Homographies are applied in place, so the mapping works on copies and the matches stay
    // usable for a second call.
    double xl = q.xL, yl = q.yL, xr = q.xR, yr = q.yR;
    HL(xl, yl);
    HR(xr, yr);
    s += std::fabs(yl - yr);
  }
  return s / m.size();
}

M3 Of(const Homography& h) {
  M3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = h.data[i];
  return r;
}

// Starts from slightly wrong priors and requires the estimate to align rows that are clearly
// misaligned beforehand, in each of the three modes.
TEST(RectifModel, RecoversRotationAndFocalFromSyntheticMatches) {
  const double truth[3] = {0.012, -0.018, 0.009};
  const Ins_para_S exact = MakeIns(truth);
  const std::vector<Match> m = Scene(exact, truth, 200, false, 7);
  for (AntiShakeMode mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    // Angle priors off by about 0.1 degree, the right focal length by 0.2 %.
    const double off[3] = {truth[0] + 0.002, truth[1] - 0.002, truth[2] + 0.0015};
    Ins_para_S ins = MakeIns(off);
    ins.fxR *= 1.002;
    ins.fyR *= 1.002;
    Outputs o;
    ASSERT_EQ(Estimate(m, ins, mode, o), 0);
    // Error with default homographies, as the reference before rectification. The x angle of 0.012
    // rad alone shifts rows by about 507 * 0.012 = 6 pixels, well above the limit of 2.
    const double before = MeanVerticalError(m, Homography(), Homography());
    const double after = MeanVerticalError(m, o.HL, o.HR);
    EXPECT_GT(before, 2.0);
    EXPECT_LT(after, 0.1);
    EXPECT_LT(o.rms.second, o.rms.first);
    // The angles that move points vertically are recovered closer than their priors.
    for (int i : {0, 2})
      EXPECT_LT(std::fabs(o.test.fAngleDeg[i] + truth[i] * 180 / M_PI), std::fabs(off[i] - truth[i]) * 180 / M_PI * 0.5)
          << i;
  }
}

// With exact priors the start error is already small enough to stop, so the outputs must equal
// what the calibration alone gives.
TEST(RectifModel, ExactPriorsRunNoStepAndGiveTheCalibrationProduct) {
  const double truth[3] = {0.01, 0.02, -0.015};
  const Ins_para_S ins = MakeIns(truth);
  const std::vector<Match> m = Scene(ins, truth, 120, false, 3);
  Outputs o;
  ASSERT_EQ(Estimate(m, ins, 0, o), 0);
  EXPECT_LT(o.rms.first, 0.1f);
  EXPECT_EQ(o.rms.first, o.rms.second);  // no step taken
  const double fL = (ins.fxL + ins.fyL) * 0.5, fR = (ins.fxR + ins.fyR) * 0.5;
  // Expected right homography: right pixel to ray, ray turned into the left camera's axes, then
  // projected with the left intrinsics.
  M3 hr = Mul(Mul(K(fL, ins.cxL, ins.cyL), RightRot(truth)), Kinv(fR, ins.cxR, ins.cyR));
  // A homography is defined only up to scale, so it is normalised to a last element of 1 before
  // comparison. The loop divides m[8] last, so the divisor stays intact for the earlier elements.
  for (double& v : hr.m) v /= hr.m[8];
  const M3 id = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  const M3 kl = K(fL, ins.cxL, ins.cyL), kr = K(fR, ins.cxR, ins.cyR);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(o.HR.data[i], hr.m[i], 1e-5 * std::max(1.0, std::fabs(hr.m[i]))) << i;
    EXPECT_NEAR(o.HL.data[i], id.m[i], 1e-9) << i;
    EXPECT_EQ(o.H4.data[i], id.m[i]) << i;
    EXPECT_NEAR(o.H6.data[i], kl.m[i], 1e-3) << i;
    EXPECT_NEAR(o.H7.data[i], kr.m[i], 1e-3) << i;
  }
  // H5 undoes H3.
  const M3 p = Mul(Of(o.H3), Of(o.H5));
  // The index (i % 3) * 3 + i / 3 reads H3 transposed, for example i = 1 reads element 3. For a
  // rotation the transpose is the inverse, which the product check confirms.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(o.H5.data[i], Of(o.H3).m[(i % 3) * 3 + i / 3], 1e-15) << i;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(p.m[i], id.m[i], 1e-14) << i;
}

// With the cameras displaced along y, matching points must share a column instead of a row, so the
// residual is taken on x.
TEST(RectifModel, VerticalEpipoleRectifiesAVerticalPair) {
  const double truth[3] = {0.01, -0.012, 0.006};
  const Ins_para_S exact = MakeIns(truth);
  const std::vector<Match> m = Scene(exact, truth, 150, true, 11);
  const double off[3] = {truth[0] - 0.002, truth[1] + 0.002, truth[2] + 0.0015};
  Outputs o;
  ASSERT_EQ(Estimate(m, MakeIns(off), 0, o, 0), 0);
  double s = 0;
  for (const Match& q : m) {
    double xl = q.xL, yl = q.yL, xr = q.xR, yr = q.yR;
    o.HL(xl, yl);
    o.HR(xr, yr);
    s += std::fabs(xl - xr);
  }
  EXPECT_LT(s / m.size(), 0.1);
}

TEST(RectifModel, FailuresLeaveTheOutputsAlone) {
  const double a[3] = {0, 0, 0};
  const Ins_para_S ins = MakeIns(a);
  Outputs o;
  // A marker value that a failed call must leave in place.
  o.HL.data[2] = 7;
  // An empty match list is reported as status 3.
  EXPECT_EQ(Estimate({}, ins, 0, o), 3);
  EXPECT_EQ(o.HL.data[2], 7);
  EXPECT_EQ(o.rms.first, -1.f);

  // A match that is not a number makes the start error unusable: 5, not a
  // success with NaN homographies.
  std::vector<Match> m = Scene(ins, a, 40, false, 5);
  // One NaN coordinate spoils the summed error even though the other 39 matches are valid.
  m[3].xR = NAN;
  EXPECT_EQ(Estimate(m, ins, 0, o), 5);
  EXPECT_EQ(o.HL.data[2], 7);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(o.HR.data[i]));
}

// Model with p off the optimum, for the Jacobian checks.
struct ModelFixture {
  std::vector<Match> matches;
  Ins_para_S ins;
  AVector<double> weights;
  ModelFixture(AntiShakeMode mode) {
    const double a[3] = {0.01, -0.02, 0.005};
    ins = MakeIns(a);
    matches = Scene(ins, a, 30, false, 9);
    // Mode 2 has seven parameters, the other modes five. The same rule sizes the vectors in the
    // tests below.
    const int k = mode == 2 ? 7 : 5;
    weights = AVector<double>(k);
    // Distinct weights 10, 20, 30 and so on, so that a prior row using the wrong weight cannot go
    // unnoticed.
    for (int i = 0; i < k; ++i) weights(i) = 10.0 * (i + 1);
  }
};

// Compares each Jacobian entry with a central difference of modelData, for every mode with both
// epipole directions.
TEST(RectifModel, AnalyticJacobianMatchesFiniteDifferences) {
  for (AntiShakeMode mode : {0, 1, 2})
    for (uint8_t epi : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " epipole " << int(epi));
      ModelFixture fx(mode);
      horizontalBaseline = epi;
      LMRectify_LRD_REG model(fx.matches, kW, kH, 501.f, 507.f, fx.weights, 0, 6.f, 2.3f, fx.ins, mode);
      // The residual vector has one row per match followed by one prior row per parameter: 30 + 5
      // = 35, or 37 in mode 2.
      const int k = mode == 2 ? 7 : 5, n = static_cast<int>(fx.matches.size()) + k;
      const double p0[7] = {0.03, -0.01, 0.02, -0.7, -0.68, 0.9, 1.05};
      // Only the first k start values are copied, so the five-parameter modes ignore 0.9 and 1.05.
      AVector<double> p(k, p0);
      AMatrix<double> J(n, k);
      ASSERT_EQ(model.modelJacobian_5(p, J), 0);
      AMatrix<double> Jv(n, k);
      ASSERT_EQ(model.modelJacobian(p, Jv), 0);  // the virtual slot forwards
      for (int c = 0; c < k; ++c) {
        const double hstep = 1e-6;
        // Perturbed copies are made afresh for each column, so that just one parameter differs
        // from p.
        AVector<double> pp(p), pm(p), rp(n), rm(n);
        pp(c) += hstep;
        pm(c) -= hstep;
        ASSERT_EQ(model.modelData(pp, rp), 0);
        ASSERT_EQ(model.modelData(pm, rm), 0);
        double scale = 0;
        // The tolerance follows the column's largest entry, with a floor of 1, because rounding in
        // the difference quotient grows with the size of the residuals.
        for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(J(i, c)));
        for (int i = 0; i < n; ++i) {
          const double fd = (rp(i) - rm(i)) / (2 * hstep);
          EXPECT_NEAR(J(i, c), fd, 1e-6 * std::max(scale, 1.0)) << "row " << i << " col " << c;
          EXPECT_EQ(Jv(i, c), J(i, c));
        }
      }
    }
}

// The right camera's rotation Rz Ry Rx: of parameters 0 to 2 in the
// five-parameter form, of parameters 2 to 4 in the eleven-parameter form.
TEST(RectifModel, RightRotationOfBothParameterForms) {
  ModelFixture fx(0);
  LMRectify_LRD_REG model(fx.matches, kW, kH, 501.f, 507.f, fx.weights, 0, 6.f, 2.3f, fx.ins, 0);
  const double values[11] = {0.11, -0.07, 0.05, 0.13, -0.09, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  struct Case {
    int k, first;
    int (LMRectify_LRD_REG::*get)(const AVector<double>&, AMatrix<double>&) const;
  };
  // The same check runs through member pointers; first is where the three angles begin. The
  // eleven-parameter form thus uses 0.05, 0.13 and -0.09 from values.
  for (const Case& c : {Case{5, 0, &LMRectify_LRD_REG::getRr_5}, Case{11, 2, &LMRectify_LRD_REG::getRr}}) {
    SCOPED_TRACE(c.k);
    AVector<double> p(c.k, values);
    AMatrix<double> R;
    ASSERT_EQ((model.*c.get)(p, R), 0);
    const M3 ref = RightRot(values + c.first);
    ASSERT_EQ(R.rows, 3);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R.data[i], ref.m[i], 1e-15) << i;
    // One element too short to hold the third angle, which must give status 3 rather than a read
    // past the end.
    AVector<double> shortP(c.first + 2, values);
    EXPECT_EQ((model.*c.get)(shortP, R), 3);
  }
}

// The last eleven rows hold the weights on their diagonal and zeros elsewhere, so a prior on one
// parameter must not leak into another's column.
TEST(RectifModel, ElevenParameterJacobianHasItsPriorDiagonal) {
  ModelFixture fx(0);
  AVector<double> w11(11);
  for (int i = 0; i < 11; ++i) w11(i) = i + 1;
  LMRectify_LRD_REG model(fx.matches, kW, kH, 501.f, 507.f, w11, 0, 6.f, 2.3f, fx.ins, 0);
  const int N = static_cast<int>(fx.matches.size());
  AVector<double> p(11);
  p(3) = -0.7;
  p(4) = -0.68;
  AMatrix<double> J(N + 11, 11);
  ASSERT_EQ(model.modelJacobian(p, J), 0);
  for (int j = 0; j < 11; ++j)
    for (int c = 0; c < 11; ++c) EXPECT_EQ(J(N + j, c), c == j ? j + 1.0 : 0.0);
}

// modelData limits the vector passed to it in place when the flag is 1 and leaves it untouched
// when it is 0. Callers therefore have to read the parameters back after the call.
TEST(RectifModel, ClampLimitsTheParametersOnlyWhenSwitchedOn) {
  ModelFixture fx(0);
  const double start[5] = {0.3, -0.2, 0.05, 0.5, -3.0};
  for (int flag : {0, 1}) {
    LMRectify_LRD_REG model(fx.matches, kW, kH, 501.f, 507.f, fx.weights, flag, 6.f, 2.3f, fx.ins, 0);
    AVector<double> p(5, start), r(static_cast<int>(fx.matches.size()) + 5);
    ASSERT_EQ(model.modelData(p, r), 0);
    if (flag == 0) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(p(i), start[i]);
    } else {
      // The limit of 6 degrees in radians, about 0.1047, worked out in float and widened
      // afterwards. The comparisons are exact, so computing it in double would fail them.
      const double c = static_cast<double>(6.f * 3.1415925f / 180.f);
      EXPECT_EQ(p(0), c);
      EXPECT_EQ(p(1), -c);
      EXPECT_EQ(p(2), 0.05);
      // The fourth parameter shares the angle limit; only the fifth uses the separate limit of
      // 2.3.
      EXPECT_EQ(p(3), c);
      EXPECT_EQ(p(4), -2.3f);
    }
  }
  // An empty parameter vector must be refused with status 3 by the residual function and the
  // matrix getters alike.
  AVector<double> bad;
  LMRectify_LRD_REG model(fx.matches, kW, kH, 501.f, 507.f, fx.weights, 0, 6.f, 2.3f, fx.ins, 0);
  AVector<double> r(5);
  AMatrix<double> K;
  EXPECT_EQ(model.modelData(bad, r), 3);
  EXPECT_EQ(model.getKl(bad, K), 3);
  EXPECT_EQ(model.getRl_5(bad, K), 3);
}

TEST(RectifModel, PrincipalPointDerivativesAreTrueDerivatives) {
  ModelFixture fx(2);
  LMRectify_LRD_REG model(fx.matches, kW, kH, 501.f, 507.f, fx.weights, 0, 6.f, 2.3f, fx.ins, 2);
  const double v[7] = {0, 0, 0, -0.7, -0.68, 0.8, 1.2};
  AVector<double> p(7, v);
  AMatrix<double> a, b, du, dv, dr, drv;
  ASSERT_EQ(model.getInvKl_Du(p, du), 0);
  ASSERT_EQ(model.getInvKl_Dv(p, dv), 0);
  const double h = 1e-6;
  // Parameters 5 and 6 exist only in mode 2, which is why the fixture is built with it. Each is
  // varied alone and matched to its own derivative matrix.
  for (int which : {5, 6}) {
    AVector<double> pp(p), pm(p);
    pp(which) += h;
    pm(which) -= h;
    ASSERT_EQ(model.getInvKl(pp, a), 0);
    ASSERT_EQ(model.getInvKl(pm, b), 0);
    const AMatrix<double>& d = which == 5 ? du : dv;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(d.data[i], (a.data[i] - b.data[i]) / (2 * h), 1e-9) << which << " " << i;
  }
  // Right-camera derivatives as tabled: d(-c/f)/dc scaled by the prior.
  ASSERT_EQ(model.getInvKr_Du(p, dr), 0);
  ASSERT_EQ(model.getInvKr_Dv(p, drv), 0);
  // The focal length comes from the model itself, so the expected entries follow the same
  // parameters as the matrices.
  double f;
  ASSERT_EQ(model.fr_5(p, f), 0);
  EXPECT_DOUBLE_EQ(dr(0, 2), -(kW * 0.5) * model.fPriorCxR / f);
  EXPECT_DOUBLE_EQ(drv(1, 2), -(kH * 0.5) * model.fPriorCyR / f);
}

TEST(RectifModel, AxisRotationsAndTheirDerivatives) {
  using ryx_rectif_detail::getAxisRotation;
  for (char axis : {'x', 'y', 'z'}) {
    const double t = 0.37, h = 1e-6;
    AMatrix<double> R, D, Rp, Rm;
    ASSERT_EQ(getAxisRotation(axis, R, 0, t), 0);
    // The flag 1 asks for the derivative with respect to the angle, and the extra bit 0x100 must
    // not change which axis is selected.
    ASSERT_EQ(getAxisRotation(axis | 0x100u, D, 1, t), 0);  // only the low byte names the axis
    getAxisRotation(axis, Rp, 0, t + h);
    getAxisRotation(axis, Rm, 0, t - h);
    const M3 ref = Rot(axis, t);
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(R.data[i], ref.m[i], 1e-15) << axis << i;
      EXPECT_NEAR(D.data[i], (Rp.data[i] - Rm.data[i]) / (2 * h), 1e-9) << axis << i;
    }
  }
  // An unknown axis still reports success but yields a zero matrix. The 2x2 start shape shows that
  // the output is resized to 3x3.
  AMatrix<double> Z(2, 2);
  EXPECT_EQ(getAxisRotation('q', Z, 0, 1.0), 0);
  ASSERT_EQ(Z.rows, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Z.data[i], 0.0);
}

TEST(RectifModel, RodriguesAndThreeByThreeHelpers) {
  double R[9];
  // A zero rotation vector has no axis to normalise, so this case must give the exact identity.
  Rodrigues_Transform(0, 0, 0, R);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], i % 4 == 0 ? 1.0 : 0.0);
  Rodrigues_Transform(0, 0, M_PI / 2, R);
  // A quarter turn about z: the first column (0, 1, 0) shows x going to y, which fixes the sign
  // convention.
  const double q[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], q[i], 1e-15);
#if RYX_HAVE_OPENCV
  // Covers moderate angles, one of about 2.5 rad and a tiny one near 4e-4 rad, where 1 - cos loses
  // precision most easily.
  const double vecs[][3] = {{0.1, -0.2, 0.05}, {1.2, 0.3, -0.7}, {-2.5, 0.0, 0.4}, {1e-4, 2e-4, -3e-4}};
  for (const auto& v : vecs) {
    cv::Mat rv = (cv::Mat_<double>(3, 1) << v[0], v[1], v[2]), Rm;
    cv::Rodrigues(rv, Rm);
    Rodrigues_Transform(v[0], v[1], v[2], R);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], Rm.at<double>(i / 3, i % 3), 1e-14) << i;
  }
#endif
  double m[9] = {2, 1, 0, 0, 3, 1, 1, 0, 4};
  double inv[9], prod[9] = {};
  // Expanding along the first row: 2 * (3 * 4 - 1 * 0) - 1 * (0 * 4 - 1 * 1) = 24 + 1 = 25.
  EXPECT_DOUBLE_EQ(ryx_det3k(m), 25.0);
  ryx_inv3k(m, inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) prod[3 * i + j] += m[3 * i + k] * inv[3 * k + j];
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);

  double v[3] = {1, 2, 3}, o[3];
  ryx_rectif_detail::mulMat3Vec(m, v, o);
  EXPECT_EQ(o[0], 4);
  EXPECT_EQ(o[1], 9);
  EXPECT_EQ(o[2], 13);
  // The matrix is not symmetric, so mixing up the two products shows: its first row gives 2 * 1 +
  // 1 * 2 = 4, its first column 2 * 1 + 1 * 3 = 5.
  ryx_rectif_detail::mulMat3TransVec(m, v, o);
  EXPECT_EQ(o[0], 5);
  EXPECT_EQ(o[1], 7);
  EXPECT_EQ(o[2], 14);
}

TEST(RectifModel, CalibrationMatricesAndClampHelper) {
  const double a[3] = {0, 0, 0};
  const Ins_para_S ins = MakeIns(a);
  // Kr has nine elements in the wrong shape and must come back as 3x3, while the empty matrix is
  // refused with status 3.
  AMatrix<double> K(3, 3), Ki(3, 3), Kr(1, 9), empty;
  ASSERT_EQ(getKl_frombin(ins, K), 0);
  ASSERT_EQ(getKlinv_frombin(ins, Ki), 0);
  ASSERT_EQ(getKr_frombin(ins, Kr), 0);
  EXPECT_EQ(Kr.rows, 3);
  EXPECT_EQ(K(0, 0), 501.0);
  EXPECT_EQ(K(1, 2), 236.0);
  EXPECT_EQ(Kr(0, 2), 322.0);
  AMatrix<double> prod = K * Ki;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod.data[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);
  EXPECT_EQ(getKrinv_frombin(ins, empty), 3);

  const double s[5] = {0.5, -0.5, 0.01, -0.01, -5};
  AVector<double> p(5, s);
  // Values beyond a limit move to the nearest bound with their sign kept, so 0.5 becomes 0.1 and
  // -5 becomes -2.3, while 0.01 stays.
  angle_contrant_fun(p, 0.1, 2.3);
  EXPECT_EQ(p(0), 0.1);
  EXPECT_EQ(p(1), -0.1);
  EXPECT_EQ(p(2), 0.01);
  EXPECT_EQ(p(4), -2.3);
}

// Two threads estimate with opposite directions at once, and each must reproduce its serial result
// exactly. A direction shared between threads would let one run pick up the other's setting.
TEST(RectifModel, EpipoleChoiceIsPerThread) {
  const double truth[3] = {0.01, -0.012, 0.006};
  const Ins_para_S ins = MakeIns(truth);
  const std::vector<Match> mh = Scene(ins, truth, 80, false, 21), mv = Scene(ins, truth, 80, true, 22);
  Outputs serialH, serialV, threadH, threadV;
  ASSERT_EQ(Estimate(mh, ins, 0, serialH, 1), 0);
  ASSERT_EQ(Estimate(mv, ins, 0, serialV, 0), 0);
  int stH = -9, stV = -9;
  std::thread a([&] {
    // Repeating the run makes overlap between the threads more likely. Each thread writes only its
    // own outputs and status, and these are checked after both joins.
    for (int i = 0; i < 3; ++i) stH = Estimate(mh, ins, 0, threadH, 1);
  });
  std::thread b([&] {
    for (int i = 0; i < 3; ++i) stV = Estimate(mv, ins, 0, threadV, 0);
  });
  a.join();
  b.join();
  EXPECT_EQ(stH, 0);
  EXPECT_EQ(stV, 0);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(threadH.HR.data[i], serialH.HR.data[i]);
    EXPECT_EQ(threadV.HR.data[i], serialV.HR.data[i]);
  }
}

// The minimisation spelled out with the class operations (copies, t(),
// operator*, solveLU, operator+ and operator-): the oracle of the in-place
// loop, bit for bit. Returns the iteration count, or -1.
int StepsWithClassOperations(LMRectify_LRD_REG& m, AVector<double>& p, const AVector<double>& target, float& rms,
                             double precision, int maxIterations) {
  const auto sumSquares = [](const AVector<double>& e) {
    double acc = 0;
    // fma rounds once per term, and the order of summation affects the last bits, so both belong
    // to the bit-for-bit comparison.
    for (int i = 0; i < e.rows; ++i) acc = std::fma(e(i), e(i), acc);
    return acc;
  };
  const int n = target.rows, k = p.rows;
  AVector<double> f(n);
  if (m.modelData(p, f)) return -1;
  double E = sumSquares(target - f);
  AMatrix<double> J(n, k);
  if (m.modelJacobian_5(p, J)) return -1;
  AMatrix<double> JtJ = J.t() * J;
  AVector<double> g = J.t() * (target - f);
  // compress shrinks the normal equations when a parameter has no influence, and it must run after
  // every rebuild of JtJ and g. The damping below multiplies the diagonal, so a zero entry would
  // stay zero and leave the system singular.
  if (m.compress(JtJ, g)) return -1;
  double lambda = m.lambdaInit;
  int it = 0;
  // Stops once the root mean square is at or below precision. With precision 0.1 and n = 45 the
  // squared sum must exceed 0.45 to continue.
  while (it < maxIterations && E > precision * precision * n) {
    // The damping goes into a copy, since a rejected step retries with the same JtJ and a larger
    // lambda.
    AMatrix<double> A(JtJ);
    for (int i = 0; i < A.rows; ++i) A(i, i) *= 1.0 + lambda;
    AVector<double> dp;
    // uncompress brings the step back to full length, so it can be added to p, which keeps all k
    // parameters.
    if (ryxRectifBase::solveLU(A, g, dp) || m.uncompress(dp)) return -1;
    AVector<double> pn = p + dp;
    AVector<double> fn(n);
    if (m.modelData(pn, fn)) return -1;
    const AVector<double> rn = target - fn;
    const double En = sumSquares(rn);
    // Convergence is tested first: the trial point is then discarded, p and E keep their values
    // and the round is not counted.
    if (std::isfinite(En) && std::fabs(En - E) <= E * m.relativeTol) break;
    // The finiteness test is needed because NaN > E is false, and the bad step would otherwise be
    // accepted.
    if (!std::isfinite(En) || En > E) {
      lambda *= m.lambdaFact;
    } else {
      // Taken after modelData has run on pn, so any limiting done there carries over into p.
      p = pn;
      if (m.modelJacobian_5(p, J)) return -1;
      JtJ = J.t() * J;
      g = J.t() * rn;
      if (m.compress(JtJ, g)) return -1;
      lambda /= m.lambdaFact;
      E = En;
    }
    // Rejected steps count too, so the iteration limit bounds the trials and not just the
    // improvements.
    ++it;
  }
  rms = static_cast<float>(std::sqrt(E / n));
  return it;
}

TEST(RectifModel, MinimizationMatchesTheClassOperationsBitForBit) {
  struct Case {
    const char* name;
    AntiShakeMode mode;
    uint8_t epipole;
    int matches;
    // With no matches only the prior rows remain, and the zero weight clears p0's row as well, so
    // nothing constrains it.
    bool unconstrained;  // no matches and a zero weight: compress drops p0
    int maxIterations;
  };
  const Case kCases[] = {
      {"mode 0", 0, 1, 40, false, 300},      {"mode 1, vertical epipole", 1, 0, 40, false, 300},
      {"mode 2", 2, 1, 60, false, 300},      {"three iterations", 0, 1, 40, false, 3},
      {"compressed", 0, 1, 0, true, 300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const double truth[3] = {0.012, -0.018, 0.006};
    const double start[3] = {0, 0, 0};
    const Ins_para_S ins = MakeIns(start);
    const std::vector<Match> ms = c.matches ? Scene(ins, truth, c.matches, c.epipole == 0, 21) : std::vector<Match>{};
    const int k = c.mode == 2 ? 7 : 5, n = static_cast<int>(ms.size()) + k;
    AVector<double> w(k);
    for (int i = 0; i < k; ++i) w(i) = c.unconstrained && i == 0 ? 0.0 : 100.0;
    const double p0[7] = {0.02, 0.01, -0.01, -0.69, -0.66, 0.93, 0.98};
    horizontalBaseline = c.epipole;
    LMRectify_LRD_REG model(ms, kW, kH, 501.f, 507.f, w, 0, 6.f, 2.3f, ins, c.mode);
    // A second model from the same inputs, because a run leaves state such as dropped behind that
    // the two must not share.
    LMRectify_LRD_REG oracle(ms, kW, kH, 501.f, 507.f, w, 0, 6.f, 2.3f, ins, c.mode);
    AVector<double> p(k, p0), q(k, p0);
    const AVector<double> zero(n);
    // Different start values make the comparison fail if either run does not write its error.
    float rms = -1, rmsOracle = -2;
    ASSERT_EQ(model.minimization(p, zero, ins, 0.f, 0.f, rms, 0.1, c.maxIterations), 0);
    const int iterations = StepsWithClassOperations(oracle, q, zero, rmsOracle, 0.1, c.maxIterations);
    // Rules out the -1 failure return and also a run that stops before its first step, which would
    // compare nothing useful.
    ASSERT_GE(iterations, 1);
    EXPECT_EQ(model.iterations, iterations);
    EXPECT_EQ(model.dropped, oracle.dropped);
    EXPECT_EQ(c.unconstrained, !model.dropped.empty());
    EXPECT_EQ(0, std::memcmp(&rms, &rmsOracle, sizeof rms));
    // memcmp compares bits, so unlike == it also tells 0.0 from -0.0.
    for (int i = 0; i < k; ++i) EXPECT_EQ(0, std::memcmp(&p(i), &q(i), sizeof(double))) << "p" << i;
  }
}

// The public functions and class methods must be exported by name, while the helpers in the detail
// namespace must not be.
TEST(RectifModel, ExportedNamesAndHiddenHelpers) {
  for (const char* name : {"comp_rectif", "Rodrigues_Transform", "getKl_frombin", "getKlinv_frombin", "getKr_frombin",
                           "getKrinv_frombin", "angle_contrant_fun", "ryx_det3k", "ryx_inv3k",
                           "LMRectify_LRD_REG::modelJacobian_5", "LMRectify_LRD_REG::minimization",
                           "LMRectify_LRD_REG::fixCenter_5", "LMRectify_LRD_REG::getInvKl_Du"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"ryx_rectif_detail::getAxisRotation", "ryx_rectif_detail::mulMat3Vec"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
