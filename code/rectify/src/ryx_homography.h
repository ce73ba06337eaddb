// The 3x3 projective transform of the image plane, row-major doubles, with
// a construction status (nonzero when its storage could not be allocated).
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_numerics.h"

namespace ryxRectifBase {

class RYX_EXPORT Homography : public AMatrix<double> {
 public:
  // The identity.
  Homography();
  Homography(const Homography& other);
  Homography& operator=(const Homography& other);
  ~Homography() override;

  int setId();
  int setTrans(double tx, double ty);
  int setZoom(double zx, double zy);

  // Maps (x, y) in place, rounding the input and the result to single
  // precision; the image size arguments are not used.
  void operator()(double& x, double& y, int width, int height) const;
  // Maps (x, y) in place in double precision.
  void operator()(double& x, double& y) const;

  // Product normalised so that element (2, 2) is 1.
  Homography operator*(const Homography& B) const;
  // Divides the matrix by its element (2, 2).
  int normalize();
  // Inverse normalised so that element (2, 2) is 1.
  Homography inverse() const;

  int32_t status;

 private:
  // Becomes the 3x3 matrix m scaled by 1 / m(2, 2), status 0; status 1 when
  // m is not a usable 3x3 matrix.
  void assignNormalised(const AMatrix<double>& m);
};

}  // namespace ryxRectifBase
