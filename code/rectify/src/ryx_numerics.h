// Dense linear algebra of the self-calibration: row-major matrices and vectors
// with an error flag, LU solving, the singular value decomposition and the
// Levenberg-Marquardt base class.
//
// Sums are accumulated in index order with fused multiply-adds, so every
// result has one fixed rounding. Operations never index outside their
// operands: a size mismatch or a failed allocation sets the result's `flag`,
// which callers report as status 5.
#pragma once

#include <cstdint>
#include <vector>

#include "ryx_export.h"

namespace ryxRectifBase {

template <typename T>
class AVector;

template <typename T>
class RYX_EXPORT AMatrix {
 public:
  // 0 x 0, no storage.
  AMatrix();
  // rows x cols zeros; a negative size or a failed allocation leaves 0 x 0
  // with the flag set.
  AMatrix(int rows, int cols);
  // rows x cols taken row by row from `values` (zeros when it is null).
  AMatrix(int rows, int cols, const T* values);
  // Same size, element copy, flag 0.
  AMatrix(const AMatrix& other);
  // Takes the storage; keeps the flag, so a returned result keeps its error.
  AMatrix(AMatrix&& other) noexcept;
  // Same element count: reshape and keep the storage; otherwise reallocate.
  // The flag is not copied.
  AMatrix& operator=(const AMatrix& other);
  virtual ~AMatrix();

  T& operator()(int i, int j) { return data[static_cast<long>(i) * cols + j]; }
  const T& operator()(int i, int j) const { return data[static_cast<long>(i) * cols + j]; }
  long size() const { return static_cast<long>(rows) * cols; }
  // Storage present, flag clear.
  bool valid() const;

  AMatrix t() const;
  AMatrix operator*(const AMatrix& other) const;
  AVector<T> operator*(const AVector<T>& v) const;
  // NaN for a matrix that is not square or is empty.
  T det() const;
  // Adjugate over determinant; a singular matrix gives inf or NaN elements.
  AMatrix inv() const;

  int32_t rows;
  int32_t cols;
  int32_t flag;  // nonzero: the contents are not usable
  T* data;

 protected:
  // Drops the storage and allocates r x c zeros (flag set on failure).
  bool allocate(int r, int c);
};

template <typename T>
class RYX_EXPORT AVector : public AMatrix<T> {
 public:
  AVector();
  explicit AVector(int n);
  AVector(int n, const T* values);
  AVector(const AVector& other);
  AVector(AVector&& other) noexcept;
  AVector& operator=(const AVector& other);
  ~AVector() override;

  T& operator()(int i) { return this->data[i]; }
  const T& operator()(int i) const { return this->data[i]; }
  T& operator[](int i) { return this->data[i]; }
  const T& operator[](int i) const { return this->data[i]; }

  // Element-wise, with the left operand's length; lengths must agree.
  AVector operator+(const AVector& other) const;
  AVector operator-(const AVector& other) const;
};

extern template class AMatrix<double>;
extern template class AMatrix<float>;
extern template class AVector<double>;
extern template class AVector<float>;

// x := b, then solves A x = b on a copy of A. 0; 3 singular; 5 sizes or memory.
RYX_EXPORT int solveLU(const AMatrix<double>& A, const AVector<double>& b, AVector<double>& x);
// A is overwritten by its LU factors; x holds b on entry and the solution on
// exit. 0; 3 for a zero row or pivot column; 5 for mismatched sizes.
RYX_EXPORT int solveLU(AMatrix<double> A, AVector<double>& x);

// Sorting record of SVD::sort: greatest value first.
struct RYX_EXPORT SVDElement {
  double value;
  int32_t index;
  bool operator<(const SVDElement& other) const;
};

// A = U diag(w) V^T, values sorted greatest first, so that the last columns
// of V span the numerical null space.
class RYX_EXPORT SVD {
 public:
  explicit SVD(const AMatrix<double>& A);
  ~SVD();
  AMatrix<double> compose() const;

  static double withSignOf(double a, double b);
  static double hypot(double a, double b);
  static void rotate(double& a, double& b, double c, double s);

  AMatrix<double> U;
  AMatrix<double> V;
  AVector<double> w;

 private:
  void compute();
  void sort();
};

// Levenberg-Marquardt on a model given by its residual data and Jacobian.
class RYX_EXPORT MinLM {
 public:
  static constexpr double DEFAULT_RELATIVE_TOL = 1e-4;
  static constexpr double DEFAULT_LAMBDA_INIT = 1e-3;
  static constexpr double DEFAULT_LAMBDA_FACT = 10;
  static constexpr double EPSILON_KERNEL = 1e-9;

  MinLM();
  virtual ~MinLM();
  // yModel comes sized to the data; J sized data x parameters.
  virtual int modelData(const AVector<double>& P, AVector<double>& yModel) const = 0;
  virtual int modelJacobian(const AVector<double>& P, AMatrix<double>& J) const = 0;

  // Removes the parameters the data do not constrain (tiny diagonal of JtJ).
  int compress(AMatrix<double>& JtJ, AVector<double>& Jtr);
  // Puts zeros back at the indices that compress removed.
  int uncompress(AVector<double>& dP);

  int minimize(AVector<double>& P, const AVector<double>& yData, float& rms, double targetRMSE, int maxIters);
  // Same, refusing steps that move parameters 0..2 (small angles) beyond 0.2
  // or parameter 3 (a scale) by more than a tenth of its start value.
  int minimize2(AVector<double>& P, const AVector<double>& yData, float& rms, double targetRMSE, int maxIters);

  int32_t iterations;
  double relativeTol;
  double lambdaInit;
  double lambdaFact;
  std::vector<int> dropped;

 private:
  struct Lines;
  RYX_HIDDEN int run(AVector<double>& P, const AVector<double>& yData, float& rms, double targetRMSE, int maxIters,
          bool bounded, const Lines& lines);
};

// Allocation-free paths of the self-calibration's hot loops (not exported).
// Each runs the same body as the exported operation it names, so results
// agree bit for bit.
namespace ryx_numerics_detail {

constexpr int kSmallLU = 16;
constexpr int kSmallSvd = 16;

// out := A.t() * B without forming the transpose; out must already hold
// A.cols x B.cols elements (it is reshaped). False for mismatched or flagged
// operands.
bool MulTransposedInto(const AMatrix<double>& A, const AMatrix<double>& B, AMatrix<double>& out);
// out := A.t() * v; out must have A.cols entries.
bool MulTransposedInto(const AMatrix<double>& A, const AVector<double>& v, AVector<double>& out);
// out := a + b and a - b; out must have a's length and may be a or b.
bool AddInto(const AVector<double>& a, const AVector<double>& b, AVector<double>& out);
bool SubInto(const AVector<double>& a, const AVector<double>& b, AVector<double>& out);
// solveLU(A, b, x) with the copy of A and its scratch on the stack (larger
// systems take the exported path).
int SolveLUSmall(const AMatrix<double>& A, const AVector<double>& b, AVector<double>& x);
// SVD(A) of an m x n row-major matrix (n >= 1, m and n at most kSmallSvd)
// on caller storage: a is overwritten by U, v (n x n) and w (n) receive V and
// the values; the pass limit stops it as in the class.
void SmallSvd(double* a, int m, int n, double* v, double* w);

}  // namespace ryx_numerics_detail

}  // namespace ryxRectifBase
