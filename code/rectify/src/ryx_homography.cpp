/*
 * Builds and applies 3x3 transforms on top of the AMatrix storage. The setters rewrite the whole
 * identity before changing two elements, so nothing of an earlier transform survives them.
 * Products and inverses are computed by the base class and then pass through assignNormalised,
 * which turns a flagged base result into status 1. Mapping leaves the point as it is when the
 * storage does not hold nine elements.
 */
#include "ryx_homography.h"

#include <cmath>

#include "ryx_status.h"

namespace ryxRectifBase {

namespace {

// The identity with two of its elements replaced.
int IdentityWith(Homography& H, int i, double a, int j, double b) {
  const int st = H.setId();
  if (st) return st;
  H.data[i] = a;
  H.data[j] = b;
  return kRyxOk;
}

// p = H (v0, v1, 1), each row accumulated with fused multiply-adds.
void MapHomogeneous(const double* h, double v0, double v1, double p[3]) {
  for (int r = 0; r < 3; ++r) {
    double acc = 0;
    acc = std::fma(h[3 * r], v0, acc);
    acc = std::fma(h[3 * r + 1], v1, acc);
    acc = std::fma(h[3 * r + 2], 1.0, acc);
    p[r] = acc;
  }
}

}  // namespace

Homography::Homography() : AMatrix<double>(3, 3), status(0) {
  if (flag) {
    status = 1;
    return;
  }
  data[0] = data[4] = data[8] = 1.0;
}

Homography::Homography(const Homography& other) : AMatrix<double>(other), status(other.status) {
  // A failed base copy leaves fewer than nine elements, and the size is what reveals it here.
  if (size() != 9) status = 1;
}

Homography& Homography::operator=(const Homography& other) {
  if (this == &other) return *this;
  AMatrix<double>::operator=(other);
  // The base assignment returns no result, so a failed allocation shows up only as a size that
  // differs from the source.
  status = size() == other.size() ? other.status : 1;
  return *this;
}

Homography::~Homography() = default;

int Homography::setId() {
  if (size() != 9 || rows != 3) {
    if (!allocate(3, 3)) {
      status = 1;
      return kRyxNoMemory;
    }
  }
  // In row-major order the diagonal sits at 0, 4 and 8, the multiples of 4 below 9.
  for (int i = 0; i < 9; ++i) data[i] = (i % 4 == 0) ? 1.0 : 0.0;
  status = 0;
  return kRyxOk;
}

int Homography::setTrans(double tx, double ty) { return IdentityWith(*this, 2, tx, 5, ty); }

int Homography::setZoom(double zx, double zy) { return IdentityWith(*this, 0, zx, 4, zy); }

void Homography::operator()(double& x, double& y, int, int) const {
  if (size() != 9) return;
  double p[3];
  MapHomogeneous(data, static_cast<float>(x), static_cast<float>(y), p);
  const double inv = 1.0 / p[2];
  x = static_cast<float>(p[0] * inv);
  y = static_cast<float>(inv * p[1]);
}

void Homography::operator()(double& x, double& y) const {
  if (size() != 9) return;
  double p[3];
  MapHomogeneous(data, x, y, p);
  // A point whose p[2] is 0 comes out as infinity or NaN; no status is set for it.
  const double inv = 1.0 / p[2];
  x = p[0] * inv;
  y = inv * p[1];
}

void Homography::assignNormalised(const AMatrix<double>& m) {
  if (flag || size() != 9 || m.flag || m.rows != 3 || m.cols != 3) {
    status = 1;
    return;
  }
  const double s = 1.0 / m.data[8];
  for (int i = 0; i < 9; ++i) data[i] = m.data[i] * s;
  status = 0;
}

Homography Homography::operator*(const Homography& B) const {
  Homography r;
  if (size() != 9 || B.size() != 9) {
    r.status = 1;
    return r;
  }
  r.assignNormalised(AMatrix<double>::operator*(B));
  return r;
}

int Homography::normalize() {
  if (size() != 9) return kRyxNoMemory;
  const double d = data[8];
  for (int i = 0; i < 9; ++i) data[i] /= d;
  return kRyxOk;
}

Homography Homography::inverse() const {
  Homography r;
  if (size() != 9) {
    r.status = 1;
    return r;
  }
  r.assignNormalised(inv());
  return r;
}

}  // namespace ryxRectifBase
