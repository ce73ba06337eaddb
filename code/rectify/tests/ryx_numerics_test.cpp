/*
 * Tests small dense matrices, an LU solver, a singular value decomposition and a
 * Levenberg-Marquardt minimiser. Known answers and mathematical properties come first; the last
 * group then holds the routines that write into the caller's storage to the class operations bit
 * for bit. Matrix operations report trouble through a flag on the result, while solvers and the
 * minimiser return a status, and the tests check both. Tests that arm an allocation failure build
 * their inputs first and reset it straight after the call.
 */
#include "ryx_numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ryx_mem.h"
#include "ryx_test_support.h"

#if RYX_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

using ryxRectifBase::AMatrix;
using ryxRectifBase::AVector;
using ryxRectifBase::MinLM;
using ryxRectifBase::SVD;
using ryxRectifBase::solveLU;

// The values are given row by row, and the list must hold r * c of them, because the constructor
// receives just a pointer.
AMatrix<double> Mat(int r, int c, std::vector<double> v) { return AMatrix<double>(r, c, v.data()); }
AVector<double> Vec(std::vector<double> v) { return AVector<double>(static_cast<int>(v.size()), v.data()); }

// Elements lie in [-1, 1) and depend on the seed alone, so a failing case can be repeated.
AMatrix<double> RandomMatrix(int r, int c, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  AMatrix<double> m(r, c);
  for (long i = 0; i < m.size(); ++i) m.data[i] = u(rng);
  return m;
}

// Vectors can be passed as well as matrices. A shape mismatch is recorded as a failure, but the
// common elements are still compared, so nothing is read past the shorter operand.
double MaxAbsDiff(const AMatrix<double>& a, const AMatrix<double>& b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  double d = 0;
  for (long i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
  return d;
}

// Writes the diagonal and nothing else, so it relies on a new matrix starting out as zeros.
AMatrix<double> Identity(int n) {
  AMatrix<double> m(n, n);
  for (int i = 0; i < n; ++i) m(i, i) = 1;
  return m;
}

// ---- LU -----------------------------------------------------------------------

TEST(SolveLU, StatusAndSolutionTable) {
  struct Case {
    const char* name;
    int n;
    std::vector<double> a, b, x;
    int status;
  };
  // The first case has a zero in the first pivot position and cannot be solved without exchanging
  // rows. In the 3x3 case the rows read 2z = 2, 3y = 6 and 4x = 12, which gives (3, 2, 1).
  const std::vector<Case> cases = {
      {"pivot interchange", 2, {0, 1, 1, 0}, {2, 3}, {3, 2}, 0},
      {"singular", 2, {1, 2, 2, 4}, {1, 1}, {}, 3},
      {"zero row", 2, {1, 1, 0, 0}, {1, 1}, {}, 3},
      {"badly scaled rows", 2, {1, 1000, 1, 1}, {1001, 2}, {1, 1}, 0},
      {"3x3 two interchanges", 3, {0, 0, 2, 0, 3, 0, 4, 0, 0}, {2, 6, 12}, {3, 2, 1}, 0},
  };
  for (const Case& c : cases) {
    // Starts empty, so solveLU has to size the solution itself. For singular systems the status
    // alone is checked, since they have no solution to compare.
    AVector<double> x;
    EXPECT_EQ(solveLU(Mat(c.n, c.n, c.a), Vec(c.b), x), c.status) << c.name;
    if (c.status != 0) continue;
    ASSERT_EQ(x.rows, c.n) << c.name;
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(x(i), c.x[i], 1e-14) << c.name << " " << i;
  }
}

TEST(SolveLU, EmptySystemAndMismatchedSizes) {
  AVector<double> x;
  // A system without unknowns counts as solved. A non-square matrix or a right-hand side of the
  // wrong length gives 5 and also sets the vector's flag, so a caller who ignores the status can
  // still notice.
  EXPECT_EQ(solveLU(AMatrix<double>(0, 0), AVector<double>(0), x), 0);

  AVector<double> y = Vec({1, 2, 3});
  EXPECT_EQ(solveLU(AMatrix<double>(2, 3), y), 5);
  EXPECT_NE(y.flag, 0);
  AVector<double> z = Vec({1, 2, 3});
  EXPECT_EQ(solveLU(Identity(2), z), 5);
  EXPECT_NE(z.flag, 0);
}

TEST(SolveLU, RandomSystemRecoversKnownSolution) {
  const int n = 9;
  const AMatrix<double> A = RandomMatrix(n, n, 7);
  AVector<double> xTrue(n);
  // The values run from -4.5 to 3.5 without a zero, so a component left unset would show up as an
  // error.
  for (int i = 0; i < n; ++i) xTrue(i) = i - 4.5;
  const AVector<double> b = A * xTrue;
  AVector<double> x;
  ASSERT_EQ(solveLU(A, b, x), 0);
  EXPECT_LT(MaxAbsDiff(x, xTrue), 1e-12);
}

// ---- products, determinant, inverse ---------------------------------------------

TEST(AMatrixOps, ProductsAccumulateWithFusedMultiplyAdds) {
  // The second product is 1 + 2^-29 + 2^-60: only a fused accumulation keeps
  // the 2^-60 that cancels against the first term.
  const double e = std::ldexp(1.0, -30);
  // The sum is -(1 + 2e) + (1 + e)^2 = e^2 = 2^-60. Rounding the square first gives 1 + 2e, and
  // the result would be 0.
  const AMatrix<double> row = Mat(1, 2, {-1, 1 + e});
  const AMatrix<double> col = Mat(2, 1, {1 + 2 * e, 1 + e});
  const AMatrix<double> p = row * col;
  ASSERT_EQ(p.flag, 0);
  EXPECT_EQ(p(0, 0), std::ldexp(1.0, -60));
  const AVector<double> v = row * Vec({1 + 2 * e, 1 + e});
  EXPECT_EQ(v(0), std::ldexp(1.0, -60));
}

TEST(AMatrixOps, DeterminantTable) {
  const double e = std::ldexp(1.0, -30);
  const double c = std::cos(0.3), s = std::sin(0.3);
  struct Case {
    const char* name;
    int n;
    std::vector<double> a;
    double det, tol;
  };
  const std::vector<Case> cases = {
      {"1x1", 1, {-2.5}, -2.5, 0},
      // a*d = 1 + 2^-29 + 2^-60; unfused it would round to 2^-29 after the subtraction.
      {"fused 2x2", 2, {1 + e, 1, 1, 1 + e}, std::ldexp(1.0, -29) + std::ldexp(1.0, -60), 0},
      {"rotation", 3, {c, -s, 0, s, c, 0, 0, 0, 1}, 1.0, 1e-15},
      {"triangular 4x4", 4, {2, 1, 7, 3, 0, 3, 5, 1, 0, 0, -1, 4, 0, 0, 0, 0.5}, -3.0, 1e-14},
      {"singular 3x3", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.0, 1e-12},
  };
  // A tolerance of 0 asks for the exact value. The triangular case is the product of its diagonal,
  // 2 * 3 * -1 * 0.5 = -3.
  for (const Case& k : cases) EXPECT_NEAR(Mat(k.n, k.n, k.a).det(), k.det, k.tol) << k.name;
  // det() returns a plain number and has no flag to set, so non-square and empty matrices answer
  // with NaN.
  EXPECT_TRUE(std::isnan(AMatrix<double>(2, 3).det()));
  EXPECT_TRUE(std::isnan(AMatrix<double>().det()));
}

TEST(AMatrixOps, InverseOfDiagonalAndRandomMatrices) {
  const AMatrix<double> d = Mat(2, 2, {2, 0, 0, 4}).inv();
  // Powers of two invert without rounding, which allows a difference of exactly 0.
  EXPECT_EQ(MaxAbsDiff(d, Mat(2, 2, {0.5, 0, 0, 0.25})), 0.0);
  EXPECT_EQ(Mat(1, 1, {4}).inv()(0, 0), 0.25);
  for (int n : {3, 4, 5}) {
    const AMatrix<double> a = RandomMatrix(n, n, 100 + n);
    EXPECT_LT(MaxAbsDiff(a * a.inv(), Identity(n)), 1e-12) << n;
  }
  // The determinant is 1 * 4 - 2 * 2 = 0, so the elements become infinite or NaN while the flag
  // stays clear. Callers that may meet singular input have to test the values; the flag covers
  // shape errors such as the 2 x 3 matrix below.
  const AMatrix<double> singular = Mat(2, 2, {1, 2, 2, 4}).inv();
  EXPECT_EQ(singular.flag, 0);
  EXPECT_FALSE(std::isfinite(singular(0, 0)));
  EXPECT_NE(AMatrix<double>(2, 3).inv().flag, 0);
}

// The cofactors of 2 x 2 and 3 x 3 inverses against det() of minor matrices
// built here: the same elements, the same rounding.
TEST(AMatrixOps, SmallInversesUseTheMinorDeterminants) {
  for (int n : {2, 3, 4})
    for (uint32_t seed : {61u, 62u, 63u}) {
      const AMatrix<double> a = RandomMatrix(n, n, seed + 10 * n);
      // The float copy runs beside the double one because rounding differs between the types, and
      // each must match its own determinants.
      AMatrix<float> af(n, n);
      for (long i = 0; i < a.size(); ++i) af.data[i] = static_cast<float>(a.data[i]);
      const AMatrix<double> inv = a.inv();
      const AMatrix<float> invf = af.inv();
      const double invDet = 1.0 / a.det();
      const float invDetF = 1.0f / af.det();
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          AMatrix<double> m(n - 1, n - 1);
          AMatrix<float> mf(n - 1, n - 1);
          for (int r = 0, rr = 0; r < n; ++r) {
            // The inverse is the transposed cofactor matrix, so element (i, j) drops row j and
            // column i. For inv(0, 1) that means row 1 and column 0.
            if (r == j) continue;
            for (int c = 0, cc = 0; c < n; ++c) {
              if (c == i) continue;
              m(rr, cc) = a(r, c);
              // The column counter moves on the second write, after both matrices have used it.
              // Moving the increment to the line above would shift the float minor by one column.
              mf(rr, cc++) = af(r, c);
            }
            ++rr;
          }
          const double sign = ((i + j) & 1) ? -1.0 : 1.0;
          // Evaluated left to right, so the sign is applied before the minor's determinant is
          // multiplied in. The comparison is by bytes and would also notice a zero of the wrong
          // sign.
          const double want = invDet * sign * m.det();
          const float wantF = invDetF * static_cast<float>(sign) * mf.det();
          EXPECT_EQ(0, std::memcmp(&want, &inv(i, j), sizeof want)) << n << " " << i << "," << j;
          EXPECT_EQ(0, std::memcmp(&wantF, &invf(i, j), sizeof wantF)) << n << " " << i << "," << j;
        }
    }
}

TEST(AMatrixOps, MismatchedOperandsSetTheResultFlag) {
  // The refused product still has the outer shape 2 x 4. The flag, not the size, tells that its
  // contents are no result.
  const AMatrix<double> p = AMatrix<double>(2, 3) * AMatrix<double>(2, 4);
  EXPECT_NE(p.flag, 0);
  EXPECT_EQ(p.rows, 2);
  EXPECT_EQ(p.cols, 4);
  EXPECT_NE((AMatrix<double>(2, 3) * AVector<double>(2)).flag, 0);
  EXPECT_NE((Vec({1, 2}) + Vec({1, 2, 3})).flag, 0);
  EXPECT_NE((Vec({1, 2, 3}) - Vec({1, 2})).flag, 0);
  const AVector<double> sum = Vec({1, 2}) + Vec({10, 20});
  EXPECT_EQ(sum.flag, 0);
  EXPECT_EQ(sum(1), 22);
  EXPECT_EQ((Vec({1, 2}) - Vec({10, 20}))(0), -9);
  const AMatrix<double> t = Mat(2, 3, {1, 2, 3, 4, 5, 6}).t();
  EXPECT_EQ(MaxAbsDiff(t, Mat(3, 2, {1, 4, 2, 5, 3, 6})), 0.0);
}

TEST(AMatrixOps, AssignmentReshapesOrReallocatesAndKeepsItsFlag) {
  AMatrix<double> target(3, 2);
  // Assignment takes over shape and values but leaves the target's own flag alone, so a flag set
  // earlier is not cleared by assigning good data.
  target.flag = 7;
  const double* storage = target.data;
  const AMatrix<double> six = Mat(2, 3, {1, 2, 3, 4, 5, 6});
  target = six;
  EXPECT_EQ(target.data, storage);  // same element count: storage kept
  EXPECT_EQ(target.rows, 2);
  EXPECT_EQ(target.cols, 3);
  EXPECT_EQ(target.flag, 7);
  EXPECT_EQ(target(1, 2), 6);
  target = Mat(2, 2, {9, 8, 7, 6});
  EXPECT_EQ(target.size(), 4);
  EXPECT_EQ(target(1, 0), 7);
  // Assigning a matrix to itself must not release or overwrite the storage before it has been
  // read.
  target = target;
  EXPECT_EQ(target(1, 0), 7);

  // A copy starts with a clear flag even if its source had one set, so an error does not travel
  // through the copy constructor.
  AMatrix<double> flagged(2, 2);
  flagged.flag = 1;
  const AMatrix<double> copy(flagged);
  EXPECT_EQ(copy.flag, 0);
}

TEST(AMatrixOps, AllocationFailureSetsTheFlagAndLeavesNoStorage) {
  // The failure hits the first allocation, the one made for the matrix's elements. The result is
  // an empty matrix with a null pointer, not one that claims 3 x 3.
  ryxTestSetAllocFailure(1);
  const AMatrix<double> m(3, 3);
  ryxTestResetAllocFailure();
  EXPECT_NE(m.flag, 0);
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.data, nullptr);
  // Any later product with it is refused rather than read.
  EXPECT_NE((m * Identity(3)).flag, 0);

  // Built before the failure is armed, so the failing allocation is the one for the transposed
  // result.
  const AMatrix<double> id = Identity(3);
  ryxTestSetAllocFailure(1);
  const AMatrix<double> t = id.t();
  ryxTestResetAllocFailure();
  EXPECT_NE(t.flag, 0);
  EXPECT_EQ(t.size(), 0);
}

TEST(AMatrixOps, FloatMatricesCopyAndResizeOnAssignment) {
  const float v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const AMatrix<float> f(3, 3, v);
  // Starts smaller than the source, so the assignment has to get new storage for nine elements.
  AMatrix<float> g(1, 1);
  g = f;
  ASSERT_EQ(g.size(), 9);
  EXPECT_EQ(g(2, 1), 8.0f);
  const AMatrix<float> h(g);
  EXPECT_EQ(h(0, 2), 3.0f);
}

// ---- SVD ----------------------------------------------------------------------

void ExpectSvdProperties(const AMatrix<double>& a, const char* name) {
  // U keeps the input's shape and w has one value per column, so a wide 7 x 9 matrix also yields
  // nine values, of which at least two are zero up to rounding.
  SCOPED_TRACE(name);
  const SVD svd(a);
  const int n = a.cols;
  ASSERT_EQ(svd.w.rows, n);
  ASSERT_EQ(svd.U.rows, a.rows);
  ASSERT_EQ(svd.U.cols, n);
  ASSERT_EQ(svd.V.rows, n);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(svd.w(i), 0.0);
    // The values must come in descending order. Other tests depend on it when they take the null
    // space from the last columns of V.
    if (i > 0) {
      EXPECT_GE(svd.w(i - 1), svd.w(i));
    }
  }
  // Multiplying the parts back together shows that U, w and V belong to each other. Each could
  // look right alone while its columns were in another order.
  EXPECT_LT(MaxAbsDiff(svd.compose(), a), 1e-13);
  EXPECT_LT(MaxAbsDiff(svd.V.t() * svd.V, Identity(n)), 1e-13);
  // Columns of U that belong to nonzero values are orthonormal.
  const double tol = 1e-12 * svd.w(0);
  // Columns of U for zero singular values are not tested, since nothing determines their
  // direction. For the zero matrix the limit is 0 and no value lies above it, so no pair is
  // compared.
  const AMatrix<double> utu = svd.U.t() * svd.U;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (svd.w(i) > tol && svd.w(j) > tol) {
        EXPECT_NEAR(utu(i, j), i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
      }
#if RYX_HAVE_EIGEN
  Eigen::MatrixXd e(a.rows, a.cols);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) e(i, j) = a(i, j);
  // Eigen returns min(rows, cols) values. For the 7 x 9 matrix that is seven, and the two further
  // ones of this class must be close to 0.
  const Eigen::VectorXd sv = Eigen::JacobiSVD<Eigen::MatrixXd>(e).singularValues();
  for (int i = 0; i < sv.size(); ++i) EXPECT_NEAR(svd.w(i), sv(i), 1e-13) << i;
  for (int i = static_cast<int>(sv.size()); i < n; ++i) EXPECT_NEAR(svd.w(i), 0.0, 1e-13) << i;
#endif
}

TEST(SVDTest, PropertiesOnSquareTallWideAndRankDeficientMatrices) {
  ExpectSvdProperties(RandomMatrix(5, 5, 1), "square 5x5");
  ExpectSvdProperties(RandomMatrix(12, 7, 2), "tall 12x7");
  ExpectSvdProperties(RandomMatrix(7, 9, 3), "wide 7x9");
  // The product of an 8 x 2 and a 2 x 5 matrix has rank 2 at most, so three of the five singular
  // values vanish up to rounding.
  ExpectSvdProperties(RandomMatrix(8, 2, 4) * RandomMatrix(2, 5, 5), "rank 2 of 8x5");
  ExpectSvdProperties(Mat(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}), "zero");
  // The diagonal 3, -2 must give the values 3 and 2; the sign has to move into U or V so that the
  // product still matches.
  ExpectSvdProperties(Mat(3, 2, {3, 0, 0, -2, 0, 0}), "negative value made positive");
}

TEST(SVDTest, NullSpaceOfAWideMatrix) {
  const AMatrix<double> a = RandomMatrix(7, 9, 11);
  const SVD svd(a);
  EXPECT_NEAR(svd.w(7), 0.0, 1e-14);
  EXPECT_NEAR(svd.w(8), 0.0, 1e-14);
  // The seventh value is clearly above zero, so the rank is 7 and the null space is spanned by
  // exactly the last two columns of V.
  EXPECT_GT(svd.w(6), 1e-3);
  for (int col = 7; col < 9; ++col)
    for (int r = 0; r < 7; ++r) {
      double dot = 0;
      for (int k = 0; k < 9; ++k) dot += a(r, k) * svd.V(k, col);
      EXPECT_NEAR(dot, 0.0, 1e-14) << "row " << r << " column " << col;
    }
}

TEST(SVDTest, BuildingBlocks) {
  EXPECT_EQ(SVD::withSignOf(-3, 2), 3);
  EXPECT_EQ(SVD::withSignOf(3, -0.5), -3);
  // Zero counts as positive, so the result keeps its magnitude and does not collapse to 0.
  EXPECT_EQ(SVD::withSignOf(-3, 0), 3);
  EXPECT_EQ(SVD::hypot(0, 0), 0);
  EXPECT_EQ(SVD::hypot(3, -4), 5);
  // Squaring 1e300 would exceed the range of double, so the larger value has to be factored out
  // before the squares are taken.
  EXPECT_EQ(SVD::hypot(1e300, 1e300), 1e300 * std::sqrt(2.0));  // no overflow
  double a = 1, b = 2;
  // Both results need the old a and b. Here a becomes 2.2 and b becomes 1.2 - 0.8 = 0.4; using the
  // new a for b would give -0.56.
  SVD::rotate(a, b, 0.6, 0.8);
  EXPECT_DOUBLE_EQ(a, 1 * 0.6 + 2 * 0.8);
  EXPECT_DOUBLE_EQ(b, 2 * 0.6 - 1 * 0.8);
}

TEST(SVDTest, NonConvergencePrintsItsMessageAndStops) {
  AMatrix<double> a = Mat(2, 2, {1, 2, 3, 4});
  // With a NaN the iteration cannot converge, so this checks that it ends at all. The text is
  // compared exactly, without a newline, and the object still has its two values.
  a(0, 1) = std::numeric_limits<double>::quiet_NaN();
  ryxtest::LogCapture cap;
  const SVD svd(a);
  EXPECT_EQ(cap.stdoutText(), "ERROR:   SVD::compute()");
  EXPECT_EQ(svd.w.rows, 2);
}

// ---- Levenberg-Marquardt ---------------------------------------------------------

TEST(MinLMTest, CompressDropsUnconstrainedParametersAndUncompressRestoresThem) {
  // compress and uncompress do not evaluate the model, so the two required functions just report
  // success.
  struct Probe : MinLM {
    int modelData(const AVector<double>&, AVector<double>&) const override { return 0; }
    int modelJacobian(const AVector<double>&, AMatrix<double>&) const override { return 0; }
  } lm;
  EXPECT_EQ(lm.iterations, 0);
  EXPECT_EQ(lm.relativeTol, 1e-4);
  EXPECT_EQ(lm.lambdaInit, 1e-3);
  EXPECT_EQ(lm.lambdaFact, 10);

  // The middle diagonal element 1e-10 is negligible, so row and column 1 disappear from the matrix
  // and the 8 from the vector. The second matrix below keeps its 1e-8, which places the limit
  // between the two.
  AMatrix<double> jtj = Mat(3, 3, {1, 0.5, 0.25, 0.5, 1e-10, 0.125, 0.25, 0.125, 2});
  AVector<double> jtr = Vec({7, 8, 9});
  ASSERT_EQ(lm.compress(jtj, jtr), 0);
  EXPECT_EQ(lm.dropped, std::vector<int>{1});
  EXPECT_EQ(MaxAbsDiff(jtj, Mat(2, 2, {1, 0.25, 0.25, 2})), 0.0);
  EXPECT_EQ(MaxAbsDiff(jtr, Vec({7, 9})), 0.0);
  AVector<double> dp = Vec({-1.5, 2.5});
  // Puts a 0 where a parameter was dropped, so that parameter does not move. It uses the list left
  // by the last compress, so the two calls belong together.
  ASSERT_EQ(lm.uncompress(dp), 0);
  EXPECT_EQ(MaxAbsDiff(dp, Vec({-1.5, 0, 2.5})), 0.0);

  // Nothing negligible: nothing changes, and the dropped list is cleared.
  AMatrix<double> full = Mat(2, 2, {1, 0, 0, 1e-8});
  // The pointer is kept to show that an unchanged matrix is not reallocated.
  const double* storage = full.data;
  AVector<double> g = Vec({1, 2});
  ASSERT_EQ(lm.compress(full, g), 0);
  EXPECT_TRUE(lm.dropped.empty());
  EXPECT_EQ(full.data, storage);
  AVector<double> same = Vec({4, 5});
  ASSERT_EQ(lm.uncompress(same), 0);
  EXPECT_EQ(same.rows, 2);
}

// y = p0 * exp(p1 * x) + p2 sampled at 30 points.
struct ExpModel : MinLM {
  std::vector<double> xs;
  // failData is the status modelData returns when it is not 0. failJacobianAfter is the number of
  // Jacobian calls that succeed before one fails; -1 matches no call, so none does.
  int failData = 0, failJacobianAfter = -1;
  // Mutable because the counter is raised inside a const override.
  mutable int jacobianCalls = 0;
  ExpModel() {
    for (int i = 0; i < 30; ++i) xs.push_back(i * 0.1);
  }
  int modelData(const AVector<double>& p, AVector<double>& y) const override {
    if (failData) return failData;
    // The model writes into a vector sized by the caller and refuses any other length with 3, so
    // it cannot write past the end.
    if (y.rows != static_cast<int>(xs.size())) return 3;
    for (size_t i = 0; i < xs.size(); ++i) y(static_cast<int>(i)) = p(0) * std::exp(p(1) * xs[i]) + p(2);
    return 0;
  }
  int modelJacobian(const AVector<double>& p, AMatrix<double>& J) const override {
    // The counter is compared before it is raised: 0 fails the first call, 1 the second.
    if (jacobianCalls++ == failJacobianAfter) return 4;
    for (size_t i = 0; i < xs.size(); ++i) {
      const int r = static_cast<int>(i);
      // The columns are the derivatives by p0, p1 and p2: exp(p1 * x), p0 * x * exp(p1 * x) and 1.
      J(r, 0) = std::exp(p(1) * xs[i]);
      J(r, 1) = p(0) * xs[i] * std::exp(p(1) * xs[i]);
      J(r, 2) = 1;
    }
    return 0;
  }
  AVector<double> Data(double a, double b, double c) const {
    AVector<double> y(static_cast<int>(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) y(static_cast<int>(i)) = a * std::exp(b * xs[i]) + c;
    return y;
  }
};

TEST(MinLMTest, ToyFitRecoversItsParameters) {
  ExpModel m;
  const AVector<double> y = m.Data(2.5, -0.7, 0.3);
  // At this start p1 = 0 makes the first and third Jacobian columns both 1, so the undamped normal
  // equations are singular. The first step depends on the damping.
  AVector<double> p = Vec({1, 0, 0});
  float rms = -1;
  ASSERT_EQ(m.minimize(p, y, rms, 1e-9, 200), 0);
  EXPECT_NEAR(p(0), 2.5, 1e-6);
  EXPECT_NEAR(p(1), -0.7, 1e-6);
  EXPECT_NEAR(p(2), 0.3, 1e-6);
  EXPECT_GT(m.iterations, 1);
  EXPECT_LT(rms, 1e-5f);
  EXPECT_GE(rms, 0.0f);
}

TEST(MinLMTest, StopsAtTheFirstTrialWhenTheErrorCannotImprove) {
  // Data the model cannot fit better than the least-squares start: the first
  // step changes the error by far less than 1e-4 of it.
  struct Line : MinLM {
    int modelData(const AVector<double>& p, AVector<double>& y) const override {
      for (int i = 0; i < y.rows; ++i) y(i) = p(0) * i;
      return 0;
    }
    int modelJacobian(const AVector<double>&, AMatrix<double>& J) const override {
      for (int i = 0; i < J.rows; ++i) J(i, 0) = i;
      return 0;
    }
  } m;
  // The sums are x * y = 6 + 6 = 12 and x * x = 1 + 4 + 9 = 14. The squared error left at that
  // slope is 14 - 144 / 14, about 3.71 over four samples, or about 0.96 as a root mean square.
  const AVector<double> y = Vec({1, 0, 3, 2});  // best slope 12/14
  AVector<double> p = Vec({6.0 / 7.0});
  const double start = p(0);
  float rms = -1;
  ASSERT_EQ(m.minimize(p, y, rms, 0.0, 50), 0);
  // A rejected trial must not count as an iteration or leave its step in p, hence the exact
  // comparison with the start.
  EXPECT_EQ(m.iterations, 0);
  EXPECT_EQ(p(0), start);
  EXPECT_GT(rms, 0.5f);
}

TEST(MinLMTest, BoundedMinimisationRefusesLargeSteps) {
  // Linear in all four parameters; the true values lie outside the bounds.
  struct Poly : MinLM {
    int modelData(const AVector<double>& p, AVector<double>& y) const override {
      for (int i = 0; i < y.rows; ++i) {
        const double x = i * 0.25;
        y(i) = p(0) * x + p(1) * x * x + p(2) * x * x * x + p(3);
      }
      return 0;
    }
    int modelJacobian(const AVector<double>&, AMatrix<double>& J) const override {
      for (int i = 0; i < J.rows; ++i) {
        const double x = i * 0.25;
        J(i, 0) = x, J(i, 1) = x * x, J(i, 2) = x * x * x, J(i, 3) = 1;
      }
      return 0;
    }
  };
  AVector<double> y(12);
  for (int i = 0; i < 12; ++i) {
    const double x = i * 0.25;
    // The same polynomial with p = (1, 0.5, 0.25, 20), sampled without noise, so the unbounded fit
    // can reach these values.
    y(i) = 1.0 * x + 0.5 * x * x + 0.25 * x * x * x + 20;
  }
  Poly bounded, free;
  AVector<double> pb = Vec({0, 0, 0, 10});
  // Copied before the bounded run changes pb, so both fits begin at the same point.
  AVector<double> pf = pb;
  float rms = 0;
  ASSERT_EQ(bounded.minimize2(pb, y, rms, 1e-9, 40), 0);
  EXPECT_GT(bounded.iterations, 0);
  // The first three parameters may not leave 0 by more than 0.2, and the fourth may move by at
  // most 1 from its start of 10. The true values are far outside, so the limits really take
  // effect.
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(pb(i)), 0.2) << i;
  EXPECT_LE(std::fabs(pb(3) - 10), 1.0);
  EXPECT_GT(pb(3), 10.0);  // it did move within its bound
  ASSERT_EQ(free.minimize(pf, y, rms, 1e-9, 40), 0);
  EXPECT_NEAR(pf(0), 1.0, 1e-6);
  EXPECT_NEAR(pf(3), 20.0, 1e-6);

  AVector<double> shortP = Vec({0, 0, 0});
  // The bounded form applies its limits to four parameters, so a vector of three is refused with
  // 3.
  EXPECT_EQ(bounded.minimize2(shortP, y, rms, 1e-9, 40), 3);
}

// Looks for the whole line among all captured ones, because callers further up may log the same
// failure again.
bool HasLine(ryxtest::LogCapture& cap, const std::string& text) {
  for (const auto& l : cap.lines())
    if (l.text == text) return true;
  return false;
}

TEST(MinLMTest, FailingStepsEndTheCallWithTheirStatusAndLogLine) {
  ExpModel m;
  const AVector<double> y = m.Data(2.5, -0.7, 0.3);
  struct Case {
    bool bounded;
    int failData, failJacobianAfter;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {false, 7, -1, 7, "code/rectify/src/ryx_numerics 481 ret=7\n"},
      {true, 7, -1, 7, "code/rectify/src/ryx_numerics 675 ret=7\n"},
      {false, 0, 0, 4, "code/rectify/src/ryx_numerics 487 ret=4\n"},
      {true, 0, 0, 4, "code/rectify/src/ryx_numerics 681 ret=4\n"},
      {false, 0, 1, 4, "code/rectify/src/ryx_numerics 549 ret=4\n"},
  };
  for (const Case& c : cases) {
    // One model object serves all cases, so both switches and the call counter have to be set
    // afresh each time.
    m.failData = c.failData;
    m.failJacobianAfter = c.failJacobianAfter;
    m.jacobianCalls = 0;
    // The bounded form needs four parameters; the model ignores the last one.
    AVector<double> p = Vec({1, 0, 0, 1});
    AVector<double> p3 = Vec({1, 0, 0});
    float rms = -1;
    ryxtest::LogCapture cap;
    const int st = c.bounded ? m.minimize2(p, y, rms, 1e-9, 50) : m.minimize(p3, y, rms, 1e-9, 50);
    EXPECT_EQ(st, c.status) << c.line;
    EXPECT_TRUE(HasLine(cap, c.line)) << c.line;
    // The error value is written on success alone, so the preset -1 must still be there.
    EXPECT_EQ(rms, -1.0f) << c.line;
    // When the second Jacobian call fails, a step has already been accepted and p may have moved.
    // In the other cases the failure comes before any step, so p must still be the start.
    if (!c.bounded && c.failJacobianAfter < 1) {
      EXPECT_EQ(p3(0), 1.0) << c.line;
    }
  }
}

TEST(MinLMTest, AllocationFailureIsStatusFive) {
  ExpModel m;
  const AVector<double> y = m.Data(2.5, -0.7, 0.3);
  // Moves the failure through the first twelve allocations, so setup and iteration steps are both
  // hit. The data is made outside the loop and does not count.
  for (long nth = 1; nth <= 12; ++nth) {
    AVector<double> p = Vec({1, 0, 0});
    float rms = -1;
    ryxtest::LogCapture cap;
    ryxTestSetAllocFailure(nth);
    const int st = m.minimize(p, y, rms, 1e-9, 100);
    ryxTestResetAllocFailure();
    EXPECT_EQ(st, 5) << nth;
    bool logged = false;
    // Depending on which allocation fails, the log reports a null result or a status of 5; either
    // is accepted, but there has to be a line.
    for (const auto& l : cap.lines()) logged = logged || l.text.find(" val=0\n") != std::string::npos ||
                                                   l.text.find(" ret=5\n") != std::string::npos;
    EXPECT_TRUE(logged) << nth;
  }
}

// ---- allocation-free paths against the class operations ----------------------------

namespace nd = ryxRectifBase::ryx_numerics_detail;

// Stricter than ==, as bytes tell 0.0 from -0.0 and let identical NaNs match. The shape is checked
// first because the loop indexes both operands by the size of the first.
void ExpectSameBits(const AMatrix<double>& want, const AMatrix<double>& got, const std::string& what) {
  ASSERT_EQ(want.rows, got.rows) << what;
  ASSERT_EQ(want.cols, got.cols) << what;
  for (long i = 0; i < want.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&want.data[i], &got.data[i], sizeof(double))) << what << " element " << i;
}

// Products of long columns round differently in any other order, so only
// the sums of t() and operator* in the same order agree bit for bit.
TEST(NumericsInto, TransposedProductsMatchTransposeThenMultiply) {
  const struct {
    int rows, cols, rhsCols;
  } kCases[] = {{1, 1, 1}, {3, 3, 3}, {47, 5, 5}, {52, 7, 7}, {9, 4, 2}};
  uint32_t seed = 100;
  for (const auto& c : kCases) {
    const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.cols);
    AMatrix<double> J = RandomMatrix(c.rows, c.cols, ++seed);
    // Scales elements by 2^-11 to 2^11, which is exact by itself. Terms of such different size
    // make the rounding depend on the order of summation, so a changed order shows up.
    for (long i = 0; i < J.size(); ++i) J.data[i] *= std::ldexp(1.0, static_cast<int>(i % 23) - 11);
    const AMatrix<double> B = RandomMatrix(c.rows, c.rhsCols, ++seed);
    const AMatrix<double> v0 = RandomMatrix(c.rows, 1, ++seed);
    const AVector<double> v(c.rows, v0.data);
    // The target is reshaped: same element count, another shape.
    AMatrix<double> JtB(1, c.cols * c.rhsCols);
    ASSERT_TRUE(nd::MulTransposedInto(J, B, JtB)) << what;
    ExpectSameBits(J.t() * B, JtB, what + " JtB");
    AVector<double> Jtv(c.cols);
    ASSERT_TRUE(nd::MulTransposedInto(J, v, Jtv)) << what;
    ExpectSameBits(J.t() * v, Jtv, what + " Jtv");
  }
  // Mismatched shapes and flags are refused and leave the target alone.
  const AMatrix<double> J = RandomMatrix(6, 3, 7);
  AMatrix<double> out(3, 3);
  // The marker 42 must still be there after all the refusals below.
  out(0, 0) = 42;
  EXPECT_FALSE(nd::MulTransposedInto(J, RandomMatrix(5, 3, 8), out));
  // A 2 x 3 target has six elements where nine are needed. The call must refuse it and not
  // allocate, as these routines work in the storage they are given.
  AMatrix<double> small(2, 3);
  EXPECT_FALSE(nd::MulTransposedInto(J, J, small));
  AMatrix<double> flagged = J;
  flagged.flag = 1;
  EXPECT_FALSE(nd::MulTransposedInto(flagged, J, out));
  AVector<double> shortV(5), res(3);
  EXPECT_FALSE(nd::MulTransposedInto(J, shortV, res));
  EXPECT_EQ(out(0, 0), 42);
}

TEST(NumericsInto, ElementwiseSumsMatchTheOperators) {
  const AMatrix<double> a0 = RandomMatrix(9, 1, 21), b0 = RandomMatrix(9, 1, 22);
  const AVector<double> a(9, a0.data), b(9, b0.data);
  AVector<double> sum(9), diff(9);
  ASSERT_TRUE(nd::AddInto(a, b, sum));
  ASSERT_TRUE(nd::SubInto(a, b, diff));
  ExpectSameBits(a + b, sum, "sum");
  ExpectSameBits(a - b, diff, "difference");
  // In place: the target may be either operand.
  AVector<double> inB(b), inA(a);
  // Here the target is the second operand, in the next call the first. Each element has to be read
  // before its place is overwritten.
  ASSERT_TRUE(nd::SubInto(a, inB, inB));
  ASSERT_TRUE(nd::AddInto(inA, b, inA));
  ExpectSameBits(a - b, inB, "difference into b");
  ExpectSameBits(a + b, inA, "sum into a");
  // A wrong length is refused both for an operand and for the target, which is not resized.
  AVector<double> shortB(8), wrongOut(8);
  EXPECT_FALSE(nd::AddInto(a, shortB, sum));
  EXPECT_FALSE(nd::SubInto(a, b, wrongOut));
}

// The stack path and the exported one: same status, same solution bits.
TEST(NumericsInto, SmallLUMatchesSolveLU) {
  struct Case {
    std::string name;
    AMatrix<double> A;
    int bRows;
  };
  AMatrix<double> flagged = RandomMatrix(4, 4, 31);
  flagged.flag = 1;  // the exported form solves a fresh copy, flag clear
  AMatrix<double> zeroRow = RandomMatrix(4, 4, 32);
  for (int j = 0; j < 4; ++j) zeroRow(2, j) = 0;
  AMatrix<double> singular = RandomMatrix(5, 5, 33);
  // Column 4 repeats column 1. Rounding may hide such a dependency, so the test asks for the same
  // outcome from both solvers and no particular status.
  for (int i = 0; i < 5; ++i) singular(i, 4) = singular(i, 1);
  AMatrix<double> pivoting = RandomMatrix(7, 7, 34);
  // A tiny first pivot forces a row exchange; dividing by it would ruin the accuracy.
  pivoting(0, 0) = 1e-14;
  const Case kCases[] = {
      {"1x1", RandomMatrix(1, 1, 35), 1},
      {"7x7", RandomMatrix(7, 7, 36), 7},
      {"pivoting", pivoting, 7},
      {"largest stack size", RandomMatrix(nd::kSmallLU, nd::kSmallLU, 37), nd::kSmallLU},
      {"past the stack size", RandomMatrix(nd::kSmallLU + 1, nd::kSmallLU + 1, 38), nd::kSmallLU + 1},
      {"flagged", flagged, 4},
      {"zero row", zeroRow, 4},
      {"dependent columns", singular, 5},
      {"not square", RandomMatrix(3, 4, 39), 3},
      {"short right-hand side", RandomMatrix(4, 4, 40), 3},
      {"empty", AMatrix<double>(0, 0), 0},
  };
  for (const Case& c : kCases) {
    const AMatrix<double> b0 = RandomMatrix(c.bRows, 1, 41);
    const AVector<double> b(c.bRows, b0.data);
    // The small solver writes into a vector of the right length, while solveLU sizes its own. On
    // refusals flag, shape and contents must agree too.
    AVector<double> want, got(c.bRows);
    const int stWant = solveLU(c.A, b, want);
    const int stGot = nd::SolveLUSmall(c.A, b, got);
    EXPECT_EQ(stWant, stGot) << c.name;
    EXPECT_EQ(want.flag, got.flag) << c.name;
    ExpectSameBits(want, got, c.name);
  }
}

TEST(NumericsInto, SmallSvdMatchesTheClass) {
  AMatrix<double> nan = Mat(2, 2, {1, 2, 3, 4});
  // A NaN reaches the path that does not converge, where both forms must print the same message
  // and leave the same contents.
  nan(0, 1) = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    AMatrix<double> A;
  } kCases[] = {
      {"seven-point system 7x9", RandomMatrix(7, 9, 51)},
      {"square 9x9", RandomMatrix(9, 9, 52)},
      {"3x3", RandomMatrix(3, 3, 53)},
      {"tall 12x7", RandomMatrix(12, 7, 54)},
      {"rank 2", RandomMatrix(8, 2, 55) * RandomMatrix(2, 5, 56)},
      {"one column", RandomMatrix(4, 1, 57)},
      {"negative value", Mat(3, 2, {3, 0, 0, -2, 0, 0})},
      {"does not converge", nan},
  };
  for (const auto& c : kCases) {
    ryxtest::LogCapture classCap;
    const SVD svd(c.A);
    const std::string classOut = classCap.stdoutText();
    const int m = c.A.rows, n = c.A.cols;
    // The input array is overwritten with U, so it starts as a copy. The other two arrays are
    // filled with 7 to show that each element gets written.
    std::vector<double> a(c.A.data, c.A.data + c.A.size()), v(static_cast<size_t>(n) * n, 7.0), w(n, 7.0);
    // The class's output is saved before the second capture starts, so the two texts cannot mix.
    ryxtest::LogCapture smallCap;
    nd::SmallSvd(a.data(), m, n, v.data(), w.data());
    EXPECT_EQ(classOut, smallCap.stdoutText()) << c.name;
    ExpectSameBits(svd.U, AMatrix<double>(m, n, a.data()), std::string(c.name) + " U");
    ExpectSameBits(svd.V, AMatrix<double>(n, n, v.data()), std::string(c.name) + " V");
    ExpectSameBits(svd.w, AVector<double>(n, w.data()), std::string(c.name) + " w");
  }
}

TEST(NumericsExports, ClassesAndFreeFunctionsAreExported) {
  for (const char* name :
       {"ryxRectifBase::solveLU", "ryxRectifBase::AMatrix<double>::det", "ryxRectifBase::AMatrix<double>::inv",
        "ryxRectifBase::AMatrix<double>::t", "ryxRectifBase::AMatrix<float>::AMatrix",
        "ryxRectifBase::AVector<double>::operator+", "ryxRectifBase::SVD::SVD", "ryxRectifBase::SVD::compose",
        "ryxRectifBase::SVD::hypot", "ryxRectifBase::MinLM::minimize", "ryxRectifBase::MinLM::minimize2",
        "ryxRectifBase::MinLM::compress", "ryxRectifBase::MinLM::uncompress", "ryxRectifBase::Homography::inverse",
        "ryxRectifBase::Homography::operator*", "ryxRectifBase::Homography::operator()",
        "ryxRectifBase::Homography::setTrans"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // The internal names are checked as well, so that exporting one by accident fails the test.
  EXPECT_FALSE(ryxtest::IsExported("ryxRectifBase::MinLM::run"));
  for (const char* name : {"ryxRectifBase::ryx_numerics_detail::MulTransposedInto",
                           "ryxRectifBase::ryx_numerics_detail::SolveLUSmall",
                           "ryxRectifBase::ryx_numerics_detail::SmallSvd"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
