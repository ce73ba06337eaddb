/*
 * Carries out the vector arithmetic and sparse products of the dense pass's solver. Public
 * operations test arrays and shapes first, then hand raw pointers to a kernel or a row loop, so
 * the kernels themselves check nothing. The matrix-vector forms share one row-by-row product. The
 * two matrix-matrix forms share one routine that works through a dense scratch row lent by the
 * caller and copies the pattern of the operand that is not diagonal. The storage helpers build a
 * replacement completely before they let the old one go, so a failed allocation leaves the caller
 * with what it had.
 */
#include "ryx_smatrix.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "ryx_log.h"
#include "ryx_simd.h"

namespace {

// Short error lines go to standard output only, without a newline.
void Say(const char* text) { std::fputs(text, stdout); }

// Looks at the four pointers only; whether the row starts and columns make sense is what
// CheckSMatrix tests.
bool HasArrays(const RLSMatrix& M) { return M.pfV && M.ps32C && M.ps32R && M.rpos; }

// Row-by-row product with fused multiply-adds in entry order.
void RowProducts(const RLSMatrix& M, const float* n, float* q) {
  // The result is written while later rows still read n, so q must not overlap n. A row without
  // entries gives 0. For a row with entries 2 at column 0 and 3 at column 4, q[r] is 2 * n[0] + 3
  // * n[4], rounded once per entry.
  for (int32_t r = 0; r < M.rows; ++r) {
    float acc = 0.0f;
    for (int32_t k = M.rpos[r]; k < M.rpos[r + 1]; ++k) acc = std::fmaf(M.pfV[k], n[M.ps32C[k]], acc);
    q[r] = acc;
  }
}

// The shape checks and the product of both matrix-vector forms (their error
// text is the same).
int ShapedRowProducts(const RLSMatrix& M, const VectorXf& N, VectorXf& Q) {
  // The column check comes before the test for an empty matrix, so a wrong length is refused even
  // when there would be nothing to multiply.
  if (M.cols != N.size()) {
    Say("MultVectorSMatrix Error-----!");
    return 0;
  }
  // An empty matrix counts as done, but Q is not cleared: it keeps its earlier values.
  if (M.nzeroNums <= 0 || M.rows <= 0) return 1;
  // Q may be longer than the matrix has rows; the elements past M.rows stay as they were.
  if (Q.size() < M.rows) {
    Say("MultVectorSMatrix Error-----!");
    return 0;
  }
  RowProducts(M, N.m_pfdata, Q.m_pfdata);
  return 1;
}

// A row of N from `from` on that has a diagonal entry D cannot supply.
bool DiagonalRowBeyond(const RLSMatrix& N, int32_t from) {
  // D's value for row r is read at pfV[r], so rows below D's entry count are covered. With 3
  // entries in D and 5 rows in N, only rows 3 and 4 are searched for a diagonal entry.
  for (int32_t r = from < 0 ? 0 : from; r < N.rows; ++r)
    for (int32_t k = N.rpos[r]; k < N.rpos[r + 1]; ++k)
      if (N.ps32C[k] == r) return true;
  return false;
}

// A stored diagonal entry of N whose row D has no value for.
bool DiagonalEntryBeyond(const RLSMatrix& N, int32_t dEntries) {
  // Goes by the stored row numbers instead of the row starts, as its callers do, so it needs no
  // rpos.
  for (int32_t k = 0; k < N.nzeroNums; ++k)
    if (N.ps32R[k] == N.ps32C[k] && (N.ps32R[k] < 0 || N.ps32R[k] >= dEntries)) return true;
  return false;
}

// The presence checks of the two matrix products, each failure logged with
// the product's name; the texts call the left operand M and the right one N.
bool ProductOperandsPresent(const char* fn, const unsigned char* shareMem, const RLSMatrix& left,
                            const RLSMatrix& right, const RLSMatrix& Q) {
  if (!shareMem) {
    ryxLogE("KDCDP ----- %s NULL == pShareMem.\n", fn);
    return false;
  }
  if (!HasArrays(Q)) {
    ryxLogE("KDCDP ----- %s NULL == Q.pfV || NULL == Q.ps32C || NULL == Q.rpos.\n", fn);
    return false;
  }
  if (!HasArrays(left)) {
    ryxLogE("KDCDP ----- %s NULL == M.pfV || NULL == M.ps32C || NULL == M.rpos.\n", fn);
    return false;
  }
  if (!HasArrays(right)) {
    ryxLogE("KDCDP ----- %s NULL == N.pfV || NULL == N.ps32C || NULL == N.rpos.\n", fn);
    return false;
  }
  return true;
}

// Q = A * B row by row through a dense `scratch` row, stored in the pattern of P
// (the operand that is not diagonal, so the product has no other entries).
void ProductInPattern(const RLSMatrix& A, const RLSMatrix& B, const RLSMatrix& P, RLSMatrix& Q, float* scratch) {
  // Because one operand is diagonal, each product column gets a single contribution and the
  // scratch row can be assigned instead of summed. With D = diag(2, 3) on the left and row 1 of N
  // holding 4 at column 0 and 5 at column 1, scratch becomes 12 and 15, and Q stores these at N's
  // own positions for that row.
  for (int32_t r = 0; r < A.rows; ++r) {
    for (int32_t k = A.rpos[r]; k < A.rpos[r + 1]; ++k) {
      const int32_t c = A.ps32C[k];
      const float v = A.pfV[k];
      // The scratch row is not cleared between rows. That works as long as every column read back
      // below was written for this same row, which holds when the diagonal operand has an entry
      // for each row or column that P uses.
      for (int32_t j = B.rpos[c]; j < B.rpos[c + 1]; ++j) scratch[B.ps32C[j]] = v * B.pfV[j];
    }
    // Both ends are written for every row, so the last pass also sets the closing row start, which
    // makes rows + 1 values in all.
    Q.rpos[r] = P.rpos[r];
    Q.rpos[r + 1] = P.rpos[r + 1];
    for (int32_t p = P.rpos[r]; p < P.rpos[r + 1]; ++p) {
      const int32_t c = P.ps32C[p];
      Q.ps32R[p] = r;
      Q.ps32C[p] = c;
      Q.pfV[p] = scratch[c];
      // Counts up from the 0 that both callers set beforehand.
      ++Q.nzeroNums;
    }
  }
}

}  // namespace

// --- vectors ------------------------------------------------------------------

VectorXf::VectorXf(int32_t size, StruMemPool* pool) : m_pool(pool) {
  m_pfdata = ryxPoolArray<float>(pool, size);
  // Size and capacity are set only once the array exists, so a failed or zero-length allocation
  // leaves a vector that reports 0 elements.
  if (m_pfdata) m_iSize = m_iCapacity = size;
}

VectorXf::~VectorXf() {
  m_iSize = 0;
  // A view's array belongs to somebody else; freeing it here would release it twice or under its
  // owner's hands.
  if (!isView && m_pfdata) {
    ryxMemPoolFree(m_pool, m_pfdata);
    m_pfdata = nullptr;
  }
}

VectorXi::VectorXi(int32_t size, StruMemPool* pool) : m_pool(pool) {
  m_pidata = ryxPoolArray<int32_t>(pool, size);
  if (m_pidata) m_iSize = m_iCapacity = size;
}

VectorXi::~VectorXi() {
  m_iSize = 0;
  if (!isView && m_pidata) {
    ryxMemPoolFree(m_pool, m_pidata);
    m_pidata = nullptr;
  }
  isView = 0;
}

// --- scalar kernels ---------------------------------------------------------------

void axb_C(float a, const float* x, float* y, int n) {
  for (int i = 0; i < n; ++i) y[i] = x[i] * a;
}

void axb_C(const float* a, const float* b, float* c, int n) {
  for (int i = 0; i < n; ++i) c[i] = a[i] * b[i];
}

void aSubBxC_C(float* a, float b, const float* c, int n) {
  // Negating b and fusing gives a - b * c with one rounding, the same as the NEON fused subtract.
  // A separate multiply and subtract would round twice and could differ in the last bit.
  for (int i = 0; i < n; ++i) a[i] = std::fmaf(-b, c[i], a[i]);
}

void aAddBxC_C(float* out, const float* a, float b, const float* c, int n) {
  for (int i = 0; i < n; ++i) out[i] = std::fmaf(b, c[i], a[i]);
}

void aAddSinglexC_C(float* a, float b, const float* c, int n) {
  for (int i = 0; i < n; ++i) a[i] = std::fmaf(b, c[i], a[i]);
}

void asubb_C(const float* a, const float* b, float* c, int n) {
  for (int i = 0; i < n; ++i) c[i] = a[i] - b[i];
}

namespace {
// The elements from i on, fused into the running sum: the tail of both dot
// twins, which must continue their lane sum rather than start anew.
float DotTail_C(const float* a, const float* b, int i, int n, float sum) {
  for (; i < n; ++i) sum = std::fmaf(a[i], b[i], sum);
  return sum;
}
}  // namespace

// Four partial sums (product rounded, then added), lanes 0+2, 1+3, then the
// two, then the tail with fused multiply-adds: the NEON order.
float dot_C(const float* a, const float* b, int n) {
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  int i = 0;
  // Float addition depends on its order, so the lanes must stay apart until the end. For n = 10
  // the blocks cover elements 0 to 7, two products per lane, and elements 8 and 9 go to the fused
  // tail.
  for (; i + 4 <= n; i += 4) {
    s0 = s0 + a[i] * b[i];
    s1 = s1 + a[i + 1] * b[i + 1];
    s2 = s2 + a[i + 2] * b[i + 2];
    s3 = s3 + a[i + 3] * b[i + 3];
  }
  return DotTail_C(a, b, i, n, (s0 + s2) + (s1 + s3));
}

void addInPlace_C(float* dst, const float* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i];
}

// --- NEON kernels -------------------------------------------------------------------

#if defined(RYX_NEON)
void axb_NEON(float a, const float* x, float* y, int n) {
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(y + i, vmulq_n_f32(vld1q_f32(x + i), a));
  // The scalar form finishes the elements that do not fill a block of four; the other element-wise
  // twins end the same way.
  axb_C(a, x + end, y + end, n - end);
}

void axb_NEON(const float* a, const float* b, float* c, int n) {
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(c + i, vmulq_f32(vld1q_f32(a + i), vld1q_f32(b + i)));
  axb_C(a + end, b + end, c + end, n - end);
}

void aSubBxC_NEON(float* a, float b, const float* c, int n) {
  const float32x4_t vb = vdupq_n_f32(b);
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(a + i, vfmsq_f32(vld1q_f32(a + i), vb, vld1q_f32(c + i)));
  aSubBxC_C(a + end, b, c + end, n - end);
}

void aAddBxC_NEON(float* out, const float* a, float b, const float* c, int n) {
  const float32x4_t vb = vdupq_n_f32(b);
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(out + i, vfmaq_f32(vld1q_f32(a + i), vb, vld1q_f32(c + i)));
  aAddBxC_C(out + end, a + end, b, c + end, n - end);
}

void aAddSinglexC_NEON(float* a, float b, const float* c, int n) {
  const float32x4_t vb = vdupq_n_f32(b);
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(a + i, vfmaq_f32(vld1q_f32(a + i), vb, vld1q_f32(c + i)));
  aAddSinglexC_C(a + end, b, c + end, n - end);
}

void asubb_NEON(const float* a, const float* b, float* c, int n) {
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(c + i, vsubq_f32(vld1q_f32(a + i), vld1q_f32(b + i)));
  asubb_C(a + end, b + end, c + end, n - end);
}

float dot_NEON(const float* a, const float* b, int n) {
  float32x4_t acc = vdupq_n_f32(0.0f);
  const int end = ryxVecEnd<4>(n);
  // Multiply and add are kept as two steps here, unlike in the fused kernels above; a fused add
  // would no longer match dot_C bit for bit.
  for (int i = 0; i < end; i += 4) acc = vaddq_f32(acc, vmulq_f32(vld1q_f32(a + i), vld1q_f32(b + i)));
  const float32x2_t pair = vadd_f32(vget_low_f32(acc), vget_high_f32(acc));  // {0+2, 1+3}
  return DotTail_C(a, b, end, n, vget_lane_f32(pair, 0) + vget_lane_f32(pair, 1));
}

void addInPlace_NEON(float* dst, const float* src, int n) {
  const int end = ryxVecEnd<4>(n);
  for (int i = 0; i < end; i += 4) vst1q_f32(dst + i, vaddq_f32(vld1q_f32(dst + i), vld1q_f32(src + i)));
  addInPlace_C(dst + end, src + end, n - end);
}
#endif

// --- vector operations ------------------------------------------------------------------

void axb(float a, VectorXf& x, VectorXf& y) {
  // The first operand sets the length. A longer y is accepted and its surplus elements are left
  // alone.
  const int n = x.m_iSize;
  if (!x.m_pfdata || !y.m_pfdata || y.m_iSize < n) return;
  RYX_TWIN(axb)(a, x.m_pfdata, y.m_pfdata, n);
}

void axb(const VectorXf& a, VectorXf& b, VectorXf& c) {
  const int n = a.m_iSize;
  if (!a.m_pfdata || !b.m_pfdata || !c.m_pfdata || b.m_iSize < n || c.m_iSize < n) return;
  RYX_TWIN(axb)(a.m_pfdata, b.m_pfdata, c.m_pfdata, n);
}

void aSubBxC(VectorXf& a, float& b, VectorXf& c) {
  const int n = a.m_iSize;
  if (!a.m_pfdata || !c.m_pfdata || c.m_iSize < n) return;
  RYX_TWIN(aSubBxC)(a.m_pfdata, b, c.m_pfdata, n);
}

void aAddBxC(VectorXf& out, VectorXf& a, float& b, VectorXf& c) {
  // Here the output sets the length, so a and c must each be at least as long as out.
  const int n = out.m_iSize;
  if (!out.m_pfdata || !a.m_pfdata || !c.m_pfdata || a.m_iSize < n || c.m_iSize < n) return;
  RYX_TWIN(aAddBxC)(out.m_pfdata, a.m_pfdata, b, c.m_pfdata, n);
}

void aAddSinglexC(VectorXf& a, float& b, VectorXf& c) {
  const int n = a.m_iSize;
  if (!a.m_pfdata || !c.m_pfdata || c.m_iSize < n) return;
  RYX_TWIN(aAddSinglexC)(a.m_pfdata, b, c.m_pfdata, n);
}

void asubb(const VectorXf& a, VectorXf& b, VectorXf& c) {
  const int n = a.m_iSize;
  if (!a.m_pfdata || !b.m_pfdata || !c.m_pfdata || b.m_iSize < n || c.m_iSize < n) return;
  RYX_TWIN(asubb)(a.m_pfdata, b.m_pfdata, c.m_pfdata, n);
}

float VectorXf::dot(VectorXf& other) {
  // Unlike the element-wise operations, this one demands equal sizes. A refusal returns 0, which a
  // caller cannot tell from a true product of 0 except by the log.
  if (m_iSize != other.size()) {
    ryxLogE("KDCDP ----- this->m_iSize != ojbVectorXf.size().\n");
    return 0.0f;
  }
  if (!m_pfdata || !other.m_pfdata) {
    ryxLogE("KDCDP ----- dot = NULL == this->m_pfdata m_pfdata.\n");
    return 0.0f;
  }
  return RYX_TWIN(dot)(m_pfdata, other.m_pfdata, m_iSize);
}

VectorXf& VectorXf::operator+=(const VectorXf& src) {
  if (src.size() != m_iSize) {
    ryxLogE("KDCDP ----- void operator+= VectorXf src.size() != dst.size().\n");
    return *this;
  }
  if (!src.m_pfdata || !m_pfdata) {
    ryxLogE("KDCDP ----- void operator+= VectorXf  NULL == src.m_pfdata || NULL == dst.m_pfdata.\n");
    return *this;
  }
  RYX_TWIN(addInPlace)(m_pfdata, src.m_pfdata, src.m_iSize);
  return *this;
}

// --- matrix operations ---------------------------------------------------------------------

int CheckSMatrix(RLSMatrix& M, VectorXf& N, VectorXf& Q) {
  if (!N.m_pfdata) {
    ryxLogE("CheckSMatrix NULL == N.m_pfdata.\n");
    return 0;
  }
  if (!HasArrays(M)) {
    ryxLogE("CheckSMatrix NULL == M.pfV.\n");
    return 0;
  }
  if (!Q.m_pfdata) {
    ryxLogE("CheckSMatrix NULL == Q.m_pfdata.\n");
    return 0;
  }
  // The room in Q matters only when rows will be written, so an empty matrix passes with any Q, in
  // line with the products.
  const bool empty = M.nzeroNums <= 0 || M.rows <= 0;
  if (M.cols != N.size() || (!empty && Q.size() < M.rows)) {
    ryxLogE("MultVectorSMatrix Error ----- M.rows:%d,M.cols:%d,N.size:%d,Q.size:%d. \n", M.rows, M.cols, N.size(),
            Q.size());
    return 0;
  }
  if (empty) return 1;
  // A broken row does not end the scan, so one call logs every bad row and column before it
  // reports failure.
  bool broken = false;
  for (int32_t r = 0; r < M.rows; ++r) {
    const int32_t start = M.rpos[r], end = M.rpos[r + 1];
    if (end > M.nzeroNums || start < 0 || end < start) {
      ryxLogE("CheckSMatrix error -----M.nzeroNums:%d s32RowLen:%d,rpos[mrow]:%d,mrow:%d. \n", M.nzeroNums,
              end - start, start, r);
      broken = true;
    }
    // Clamping keeps the column scan inside the entry arrays even when the row starts are wrong.
    // With 10 entries and a row claimed to run from -2 to 12, entries 0 to 9 are looked at.
    const int32_t from = start < 0 ? 0 : start;
    const int32_t to = end > M.nzeroNums ? M.nzeroNums : end;
    for (int32_t k = from; k < to; ++k) {
      if (M.ps32C[k] >= N.size() || M.ps32C[k] < 0) {
        ryxLogE("CheckSMatrix error -----M.nzeroNums:%d nrow:%d. \n", M.nzeroNums, M.ps32C[k]);
        broken = true;
      }
    }
  }
  return broken ? 0 : 1;
}

// Checks pointers and shapes only; the row starts and column numbers are used as they are, so a
// matrix of doubtful content has to go through CheckSMatrix first.
int MultSMatrixByVector(RLSMatrix& M, VectorXf& N, VectorXf& Q) {
  if (!N.data() || !Q.data()) {
    ryxLogE("KDCDP ----- MultSMatrixByVector NULL == N.data() || NULL == Q.data().\n");
    return 0;
  }
  if (!HasArrays(M)) {
    ryxLogE("KDCDP ----- MultSMatrixByVector NULL == M.pfV || NULL == M.ps32C || NULL == M.rpos.\n");
    return 0;
  }
  return ShapedRowProducts(M, N, Q);
}

// Same product as MultSMatrixByVector, but a matrix without ps32R is accepted, since the row loop
// finds its rows through rpos.
int MultVectorSMatrix(RLSMatrix& M, VectorXf& N, VectorXf& Q) {
  if (!M.pfV || !M.ps32C || !M.rpos || !N.data() || !Q.data()) {
    ryxLogE("KDCDP ----- MultVectorSMatrix NULL == M.pfV || NULL == N.data() || NULL == Q.data().\n");
    return 0;
  }
  return ShapedRowProducts(M, N, Q);
}

int MultSMatrixByConst(float x, RLSMatrix& M) {
  if (!M.pfV) {
    ryxLogE("KDCDP ----- MultSMatrixByConst NULL == M.pfV.\n");
    return 0;
  }
  for (int32_t k = 0; k < M.nzeroNums; ++k) M.pfV[k] = M.pfV[k] * x;
  return 1;
}

int MultSMatrixByConst(float x, RLSMatrix& M, RLSMatrix& out) {
  if (!out.pfV || !M.pfV) {
    ryxLogE("KDCDP ----- MultSMatrixByConst NULL == out.pfV NULL == M.pfV.\n");
    return 0;
  }
  // Only the value array's room is tested because only values are copied. The rows, columns and
  // row starts of out are not touched, so M's pattern has to be in place there already if out is
  // to be read as a matrix.
  if (out.capacity < M.nzeroNums) return 0;
  for (int32_t k = 0; k < M.nzeroNums; ++k) out.pfV[k] = M.pfV[k] * x;
  out.rows = M.rows;
  out.cols = M.cols;
  out.nzeroNums = M.nzeroNums;
  return 1;
}

// Adds the diagonal D into N in place. N can only take a value where it already stores a diagonal
// entry; a row without one stays unchanged, as no entry is ever inserted.
int AddSMatrix(RLSMatrix& D, RLSMatrix& N) {
  if (!D.pfV || !HasArrays(N)) return 0;
  if (N.cols != D.rows) {
    Say("AddSMatrix Error----!");
    return 0;
  }
  if (D.nzeroNums <= 0 || N.nzeroNums <= 0 || N.cols <= 0) return 1;
  // Settled before the first write, so a refused call leaves N as it was.
  if (N.rows > D.nzeroNums && DiagonalRowBeyond(N, D.nzeroNums)) {
    Say("AddSMatrix Error----!");
    return 0;
  }
  for (int32_t r = 0; r < N.rows; ++r) {
    for (int32_t k = N.rpos[r]; k < N.rpos[r + 1]; ++k) {
      if (N.ps32C[k] == r) {
        N.pfV[k] = N.pfV[k] + D.pfV[r];
        // Ends the search at the row's first diagonal entry, which relies on a row storing its
        // diagonal once.
        break;
      }
    }
  }
  return 1;
}

// The same sum found by one pass over all entries, comparing stored row and column; it needs ps32R
// but not rpos.
int AddSMatrix_v0(RLSMatrix& D, RLSMatrix& N) {
  if (!D.pfV || !N.ps32C || !N.ps32R || !N.pfV) return 0;
  if (N.cols != D.rows) {
    Say("AddSMatrix Error----!");
    return 0;
  }
  if (D.nzeroNums <= 0 || N.nzeroNums <= 0 || N.cols <= 0) return 1;
  if (DiagonalEntryBeyond(N, D.nzeroNums)) {
    Say("AddSMatrix Error----!");
    return 0;
  }
  for (int32_t k = 0; k < N.nzeroNums; ++k)
    if (N.ps32R[k] == N.ps32C[k]) N.pfV[k] = N.pfV[k] + D.pfV[N.ps32R[k]];
  return 1;
}

// Replaces N by D - N, not by N - D. A diagonal entry 2 under a D value of 5 becomes 3, and an
// off-diagonal entry 1 becomes -1.
int SubSMatrix(RLSMatrix& D, RLSMatrix& N) {
  if (!D.pfV || !N.ps32C || !N.ps32R || !N.pfV) return 0;
  if (N.cols != D.rows) {
    Say("SubSMatrix Error -----!");
    return 0;
  }
  // With an empty D nothing is done at all: N is not even negated.
  if (D.nzeroNums <= 0 || N.nzeroNums <= 0) return 1;
  if (DiagonalEntryBeyond(N, D.nzeroNums)) {
    Say("SubSMatrix Error -----!");
    return 0;
  }
  for (int32_t k = 0; k < N.nzeroNums; ++k) {
    if (N.ps32R[k] == N.ps32C[k])
      N.pfV[k] = D.pfV[N.ps32R[k]] - N.pfV[k];
    else
      N.pfV[k] = -N.pfV[k];
  }
  return 1;
}

// Computes Q = D * N with D diagonal, which scales each row of N. pShareMem serves as the scratch
// row and its former content is lost.
int MultSMatrix(RLSMatrix& D, RLSMatrix& N, RLSMatrix& Q, unsigned char* pShareMem, int size) {
  if (!ProductOperandsPresent("MultSMatrix", pShareMem, D, N, Q)) return 0;
  if (D.cols != N.rows) {
    Say("MultSMatrix Error -----!");
    return 0;
  }
  const bool empty = D.nzeroNums <= 0 || N.nzeroNums <= 0;
  // size is in bytes and the scratch row needs one float per column, so 1000 columns take 4000
  // bytes; the 64-bit product cannot overflow. N must have a row for each row of D because its row
  // starts are copied. Q.capacity is also held against the rows, since Q has room for capacity + 1
  // row starts.
  if (!empty && (static_cast<int64_t>(size) < 4 * static_cast<int64_t>(N.cols) || D.rows > N.rows ||
                 Q.capacity < N.nzeroNums || Q.capacity < D.rows)) {
    Say("MultSMatrix Error -----!");
    return 0;
  }
  Q.rows = D.rows;
  Q.cols = N.cols;
  Q.nzeroNums = 0;
  // Q then has its shape and 0 entries, but its row starts are not written, so nzeroNums must be
  // looked at before rpos is followed.
  if (empty) return 1;
  ProductInPattern(D, N, N, Q, reinterpret_cast<float*>(pShareMem));
  return 1;
}

// Computes Q = M * D with D diagonal, which scales each column of M: an entry 4 in column 2
// becomes 4 * D.pfV[2]. Q takes M's pattern.
int MultSMatrixEx(RLSMatrix& M, RLSMatrix& D, RLSMatrix& Q, unsigned char* pShareMem, int size) {
  if (!ProductOperandsPresent("MultSMatrixEx", pShareMem, M, D, Q)) return 0;
  if (M.cols != D.rows) {
    Say("MultSMatrixEx Error ---!");
    return 0;
  }
  const bool empty = M.nzeroNums <= 0 || D.nzeroNums <= 0 || M.rows <= 0;
  // No row comparison between the operands is needed here: the pattern comes from M itself, and
  // M's columns, which pick the rows of D, are bounded by the shape check above.
  if (!empty && (static_cast<int64_t>(size) < 4 * static_cast<int64_t>(D.cols) || Q.capacity < M.nzeroNums ||
                 Q.capacity < M.rows)) {
    Say("MultSMatrixEx Error ---!");
    return 0;
  }
  Q.rows = M.rows;
  Q.cols = D.cols;
  Q.nzeroNums = 0;
  if (empty) return 1;
  ProductInPattern(M, D, M, Q, reinterpret_cast<float*>(pShareMem));
  return 1;
}

// --- storage helpers ----------------------------------------------------------------------------

bool ryxSMatrixReserve(RLSMatrix& M, int32_t capacity, int32_t rowCapacity, StruMemPool* pool) {
  int32_t* r = ryxPoolArray<int32_t>(pool, capacity);
  int32_t* c = ryxPoolArray<int32_t>(pool, capacity);
  float* v = ryxPoolArray<float>(pool, capacity);
  int32_t* rp = ryxPoolArray<int32_t>(pool, rowCapacity);
  if (!r || !c || !v || !rp) {
    ryxMemPoolFree(pool, r);
    ryxMemPoolFree(pool, c);
    ryxMemPoolFree(pool, v);
    ryxMemPoolFree(pool, rp);
    return false;
  }
  // The old arrays go only after all four new ones exist. The release also resets M, so it has to
  // come before the new pointers are stored. Old arrays are returned to `pool`, which must
  // therefore be the one they came from.
  ryxSMatrixRelease(M, pool);
  M.ps32R = r;
  M.ps32C = c;
  M.pfV = v;
  M.rpos = rp;
  M.capacity = capacity;
  return true;
}

bool ryxSMatrixEnsure(RLSMatrix& M, int64_t need, int64_t capacity, int64_t rowCapacity, StruMemPool* pool) {
  // Reuse keeps the entries and the shape; growing loses both. Only the entry room is compared, as
  // M does not record how many row starts it can hold.
  if (M.pfV && M.capacity >= need) return true;
  if (capacity > INT32_MAX || rowCapacity > INT32_MAX) return false;
  return ryxSMatrixReserve(M, static_cast<int32_t>(capacity < 1 ? 1 : capacity),
                           static_cast<int32_t>(rowCapacity < 1 ? 1 : rowCapacity), pool);
}

void ryxSMatrixRelease(RLSMatrix& M, StruMemPool* pool) {
  ryxMemPoolFree(pool, M.ps32R);
  ryxMemPoolFree(pool, M.ps32C);
  ryxMemPoolFree(pool, M.pfV);
  ryxMemPoolFree(pool, M.rpos);
  // Resetting the whole record clears pointers, shape and capacity together, so a second release
  // finds no stale array.
  M = RLSMatrix{};
}

namespace {
template <typename V>
bool EnsureVector(V*& v, int32_t need, int32_t alloc, StruMemPool* pool) {
  if (need < 0) return false;
  // Capacity decides, not the current size: a vector of 100 lowered to 40 can go back to 90
  // without allocating. A view is never reused, because its array is not this vector's to resize.
  if (v && !v->isView && v->m_iCapacity >= need && v->data()) {
    v->m_iSize = need;
    return true;
  }
  if (alloc < need) alloc = need;
  // A need of 0 still allocates one element, since an array of none comes back as null and would
  // look like a failure.
  if (alloc < 1) alloc = 1;
  V* fresh = ryxAllocThroughSeam([&] { return new (std::nothrow) V(alloc, pool); });
  if (!fresh) return false;
  // The object can exist without its array when the pool is exhausted, so both are tested before
  // the old vector is given up.
  if (!fresh->data()) {
    delete fresh;
    return false;
  }
  // The old elements are not copied over, so after growth the caller must fill the vector anew. On
  // first use v is null and the delete does nothing.
  delete v;
  v = fresh;
  v->m_iSize = need;
  return true;
}
}  // namespace

bool ryxVectorEnsure(VectorXf*& v, int32_t need, int32_t alloc, StruMemPool* pool) {
  return EnsureVector(v, need, alloc, pool);
}

bool ryxVectorEnsure(VectorXi*& v, int32_t need, int32_t alloc, StruMemPool* pool) {
  return EnsureVector(v, need, alloc, pool);
}
