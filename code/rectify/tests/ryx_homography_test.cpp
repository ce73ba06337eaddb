/*
 * Checks a 3x3 projective map stored as nine doubles in row order: its setters, its two ways of
 * mapping a point, its products and its inverse. Expected matrices are built with a small helper
 * and compared by largest element difference, where 0.0 demands exact equality. Products and
 * inverses come out scaled so that the last element is 1, and the tests lean on that when they
 * compare maps. A nonzero status marks a map that failed, and it carries over into products.
 */
#include "ryx_homography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ryx_mem.h"

namespace {

using ryxRectifBase::Homography;

// Values go in row by row over the identity of a new map, so a short list would leave the rest as
// identity. The list must not exceed nine values, as nothing checks the index.
Homography Make(std::initializer_list<double> v) {
  Homography h;
  int i = 0;
  for (double x : v) h.data[i++] = x;
  return h;
}

double MaxAbsDiff(const Homography& a, const Homography& b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
  return d;
}

TEST(HomographyTest, ConstructionAndSetUp) {
  const Homography id;
  EXPECT_EQ(id.status, 0);
  EXPECT_EQ(id.flag, 0);
  EXPECT_EQ(MaxAbsDiff(id, Make({1, 0, 0, 0, 1, 0, 0, 0, 1})), 0.0);

  Homography h;
  ASSERT_EQ(h.setTrans(3, -4), 0);
  EXPECT_EQ(MaxAbsDiff(h, Make({1, 0, 3, 0, 1, -4, 0, 0, 1})), 0.0);
  // Called on a map that still holds a translation, so this also shows that the setter overwrites
  // all nine elements.
  ASSERT_EQ(h.setZoom(2, 0.5), 0);
  EXPECT_EQ(MaxAbsDiff(h, Make({2, 0, 0, 0, 0.5, 0, 0, 0, 1})), 0.0);
  // A leftover status shows that setId() clears the error as well as the elements.
  h.status = 9;
  ASSERT_EQ(h.setId(), 0);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(MaxAbsDiff(h, id), 0.0);

  Homography src = Make({1, 2, 3, 4, 5, 6, 7, 8, 9});
  src.status = 4;
  const Homography copy(src);
  EXPECT_EQ(copy.status, 4);
  Homography assigned;
  assigned = src;
  EXPECT_EQ(assigned.status, 4);
  EXPECT_EQ(MaxAbsDiff(assigned, src), 0.0);

  // Fails the first allocation, the one inside the constructor below. The reset follows at once so
  // that the later product is judged on its operand and not on a new failure.
  ryxTestSetAllocFailure(1);
  const Homography failed;
  ryxTestResetAllocFailure();
  EXPECT_NE(failed.status, 0);
  double x = 1, y = 2;
  failed(x, y);  // no storage: the point stays
  EXPECT_EQ(x, 1);
  EXPECT_NE((failed * id).status, 0);
}

TEST(HomographyTest, PointMapsRoundOnlyInTheFourArgumentForm) {
  const Homography id;
  double x = 0.1, y = 0.2;
  id(x, y, 640, 480);
  EXPECT_EQ(x, static_cast<double>(0.1f));
  EXPECT_EQ(y, static_cast<double>(0.2f));
  EXPECT_NEAR(x, 0.100000001490116, 1e-15);
  double u = 0.1, v = 0.2;
  id(u, v);
  EXPECT_EQ(u, 0.1);
  EXPECT_EQ(v, 0.2);

  // The rounded form is the double form applied to rounded inputs, rounded.
  const Homography h = Make({1.01, 0.02, 5.5, -0.03, 0.98, -2.25, 1e-4, -2e-4, 1.0});
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(-500, 500);
  for (int k = 0; k < 200; ++k) {
    const double px = d(rng), py = d(rng);
    double a = px, b = py;
    h(a, b, 0, 0);
    // The four-argument form is rebuilt by hand: round the input to float, map in double, round
    // the result.
    double c = static_cast<float>(px), e = static_cast<float>(py);
    h(c, e);
    EXPECT_EQ(a, static_cast<double>(static_cast<float>(c)));
    EXPECT_EQ(b, static_cast<double>(static_cast<float>(e)));
    // And the double form is the projective map itself.
    const double w = 1e-4 * px - 2e-4 * py + 1.0;
    double gx = px, gy = py;
    h(gx, gy);
    EXPECT_NEAR(gx, (1.01 * px + 0.02 * py + 5.5) / w, 1e-10);
    EXPECT_NEAR(gy, (-0.03 * px + 0.98 * py - 2.25) / w, 1e-10);
  }
}

TEST(HomographyTest, NormalisedProducts) {
  Homography a, b;
  a.setTrans(1, 2);
  b.setTrans(3, 4);
  const Homography ab = a * b;
  EXPECT_EQ(ab.status, 0);
  EXPECT_EQ(MaxAbsDiff(ab, Make({1, 0, 4, 0, 1, 6, 0, 0, 1})), 0.0);

  // A product is normalised whatever the scale of its factors, and maps
  // points like the two maps one after the other.
  const Homography p = Make({2, 0.1, 3, 0.2, 1.5, -1, 0.001, 0.002, 2});
  const Homography q = Make({0.9, -0.05, 7, 0.01, 1.1, 2, -0.0005, 0.0001, 4});
  const Homography pq = p * q;
  EXPECT_EQ(pq.data[8], 1.0);
  double x1 = 10, y1 = 20, x2 = 10, y2 = 20;
  pq(x1, y1);
  q(x2, y2);
  p(x2, y2);
  EXPECT_NEAR(x1, x2, 1e-12);
  EXPECT_NEAR(y1, y2, 1e-12);
}

TEST(HomographyTest, NormalisedInverse) {
  const Homography h = Make({1.2, 0.1, 30, -0.05, 0.9, 12, 0.0002, -0.0001, 1});
  Homography doubled;
  // Scaling all nine elements leaves the map unchanged, so both inverses must agree once
  // normalised.
  for (int i = 0; i < 9; ++i) doubled.data[i] = 2 * h.data[i];
  const Homography hi = h.inverse();
  EXPECT_EQ(hi.status, 0);
  EXPECT_EQ(hi.data[8], 1.0);
  EXPECT_LT(MaxAbsDiff(hi, doubled.inverse()), 1e-15);
  EXPECT_LT(MaxAbsDiff(h * hi, Homography()), 1e-14);
  double x = 123.5, y = -45.25;
  h(x, y);
  hi(x, y);
  EXPECT_NEAR(x, 123.5, 1e-10);
  EXPECT_NEAR(y, -45.25, 1e-10);
}

TEST(HomographyTest, ZeroCornerGivesAnInfiniteScaleWithoutAStatus) {
  // The last element is 0, so normalising multiplies by 1/0 and the leading 1 becomes infinite.
  // Status stays 0, so callers have to test the elements themselves.
  const Homography z = Make({1, 0, 0, 0, 1, 0, 0, 1, 0});
  const Homography zz = z * Homography();
  EXPECT_EQ(zz.status, 0);
  EXPECT_TRUE(std::isinf(zz.data[0]));
  Homography n = z;
  EXPECT_EQ(n.normalize(), 0);
  EXPECT_TRUE(std::isinf(n.data[0]));
  // The second row is twice the first, so the determinant is 0.
  const Homography singular = Make({1, 2, 3, 2, 4, 6, 0, 0, 1});
  const Homography si = singular.inverse();
  EXPECT_EQ(si.status, 0);
  EXPECT_FALSE(std::isfinite(si.data[0]));

  Homography m = Make({2, 4, 6, 8, 10, 12, 14, 16, 2});
  ASSERT_EQ(m.normalize(), 0);
  EXPECT_EQ(MaxAbsDiff(m, Make({1, 2, 3, 4, 5, 6, 7, 8, 1})), 0.0);
}

}  // namespace
