// Pool-backed vectors and the row-compressed sparse matrix of the dense pass,
// with the element-wise vector operations and the few matrix products the
// bilateral solver needs (one operand is always diagonal).
//
// Vector operations return without writing when an array is missing or when
// an operand holds fewer elements than the operation would touch; matrix
// operations return 1 for done and 0 for refused.
#pragma once

#include <climits>
#include <cstdint>

#include "ryx_export.h"
#include "ryx_mem.h"
#include "ryx_simd.h"

struct RYX_EXPORT VectorXf {
  int32_t isView = 0;  // non-zero: looks at somebody else's array, never frees it
  int32_t m_iSize = 0;  // elements in use (may be lower than the allocation)
  float* m_pfdata = nullptr;
  StruMemPool* m_pool = nullptr;  // null: the guarded heap
  // Elements allocated; kept so that users can tell when a vector must grow
  // after they have lowered m_iSize.
  int32_t m_iCapacity = 0;

  VectorXf() = default;
  // Allocates `size` elements from `pool`; on failure the vector stays empty.
  VectorXf(int32_t size, StruMemPool* pool);
  ~VectorXf();
  VectorXf(const VectorXf&) = delete;
  VectorXf& operator=(const VectorXf&) = delete;

  int32_t size() const { return m_iSize; }
  float* data() const { return m_pfdata; }

  float dot(VectorXf& other);
  VectorXf& operator+=(const VectorXf& src);
};

struct RYX_EXPORT VectorXi {
  int32_t isView = 0;
  int32_t m_iSize = 0;
  int32_t* m_pidata = nullptr;
  StruMemPool* m_pool = nullptr;
  int32_t m_iCapacity = 0;

  VectorXi() = default;
  VectorXi(int32_t size, StruMemPool* pool);
  ~VectorXi();
  VectorXi(const VectorXi&) = delete;
  VectorXi& operator=(const VectorXi&) = delete;

  int32_t size() const { return m_iSize; }
  int32_t* data() const { return m_pidata; }
};

// Entries of one row are contiguous but not sorted by column. A diagonal
// matrix stores entry k = (k, k), so its pfV[k] is its k-th diagonal value.
// A matrix that receives a product's pattern (MultSMatrix, MultSMatrixEx)
// must have room for capacity + 1 row starts.
struct RLSMatrix {
  int32_t* ps32R = nullptr;  // row of each stored entry
  int32_t* ps32C = nullptr;  // column of each stored entry
  float* pfV = nullptr;      // value of each stored entry
  int32_t* rpos = nullptr;   // rows + 1 row starts
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t nzeroNums = 0;  // stored entries
  int32_t capacity = 0;   // entries the three entry arrays can hold
};

// Work vectors of the conjugate gradient, created on first use and kept.
struct SolverCongradData {
  VectorXf* pR = nullptr;  // residual
  VectorXf* pZ = nullptr;  // preconditioned residual
  VectorXf* pP = nullptr;  // search direction
  VectorXf* pQ = nullptr;  // A * p
  VectorXf* pG = nullptr;  // A * x
};

// --- vector operations ------------------------------------------------------
RYX_EXPORT void axb(float a, VectorXf& x, VectorXf& y);                  // y = x * a
RYX_EXPORT void axb(const VectorXf& a, VectorXf& b, VectorXf& c);        // c = a .* b
RYX_EXPORT void aSubBxC(VectorXf& a, float& b, VectorXf& c);             // a = a - b * c (fused)
RYX_EXPORT void aAddBxC(VectorXf& out, VectorXf& a, float& b, VectorXf& c);  // out = a + b * c (fused)
RYX_EXPORT void aAddSinglexC(VectorXf& a, float& b, VectorXf& c);        // a = a + b * c (fused)
RYX_EXPORT void asubb(const VectorXf& a, VectorXf& b, VectorXf& c);      // c = a - b

// --- matrix operations --------------------------------------------------------
RYX_EXPORT int CheckSMatrix(RLSMatrix& M, VectorXf& N, VectorXf& Q);
RYX_EXPORT int MultSMatrixByVector(RLSMatrix& M, VectorXf& N, VectorXf& Q);
RYX_EXPORT int MultVectorSMatrix(RLSMatrix& M, VectorXf& N, VectorXf& Q);
RYX_EXPORT int MultSMatrixByConst(float x, RLSMatrix& M);
RYX_EXPORT int MultSMatrixByConst(float x, RLSMatrix& M, RLSMatrix& out);
RYX_EXPORT int AddSMatrix(RLSMatrix& D, RLSMatrix& N);
RYX_EXPORT int AddSMatrix_v0(RLSMatrix& D, RLSMatrix& N);
RYX_EXPORT int SubSMatrix(RLSMatrix& D, RLSMatrix& N);
RYX_EXPORT int MultSMatrix(RLSMatrix& D, RLSMatrix& N, RLSMatrix& Q, unsigned char* pShareMem, int size);
RYX_EXPORT int MultSMatrixEx(RLSMatrix& M, RLSMatrix& D, RLSMatrix& Q, unsigned char* pShareMem, int size);

// --- kernels behind the vector operations ----------------------------------------
// The scalar forms reproduce the NEON arithmetic exactly (same lanes, same
// rounding), so both give the same bits.
void axb_C(float a, const float* x, float* y, int n);
void axb_C(const float* a, const float* b, float* c, int n);
void aSubBxC_C(float* a, float b, const float* c, int n);
void aAddBxC_C(float* out, const float* a, float b, const float* c, int n);
void aAddSinglexC_C(float* a, float b, const float* c, int n);
void asubb_C(const float* a, const float* b, float* c, int n);
float dot_C(const float* a, const float* b, int n);
void addInPlace_C(float* dst, const float* src, int n);
#if defined(RYX_NEON)
void axb_NEON(float a, const float* x, float* y, int n);
void axb_NEON(const float* a, const float* b, float* c, int n);
void aSubBxC_NEON(float* a, float b, const float* c, int n);
void aAddBxC_NEON(float* out, const float* a, float b, const float* c, int n);
void aAddSinglexC_NEON(float* a, float b, const float* c, int n);
void asubb_NEON(const float* a, const float* b, float* c, int n);
float dot_NEON(const float* a, const float* b, int n);
void addInPlace_NEON(float* dst, const float* src, int n);
#endif

// --- storage helpers of the dense-pass classes -------------------------------------
// `count` elements of T from `pool`; null for a count below 1 or one whose
// bytes do not fit a 32-bit length.
template <typename T>
T* ryxPoolArray(StruMemPool* pool, int64_t count) {
  if (count < 1 || count > INT32_MAX / static_cast<int64_t>(sizeof(T))) return nullptr;
  return static_cast<T*>(ryxMemPoolMalloc(pool, static_cast<int32_t>(count * static_cast<int64_t>(sizeof(T)))));
}
// Gives M fresh arrays of `capacity` entries and `rowCapacity` row starts from
// `pool`. All or nothing: on failure M keeps its arrays and false is returned;
// on success the old arrays are released and M is emptied.
bool ryxSMatrixReserve(RLSMatrix& M, int32_t capacity, int32_t rowCapacity, StruMemPool* pool);
// Leaves M as it is when it has arrays for at least `need` entries; otherwise
// reserves `capacity` entries and `rowCapacity` row starts (each at least 1),
// the sizes being the caller's growth rule. False when M is short and the
// sizes do not fit 32 bits or the arrays cannot be had (M then unchanged).
bool ryxSMatrixEnsure(RLSMatrix& M, int64_t need, int64_t capacity, int64_t rowCapacity, StruMemPool* pool);
// Releases the four arrays to `pool` and empties M.
void ryxSMatrixRelease(RLSMatrix& M, StruMemPool* pool);
// Makes *v a vector with room for at least `need` elements (allocating
// `alloc` >= need when it must grow) and sets its size to `need`. All or
// nothing: on failure *v is left as it was and false is returned.
bool ryxVectorEnsure(VectorXf*& v, int32_t need, int32_t alloc, StruMemPool* pool);
bool ryxVectorEnsure(VectorXi*& v, int32_t need, int32_t alloc, StruMemPool* pool);
