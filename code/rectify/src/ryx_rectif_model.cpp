/*
 * Fits the right camera's rotation and both focal lengths to point matches between two images,
 * then builds homographies that bring matching points onto common rows, or columns for a vertical
 * baseline. comp_rectif drives it: it sets prior weights, starts the parameter vector from the
 * calibration values, runs minimization and passes the result to fixCenter_5. The vector holds the
 * right camera's x, y and z angles, the base-3 logs of the left and right focal lengths over width
 * + height and, in mode 2, the left principal point in half image sizes. evaluate and
 * modelJacobian_5 must agree on that order.
 */
#include "ryx_rectif_model.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_status.h"

using ryxRectifBase::AMatrix;
using ryxRectifBase::AVector;
using ryxRectifBase::Homography;

// Read by the model's constructor into uHorizontalBaseline, so a later change does not reach a
// model that already exists. A value set on one thread is not seen by another, which starts from
// 1.
thread_local uint8_t horizontalBaseline = 1;

namespace {

const char kPath[] = "code/rectify/src/ryx_dual_rectif";
// Focal lengths are stored as powers of three, so each derivative by a focal parameter carries
// this factor: d(3^x)/dx = ln 3 * 3^x.
constexpr double kLn3 = 1.0986122886681098;
constexpr double kHalfPi = 1.5707963267948966;

// Log lines of the estimate's steps. getRr_5 and getRr: their three axis rotations.
constexpr RyxLogLine kLinesRr5[3] = {509, 512, 515};
// Indexed in build order x, y, z, as AxisRotationsZyx reports its failures.
constexpr RyxLogLine kLinesRr[3] = {486, 489, 492};
// getRl: its two axis rotations.
constexpr RyxLogLine kLineRlY = 442;
constexpr RyxLogLine kLineRlZ = 446;
// modelData: the camera matrices and rotations of the parameters.
constexpr RyxLogLine kLineDataInvKl = 653;
constexpr RyxLogLine kLineDataInvKr = 656;
constexpr RyxLogLine kLineDataRl = 660;
constexpr RyxLogLine kLineDataRr = 663;
// modelJacobian: its twenty builders, in order.
constexpr RyxLogLine kLineJacInvKl = 711;
constexpr RyxLogLine kLineJacInvKr = 714;
constexpr RyxLogLine kLineJacRl = 717;
constexpr RyxLogLine kLineJacRr = 720;
constexpr RyxLogLine kLineJacRx = 722;
constexpr RyxLogLine kLineJacRy = 724;
constexpr RyxLogLine kLineJacRz = 726;
constexpr RyxLogLine kLineJacDRx = 728;
constexpr RyxLogLine kLineJacDRy = 730;
constexpr RyxLogLine kLineJacDRz = 732;
constexpr RyxLogLine kLineJacRyl = 734;
constexpr RyxLogLine kLineJacRzl = 736;
constexpr RyxLogLine kLineJacDRyl = 738;
constexpr RyxLogLine kLineJacDRzl = 740;
constexpr RyxLogLine kLineJacDKlf = 742;
constexpr RyxLogLine kLineJacDKrf = 744;
constexpr RyxLogLine kLineJacDKru = 746;
constexpr RyxLogLine kLineJacDKrv = 748;
constexpr RyxLogLine kLineJacDKlu = 750;
constexpr RyxLogLine kLineJacDKlv = 752;
// modelJacobian_5: its fourteen builders, in order.
constexpr RyxLogLine kLineJac5InvKl = 857;
constexpr RyxLogLine kLineJac5InvKr = 859;
constexpr RyxLogLine kLineJac5Rl = 861;
constexpr RyxLogLine kLineJac5Rr = 863;
constexpr RyxLogLine kLineJac5Rx = 865;
constexpr RyxLogLine kLineJac5Ry = 867;
constexpr RyxLogLine kLineJac5Rz = 869;
constexpr RyxLogLine kLineJac5DRx = 871;
constexpr RyxLogLine kLineJac5DRy = 873;
constexpr RyxLogLine kLineJac5DRz = 875;
constexpr RyxLogLine kLineJac5DKlf = 877;
constexpr RyxLogLine kLineJac5DKrf = 879;
constexpr RyxLogLine kLineJac5DKlu = 881;
constexpr RyxLogLine kLineJac5DKlv = 883;
// minimization: the first evaluation, then each step.
constexpr RyxLogLine kLineMinData = 1010;
constexpr RyxLogLine kLineMinJacobian = 1016;
constexpr RyxLogLine kLineMinJtJ = 1020;
constexpr RyxLogLine kLineMinJtr = 1022;
constexpr RyxLogLine kLineMinCompress = 1023;
constexpr RyxLogLine kLineMinDamped = 1028;
constexpr RyxLogLine kLineMinSolve = 1033;
constexpr RyxLogLine kLineMinUncompress = 1034;
constexpr RyxLogLine kLineMinStep = 1036;
constexpr RyxLogLine kLineMinStepData = 1037;
constexpr RyxLogLine kLineMinStepJacobian = 1049;
constexpr RyxLogLine kLineMinStepJtJ = 1051;
constexpr RyxLogLine kLineMinStepJtr = 1052;
constexpr RyxLogLine kLineMinStepCompress = 1053;
// fixCenter_5.
constexpr RyxLogLine kLineCenterKl = 1098;
constexpr RyxLogLine kLineCenterInvKl = 1100;
constexpr RyxLogLine kLineCenterKr = 1102;
constexpr RyxLogLine kLineCenterInvKr = 1104;
constexpr RyxLogLine kLineCenterRl = 1106;
constexpr RyxLogLine kLineCenterRr = 1108;
constexpr RyxLogLine kLineCenterParameters = 1116;
constexpr RyxLogLine kLineCenterRx = 1121;
// comp_rectif.
constexpr RyxLogLine kLineCompData = 1296;
constexpr RyxLogLine kLineCompMinimization = 1299;
constexpr RyxLogLine kLineCompKl = 1301;
constexpr RyxLogLine kLineCompKr = 1303;
constexpr RyxLogLine kLineCompInvKl = 1305;
constexpr RyxLogLine kLineCompInvKr = 1307;
constexpr RyxLogLine kLineCompRl = 1311;
constexpr RyxLogLine kLineCompRr = 1312;
constexpr RyxLogLine kLineCompFixCenter = 1320;

// A nonzero flag counts as a failed vector. The element count is not compared with a layout here;
// callers check p.rows themselves.
bool ValidP(const AVector<double>& p) { return !p.flag && p.size() != 0 && p.data != nullptr; }

// Reshapes out to 3x3 (keeping its storage when it already has nine
// elements); false when it cannot hold nine elements.
bool Shape3(AMatrix<double>& out) {
  // A 9x1 vector passes the size test and is merely relabelled 3x3 below, which is how fixCenter_5
  // gets matrices into vectors of nine elements.
  if (out.size() != 9 || out.data == nullptr) out = AMatrix<double>(3, 3);
  if (out.size() != 9 || out.data == nullptr) return false;
  out.rows = out.cols = 3;
  return true;
}

int Put3(AMatrix<double>& out, const double* v) {
  if (!Shape3(out)) return kRyxNoMemory;
  std::memcpy(out.data, v, sizeof(double) * 9);
  return kRyxOk;
}

// C = A B, each element accumulated with fused multiply-adds in increasing k.
void Mul3(const double* A, const double* B, double* C) {
  // The product is gathered in r and copied at the end, so C may be A or B. ComposeZyx,
  // EpipolarFactors and MulNorm3's callers depend on that.
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double acc = 0;
      for (int k = 0; k < 3; ++k) acc = std::fma(A[3 * i + k], B[3 * k + j], acc);
      r[3 * i + j] = acc;
    }
  std::memcpy(C, r, sizeof(r));
}

// The axis rotation of getAxisRotation into nine doubles. Always 0.
int AxisRotation9(unsigned axis, unsigned derivative, double angle, double* m) {
  // Differentiating a sine or cosine equals advancing its angle by a quarter turn, so one set of
  // formulas serves both cases; the constant 1 on the axis becomes 0. For axis x at angle 0 the
  // derivative has c = 0 (up to rounding) and s = 1, giving m[5] = -1, m[7] = 1 and m[0] = 0.
  const bool d = (derivative & 1u) != 0;
  const double th = d ? angle + kHalfPi : angle;
  const double c = std::cos(th), s = std::sin(th);
  const double one = d ? 0.0 : 1.0;
  for (int i = 0; i < 9; ++i) m[i] = 0;
  switch (axis & 0xffu) {
    case 'x':
      m[0] = one;
      m[4] = c;
      m[5] = -s;
      m[7] = s;
      m[8] = c;
      break;
    case 'y':
      m[0] = c;
      m[2] = s;
      m[4] = one;
      m[6] = -s;
      m[8] = c;
      break;
    case 'z':
      m[0] = c;
      m[1] = -s;
      m[3] = s;
      m[4] = c;
      m[8] = one;
      break;
    // Another axis code keeps the zero matrix filled in above, and the status is still 0.
    default:
      break;
  }
  return kRyxOk;
}

// Rz Ry Rx.
void ComposeZyx(const double* Rx, const double* Ry, const double* Rz, double* out) {
  // The first product overwrites out before Rx is read, so out must not be the same array as Rx.
  Mul3(Rz, Ry, out);
  Mul3(out, Rx, out);
}

// Rz Ry Rx of the angles p(first), p(first + 1), p(first + 2) about x, y
// and z; a rotation that cannot be built logs its line.
int AxisRotationsZyx(const AVector<double>& p, int first, const RyxLogLine lines[3], AMatrix<double>& out) {
  // getRr_5 passes first = 0 for the layout that opens with the right angles, getRr passes 2 for
  // the one that opens with two left angles. The highest index read is first + 2, hence the row
  // check.
  if (!ValidP(p) || p.rows < first + 3) return kRyxBadArgument;
  AMatrix<double> Rx, Ry, Rz;
  int st = ryx_rectif_detail::getAxisRotation('x', Rx, 0, p(first));
  if (st) return ryxLogRet(kPath, lines[0], st);
  st = ryx_rectif_detail::getAxisRotation('y', Ry, 0, p(first + 1));
  if (st) return ryxLogRet(kPath, lines[1], st);
  st = ryx_rectif_detail::getAxisRotation('z', Rz, 0, p(first + 2));
  if (st) return ryxLogRet(kPath, lines[2], st);
  double m[9];
  ComposeZyx(Rx.data, Ry.data, Rz.data, m);
  return Put3(out, m);
}

// AxisRotationsZyx into nine doubles.
int AxisRotationsZyx9(const AVector<double>& p, int first, double* out) {
  if (!ValidP(p) || p.rows < first + 3) return kRyxBadArgument;
  double Rx[9], Ry[9], Rz[9];
  // The statuses are dropped because AxisRotation9 has no failing path.
  AxisRotation9('x', 0, p(first), Rx);
  AxisRotation9('y', 0, p(first + 1), Ry);
  AxisRotation9('z', 0, p(first + 2), Rz);
  ComposeZyx(Rx, Ry, Rz, out);
  return kRyxOk;
}

void Trans3(const double* A, double* T) {
  // r keeps the source intact while it is read, so T may be A, as in EpipolarFactors.
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * j + i] = A[3 * i + j];
  std::memcpy(T, r, sizeof(r));
}

// A B divided by its (2, 2) element.
void MulNorm3(const double* A, const double* B, double* C) {
  // A homography is defined up to scale, and this fixes the scale by making element (2, 2) equal
  // to 1. If that element is 0 the result is not finite, which comp_rectif tests for before it
  // hands anything out.
  Mul3(A, B, C);
  const double s = 1.0 / C[8];
  for (int i = 0; i < 9; ++i) C[i] *= s;
}

// E = [e]x of the epipole choice.
void EpipoleMatrix(uint8_t horizontal, double* E) {
  // kH is the cross-product matrix of (1, 0, 0): for normalized points it gives mL^T E mR = yR -
  // yL, so a perfect match lies on one row. kV belongs to (0, -1, 0) and gives xR - xL, so a
  // perfect match lies in one column.
  static const double kH[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  static const double kV[9] = {0, 0, -1, 0, 0, 0, 1, 0, 0};
  std::memcpy(E, horizontal ? kH : kV, sizeof(kH));
}

bool Finite9(const double* m) {
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(m[i])) return false;
  return true;
}

int SetHomography(Homography& H, const double* v) {
  // Storage of nine elements is reused; another size goes through setId, whose nonzero result is
  // reported as out of memory. The status is reset at the end so that a filled homography counts
  // as valid.
  if (H.size() != 9 || H.data == nullptr) {
    if (H.setId() != 0) return kRyxNoMemory;
  }
  std::memcpy(H.data, v, sizeof(double) * 9);
  H.rows = H.cols = 3;
  H.status = kRyxOk;
  return kRyxOk;
}

double SumSquares(const AVector<double>& e) {
  double acc = 0;
  // The sum runs over all rows, so for a residual vector it includes the weighted prior rows as
  // well as the matches. A single NaN or infinite residual makes the sum non-finite, which is how
  // callers detect a bad evaluation.
  for (int i = 0; i < e.rows; ++i) acc = std::fma(e(i), e(i), acc);
  return acc;
}

// Derivative of the residual mL^T F mR / V for one match and one dF.
struct MatchTerms {
  // l = F mR is the right point's epipolar line in the left image, lp = F^T mL the left point's
  // line in the right image. n = mL^T F mR is the algebraic error and V the length that turns it
  // into a first-order pixel distance (the Sampson error).
  double mL[3], mR[3], l[3], lp[3], n, V;
};

void Terms(const double* F, const Match& m, MatchTerms& t) {
  t.mL[0] = m.xL;
  t.mL[1] = m.yL;
  t.mL[2] = 1;
  t.mR[0] = m.xR;
  t.mR[1] = m.yR;
  t.mR[2] = 1;
  ryx_rectif_detail::mulMat3Vec(F, t.mR, t.l);
  ryx_rectif_detail::mulMat3TransVec(F, t.mL, t.lp);
  t.n = t.mL[0] * t.l[0] + t.mL[1] * t.l[1] + t.l[2];
  // Dividing by V removes the scale of F. With two equal, unrotated cameras and a horizontal
  // baseline, n is (yR - yL) / f and V is sqrt(2) / f, so a row difference of 2 pixels gives the
  // residual 2 / 1.414 = 1.414 whatever the focal length.
  t.V = std::sqrt(t.l[0] * t.l[0] + t.l[1] * t.l[1] + t.lp[0] * t.lp[0] + t.lp[1] * t.lp[1]);
}

double Derivative(const double* Fc, const MatchTerms& t) {
  // F enters l, lp and n linearly, so their derivatives come from putting Fc in place of F. The
  // quotient rule then gives n' / V - n V' / V^2, and V' = dot / V turns the second term into n *
  // dot / V^3.
  double lc[3], lpc[3];
  ryx_rectif_detail::mulMat3Vec(Fc, t.mR, lc);
  ryx_rectif_detail::mulMat3TransVec(Fc, t.mL, lpc);
  const double nc = t.mL[0] * lc[0] + t.mL[1] * lc[1] + lc[2];
  const double dot = t.l[0] * lc[0] + t.l[1] * lc[1] + t.lp[0] * lpc[0] + t.lp[1] * lpc[1];
  return nc / t.V - (t.n / (t.V * t.V * t.V)) * dot;
}

// The factors of F = (Rl KL^-1)^T E Rr KR^-1: A = (Rl KL^-1)^T E,
// RK = Rr KR^-1 and, when B is given, B = E RK.
void EpipolarFactors(uint8_t horizontal, const double* Rl, const double* iKl, const double* Rr, const double* iKr,
                     double* A, double* RK, double* B, double* F) {
  // The product is split so that a derivative needs just the factor its parameter touches: A stays
  // fixed for the right camera's parameters and B for the left camera's. evaluate passes no B
  // since it takes no derivatives.
  double E[9];
  EpipoleMatrix(horizontal, E);
  Mul3(Rl, iKl, A);
  Trans3(A, A);
  Mul3(A, E, A);
  Mul3(Rr, iKr, RK);
  if (B) Mul3(E, RK, B);
  Mul3(A, RK, F);
}

// A (X Y Z KR^-1): F's derivative by one of the right rotation's angles.
void RightRotationColumn(const double* A, const double* X, const double* Y, const double* Z, const double* iKr,
                         double* out) {
  // One of X, Y and Z is the derivative matrix of its axis and the other two are plain rotations.
  // The order must be that of Rr = Rz Ry Rx, or the column would belong to a different rotation.
  double t[9];
  Mul3(X, Y, t);
  Mul3(t, Z, t);
  Mul3(t, iKr, t);
  Mul3(A, t, out);
}

// (Rl dKL^-1)^T B: F's derivative by one of the left camera's values.
void LeftCameraColumn(const double* Rl, const double* dK, const double* B, double* out) {
  // Only KL^-1 depends on the parameter, and it stands inside the transposed factor, so the
  // product with Rl is transposed before it meets B = E Rr KR^-1.
  double t[9];
  Mul3(Rl, dK, t);
  Trans3(t, t);
  Mul3(t, B, out);
}

// A Rr dKR^-1: F's derivative by one of the right camera's values.
void RightCameraColumn(const double* A, const double* Rr, const double* dK, double* out) {
  double t[9];
  Mul3(Rr, dK, t);
  Mul3(A, t, out);
}

// Rows of J: one per match from F and its k derivatives Fc, then the k
// weighted prior rows.
void FillJacobian(const double* F, const double (*Fc)[9], int k, const std::vector<Match>& ms,
                  const AVector<double>& weights, AMatrix<double>& J) {
  // J must already have N + k rows and k columns, and Fc[c] must be the derivative by p(c); the
  // Jacobian methods check the size before they call this.
  const long N = static_cast<long>(ms.size());
  for (long i = 0; i < N; ++i) {
    MatchTerms mt;
    Terms(F, ms[static_cast<size_t>(i)], mt);
    for (int c = 0; c < k; ++c) J(static_cast<int>(i), c) = Derivative(Fc[c], mt);
  }
  // The prior residual j is weights(j) * (p(j) - prior(j)), so its derivative is weights(j) in
  // column j and 0 elsewhere. The zeros are written explicitly because minimization reuses the
  // same J for each accepted step.
  for (int j = 0; j < k; ++j)
    for (int c = 0; c < k; ++c) J(static_cast<int>(N) + j, c) = c == j ? weights(j) : 0.0;
}

}  // namespace

namespace ryx_rectif_detail {

int getAxisRotation(unsigned axis, AMatrix<double>& out, unsigned derivative, double angle) {
  // The shape is settled first because AxisRotation9 writes nine doubles straight into out.data.
  if (!Shape3(out)) return kRyxNoMemory;
  return AxisRotation9(axis, derivative, angle, out.data);
}

void mulMat3Vec(const double* M, const double* v, double* out) {
  // M is row-major. The local copy lets out be the same array as v.
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

void mulMat3TransVec(const double* M, const double* v, double* out) {
  double r[3];
  // Walks down the columns of the row-major matrix, so F^T v needs no transposed copy of F.
  for (int i = 0; i < 3; ++i) r[i] = M[i] * v[0] + M[3 + i] * v[1] + M[6 + i] * v[2];
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

}  // namespace ryx_rectif_detail

using ryx_rectif_detail::getAxisRotation;

// ---- model -------------------------------------------------------------------

LMRectify_LRD_REG::LMRectify_LRD_REG(const std::vector<Match>& matches, int w, int h, float focalL, float focalR,
                                     const AVector<double>& weights, int clampFlag, float angleLimitDeg,
                                     float fifthLimit, Ins_para_S ins, AntiShakeMode mode)
    : pMatches(&matches),
      iWidth(w),
      iHeight(h),
      fFocalL(focalL),
      fFocalR(focalR),
      vWeights(weights),
      iClampFlag(clampFlag),
      fAngleLimitDeg(angleLimitDeg),
      fFifthLimit(fifthLimit),
      iMode(mode),
      uHorizontalBaseline(horizontalBaseline) {
  // pMatches holds the address of the caller's vector, not a copy, so that vector must outlive the
  // model and keep its contents during the fit. The priors computed here stay fixed afterwards and
  // are what the prior residuals pull towards.
  const float wh = static_cast<float>(w + h);
  // Base-3 log of the focal length over width + height, the inverse of fl_5. With f = 3000 and w +
  // h = 9000 the ratio is 1/3 and the value -1; fl_5 turns that back into 9000 / 3 = 3000. The
  // focal length must be above 0, or the log is not finite.
  fPriorLogFocalL = logf(fFocalL / wh) / 1.0986123f;
  fPriorLogFocalR = logf(fFocalR / wh) / 1.0986123f;
  // Principal points are kept in units of half the image size, so the centre is 1. For w = 4000,
  // cxR = 2100 becomes 1.05, and Kr9 multiplies by w * 0.5 to get 2100 back.
  fPriorCxR = 2.0f * static_cast<float>(ins.cxR) / static_cast<float>(w);
  fPriorCyR = 2.0f * static_cast<float>(ins.cyR) / static_cast<float>(h);
  fPriorCxL = 2.0f * static_cast<float>(ins.cxL) / static_cast<float>(w);
  fPriorCyL = 2.0f * static_cast<float>(ins.cyL) / static_cast<float>(h);
  for (int i = 0; i < 3; ++i) fPriorAngle[i] = static_cast<float>(ins.rotAngle[i]);
}

LMRectify_LRD_REG::~LMRectify_LRD_REG() = default;

namespace {

// The model's camera matrices and rotations into nine doubles, so that the
// estimate's inner steps build them on the stack; the AMatrix members below
// reshape their output and copy these.
using Builder9 = int (*)(const LMRectify_LRD_REG&, const AVector<double>&, double*);

int Built3(Builder9 build, const LMRectify_LRD_REG& m, const AVector<double>& p, AMatrix<double>& out) {
  double v[9];
  // The matrix is built on the stack first, so a failing builder leaves out as it was.
  const int st = build(m, p, v);
  if (st) return st;
  return Put3(out, v);
}

int Set9(double* out, const double (&v)[9]) {
  std::memcpy(out, v, sizeof(v));
  return kRyxOk;
}

int PrincipalL(const LMRectify_LRD_REG& m, const AVector<double>& p, double& sx, double& sy) {
  // In mode 2 the left principal point is estimated and read from p(5) and p(6); in the other
  // modes it stays at its calibration prior. p is not validated here, so fl_5 has to run before
  // this.
  if (m.iMode == 2) {
    if (p.rows < 7) return kRyxBadArgument;
    sx = p(5);
    sy = p(6);
  } else {
    sx = m.fPriorCxL;
    sy = m.fPriorCyL;
  }
  return kRyxOk;
}

int Kl9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f, sx, sy;
  // The order matters: fl_5 validates p, and the short circuit keeps PrincipalL from reading a
  // vector that failed the test.
  if (m.fl_5(p, f) || PrincipalL(m, p, sx, sy)) return kRyxBadArgument;
  return Set9(out, {f, 0, (m.iWidth * 0.5) * sx, 0, f, (m.iHeight * 0.5) * sy, 0, 0, 1});
}

int Kr9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fr_5(p, f)) return kRyxBadArgument;
  // The right principal point comes from the priors in every mode; of KR's entries the fit changes
  // just the focal length.
  return Set9(out, {f, 0, (m.iWidth * 0.5) * m.fPriorCxR, 0, f, (m.iHeight * 0.5) * m.fPriorCyR, 0, 0, 1});
}

int InvKl9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f, sx, sy;
  if (m.fl_5(p, f) || PrincipalL(m, p, sx, sy)) return kRyxBadArgument;
  // Closed-form inverse of {f, 0, cx, 0, f, cy, 0, 0, 1}, where cx and cy are the scaled values
  // converted back to pixels. No general 3x3 inversion is needed.
  return Set9(out, {1 / f, 0, -((m.iWidth * 0.5) * sx) / f, 0, 1 / f, -((m.iHeight * 0.5) * sy) / f, 0, 0, 1});
}

int InvKr9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fr_5(p, f)) return kRyxBadArgument;
  return Set9(out, {1 / f, 0, -((m.iWidth * 0.5) * m.fPriorCxR) / f, 0, 1 / f,
                    -((m.iHeight * 0.5) * m.fPriorCyR) / f, 0, 0, 1});
}

int InvKlDf9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f, sx, sy;
  if (m.fl_5(p, f) || PrincipalL(m, p, sx, sy)) return kRyxBadArgument;
  // With f = 3^p(3) * (w + h), the derivative of 1 / f by p(3) is -ln 3 / f, and that of -c / f is
  // c * ln 3 / f with c = w * sx / 2. The last row of KL^-1 is constant, hence the zeros.
  return Set9(out, {-kLn3 / f, 0, m.iWidth * kLn3 * sx / (2 * f), 0, -kLn3 / f, m.iHeight * kLn3 * sy / (2 * f),
                    0, 0, 0});
}

int InvKrDf9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fr_5(p, f)) return kRyxBadArgument;
  // Same derivation as InvKlDf9, taken by p(4) and with the fixed right principal point.
  return Set9(out, {-kLn3 / f, 0, (m.iWidth * 0.5) * m.fPriorCxR * kLn3 / f, 0, -kLn3 / f,
                    (m.iHeight * 0.5) * m.fPriorCyR * kLn3 / f, 0, 0, 0});
}

// d KL^-1 / d p5 and d p6: the principal point enters KL^-1 as -c / fL.
int InvKlDu9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fl_5(p, f)) return kRyxBadArgument;
  // p(5) counts half widths, which brings in the factor w * 0.5. The entry is linear in p(5), so
  // the derivative depends on the focal length alone.
  return Set9(out, {0, 0, -(m.iWidth * 0.5) / f, 0, 0, 0, 0, 0, 0});
}

int InvKlDv9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fl_5(p, f)) return kRyxBadArgument;
  return Set9(out, {0, 0, 0, 0, 0, -(m.iHeight * 0.5) / f, 0, 0, 0});
}

int InvKrDu9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fr_5(p, f)) return kRyxBadArgument;
  return Set9(out, {0, 0, -(m.iWidth * 0.5) * m.fPriorCxR / f, 0, 0, 0, 0, 0, 0});
}

int InvKrDv9(const LMRectify_LRD_REG& m, const AVector<double>& p, double* out) {
  double f;
  if (m.fr_5(p, f)) return kRyxBadArgument;
  return Set9(out, {0, 0, 0, 0, 0, -(m.iHeight * 0.5) * m.fPriorCyR / f, 0, 0, 0});
}

int Rl5_9(const LMRectify_LRD_REG&, const AVector<double>& p, double* out) {
  if (!ValidP(p)) return kRyxBadArgument;
  // The left camera is the reference of the 5 and 7 parameter layouts: its rotation is the
  // identity, and the whole relative rotation is carried by the right camera's three angles. p is
  // validated but does not enter the result.
  return Set9(out, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

int Rr5_9(const LMRectify_LRD_REG&, const AVector<double>& p, double* out) { return AxisRotationsZyx9(p, 0, out); }

}  // namespace

int LMRectify_LRD_REG::principalL(const AVector<double>& p, double& sx, double& sy) const {
  return PrincipalL(*this, p, sx, sy);
}

int LMRectify_LRD_REG::fl_5(const AVector<double>& p, double& f) const {
  // Five rows are required although p(3) is the one read, because both focal logs belong to the
  // same layout.
  if (!ValidP(p) || p.rows < 5) return kRyxBadArgument;
  // The power keeps the focal length positive for every finite parameter, so a step of the solver
  // cannot turn it negative. Adding 1 to p(3) triples the focal length.
  f = std::pow(3.0, p(3)) * static_cast<double>(iWidth + iHeight);
  return kRyxOk;
}

int LMRectify_LRD_REG::fr_5(const AVector<double>& p, double& f) const {
  if (!ValidP(p) || p.rows < 5) return kRyxBadArgument;
  f = std::pow(3.0, p(4)) * static_cast<double>(iWidth + iHeight);
  return kRyxOk;
}

int LMRectify_LRD_REG::getKl(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(Kl9, *this, p, out);
}

int LMRectify_LRD_REG::getKr(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(Kr9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKl(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKl9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKr(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKr9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKl_Df(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKlDf9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKr_Df(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKrDf9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKl_Du(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKlDu9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKl_Dv(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKlDv9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKr_Du(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKrDu9, *this, p, out);
}

int LMRectify_LRD_REG::getInvKr_Dv(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(InvKrDv9, *this, p, out);
}

int LMRectify_LRD_REG::getRl_5(const AVector<double>& p, AMatrix<double>& out) const {
  return Built3(Rl5_9, *this, p, out);
}

int LMRectify_LRD_REG::getRr_5(const AVector<double>& p, AMatrix<double>& out) const {
  // Goes through AxisRotationsZyx and not Built3, so that a failing axis is logged with its own
  // line before the status is returned.
  return AxisRotationsZyx(p, 0, kLinesRr5, out);
}

int LMRectify_LRD_REG::getRl(const AVector<double>& p, AMatrix<double>& out) const {
  // The left camera gets y and z angles but none about x: a turn of both cameras about the x axis
  // leaves the horizontal E unchanged, so with that baseline the matches could not determine it.
  if (!ValidP(p) || p.rows < 2) return kRyxBadArgument;
  AMatrix<double> Ry, Rz;
  int st = getAxisRotation('y', Ry, 0, p(0));
  if (st) return ryxLogRet(kPath, kLineRlY, st);
  st = getAxisRotation('z', Rz, 0, p(1));
  if (st) return ryxLogRet(kPath, kLineRlZ, st);
  double m[9];
  Mul3(Rz.data, Ry.data, m);
  return Put3(out, m);
}

int LMRectify_LRD_REG::getRr(const AVector<double>& p, AMatrix<double>& out) const {
  return AxisRotationsZyx(p, 2, kLinesRr, out);
}

int LMRectify_LRD_REG::modelData(AVector<double>& p, AVector<double>& r) const {
  if (!ValidP(p)) return kRyxBadArgument;
  // The limits are applied to the caller's vector itself. minimization relies on this: its trial
  // vector is clamped here and then accepted as it stands, so the accepted parameters are those
  // the residuals were computed for. The limit is given in degrees and converted to radians, 5
  // becoming about 0.0873.
  if (iClampFlag >= 1) angle_contrant_fun(p, static_cast<double>(fAngleLimitDeg * 3.1415925f / 180.0f), fFifthLimit);
  return evaluate(p, r);
}

int LMRectify_LRD_REG::modelData(const AVector<double>& p, AVector<double>& r) const {
  if (!ValidP(p)) return kRyxBadArgument;
  if (iClampFlag < 1) return evaluate(p, r);
  // The caller's vector is const, so the limits are applied to a copy. q is not const, so the call
  // below picks the clamping overload and does not recurse into this one.
  AVector<double> q(p);
  if (q.flag || q.rows != p.rows) return kRyxNoMemory;
  return modelData(q, r);
}

int LMRectify_LRD_REG::evaluate(const AVector<double>& p, AVector<double>& r) const {
  // Mode 2 adds the two left principal point parameters. The same rule stands in modelJacobian_5
  // and comp_rectif, and the three must stay in step.
  const int k = iMode == 2 ? 7 : 5;
  if (p.rows < k || vWeights.rows < k) return kRyxBadArgument;
  const std::vector<Match>& ms = *pMatches;
  const long N = static_cast<long>(ms.size());
  // r is not resized here; the caller must bring exactly one element per match plus k prior
  // elements.
  if (r.flag || r.rows != N + k) return kRyxNoMemory;

  double iKl[9], iKr[9], Rl[9], Rr[9];
  int st = InvKl9(*this, p, iKl);
  if (st) return ryxLogRet(kPath, kLineDataInvKl, st);
  st = InvKr9(*this, p, iKr);
  if (st) return ryxLogRet(kPath, kLineDataInvKr, st);
  st = Rl5_9(*this, p, Rl);
  if (st) return ryxLogRet(kPath, kLineDataRl, st);
  st = Rr5_9(*this, p, Rr);
  if (st) return ryxLogRet(kPath, kLineDataRr, st);

  double A[9], RK[9], F[9];
  // F is the same for all matches, so it is built once and the loop below costs just the per-match
  // terms.
  EpipolarFactors(uHorizontalBaseline, Rl, iKl, Rr, iKr, A, RK, nullptr, F);

  for (long i = 0; i < N; ++i) {
    MatchTerms t;
    Terms(F, ms[static_cast<size_t>(i)], t);
    r(static_cast<int>(i)) = t.n / t.V;
  }
  // The order follows the parameter vector: three angles, left and right focal logs, then the left
  // principal point. The last two entries are used in mode 2 alone.
  const double prior[7] = {fPriorAngle[0], fPriorAngle[1], fPriorAngle[2], fPriorLogFocalL,
                           fPriorLogFocalR, fPriorCxL,      fPriorCyL};
  // Priors enter as extra residuals, so the solver weighs them against the matches. With weight
  // 1000, a focal log 0.001 away from its prior costs as much as a match that is 1 pixel off;
  // weight 0 switches the prior off.
  for (int j = 0; j < k; ++j) r(static_cast<int>(N) + j) = vWeights(j) * (p(j) - prior[j]);
  return kRyxOk;
}

int LMRectify_LRD_REG::modelJacobian_5(const AVector<double>& p, AMatrix<double>& J) const {
  if (!ValidP(p)) return kRyxBadArgument;
  const int k = iMode == 2 ? 7 : 5;
  if (p.rows < k || vWeights.rows < k) return kRyxBadArgument;
  const std::vector<Match>& ms = *pMatches;
  const long N = static_cast<long>(ms.size());
  // The column count must equal k exactly, so the parameter vector that minimization sizes J from
  // must have 5 elements, or 7 in mode 2.
  if (J.flag || J.rows != N + k || J.cols != k) return kRyxNoMemory;

  double iKl[9], iKr[9], Rl[9], Rr[9], Rx[9], Ry[9], Rz[9], dRx[9], dRy[9], dRz[9], dKlf[9], dKrf[9], dKlu[9],
      dKlv[9];
  int st;
  if ((st = InvKl9(*this, p, iKl))) return ryxLogRet(kPath, kLineJac5InvKl, st);
  if ((st = InvKr9(*this, p, iKr))) return ryxLogRet(kPath, kLineJac5InvKr, st);
  if ((st = Rl5_9(*this, p, Rl))) return ryxLogRet(kPath, kLineJac5Rl, st);
  if ((st = Rr5_9(*this, p, Rr))) return ryxLogRet(kPath, kLineJac5Rr, st);
  // The three axis rotations are needed singly, because each angle's column replaces one factor of
  // Rz Ry Rx by its derivative and keeps the other two.
  if ((st = AxisRotation9('x', 0, p(0), Rx))) return ryxLogRet(kPath, kLineJac5Rx, st);
  if ((st = AxisRotation9('y', 0, p(1), Ry))) return ryxLogRet(kPath, kLineJac5Ry, st);
  if ((st = AxisRotation9('z', 0, p(2), Rz))) return ryxLogRet(kPath, kLineJac5Rz, st);
  if ((st = AxisRotation9('x', 1, p(0), dRx))) return ryxLogRet(kPath, kLineJac5DRx, st);
  if ((st = AxisRotation9('y', 1, p(1), dRy))) return ryxLogRet(kPath, kLineJac5DRy, st);
  if ((st = AxisRotation9('z', 1, p(2), dRz))) return ryxLogRet(kPath, kLineJac5DRz, st);
  if ((st = InvKlDf9(*this, p, dKlf))) return ryxLogRet(kPath, kLineJac5DKlf, st);
  if ((st = InvKrDf9(*this, p, dKrf))) return ryxLogRet(kPath, kLineJac5DKrf, st);
  if ((st = InvKlDu9(*this, p, dKlu))) return ryxLogRet(kPath, kLineJac5DKlu, st);
  if ((st = InvKlDv9(*this, p, dKlv))) return ryxLogRet(kPath, kLineJac5DKlv, st);

  double A[9], B[9], RK[9], F[9], Fc[7][9];
  // F comes from the same factors as in evaluate. If one of the two changes and the other does
  // not, the columns no longer describe the residuals and the steps go astray.
  EpipolarFactors(uHorizontalBaseline, Rl, iKl, Rr, iKr, A, RK, B, F);
  // F0..F2: the right rotation's derivatives, F3 / F4: the focal terms.
  RightRotationColumn(A, Rz, Ry, dRx, iKr, Fc[0]);
  RightRotationColumn(A, Rz, dRy, Rx, iKr, Fc[1]);
  RightRotationColumn(A, dRz, Ry, Rx, iKr, Fc[2]);
  // The left camera's columns reuse B and the right camera's reuse A, so no column multiplies out
  // the whole chain for F again.
  LeftCameraColumn(Rl, dKlf, B, Fc[3]);
  RightCameraColumn(A, Rr, dKrf, Fc[4]);
  if (k == 7) {
    LeftCameraColumn(Rl, dKlu, B, Fc[5]);
    LeftCameraColumn(Rl, dKlv, B, Fc[6]);
  }
  // The columns are derivatives of the model values, not of target minus model. minimization
  // therefore solves for the residual target - f and adds the step.
  FillJacobian(F, Fc, k, ms, vWeights, J);
  return kRyxOk;
}

int LMRectify_LRD_REG::modelJacobian(const AVector<double>& p, AMatrix<double>& J) const {
  if (!ValidP(p)) return kRyxBadArgument;
  // Eleven rows in both p and the weights select the layout in which the left camera turns too;
  // anything else takes the 5 or 7 column form. minimization calls modelJacobian_5 directly and
  // does not pass through this choice.
  if (p.rows == 11 && vWeights.rows == 11) return jacobian11(p, J);
  return modelJacobian_5(p, J);
}

int LMRectify_LRD_REG::jacobian11(const AVector<double>& p, AMatrix<double>& J) const {
  const std::vector<Match>& ms = *pMatches;
  const long N = static_cast<long>(ms.size());
  // The size is N matches plus eleven prior rows, and unlike modelJacobian_5 the mode plays no
  // part in it.
  if (J.flag || J.rows != N + 11 || J.cols != 11) return kRyxNoMemory;

  AMatrix<double> iKl, iKr, Rl, Rr, Rx, Ry, Rz, dRx, dRy, dRz, Ryl, Rzl, dRyl, dRzl, dKlf, dKrf, dKru, dKrv, dKlu,
      dKlv;
  int st;
  if ((st = getInvKl(p, iKl))) return ryxLogRet(kPath, kLineJacInvKl, st);
  if ((st = getInvKr(p, iKr))) return ryxLogRet(kPath, kLineJacInvKr, st);
  if ((st = getRl(p, Rl))) return ryxLogRet(kPath, kLineJacRl, st);
  if ((st = getRr(p, Rr))) return ryxLogRet(kPath, kLineJacRr, st);
  if ((st = getAxisRotation('x', Rx, 0, p(2)))) return ryxLogRet(kPath, kLineJacRx, st);
  if ((st = getAxisRotation('y', Ry, 0, p(3)))) return ryxLogRet(kPath, kLineJacRy, st);
  if ((st = getAxisRotation('z', Rz, 0, p(4)))) return ryxLogRet(kPath, kLineJacRz, st);
  if ((st = getAxisRotation('x', dRx, 1, p(2)))) return ryxLogRet(kPath, kLineJacDRx, st);
  if ((st = getAxisRotation('y', dRy, 1, p(3)))) return ryxLogRet(kPath, kLineJacDRy, st);
  if ((st = getAxisRotation('z', dRz, 1, p(4)))) return ryxLogRet(kPath, kLineJacDRz, st);
  if ((st = getAxisRotation('y', Ryl, 0, p(0)))) return ryxLogRet(kPath, kLineJacRyl, st);
  if ((st = getAxisRotation('z', Rzl, 0, p(1)))) return ryxLogRet(kPath, kLineJacRzl, st);
  if ((st = getAxisRotation('y', dRyl, 1, p(0)))) return ryxLogRet(kPath, kLineJacDRyl, st);
  if ((st = getAxisRotation('z', dRzl, 1, p(1)))) return ryxLogRet(kPath, kLineJacDRzl, st);
  if ((st = getInvKl_Df(p, dKlf))) return ryxLogRet(kPath, kLineJacDKlf, st);
  if ((st = getInvKr_Df(p, dKrf))) return ryxLogRet(kPath, kLineJacDKrf, st);
  if ((st = getInvKr_Du(p, dKru))) return ryxLogRet(kPath, kLineJacDKru, st);
  if ((st = getInvKr_Dv(p, dKrv))) return ryxLogRet(kPath, kLineJacDKrv, st);
  if ((st = getInvKl_Du(p, dKlu))) return ryxLogRet(kPath, kLineJacDKlu, st);
  if ((st = getInvKl_Dv(p, dKlv))) return ryxLogRet(kPath, kLineJacDKlv, st);

  double A[9], B[9], RK[9], F[9], Fc[11][9], t[9];
  EpipolarFactors(uHorizontalBaseline, Rl.data, iKl.data, Rr.data, iKr.data, A, RK, B, F);
  auto leftCol = [&](const double* X, const double* Y, double* out) {  // (X Y KL^-1)^T B
    // t is shared scratch, captured by reference. X and Y stand for the left z and y rotations,
    // one of them as its derivative, which matches the order Rz Ry used in getRl.
    Mul3(X, Y, t);
    Mul3(t, iKl.data, t);
    Trans3(t, t);
    Mul3(t, B, out);
  };
  leftCol(Rzl.data, dRyl.data, Fc[0]);
  leftCol(dRzl.data, Ryl.data, Fc[1]);
  RightRotationColumn(A, Rz.data, Ry.data, dRx.data, iKr.data, Fc[2]);
  RightRotationColumn(A, Rz.data, dRy.data, Rx.data, iKr.data, Fc[3]);
  RightRotationColumn(A, dRz.data, Ry.data, Rx.data, iKr.data, Fc[4]);
  LeftCameraColumn(Rl.data, dKlf.data, B, Fc[5]);
  // The columns are not filled in index order: 5, 9 and 10 belong to the left camera, 6 to 8 to
  // the right one. The index in Fc decides the column of J, so reordering these lines is harmless
  // but renumbering them is not.
  LeftCameraColumn(Rl.data, dKlu.data, B, Fc[9]);
  LeftCameraColumn(Rl.data, dKlv.data, B, Fc[10]);
  RightCameraColumn(A, Rr.data, dKrf.data, Fc[6]);
  RightCameraColumn(A, Rr.data, dKru.data, Fc[7]);
  RightCameraColumn(A, Rr.data, dKrv.data, Fc[8]);
  FillJacobian(F, Fc, 11, ms, vWeights, J);
  return kRyxOk;
}

int LMRectify_LRD_REG::minimization(AVector<double>& p, const AVector<double>& target, Ins_para_S, float, float,
                                    float& rms, double precision, int maxIterations) {
  using ryxRectifBase::ryx_numerics_detail::AddInto;
  using ryxRectifBase::ryx_numerics_detail::MulTransposedInto;
  using ryxRectifBase::ryx_numerics_detail::SolveLUSmall;
  using ryxRectifBase::ryx_numerics_detail::SubInto;
  // Damped least squares (Levenberg-Marquardt). Each round solves the damped normal equations,
  // tries the step and either accepts it or raises the damping. p is updated in place, first by
  // the limits and then by accepted steps.
  if (!ValidP(p)) return kRyxBadArgument;
  // n has to be the number of matches plus k, since evaluate refuses a residual vector of another
  // length.
  const int n = target.rows;
  const int k = p.rows;

  AVector<double> f(n);
  if (f.flag) return ryxLogVal(kPath, kLineMinData);
  int st = modelData(p, f);
  if (st) return ryxLogRet(kPath, kLineMinData, st);
  // The residual takes f's place.
  AVector<double>& r = f;
  // From here on f no longer holds model values but target - f, and E is its sum of squares.
  if (!SubInto(target, f, r)) return ryxLogVal(kPath, kLineMinData);
  double E = SumSquares(r);

  // JtJ and Jtr straight from J: the sums of J.t() * J and J.t() * r.
  AMatrix<double> J(n, k);
  if (J.flag) return ryxLogVal(kPath, kLineMinJacobian);
  st = modelJacobian_5(p, J);
  if (st) return ryxLogRet(kPath, kLineMinJacobian, st);
  AMatrix<double> JtJ(k, k);
  if (!MulTransposedInto(J, J, JtJ)) return ryxLogVal(kPath, kLineMinJtJ);
  AVector<double> g(k);
  if (!MulTransposedInto(J, r, g)) return ryxLogVal(kPath, kLineMinJtr);
  // compress may leave JtJ and g smaller than k, so the loop sizes A by JtJ and calls uncompress
  // on the solution before adding it to p.
  st = compress(JtJ, g);
  if (st) return ryxLogRet(kPath, kLineMinCompress, st);

  double lambda = lambdaInit;
  iterations = 0;
  // E <= goal means that the root mean square over all n rows is at most precision. With precision
  // 0.1 and 500 matches plus 5 priors the goal is 0.01 * 505 = 5.05.
  const double goal = precision * precision * n;
  // The step's vectors live across the iterations; none when no step runs.
  const bool steps = iterations < maxIterations && E > goal;
  AMatrix<double> A;
  AVector<double> dp, pn(steps ? k : 0), fn(steps ? n : 0);
  AVector<double>& rn = fn;
  while (iterations < maxIterations && E > goal) {
    // The damping goes into a fresh copy, because after a rejected step the undamped JtJ is needed
    // again with another lambda.
    A = JtJ;
    if (A.flag || A.size() != JtJ.size()) return ryxLogVal(kPath, kLineMinDamped);
    // Scaling the diagonal, instead of adding a constant, makes the damping follow each
    // parameter's own scale: with lambda = 1 a diagonal value of 4 becomes 8 and one of 100
    // becomes 200. The larger lambda is, the shorter the step.
    for (int i = 0; i < A.rows; ++i) A(i, i) *= 1.0 + lambda;
    // g was formed from target - f, so dp points downhill and is added to p. A solver failure ends
    // the whole fit with its status; no larger lambda is tried.
    st = SolveLUSmall(A, g, dp);
    if (st) return ryxLogRet(kPath, kLineMinSolve, st);
    st = uncompress(dp);
    if (st) return ryxLogRet(kPath, kLineMinUncompress, st);
    if (pn.flag || pn.rows != k || !AddInto(p, dp, pn)) return ryxLogVal(kPath, kLineMinStep);
    if (fn.flag) return ryxLogVal(kPath, kLineMinStepData);
    // This may clamp pn, so the actual move can be shorter than dp. The error computed next
    // belongs to the clamped vector.
    st = modelData(pn, fn);
    if (st) return ryxLogRet(kPath, kLineMinStepData, st);
    if (!SubInto(target, fn, rn)) return ryxLogVal(kPath, kLineMinStepData);
    const double En = SumSquares(rn);

    // A relative change this small in either direction ends the fit. The trial step is dropped, so
    // p and E remain the last accepted pair and the rms below fits the p that is returned.
    if (std::isfinite(En) && std::fabs(En - E) <= E * relativeTol) break;
    // A non-finite error counts as a rejected step. p, E, JtJ and g stay untouched, and the next
    // round solves the same equations with lambda multiplied by lambdaFact.
    if (!std::isfinite(En) || En > E) {
      lambda *= lambdaFact;
    } else {
      // The accepted vector is in place before the Jacobian is taken, so J and the residual rn
      // below describe the same point.
      p = pn;
      st = modelJacobian_5(p, J);
      if (st) return ryxLogRet(kPath, kLineMinStepJacobian, st);
      // compress may have shrunk them.
      if (JtJ.size() != static_cast<long>(k) * k) JtJ = AMatrix<double>(k, k);
      if (!MulTransposedInto(J, J, JtJ) || JtJ.rows != k) return ryxLogVal(kPath, kLineMinStepJtJ);
      // g gets its full length back for the same reason as JtJ: the product needs one element per
      // parameter before compress runs again.
      if (g.rows != k) g = AVector<double>(k);
      if (!MulTransposedInto(J, rn, g) || g.rows != k) return ryxLogVal(kPath, kLineMinStepJtr);
      st = compress(JtJ, g);
      if (st) return ryxLogRet(kPath, kLineMinStepCompress, st);
      lambda /= lambdaFact;
      E = En;
    }
    // Rejected steps count too, so a run of rejections also ends at maxIterations.
    ++iterations;
  }
  // The mean covers the prior rows as well as the matches, as does rms.first in comp_rectif, so
  // the two values can be compared.
  rms = static_cast<float>(std::sqrt(E / n));
  return kRyxOk;
}

int LMRectify_LRD_REG::fixCenter_5(Homography& HL, Homography& HR, AVector<double>& outKL, AVector<double>& outKR,
                                   AVector<double>& outRot, const AVector<double>& p, Ins_para_S) const {
  double Kl[9], iKl[9], Kr[9], iKr[9], Rl[9], Rr[9], Rx[9];
  int st;
  if ((st = Kl9(*this, p, Kl))) return ryxLogRet(kPath, kLineCenterKl, st);
  if ((st = InvKl9(*this, p, iKl))) return ryxLogRet(kPath, kLineCenterInvKl, st);
  if ((st = Kr9(*this, p, Kr))) return ryxLogRet(kPath, kLineCenterKr, st);
  if ((st = InvKr9(*this, p, iKr))) return ryxLogRet(kPath, kLineCenterInvKr, st);
  if ((st = Rl5_9(*this, p, Rl))) return ryxLogRet(kPath, kLineCenterRl, st);
  if ((st = Rr5_9(*this, p, Rr))) return ryxLogRet(kPath, kLineCenterRr, st);
  if (!ValidP(p) || p.rows < 5) return ryxLogRet(kPath, kLineCenterParameters, kRyxBadArgument);

  // The incoming HL is used here and overwritten at the end, so the caller must have filled it;
  // comp_rectif stores Kl Rl KL^-1 in it first.
  double xc = iWidth * 0.5, yc = iHeight * 0.5;
  HL(xc, yc, iWidth, iHeight);
  // The angle between row yc and the centre row, seen with the left focal length. If yc lies 35
  // rows below the centre and the focal length is 3500, theta is about 0.01 rad, and Rx turns that
  // row back to the centre.
  const double theta = std::atan2(yc - iHeight * 0.5, std::pow(3.0, p(3)) * static_cast<double>(iWidth + iHeight));
  if ((st = AxisRotation9('x', 0, theta, Rx))) return ryxLogRet(kPath, kLineCenterRx, st);

  double RxRl[9], RxRr[9], hl[9], hr[9], inv[9], rot[9];
  // The same Rx goes in front of both rotations. With a horizontal baseline, a shared turn about x
  // sends each row to a new row that depends on y alone, so points already on equal rows stay on
  // equal rows.
  Mul3(Rx, Rl, RxRl);
  Mul3(Rx, Rr, RxRr);
  Mul3(Kl, RxRl, hl);
  MulNorm3(hl, iKl, hl);
  // The right image is projected with the left camera matrix Kl but unprojected with its own
  // inverse iKr. Both results thus share one focal length and one principal point.
  Mul3(Kl, RxRr, hr);
  MulNorm3(hr, iKr, hr);
  ryx_inv3k(RxRr, inv);
  // Left rotation times the inverse of the right one, that is, the turn from the right camera's
  // frame to the left camera's, both taken after Rx.
  Mul3(RxRl, inv, rot);
  // The outputs are written after all products are done, so a failed builder above leaves them
  // unchanged.
  if (SetHomography(HL, hl) || SetHomography(HR, hr)) return kRyxNoMemory;
  if (Put3(outKL, Kl) || Put3(outKR, Kr) || Put3(outRot, rot)) return kRyxNoMemory;
  return kRyxOk;
}

// ---- driver and free helpers ---------------------------------------------------

int comp_rectif(int w, int h, const std::vector<Match>& matches, float, int clampFlag, float angleLimitDeg,
                float fifthLimit, Homography& HL, Homography& HR, Homography& H3, Homography& H4, Homography& H5,
                Homography& H6, Homography& H7, RectifyOutputTestData_S& test, Ins_para_S ins,
                std::pair<float, float>& rms, const AntiShakeMode& mode) {
  // Without matches the residuals would consist of priors alone and the fit would just return the
  // starting values.
  if (matches.empty()) return kRyxBadArgument;
  try {
    const int k = mode == 2 ? 7 : 5;
    AVector<double> weights(k);
    if (weights.flag) return kRyxNoMemory;
    // The weights set how far a parameter may leave its calibration value: at 1000, an angle 0.01
    // rad off adds a residual of 10; at 100 it adds 1.
    for (int i = 0; i < k; ++i) weights(i) = 1000.0;
    if (mode == 0 || mode == 2) {
      // Modes 0 and 2 loosen the prior on the x angle tenfold, and mode 2 also loosens it on the
      // principal point. In the remaining modes the x and y angles have no prior and follow the
      // matches alone.
      weights(0) = 1000.0 * 0.1;
      if (mode == 2) weights(5) = weights(6) = 1000.0 * 0.1;
    } else {
      weights(0) = weights(1) = 0.0;
    }

    // The model has one focal length per camera, so the horizontal and vertical values are
    // averaged, as CalibK does.
    const float focalL = static_cast<float>(ins.fxL + ins.fyL) * 0.5f;
    const float focalR = static_cast<float>(ins.fxR + ins.fyR) * 0.5f;
    LMRectify_LRD_REG model(matches, w, h, focalL, focalR, weights, clampFlag, angleLimitDeg, fifthLimit, ins, mode);

    AVector<double> p(k);
    if (p.flag) return kRyxNoMemory;
    // The fit starts from the calibration values that also serve as the priors for the angles and
    // focal logs.
    for (int i = 0; i < 3; ++i) p(i) = ins.rotAngle[i];
    p(3) = logf(focalL / static_cast<float>(w + h)) / 1.0986123f;
    p(4) = logf(focalR / static_cast<float>(w + h)) / 1.0986123f;
    if (k == 7) {
      p(5) = ins.cxL / (w / 2);
      p(6) = ins.cyL / (h / 2);
    }

    const int n = static_cast<int>(matches.size()) + k;
    AVector<double> r(n);
    if (r.flag) return ryxLogVal(kPath, kLineCompData);
    // p is not const, so this call already applies the limits to the starting vector when clamping
    // is on. rms.first therefore describes the clamped start.
    int st = model.modelData(p, r);
    if (st) return ryxLogRet(kPath, kLineCompData, st);
    const double E0 = SumSquares(r);
    // A NaN start error has to stop here: in minimization the test E > goal would be false, no
    // step would run and the NaN would come out as the result.
    if (!std::isfinite(E0)) return ryxLogVal(kPath, kLineCompData);
    rms.first = static_cast<float>(std::sqrt(E0 / n));

    // The start residuals are done with: their storage becomes the zero target.
    AVector<double>& zero = r;
    for (int i = 0; i < n; ++i) zero(i) = 0.0;
    float rmsFinal = 0;
    // Stops at an rms of 0.1 over all rows or after 300 steps, unless the error levels off
    // earlier. The two zeros fill parameters that minimization leaves unnamed.
    st = model.minimization(p, zero, ins, 0.0f, 0.0f, rmsFinal, 0.1, 300);
    if (st) return ryxLogRet(kPath, kLineCompMinimization, st);
    rms.second = rmsFinal;

    double Kl[9], Kr[9], iKl[9], iKr[9], Rl[9], Rr[9];
    if ((st = Kl9(model, p, Kl))) return ryxLogRet(kPath, kLineCompKl, st);
    if ((st = Kr9(model, p, Kr))) return ryxLogRet(kPath, kLineCompKr, st);
    if ((st = InvKl9(model, p, iKl))) return ryxLogRet(kPath, kLineCompInvKl, st);
    if ((st = InvKr9(model, p, iKr))) return ryxLogRet(kPath, kLineCompInvKr, st);
    if ((st = Rl5_9(model, p, Rl))) return ryxLogRet(kPath, kLineCompRl, st);
    if ((st = Rr5_9(model, p, Rr))) return ryxLogRet(kPath, kLineCompRr, st);

    // Both images re-projected with the left camera matrix.
    Homography hl, hr;
    if (hl.status || hr.status) return kRyxNoMemory;
    double t[9];
    // Rl is the identity, so hl is the identity too, up to rounding, and the correction falls on
    // the right image through hr.
    Mul3(Kl, Rl, t);
    MulNorm3(t, iKl, hl.data);
    Mul3(Kl, Rr, t);
    MulNorm3(t, iKr, hr.data);

    // Nine elements each, so that fixCenter_5 reshapes them in place.
    AVector<double> outKL(9), outKR(9), outRot(9);
    if (outKL.flag || outKR.flag || outRot.flag) return kRyxNoMemory;
    st = model.fixCenter_5(hl, hr, outKL, outKR, outRot, p, ins);
    if (st) return ryxLogRet(kPath, kLineCompFixCenter, st);

    float angleDeg[3];
    // The angles are reported with opposite sign and in degrees: p(i) = 0.01 rad becomes about
    // -0.573.
    for (int i = 0; i < 3; ++i) angleDeg[i] = (0.0f - static_cast<float>(p(i))) * 180.0f / 3.1415925f;
    // The angles pass through float before they become double again, so h3 and h5 are built from
    // rounded values, not from the exact fitted ones.
    const double a = static_cast<float>(p(0)), b = static_cast<float>(p(1)), c = static_cast<float>(p(2));
    double h3[9], h5[9];
    Rodrigues_Transform(a, b, c, h3);
    // The negated vector has the same axis and the opposite turn, so h5 is the inverse of h3.
    Rodrigues_Transform(-a, -b, -c, h5);
    static const double kId[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // Nothing goes to the homographies or to test until every value has proved finite. rms is the
    // exception: both of its members are set earlier and can be filled although the call fails.
    if (!Finite9(hl.data) || !Finite9(hr.data) || !Finite9(h3) || !Finite9(h5) || !Finite9(outKL.data) ||
        !Finite9(outKR.data) || !std::isfinite(rms.second))
      return kRyxNoMemory;
    for (int i = 0; i < 3; ++i)
      if (!std::isfinite(angleDeg[i])) return kRyxNoMemory;

    // H6 and H7 carry the left and right camera matrices, not image mappings. H3 and H5 are the
    // rotation and its inverse, and H4 is the identity.
    if (SetHomography(HL, hl.data) || SetHomography(HR, hr.data) || SetHomography(H6, outKL.data) ||
        SetHomography(H7, outKR.data) || SetHomography(H3, h3) || SetHomography(H4, kId) ||
        SetHomography(H5, h5))
      return kRyxNoMemory;
    for (int i = 0; i < 3; ++i) test.fAngleDeg[i] = angleDeg[i];
    return kRyxOk;
  } catch (...) {
    // An exception, such as a failed allocation in a matrix class, ends here as a status and does
    // not reach the caller.
    return kRyxNoMemory;
  }
}

void Rodrigues_Transform(double a, double b, double c, double* R) {
  // (a, b, c) is a rotation vector: its direction is the axis and its length the angle in radians.
  const double th = std::sqrt(a * a + b * b + c * c);
  // A zero vector has no axis, and the division by th below would give NaN, so the identity is
  // returned directly.
  if (th == 0) {
    static const double kId[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(R, kId, sizeof(kId));
    return;
  }
  const double ux = a / th, uy = b / th, uz = c / th;
  // For (0, 0, pi/2) the axis is z, co = 0, si = 1 and v = 1, up to rounding: R[1] = -1, R[3] = 1
  // and R[8] = 1, a quarter turn about z.
  const double co = std::cos(th), si = std::sin(th), v = 1 - co;
  R[0] = co + ux * ux * v;
  R[1] = ux * uy * v - uz * si;
  R[2] = ux * uz * v + uy * si;
  R[3] = ux * uy * v + uz * si;
  R[4] = co + uy * uy * v;
  R[5] = uy * uz * v - ux * si;
  R[6] = ux * uz * v - uy * si;
  R[7] = uy * uz * v + ux * si;
  R[8] = co + uz * uz * v;
}

namespace {

int CalibK(AMatrix<double>& K, double fx, double fy, double cx, double cy, bool inverse) {
  // K must come in with at least one element; an empty matrix is refused, although Put3 could
  // reshape it.
  if (K.flag || K.size() == 0) return kRyxBadArgument;
  // One focal length stands for both axes: 3000 and 3010 give 3005. Matrix and inverse use the
  // same mean, so they match each other.
  const double f = (fx + fy) * 0.5;
  const double m[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
  const double mi[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
  return Put3(K, inverse ? mi : m);
}

}  // namespace

int getKl_frombin(Ins_para_S ins, AMatrix<double>& K) { return CalibK(K, ins.fxL, ins.fyL, ins.cxL, ins.cyL, false); }
int getKlinv_frombin(Ins_para_S ins, AMatrix<double>& K) {
  return CalibK(K, ins.fxL, ins.fyL, ins.cxL, ins.cyL, true);
}
int getKr_frombin(Ins_para_S ins, AMatrix<double>& K) { return CalibK(K, ins.fxR, ins.fyR, ins.cxR, ins.cyR, false); }
int getKrinv_frombin(Ins_para_S ins, AMatrix<double>& K) {
  return CalibK(K, ins.fxR, ins.fyR, ins.cxR, ins.cyR, true);
}

AVector<double>& angle_contrant_fun(AVector<double>& p, double angleLimit, double fifthLimit) {
  // Works in place and returns the same reference. A vector that is invalid or shorter than five
  // elements comes back unchanged and without a status, so the caller has to check the length if
  // it matters.
  if (!ValidP(p) || p.rows < 5) return p;
  for (int i = 0; i < 4; ++i) {
    if (p(i) > angleLimit) p(i) = angleLimit;
    if (p(i) < -angleLimit) p(i) = -angleLimit;
  }
  if (p(4) > angleLimit) p(4) = angleLimit;
  if (p(4) < -fifthLimit) p(4) = -fifthLimit;
  return p;
}

double ryx_det3k(double* m) {
  // Cofactor expansion along the first row of the row-major matrix.
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

void ryx_inv3k(double* m, double* inv) {
  // Adjugate divided by the determinant. There is no status: a singular matrix yields non-finite
  // elements. fixCenter_5 passes a product of rotations, whose determinant is 1 up to rounding.
  const double d = ryx_det3k(m);
  double r[9];
  r[0] = (m[4] * m[8] - m[5] * m[7]) / d;
  r[1] = (m[2] * m[7] - m[1] * m[8]) / d;
  r[2] = (m[1] * m[5] - m[2] * m[4]) / d;
  r[3] = (m[5] * m[6] - m[3] * m[8]) / d;
  r[4] = (m[0] * m[8] - m[2] * m[6]) / d;
  r[5] = (m[2] * m[3] - m[0] * m[5]) / d;
  r[6] = (m[3] * m[7] - m[4] * m[6]) / d;
  r[7] = (m[1] * m[6] - m[0] * m[7]) / d;
  r[8] = (m[0] * m[4] - m[1] * m[3]) / d;
  // The copy comes last, so inv may be the same array as m.
  std::memcpy(inv, r, sizeof(r));
}
