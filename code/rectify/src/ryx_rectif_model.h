// Levenberg-Marquardt estimate of how the auxiliary (right) camera is turned
// against the main (left) camera, and of both focal lengths, from left-right
// matches: residual = distance of each match to its epipolar line, plus
// weighted priors that pull every parameter towards the calibration.
//
// Parameters p (k = 7 in stabilisation mode 2, else 5): p0..p2 the right
// camera's rotation about x, y, z (radians, RR = Rz(p2) Ry(p1) Rx(p0));
// p3, p4 the focal terms fL = 3^p3 (w + h), fR = 3^p4 (w + h); p5, p6 the
// left principal point as fractions of the half size.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ryx_calib_data.h"
#include "ryx_export.h"
#include "ryx_fasthessian.h"
#include "ryx_homography.h"
#include "ryx_numerics.h"
#include "ryx_selfcalib_types.h"

// Per-pass record filled by the rectification estimate and the disparity
// range; the self-calibration pass owns it.
struct RectifyOutputTestData_S {
  std::vector<Match> vKept;    // matches the filtering kept (appended)
  std::vector<Match> vSpare1;  // not touched here
  std::vector<Match> vSpare2;
  std::vector<Match> vMapped;  // {xL, yL, x', y'}: right point in the left frame
  float fReserved[3];          // not written here
  float fAngleDeg[3];          // estimated angles, degrees, sign reversed
};

// Epipole choice of the estimate started on this thread: 1 selects e =
// (1, 0, 0) (cameras side by side), 0 selects e = (0, -1, 0). The model
// copies it at construction, so engines on two threads never share it.
extern thread_local uint8_t horizontalBaseline;

class RYX_EXPORT LMRectify_LRD_REG : public ryxRectifBase::MinLM {
 public:
  LMRectify_LRD_REG(const std::vector<Match>& matches, int w, int h, float focalL, float focalR,
                    const ryxRectifBase::AVector<double>& weights, int clampFlag, float angleLimitDeg,
                    float fifthLimit, Ins_para_S ins, AntiShakeMode mode);
  ~LMRectify_LRD_REG() override;

  // Residuals (N + k) for p; the clamp (iClampFlag >= 1) is applied to p in
  // place. The const form clamps a copy.
  int modelData(ryxRectifBase::AVector<double>& p, ryxRectifBase::AVector<double>& r) const;
  int modelData(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AVector<double>& r) const override;
  // Analytic (N + k) x k Jacobian of the residuals; J comes sized.
  int modelJacobian_5(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& J) const;
  // Eleven-parameter form when p and the weights have eleven entries;
  // otherwise the same as modelJacobian_5.
  int modelJacobian(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& J) const override;

  // LM from p towards `target`; the intrinsics and the two floats are not
  // read. On success p holds the estimate and rms the final RMS residual.
  int minimization(ryxRectifBase::AVector<double>& p, const ryxRectifBase::AVector<double>& target, Ins_para_S ins,
                   float unused1, float unused2, float& rms, double precision, int maxIterations);

  int getKl(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getKr(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKl(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKr(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKl_Df(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKr_Df(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKl_Du(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKl_Dv(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKr_Du(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getInvKr_Dv(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getRl_5(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getRr_5(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  // Rotations of the eleven-parameter form: Rz(p1) Ry(p0), Rz(p4) Ry(p3) Rx(p2).
  int getRl(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int getRr(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& out) const;
  int fl_5(const ryxRectifBase::AVector<double>& p, double& f) const;
  int fr_5(const ryxRectifBase::AVector<double>& p, double& f) const;

  // Turns both rectified images about the x axis so that the left image's
  // centre row comes back to the middle; replaces HL and HR.
  int fixCenter_5(ryxRectifBase::Homography& HL, ryxRectifBase::Homography& HR, ryxRectifBase::AVector<double>& outKL,
                  ryxRectifBase::AVector<double>& outKR, ryxRectifBase::AVector<double>& outRot,
                  const ryxRectifBase::AVector<double>& p, Ins_para_S ins) const;

  const std::vector<Match>* pMatches;
  int32_t iWidth;
  int32_t iHeight;
  float fFocalL;
  float fFocalR;
  ryxRectifBase::AVector<double> vWeights;
  int32_t iClampFlag;
  float fAngleLimitDeg;
  float fFifthLimit;
  float fPriorLogFocalL;
  float fPriorLogFocalR;
  float fPriorCxR;
  float fPriorCyR;
  float fPriorCxL;
  float fPriorCyL;
  float fPriorAngle[3];
  ryxRectifBase::Homography hSpare1;
  ryxRectifBase::Homography hSpare2;
  int32_t iMode;
  uint8_t uHorizontalBaseline;  // copy of horizontalBaseline at construction

 private:
  int principalL(const ryxRectifBase::AVector<double>& p, double& sx, double& sy) const;
  int evaluate(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AVector<double>& r) const;
  int jacobian11(const ryxRectifBase::AVector<double>& p, ryxRectifBase::AMatrix<double>& J) const;
};

// Runs the estimate and builds the rectifying homographies HL, HR (both
// re-projected with the left camera matrix), H3 / H5 the estimated rotation
// and its inverse, H4 the identity, H6 = KL and H7 = KR. rms: RMS of the
// start and final residual vectors. The fourth argument is not read.
// 0; 3 for no matches; 5 when the start error or a result is not finite;
// otherwise the first failing step's status.
RYX_EXPORT int comp_rectif(int w, int h, const std::vector<Match>& matches, float unused, int clampFlag,
                           float angleLimitDeg, float fifthLimit, ryxRectifBase::Homography& HL,
                           ryxRectifBase::Homography& HR, ryxRectifBase::Homography& H3, ryxRectifBase::Homography& H4,
                           ryxRectifBase::Homography& H5, ryxRectifBase::Homography& H6, ryxRectifBase::Homography& H7,
                           RectifyOutputTestData_S& test, Ins_para_S ins, std::pair<float, float>& rms,
                           const AntiShakeMode& mode);

// Rotation matrix of the rotation vector (a, b, c), nine doubles row by row.
RYX_EXPORT void Rodrigues_Transform(double a, double b, double c, double* R);

// Calibration camera matrices, f = (fx + fy) / 2. 3 when K is flagged or empty.
RYX_EXPORT int getKl_frombin(Ins_para_S ins, ryxRectifBase::AMatrix<double>& K);
RYX_EXPORT int getKlinv_frombin(Ins_para_S ins, ryxRectifBase::AMatrix<double>& K);
RYX_EXPORT int getKr_frombin(Ins_para_S ins, ryxRectifBase::AMatrix<double>& K);
RYX_EXPORT int getKrinv_frombin(Ins_para_S ins, ryxRectifBase::AMatrix<double>& K);
// The clamp of modelData with the bound in radians; returns p.
RYX_EXPORT ryxRectifBase::AVector<double>& angle_contrant_fun(ryxRectifBase::AVector<double>& p, double angleLimit,
                                                               double fifthLimit);
RYX_EXPORT double ryx_det3k(double* m);
// Adjugate over determinant (no test for a zero determinant).
RYX_EXPORT void ryx_inv3k(double* m, double* inv);

// Internal building blocks, open to the tests (not exported).
namespace ryx_rectif_detail {
// Rotation about 'x', 'y' or 'z' (low byte of axis), or its derivative with
// respect to the angle when bit 0 of `derivative` is set; any other axis
// gives the zero matrix. Always 0.
int getAxisRotation(unsigned axis, ryxRectifBase::AMatrix<double>& out, unsigned derivative, double angle);
void mulMat3Vec(const double* M, const double* v, double* out);
void mulMat3TransVec(const double* M, const double* v, double* out);
}  // namespace ryx_rectif_detail
