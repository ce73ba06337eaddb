/*
 * Supplies dense matrices and vectors, an LU solver, a singular value decomposition and a damped
 * least-squares loop. Matrix operations report failure by setting flag on their result, so callers
 * test it after each step instead of catching exceptions. The numeric cores work on raw storage
 * through small views, which lets the heap-based classes and the stack-buffer functions at the end
 * share the same arithmetic. MinLM ties the parts together: it forms normal equations from the
 * model callbacks, removes parameters without influence, solves by LU and puts zero increments
 * back for the removed ones.
 */
#include "ryx_numerics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_status.h"

namespace ryxRectifBase {

namespace {

const char kNumericsPath[] = "code/rectify/src/ryx_numerics";

// Zero-filled array, or null when the allocation fails (the test seam can
// make it fail on purpose).
template <typename T>
T* NewArray(long n) {
  // A count of 0 gives null just like a failed allocation, so callers return early for empty input
  // or ask for at least one element.
  if (n <= 0) return nullptr;
  return ryxAllocThroughSeam([n] { return new (std::nothrow) T[static_cast<size_t>(n)](); });
}

// Row-major and contiguous views, so that the class operations and the
// allocation-free paths run one body over their storage.
struct RowMajor {
  double* d;
  int cols;
  // The index is widened before the multiplication so that a large row number does not overflow
  // int.
  double& operator()(int i, int j) const { return d[static_cast<long>(i) * cols + j]; }
};
struct Column {
  double* d;
  double& operator()(int i) const { return d[i]; }
};

// out(i, j) = sum over k of a(i, k) b(k, j), fused in increasing k: the one
// order of every product of this layer.
template <typename T, typename A, typename B, typename Out>
void MultiplyInto(int rows, int inner, int cols, A a, B b, Out out) {
  // Output elements are written while the inputs are still being read, so out must not share
  // storage with a or b. Each fused step rounds once; another summation order would change the
  // last bits of the results.
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      T acc = 0;
      for (int k = 0; k < inner; ++k) acc = std::fma(a(i, k), b(k, j), acc);
      out(i, j) = acc;
    }
}

// out(i) = op(a(i), b(i)) over a's length; false for mismatched or flagged
// operands.
template <typename T, typename Op>
bool ElementwiseInto(const AVector<T>& a, const AVector<T>& b, AVector<T>& out, Op op) {
  // Only the row counts of the operands are compared; out must already hold a.rows elements. Since
  // element i depends on index i alone, out may be one of the operands.
  if (b.rows != a.rows || a.flag || b.flag) return false;
  for (int i = 0; i < a.rows; ++i) out.data[i] = op(a.data[i], b.data[i]);
  return true;
}

// The 2 x 2 determinant of det(), as one fused multiply-add.
template <typename T>
T Det2(T a00, T a01, T a10, T a11) {
  // The product a10 * a01 is rounded first, the other enters the sum exactly. For 1, 2, 3, 4 this
  // is 3 * -2 = -6, then 1 * 4 - 6 = -2.
  return std::fma(a00, a11, a10 * -a01);
}

// det() of the minor without row skipRow and column skipCol of a 2 x 2 or
// 3 x 3 matrix, from the minor's elements in the order Minor copies them,
// with no matrix made.
template <typename T>
T SmallMinorDet(const AMatrix<T>& a, int skipRow, int skipCol) {
  // Four slots are enough only because the callers limit the matrix to 3 x 3. Skipping row 1 and
  // column 1 of a 3 x 3 matrix fills m with a00, a02, a20, a22.
  T m[4];
  int n = 0;
  for (int i = 0; i < a.rows; ++i) {
    if (i == skipRow) continue;
    for (int j = 0; j < a.cols; ++j)
      if (j != skipCol) m[n++] = a(i, j);
  }
  return n == 1 ? m[0] : Det2(m[0], m[1], m[2], m[3]);
}

// Heap version for larger matrices. r and c count the kept rows and columns separately from i and
// j, which closes the gap at the skipped ones. A failed allocation comes back as a flagged matrix
// that the caller has to test.
template <typename T>
AMatrix<T> Minor(const AMatrix<T>& a, int skipRow, int skipCol) {
  AMatrix<T> m(a.rows - 1, a.cols - 1);
  if (m.flag) return m;
  int r = 0;
  for (int i = 0; i < a.rows; ++i) {
    if (i == skipRow) continue;
    int c = 0;
    for (int j = 0; j < a.cols; ++j) {
      if (j == skipCol) continue;
      m(r, c++) = a(i, j);
    }
    ++r;
  }
  return m;
}

}  // namespace

// ---- AMatrix ----------------------------------------------------------------

template <typename T>
AMatrix<T>::AMatrix() : rows(0), cols(0), flag(0), data(nullptr) {}

// A failed allocation or a negative size leaves a 0 x 0 matrix with flag 1.
template <typename T>
AMatrix<T>::AMatrix(int r, int c) : rows(0), cols(0), flag(0), data(nullptr) {
  allocate(r, c);
}

// A null `values` is accepted and leaves the elements at zero.
template <typename T>
AMatrix<T>::AMatrix(int r, int c, const T* values) : rows(0), cols(0), flag(0), data(nullptr) {
  if (allocate(r, c) && values && size() > 0) std::memcpy(data, values, sizeof(T) * static_cast<size_t>(size()));
}

// The copy starts with flag 0 and does not take over the flag of the source; its own flag reports
// only whether this allocation worked. Code that must pass on a failure has to carry the flag
// itself, as the SVD constructor does.
template <typename T>
AMatrix<T>::AMatrix(const AMatrix& other) : rows(0), cols(0), flag(0), data(nullptr) {
  if (allocate(other.rows, other.cols) && size() > 0)
    std::memcpy(data, other.data, sizeof(T) * static_cast<size_t>(size()));
}

template <typename T>
AMatrix<T>::AMatrix(AMatrix&& other) noexcept
    : rows(other.rows), cols(other.cols), flag(other.flag), data(other.data) {
  // The source gives up the array, so its destructor deletes null and the storage is freed once.
  // Unlike a copy, the move also takes the flag.
  other.rows = other.cols = 0;
  other.flag = 0;
  other.data = nullptr;
}

template <typename T>
AMatrix<T>& AMatrix<T>::operator=(const AMatrix& other) {
  if (this == &other) return *this;
  // Equal element counts reuse the existing array even when the shape differs: assigning a 3 x 2
  // matrix to a 2 x 3 one only rewrites rows and cols.
  if (size() == other.size() && other.rows >= 0 && other.cols >= 0) {
    rows = other.rows;
    cols = other.cols;
  } else {
    const int32_t keepFlag = flag;
    // On failure the target stays 0 x 0 with flag 1. After success the target keeps its own
    // earlier flag and ignores that of the source, which is why callers compare sizes after an
    // assignment.
    if (!allocate(other.rows, other.cols)) return *this;
    flag = keepFlag;
  }
  if (size() > 0) std::memcpy(data, other.data, sizeof(T) * static_cast<size_t>(size()));
  return *this;
}

template <typename T>
AMatrix<T>::~AMatrix() {
  delete[] data;
}

// Drops the old contents first, even if the new allocation then fails. The shape is recorded only
// once the storage exists, so rows and cols never describe more than data holds. A zero dimension
// is valid and leaves data null. The flag is raised on failure but not cleared on success.
template <typename T>
bool AMatrix<T>::allocate(int r, int c) {
  delete[] data;
  data = nullptr;
  rows = cols = 0;
  if (r < 0 || c < 0) {
    flag = 1;
    return false;
  }
  // Widened before the product, so that two large int dimensions do not overflow.
  const long n = static_cast<long>(r) * c;
  if (n > 0) {
    data = NewArray<T>(n);
    if (!data) {
      flag = 1;
      return false;
    }
  }
  rows = r;
  cols = c;
  return true;
}

template <typename T>
AMatrix<T> AMatrix<T>::t() const {
  AMatrix<T> r(cols, rows);
  if (r.flag) return r;
  if (flag) {
    r.flag = 1;
    return r;
  }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) r(j, i) = (*this)(i, j);
  return r;
}

template <typename T>
AMatrix<T> AMatrix<T>::operator*(const AMatrix& other) const {
  // The result is allocated before the shapes are compared, so a mismatch returns a zero-filled
  // matrix with flag 1 rather than an empty one.
  AMatrix<T> r(rows, other.cols);
  if (r.flag) return r;
  if (cols != other.rows || flag || other.flag) {
    r.flag = 1;
    return r;
  }
  MultiplyInto<T>(
      rows, cols, other.cols, [this](int i, int k) { return (*this)(i, k); },
      [&other](int k, int j) { return other(k, j); }, [&r](int i, int j) -> T& { return r(i, j); });
  return r;
}

template <typename T>
AVector<T> AMatrix<T>::operator*(const AVector<T>& v) const {
  AVector<T> r(rows);
  if (r.flag) return r;
  // The vector must be a real n x 1 column, because the product reads v.data directly by row.
  if (cols != v.rows || v.cols != 1 || flag || v.flag) {
    r.flag = 1;
    return r;
  }
  MultiplyInto<T>(
      rows, cols, 1, [this](int i, int j) { return (*this)(i, j); }, [&v](int j, int) { return v.data[j]; },
      [&r](int i, int) -> T& { return r.data[i]; });
  return r;
}

// NaN marks input without a determinant (not square, empty or flagged) as well as a failed minor,
// which keeps both apart from the 0 of a singular matrix.
template <typename T>
T AMatrix<T>::det() const {
  if (rows != cols || rows == 0 || flag) return std::numeric_limits<T>::quiet_NaN();
  const AMatrix<T>& a = *this;
  if (rows == 1) return a(0, 0);
  if (rows == 2) return Det2(a(0, 0), a(0, 1), a(1, 0), a(1, 1));
  T acc = 0;
  for (int j = 0; j < cols; ++j) {
    const AMatrix<T> m = Minor(a, 0, j);
    if (m.flag) return std::numeric_limits<T>::quiet_NaN();
    // Expansion along the first row, with the alternating sign put on the element so that the sum
    // stays one chain of fused additions. The recursion makes one minor per column at each level,
    // so the cost grows factorially with the size.
    acc = std::fma((j & 1) ? -a(0, j) : a(0, j), m.det(), acc);
  }
  return acc;
}

template <typename T>
AMatrix<T> AMatrix<T>::inv() const {
  AMatrix<T> r(rows, cols);
  if (r.flag) return r;
  if (rows != cols || rows == 0 || flag) {
    r.flag = 1;
    return r;
  }
  if (rows == 1) {
    r(0, 0) = T(1) / (*this)(0, 0);
    return r;
  }
  // A zero determinant is not flagged: invDet becomes infinite and the elements turn into
  // infinities or NaN. Callers that may pass singular matrices have to test the values.
  const T invDet = T(1) / det();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const T sign = ((i + j) & 1) ? T(-1) : T(1);
      if (rows <= 3) {
        // The minor skips row j and column i, not i and j, because the inverse uses the transposed
        // cofactors. For rows (4, 7) and (2, 6) the determinant is 10, and r(0, 1) = 0.1 * -1 * 7
        // = -0.7.
        r(i, j) = invDet * sign * SmallMinorDet(*this, j, i);
        continue;
      }
      const AMatrix<T> m = Minor(*this, j, i);
      if (m.flag) {
        r.flag = 1;
        return r;
      }
      r(i, j) = invDet * sign * m.det();
    }
  return r;
}

// ---- AVector ----------------------------------------------------------------

template <typename T>
AVector<T>::AVector() : AMatrix<T>(0, 1) {}

// A vector is an n x 1 matrix, so allocation, flag and copying all come from the base class; a
// negative n sets the flag there.
template <typename T>
AVector<T>::AVector(int n) : AMatrix<T>(n, 1) {}

template <typename T>
AVector<T>::AVector(int n, const T* values) : AMatrix<T>(n, 1, values) {}

template <typename T>
AVector<T>::AVector(const AVector& other) : AMatrix<T>(other) {}

template <typename T>
AVector<T>::AVector(AVector&& other) noexcept : AMatrix<T>(std::move(other)) {}

template <typename T>
AVector<T>& AVector<T>::operator=(const AVector& other) {
  AMatrix<T>::operator=(other);
  return *this;
}

template <typename T>
AVector<T>::~AVector() = default;

template <typename T>
AVector<T> AVector<T>::operator+(const AVector& other) const {
  AVector<T> r(this->rows);
  if (r.flag) return r;
  // The result already has the length of the left operand, so a mismatch returns zeros with flag
  // 1.
  if (!ElementwiseInto(*this, other, r, [](T a, T b) { return a + b; })) r.flag = 1;
  return r;
}

template <typename T>
AVector<T> AVector<T>::operator-(const AVector& other) const {
  AVector<T> r(this->rows);
  if (r.flag) return r;
  if (!ElementwiseInto(*this, other, r, [](T a, T b) { return a - b; })) r.flag = 1;
  return r;
}

// The template bodies are defined in this source file, so other files can link only against the
// element types instantiated here.
template class AMatrix<double>;
template class AMatrix<float>;
template class AVector<double>;
template class AVector<float>;

// ---- LU ---------------------------------------------------------------------

int solveLU(const AMatrix<double>& A, const AVector<double>& b, AVector<double>& x) {
  x = b;
  if (x.rows != b.rows) return kRyxNoMemory;  // the copy could not be allocated
  return solveLU(A, x);
}

namespace {

// Factors A (n x n) in place and turns x from the right-hand side into the
// solution; scale and perm hold n entries.
int SolveLUCore(RowMajor A, int n, Column x, double* scale, int* perm) {
  // Each row gets the reciprocal of its largest magnitude. A row of zeros means a singular matrix
  // and ends the solve before anything is changed.
  for (int i = 0; i < n; ++i) {
    double big = 0;
    for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(A(i, j)));
    if (big == 0) return kRyxBadArgument;
    scale[i] = 1.0 / big;
  }
  for (int j = 0; j < n; ++j) {
    double big = 0;
    int p = j;
    for (int i = j; i < n; ++i) {
      // Pivots are compared relative to the size of their row. With rows (1, 1) and (10, 1000) the
      // scales are 1 and 0.001, so column 0 yields 1 against 0.01 and row 0 stays the pivot
      // although 10 is larger.
      const double t = scale[i] * std::fabs(A(i, j));
      if (t > big) {
        big = t;
        p = i;
      }
    }
    // No usable pivot means the matrix is singular. A is partly factored by now, but x still holds
    // the right-hand side.
    if (big == 0) return kRyxBadArgument;
    if (p != j) {
      // Whole rows are swapped, including the multipliers already stored left of column j, so that
      // the lower factor stays in step with perm.
      for (int k = 0; k < n; ++k) std::swap(A(j, k), A(p, k));
      // Only the entry of row p is needed again; position j is finished as a pivot candidate.
      scale[p] = scale[j];
    }
    perm[j] = p;
    const double invPivot = 1.0 / A(j, j);
    // The multipliers replace the eliminated elements below the diagonal, and the update covers
    // only the block right of and below the pivot. The lower factor has an implied diagonal of 1,
    // which is why forward substitution does not divide.
    for (int l = j + 1; l < n; ++l) {
      A(l, j) = invPivot * A(l, j);
      for (int m = j + 1; m < n; ++m) A(l, m) = std::fma(-A(l, j), A(j, m), A(l, m));
    }
  }
  // Replays the row swaps on x in the order they were made while substituting forward. With perm
  // (1, 1) and x (5, 7), the first pass takes 7 and moves 5 to position 1; the second subtracts
  // A(1, 0) * 7 from that 5.
  for (int l = 0; l < n; ++l) {
    double g = x(perm[l]);
    x(perm[l]) = x(l);
    for (int m = 0; m < l; ++m) g = std::fma(-A(l, m), x(m), g);
    x(l) = g;
  }
  // Back substitution starts at the last unknown, since each row needs the solutions after it. The
  // diagonal is nonzero because the factoring has rejected zero pivots.
  for (int v = n - 1; v >= 0; --v) {
    double acc = x(v);
    for (int m = v + 1; m < n; ++m) acc = std::fma(-A(v, m), x(m), acc);
    x(v) = acc / A(v, v);
  }
  return kRyxOk;
}

}  // namespace

// A is taken by value because the factoring overwrites it. x enters as the right-hand side and
// leaves as the solution.
int solveLU(AMatrix<double> A, AVector<double>& x) {
  const int n = A.rows;
  // A shape mismatch is reported like a failed allocation, with x flagged. A singular matrix
  // instead returns kRyxBadArgument from the core and leaves the flag of x alone.
  if (A.flag || A.cols != n || x.rows != n || (n > 0 && x.cols != 1)) {
    x.flag = 1;
    return kRyxNoMemory;
  }
  if (n == 0) return kRyxOk;
  std::unique_ptr<double[]> scale(NewArray<double>(n));
  std::unique_ptr<int[]> perm(NewArray<int>(n));
  if (!scale || !perm) {
    x.flag = 1;
    return kRyxNoMemory;
  }
  return SolveLUCore(RowMajor{A.data, n}, n, Column{x.data}, scale.get(), perm.get());
}

// ---- SVD --------------------------------------------------------------------

bool SVDElement::operator<(const SVDElement& other) const {
  // Greatest first; NaN after every number, then by index, so the order is
  // strict and repeatable.
  const bool nanA = std::isnan(value), nanB = std::isnan(other.value);
  if (nanA != nanB) return nanB;
  if (!nanA && value != other.value) return value > other.value;
  return index < other.index;
}

SVD::SVD(const AMatrix<double>& A) : U(A), V(A.cols, A.cols), w(A.cols) {
  // Copying A into U drops its flag, so it is carried over here; otherwise a failed input would be
  // decomposed as if it were valid.
  if (A.flag) U.flag = 1;
  if (U.flag || V.flag || w.flag) return;
  compute();
  sort();
}

SVD::~SVD() = default;

// Multiplies U, the diagonal w and the transpose of V back together. Scaling the columns of U by w
// first avoids building a diagonal matrix.
AMatrix<double> SVD::compose() const {
  AMatrix<double> uw(U.rows, U.cols);
  if (uw.flag) return uw;
  if (U.flag || V.flag || w.flag || w.rows != U.cols) {
    uw.flag = 1;
    return uw;
  }
  for (int i = 0; i < U.rows; ++i)
    for (int j = 0; j < U.cols; ++j) uw(i, j) = U(i, j) * w(j);
  return uw * V.t();
}

// A zero b counts as positive, so the magnitude of a is kept rather than lost as it would be with
// a three-way sign.
double SVD::withSignOf(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

// Squares only the ratio of the smaller to the larger magnitude, which is at most 1, so large
// inputs do not overflow on the way. For 3 and 4 the ratio is 0.75 and the result 4 * sqrt(1.5625)
// = 5.
double SVD::hypot(double a, double b) {
  const double absa = std::fabs(a), absb = std::fabs(b);
  if (absa > absb) {
    const double r = absb / absa;
    return absa * std::sqrt(1.0 + r * r);
  }
  if (absb == 0) return 0;
  const double r = absa / absb;
  return absb * std::sqrt(1.0 + r * r);
}

void SVD::rotate(double& a, double& b, double c, double s) {
  // Both old values are needed for both results, so they are saved before a is overwritten.
  const double a0 = a, b0 = b;
  a = std::fma(a0, c, b0 * s);
  b = std::fma(b0, c, -(a0 * s));
}

namespace {

// One Householder step on the elements x(first..end-1) of a column or of a
// row: `scale` becomes their sum of magnitudes; unless it is 0 they are
// scaled down, x(first) becomes f - g (g the norm, of the sign opposite to
// f, h = f g - s), `apply` uses the reflection, and they are scaled back.
template <typename X, typename Apply>
void HouseholderStep(X x, int first, int end, double& scale, double& s, double& f, double& g, double& h,
                     Apply apply) {
  // The caller must pass scale, s and g as 0, because the sums accumulate into them; for an
  // all-zero vector g stays 0. For (3, 4) the scale is 7, g = -5/7 and h = -40/49; the vector ends
  // as (8, 4) and scale * g is -5.
  for (int k = first; k < end; ++k) scale += std::fabs(x(k));
  if (scale == 0) return;
  for (int k = first; k < end; ++k) {
    x(k) /= scale;
    s = std::fma(x(k), x(k), s);
  }
  f = x(first);
  g = -SVD::withSignOf(std::sqrt(s), f);
  h = f * g - s;
  x(first) = f - g;
  apply();
  for (int k = first; k < end; ++k) x(k) *= scale;
}

// Householder bidiagonalisation with accumulation of both transformations,
// then implicit-shift QR sweeps on the bidiagonal. a: m x n, overwritten by
// U; v: n x n; w and rv1: n entries.
void SvdComputeCore(RowMajor a, int m, int n, RowMajor v, Column w, double* rv1) {
  // The spacing of doubles at 1.0; multiplied by anorm below, it decides which elements count as
  // zero.
  const double eps = std::ldexp(1.0, -52);
  double g = 0, scale = 0, anorm = 0, s = 0, f = 0, h = 0;
  int l = 0;
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // Stores the off-diagonal element left by the row step of the previous pass. Both factors
    // start at 0, so rv1[0] is 0, and the splitting test further down depends on that.
    rv1[i] = scale * g;
    g = s = scale = 0;
    if (i < m) {
      const auto column = [&](int k) -> double& { return a(k, i); };
      HouseholderStep(column, i, m, scale, s, f, g, h, [&] {
        // The reflection is applied to the columns on the right only. Column i keeps its vector,
        // which the accumulation of U reads later.
        for (int j = l; j < n; ++j) {
          s = 0;
          for (int k = i; k < m; ++k) s = std::fma(a(k, i), a(k, j), s);
          f = s / h;
          for (int k = i; k < m; ++k) a(k, j) = std::fma(f, a(k, i), a(k, j));
        }
      });
    }
    w(i) = scale * g;
    g = s = scale = 0;
    // The last column has nothing to its right to eliminate, and rows from m on do not exist when
    // the matrix is wider than tall.
    if (i < m && i != n - 1) {
      const auto row = [&](int k) -> double& { return a(i, k); };
      HouseholderStep(row, l, n, scale, s, f, g, h, [&] {
        // The tail of rv1 serves as scratch here. Its entries are overwritten with their final
        // values when later passes reach them.
        for (int k = l; k < n; ++k) rv1[k] = a(i, k) / h;
        for (int j = l; j < m; ++j) {
          s = 0;
          for (int k = l; k < n; ++k) s = std::fma(a(j, k), a(i, k), s);
          for (int k = l; k < n; ++k) a(j, k) = std::fma(s, rv1[k], a(j, k));
        }
      });
    }
    anorm = std::max(anorm, std::fabs(w(i)) + std::fabs(rv1[i]));
  }
  // Right-hand transformations into V.
  for (int i = n - 1; i >= 0; --i) {
    // On the first pass i is n - 1 and only the diagonal is set, because l and g do not yet
    // describe a row reflection. From then on both come from the pass before, so the loop has to
    // run downwards.
    if (i < n - 1) {
      if (g != 0) {
        // Two divisions replace one by the product a(i, l) * g, which could underflow to 0.
        for (int j = l; j < n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j < n; ++j) {
          s = 0;
          for (int k = l; k < n; ++k) s = std::fma(a(i, k), v(k, j), s);
          for (int k = l; k < n; ++k) v(k, j) = std::fma(s, v(k, i), v(k, j));
        }
      }
      for (int j = l; j < n; ++j) v(i, j) = v(j, i) = 0;
    }
    v(i, i) = 1;
    g = rv1[i];
    l = i;
  }
  // Left-hand transformations into U.
  for (int i = std::min(m, n) - 1; i >= 0; --i) {
    l = i + 1;
    g = w(i);
    // Clears the row vector stored right of the diagonal. V is built from those vectors, so its
    // loop has to finish before this one starts.
    for (int j = l; j < n; ++j) a(i, j) = 0;
    if (g != 0) {
      g = 1.0 / g;
      for (int j = l; j < n; ++j) {
        s = 0;
        for (int k = l; k < m; ++k) s = std::fma(a(k, i), a(k, j), s);
        f = (s / a(i, i)) * g;
        for (int k = i; k < m; ++k) a(k, j) = std::fma(f, a(k, i), a(k, j));
      }
      for (int j = i; j < m; ++j) a(j, i) *= g;
    } else {
      // A zero diagonal element means no reflection was made; with the 1 added below, the column
      // becomes a unit vector.
      for (int j = i; j < m; ++j) a(j, i) = 0;
    }
    a(i, i) += 1;
  }
  // Diagonalisation of the bidiagonal form.
  const double tiny = eps * anorm;
  // Isolates one singular value per pass, from the last to the first. Each round looks for the
  // start l of the unreduced block ending at k, and the value is finished once that block has
  // shrunk to one element.
  for (int k = n - 1; k >= 0; --k) {
    for (int its = 1; its <= 30; ++its) {
      bool cancel = true;
      int nm = 0;
      for (l = k; l >= 0; --l) {
        // rv1[0] is always 0; testing l == 0 keeps w(-1) out of reach even
        // when anorm is not a number.
        if (l == 0 || std::fabs(rv1[l]) <= tiny) {
          cancel = false;
          break;
        }
        nm = l - 1;
        // Leaves with cancel still true: the diagonal element before the block is negligible while
        // rv1[l] is not, so rv1[l] has to be rotated away first.
        if (std::fabs(w(nm)) <= tiny) break;
      }
      if (cancel) {
        // Starting from c = 0 and s = 1, the first pass takes all of rv1[l] into f and sets it to
        // 0. Later passes push the remainder along the block until it is negligible, changing only
        // columns nm and i of U.
        double c = 0;
        s = 1;
        for (int i = l; i <= k; ++i) {
          f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) <= tiny) break;
          g = w(i);
          h = SVD::hypot(f, g);
          w(i) = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 0; j < m; ++j) SVD::rotate(a(j, nm), a(j, i), c, s);
        }
      }
      double z = w(k);
      if (l == k) {
        // Singular values are kept non-negative. Negating the matching column of V leaves the
        // product of the three factors unchanged.
        if (z < 0) {
          w(k) = -z;
          for (int j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      // Reached after 29 sweeps without convergence of one value. The message goes to standard
      // output and the remaining values are not processed.
      if (its == 30) {
        std::fputs("ERROR:   SVD::compute()", stdout);
        return;
      }
      double x = w(l);
      nm = k - 1;
      double y = w(nm);
      g = rv1[nm];
      h = rv1[k];
      // Derives a shift from the last 2 x 2 part of the block, which speeds up convergence at its
      // lower end. In the next lines g gets the sign of f before they are added, so the divisor
      // cannot cancel and its magnitude is at least 1.
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = SVD::hypot(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + SVD::withSignOf(g, f))) - h)) / x;
      double c = 1;
      s = 1;
      // One sweep moves the unwanted element down the block. In each step the first rotation acts
      // on columns and is collected in V, the second acts on rows and is collected in U.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w(i);
        h = s * g;
        g = c * g;
        z = SVD::hypot(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        SVD::rotate(x, g, c, s);
        f = x;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; ++jj) SVD::rotate(v(jj, j), v(jj, i), c, s);
        z = SVD::hypot(f, h);
        w(j) = z;
        // With z at 0 there is no direction to normalise, so the previous c and s stay in use and
        // the division is skipped.
        if (z != 0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        SVD::rotate(g, y, c, s);
        f = g;
        x = y;
        for (int jj = 0; jj < m; ++jj) SVD::rotate(a(jj, j), a(jj, i), c, s);
      }
      // The sweep has made the top coupling zero; f and x hold what is left for the bottom of the
      // block and are what the next round tests.
      rv1[l] = 0;
      rv1[k] = f;
      w(k) = x;
    }
  }
}

// Pairs (w_i, i) sorted greatest first, then w and the columns of u (m
// rows) and v (n rows) permuted along the cycles. Scratch: el and done of n
// entries (done all false), colU of m, colV of n.
void SvdSortCore(RowMajor U, int m, RowMajor V, Column w, int n, SVDElement* el, bool* done, double* colU,
                 double* colV) {
  for (int i = 0; i < n; ++i) el[i] = SVDElement{w(i), i};
  std::sort(el, el + n);
  // Position k takes what was at el[k].index; follow each cycle once.
  for (int start = 0; start < n; ++start) {
    if (done[start] || el[start].index == start) {
      done[start] = true;
      continue;
    }
    // Only the first column of a cycle is overwritten before it is read, so one saved column per
    // matrix is enough. For w (1, 3, 2) the sorted indices are 1, 2, 0: 3 moves to 0, 2 moves to
    // 1, and the saved 1 closes the cycle at 2.
    const double w0 = w(start);
    for (int r = 0; r < m; ++r) colU[r] = U(r, start);
    for (int r = 0; r < n; ++r) colV[r] = V(r, start);
    int k = start;
    for (;;) {
      done[k] = true;
      const int src = el[k].index;
      if (src == start) {
        w(k) = w0;
        for (int r = 0; r < m; ++r) U(r, k) = colU[r];
        for (int r = 0; r < n; ++r) V(r, k) = colV[r];
        break;
      }
      w(k) = w(src);
      for (int r = 0; r < m; ++r) U(r, k) = U(r, src);
      for (int r = 0; r < n; ++r) V(r, k) = V(r, src);
      k = src;
    }
  }
}

}  // namespace

void SVD::compute() {
  const int m = U.rows, n = U.cols;
  if (n == 0) return;
  std::unique_ptr<double[]> rv1(NewArray<double>(n));
  if (!rv1) {
    // The constructor has no return value, so a missing work array is reported through the flag of
    // w.
    w.flag = 1;
    return;
  }
  SvdComputeCore(RowMajor{U.data, n}, m, n, RowMajor{V.data, n}, Column{w.data}, rv1.get());
}

void SVD::sort() {
  const int n = w.rows;
  if (n < 2) return;
  std::unique_ptr<SVDElement[]> el(NewArray<SVDElement>(n));
  std::unique_ptr<bool[]> done(NewArray<bool>(n));
  std::unique_ptr<double[]> colU(NewArray<double>(std::max(U.rows, 1)));
  std::unique_ptr<double[]> colV(NewArray<double>(n));
  if (!el || !done || !colU || !colV) {
    w.flag = 1;
    return;
  }
  SvdSortCore(RowMajor{U.data, U.cols}, U.rows, RowMajor{V.data, V.cols}, Column{w.data}, n, el.get(), done.get(),
              colU.get(), colV.get());
}

// ---- Levenberg-Marquardt ----------------------------------------------------

constexpr double MinLM::DEFAULT_RELATIVE_TOL;
constexpr double MinLM::DEFAULT_LAMBDA_INIT;
constexpr double MinLM::DEFAULT_LAMBDA_FACT;
constexpr double MinLM::EPSILON_KERNEL;

MinLM::MinLM()
    : iterations(0),
      relativeTol(DEFAULT_RELATIVE_TOL),
      lambdaInit(DEFAULT_LAMBDA_INIT),
      lambdaFact(DEFAULT_LAMBDA_FACT) {}

MinLM::~MinLM() = default;

// Removes the parameters whose diagonal element in JtJ is negligible against the largest one. Such
// a column of the Jacobian is nearly zero and would make the system singular or close to it. If
// the whole diagonal is 0, every parameter is dropped, and the empty system later yields a zero
// step.
int MinLM::compress(AMatrix<double>& JtJ, AVector<double>& Jtr) {
  const int n = JtJ.rows;
  if (JtJ.flag || Jtr.flag || JtJ.cols != n || Jtr.rows != n) {
    JtJ.flag = 1;
    return kRyxNoMemory;
  }
  double maxDiag = 0;
  for (int i = 0; i < n; ++i) maxDiag = std::max(maxDiag, JtJ(i, i));
  const double t = EPSILON_KERNEL * maxDiag;
  try {
    dropped.clear();
    // Indices are collected in ascending order; the single cursor d here and in uncompress relies
    // on that.
    for (int i = 0; i < n; ++i)
      if (JtJ(i, i) <= t) dropped.push_back(i);
  } catch (const std::bad_alloc&) {
    dropped.clear();
    JtJ.flag = 1;
    return kRyxNoMemory;
  }
  if (dropped.empty()) return kRyxOk;
  const int keep = n - static_cast<int>(dropped.size());
  AMatrix<double> m(keep, keep);
  AVector<double> g(keep);
  if (m.flag || g.flag) {
    JtJ.flag = 1;
    return kRyxNoMemory;
  }
  std::unique_ptr<int[]> idx(NewArray<int>(std::max(keep, 1)));
  if (!idx) {
    JtJ.flag = 1;
    return kRyxNoMemory;
  }
  // Lists the kept indices. With n = 4 and dropped holding 1, idx becomes 0, 2, 3.
  for (int i = 0, d = 0, k = 0; i < n; ++i) {
    if (d < static_cast<int>(dropped.size()) && dropped[d] == i) {
      ++d;
      continue;
    }
    idx[k++] = i;
  }
  for (int r = 0; r < keep; ++r) {
    g(r) = Jtr(idx[r]);
    for (int c = 0; c < keep; ++c) m(r, c) = JtJ(idx[r], idx[c]);
  }
  JtJ = m;
  Jtr = g;
  // Assignments do not return a status, so a failed one is found by its row count.
  if (JtJ.rows != keep || Jtr.rows != keep) return kRyxNoMemory;
  return kRyxOk;
}

// Inverse of the index mapping in compress, using the list of its latest call. A dropped parameter
// gets an increment of 0 and keeps its value: dropped 1 with dP (5, 7) gives (5, 0, 7).
int MinLM::uncompress(AVector<double>& dP) {
  if (dropped.empty()) return kRyxOk;
  if (dP.flag) return kRyxNoMemory;
  const int nd = static_cast<int>(dropped.size());
  AVector<double> full(dP.rows + nd);
  if (full.flag) {
    dP.flag = 1;
    return kRyxNoMemory;
  }
  for (int i = 0, d = 0, src = 0; i < full.rows; ++i) {
    if (d < nd && dropped[d] == i) {
      ++d;
      full(i) = 0;
    } else if (src < dP.rows) {
      full(i) = dP(src++);
    }
  }
  dP = full;
  if (dP.rows != full.rows) return kRyxNoMemory;
  return kRyxOk;
}

// Log lines of the two minimisations, in the order of the steps.
struct MinLM::Lines {
  RyxLogLine data0, err0, jac0, jt0, jtj0, jtr0, comp0;
  RyxLogLine damp, solve, uncomp, pnew;
  RyxLogLine dataN, errN, jacN, jtN, jtjN, jtrN, compN;
};

namespace {

double SumSquares(const AVector<double>& e) {
  double acc = 0;
  for (int i = 0; i < e.rows; ++i) acc = std::fma(e(i), e(i), acc);
  return acc;
}

}  // namespace

// Shared loop of both public forms. P changes only when a step is accepted, so after an error it
// holds the last accepted parameters; rms is written only on success.
int MinLM::run(AVector<double>& P, const AVector<double>& yData, float& rms, double targetRMSE, int maxIters,
               bool bounded, const Lines& ln) {
  const int n = yData.rows;
  // The bound is measured from the starting value, not from the latest one, so repeated small
  // steps cannot drift past it. Reading P(3) needs at least four parameters, which minimize2
  // checks beforehand.
  const double p3Start = bounded ? P(3) : 0.0;

  AVector<double> yModel(n);
  if (yModel.flag) return ryxLogVal(kNumericsPath, ln.data0);
  int st = modelData(P, yModel);
  if (st) return ryxLogRet(kNumericsPath, ln.data0, st);
  AVector<double> err = yData - yModel;
  if (err.flag) return ryxLogVal(kNumericsPath, ln.err0);
  double E = SumSquares(err);

  AMatrix<double> J(n, P.rows);
  if (J.flag) return ryxLogVal(kNumericsPath, ln.jac0);
  st = modelJacobian(P, J);
  if (st) return ryxLogRet(kNumericsPath, ln.jac0, st);
  AMatrix<double> Jt = J.t();
  if (Jt.flag) return ryxLogVal(kNumericsPath, ln.jt0);
  AMatrix<double> JtJ = Jt * J;
  if (JtJ.flag) return ryxLogVal(kNumericsPath, ln.jtj0);
  AVector<double> g = Jt * err;
  if (g.flag) return ryxLogVal(kNumericsPath, ln.jtr0);
  st = compress(JtJ, g);
  if (st) return ryxLogRet(kNumericsPath, ln.comp0, st);

  double lambda = lambdaInit;
  iterations = 0;
  // The target is turned into a sum of squares so that E can be compared without a root. A target
  // of 0.5 with 8 values gives 2.
  const double target = targetRMSE * targetRMSE * n;
  while (iterations < maxIters && E > target) {
    if (JtJ.flag) return ryxLogVal(kNumericsPath, ln.damp);
    // The damping goes into a copy, because a rejected step is tried again from the same JtJ with
    // another lambda.
    AMatrix<double> A(JtJ);
    if (A.flag) return ryxLogVal(kNumericsPath, ln.damp);
    for (int i = 0; i < A.rows; ++i) A(i, i) *= 1.0 + lambda;
    AVector<double> dP;
    st = solveLU(A, g, dP);
    if (st) return ryxLogRet(kNumericsPath, ln.solve, st);
    st = uncompress(dP);
    if (st) return ryxLogRet(kNumericsPath, ln.uncomp, st);
    AVector<double> Pnew = P + dP;
    if (Pnew.flag) return ryxLogVal(kNumericsPath, ln.pnew);

    // Tested before the model is evaluated, so modelData does not see parameters out of range.
    // With a starting value of 500, parameter 3 may lie between 450 and 550. A refusal counts as
    // an iteration, which keeps repeated refusals from looping for ever.
    if (bounded && (std::fabs(Pnew(3) - p3Start) > 0.1 * std::fabs(p3Start) || std::fabs(Pnew(0)) > 0.2 ||
                    std::fabs(Pnew(1)) > 0.2 || std::fabs(Pnew(2)) > 0.2)) {
      lambda *= lambdaFact;
      ++iterations;
      continue;
    }

    AVector<double> yNew(n);
    if (yNew.flag) return ryxLogVal(kNumericsPath, ln.dataN);
    st = modelData(Pnew, yNew);
    if (st) return ryxLogRet(kNumericsPath, ln.dataN, st);
    AVector<double> errNew = yData - yNew;
    if (errNew.flag) return ryxLogVal(kNumericsPath, ln.errN);
    const double Enew = SumSquares(errNew);

    // Stops once the error hardly changes in either direction. The trial is not taken even if
    // slightly better, so P and E still belong together for the final rms.
    if (std::fabs(Enew - E) <= E * relativeTol) break;
    if (Enew > E) {
      lambda *= lambdaFact;
    } else {
      // After an accepted step the Jacobian, JtJ and gradient must all be rebuilt at the new P.
      // compress also renews the dropped list, which may now have another length, so the
      // assignments can reallocate and are checked by size.
      P = Pnew;
      st = modelJacobian(P, J);
      if (st) return ryxLogRet(kNumericsPath, ln.jacN, st);
      AMatrix<double> Jt2 = J.t();
      if (Jt2.flag) return ryxLogVal(kNumericsPath, ln.jtN);
      AMatrix<double> JtJ2 = Jt2 * J;
      if (JtJ2.flag) return ryxLogVal(kNumericsPath, ln.jtjN);
      AVector<double> g2 = Jt2 * errNew;
      if (g2.flag) return ryxLogVal(kNumericsPath, ln.jtrN);
      st = compress(JtJ2, g2);
      if (st) return ryxLogRet(kNumericsPath, ln.compN, st);
      JtJ = JtJ2;
      g = g2;
      if (JtJ.rows != JtJ2.rows || g.rows != g2.rows) return ryxLogVal(kNumericsPath, ln.compN);
      // A successful step weakens the damping and moves the next one closer to a plain
      // Gauss-Newton step.
      lambda /= lambdaFact;
      E = Enew;
    }
    ++iterations;
  }
  rms = n > 0 ? static_cast<float>(std::sqrt(E / n)) : 0.0f;
  return kRyxOk;
}

int MinLM::minimize(AVector<double>& P, const AVector<double>& yData, float& rms, double targetRMSE, int maxIters) {
  // The values are matched to the members of Lines by position, so a change to that struct's order
  // must be repeated in both tables.
  static const Lines kLines = {481, 482, 487, 489, 491, 493, 494, 510, 511, 512, 514,
                               538, 539, 549, 550, 551, 552, 553};
  return run(P, yData, rms, targetRMSE, maxIters, false, kLines);
}

int MinLM::minimize2(AVector<double>& P, const AVector<double>& yData, float& rms, double targetRMSE,
                     int maxIters) {
  static const Lines kLines = {675, 676, 681, 683, 685, 687, 688, 694, 699, 700, 702,
                               711, 712, 722, 723, 724, 725, 726};
  // The bounds of run read elements 0 to 3 of P.
  if (P.rows < 4) return ryxLogRet(kNumericsPath, kLines.data0, kRyxBadArgument);
  return run(P, yData, rms, targetRMSE, maxIters, true, kLines);
}

// ---- allocation-free paths ----------------------------------------------------

namespace ryx_numerics_detail {

// Forms the transpose of A times B by swapping the indices of A, without a transposed copy. out
// only needs the right element count, as its shape is set here, but it must not be A or B. On
// false it is unchanged.
bool MulTransposedInto(const AMatrix<double>& A, const AMatrix<double>& B, AMatrix<double>& out) {
  if (A.flag || B.flag || out.flag || A.rows != B.rows || out.size() != static_cast<long>(A.cols) * B.cols)
    return false;
  out.rows = A.cols;
  out.cols = B.cols;
  MultiplyInto<double>(
      A.cols, A.rows, B.cols, [&A](int i, int k) { return A(k, i); }, [&B](int k, int j) { return B(k, j); },
      [&out](int i, int j) -> double& { return out(i, j); });
  return true;
}

bool MulTransposedInto(const AMatrix<double>& A, const AVector<double>& v, AVector<double>& out) {
  if (A.flag || v.flag || out.flag || A.rows != v.rows || v.cols != 1 || out.rows != A.cols || out.cols != 1)
    return false;
  MultiplyInto<double>(
      A.cols, A.rows, 1, [&A](int i, int j) { return A(j, i); }, [&v](int j, int) { return v.data[j]; },
      [&out](int i, int) -> double& { return out.data[i]; });
  return true;
}

// out must already have the right length; it may be one of the operands, which allows an update in
// place.
bool AddInto(const AVector<double>& a, const AVector<double>& b, AVector<double>& out) {
  if (out.flag || out.rows != a.rows || out.cols != 1) return false;
  return ElementwiseInto(a, b, out, [](double x, double y) { return x + y; });
}

bool SubInto(const AVector<double>& a, const AVector<double>& b, AVector<double>& out) {
  if (out.flag || out.rows != a.rows || out.cols != 1) return false;
  return ElementwiseInto(a, b, out, [](double x, double y) { return x - y; });
}

// Same result as solveLU, but the copy of A and the work arrays sit on the stack for up to
// kSmallLU unknowns. Copying b into x may still allocate when their sizes differ.
int SolveLUSmall(const AMatrix<double>& A, const AVector<double>& b, AVector<double>& x) {
  const int n = A.rows;
  // The element count is tested too, so a short but very wide A also goes to solveLU, whose shape
  // test rejects it.
  if (n > kSmallLU || static_cast<long>(n) * A.cols > kSmallLU * kSmallLU) return solveLU(A, b, x);
  x = b;
  if (x.rows != b.rows) return kRyxNoMemory;  // the copy could not be allocated
  // The exported form works on a fresh copy of A, whose flag is clear.
  if (A.cols != n || x.rows != n || (n > 0 && x.cols != 1)) {
    x.flag = 1;
    return kRyxNoMemory;
  }
  if (n == 0) return kRyxOk;
  double a[kSmallLU * kSmallLU];
  double scale[kSmallLU] = {};
  int perm[kSmallLU] = {};
  // A is const and the factoring works in place, so a copy is factored.
  std::memcpy(a, A.data, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
  return SolveLUCore(RowMajor{a, n}, n, Column{x.data}, scale, perm);
}

// Runs the cores of the SVD class in caller-provided arrays: a becomes U, v needs n * n entries
// and w needs n. Sizes out of range return without a status and with all three arrays untouched,
// so the caller has to keep to kSmallSvd.
void SmallSvd(double* a, int m, int n, double* v, double* w) {
  if (m < 0 || n <= 0 || m > kSmallSvd || n > kSmallSvd) return;
  std::memset(v, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
  std::memset(w, 0, sizeof(double) * static_cast<size_t>(n));
  double rv1[kSmallSvd] = {};
  SvdComputeCore(RowMajor{a, n}, m, n, RowMajor{v, n}, Column{w}, rv1);
  // A single column needs no ordering.
  if (n < 2) return;
  SVDElement el[kSmallSvd] = {};
  bool done[kSmallSvd] = {};
  double colU[kSmallSvd] = {}, colV[kSmallSvd] = {};
  SvdSortCore(RowMajor{a, n}, m, RowMajor{v, n}, Column{w}, n, el, done, colU, colV);
}

}  // namespace ryx_numerics_detail

}  // namespace ryxRectifBase
