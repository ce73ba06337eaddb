/*
 * Checks sparse matrix and solver vector routines against references that the tests work out
 * themselves. Each test builds matrices whose arrays live in std::vectors, points the library's
 * structs at them, calls the routine and compares the result with an entry-by-entry or dense
 * calculation. Exact comparisons pin rounding and stored order, while tolerances are used where
 * the reference is summed differently. Output arrays start with known values, so a refused call
 * can be shown to have written nothing, and log lines and standard output are captured for
 * comparison. The last tests compare scalar and NEON kernels byte for byte and check which names
 * are exported.
 */
#include "ryx_smatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ryx_twin_test.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

// A sparse matrix whose arrays the test owns.
struct Sparse {
  // R and C hold the row and column of each entry. rpos holds one start per row plus a closing
  // value, so row r occupies entries rpos[r] up to but not including rpos[r + 1].
  std::vector<int32_t> R, C, rpos;
  std::vector<float> V;
  RLSMatrix M;
  // Points M at the vectors' current buffers. Call it again after copying a Sparse or after
  // assigning to its vectors: a plain copy duplicates the pointers too, so its M would still refer
  // to the source's arrays. Returning a Sparse by value is fine, because moving a vector keeps its
  // buffer.
  void Bind(int rows, int cols) {
    M.ps32R = R.data();
    M.ps32C = C.data();
    M.pfV = V.data();
    M.rpos = rpos.data();
    M.rows = rows;
    M.cols = cols;
    M.nzeroNums = static_cast<int32_t>(V.size());
    M.capacity = static_cast<int32_t>(V.size());
  }
};

using Dense = std::vector<std::vector<double>>;

// Random pattern, columns unsorted within a row; `diag` forces a diagonal
// entry in every row.
Sparse RandomSparse(int rows, int cols, uint32_t seed, bool diag) {
  // A fixed seed makes a run repeatable, but shuffle and the float distribution may differ between
  // standard libraries. Expected values are therefore derived from the generated matrix and not
  // written as literals.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> val(-2.0f, 2.0f);
  Sparse s;
  for (int r = 0; r < rows; ++r) {
    s.rpos.push_back(static_cast<int32_t>(s.V.size()));
    std::vector<int> c(cols);
    std::iota(c.begin(), c.end(), 0);
    std::shuffle(c.begin(), c.end(), rng);
    // Gives 1 to min(cols, 5) entries, so no row is empty: three columns give 1 to 3. cols must be
    // at least 1, since the remainder by zero is undefined.
    const int count = 1 + static_cast<int>(rng() % std::min(cols, 5));
    // A prefix of a permutation has no repeated column, so each cell of a generated matrix comes
    // from at most one entry.
    std::vector<int> chosen(c.begin(), c.begin() + count);
    // Can raise a row to six entries. Rows beyond the last column have no diagonal cell and are
    // left alone.
    if (diag && r < cols && std::find(chosen.begin(), chosen.end(), r) == chosen.end()) chosen.push_back(r);
    // Without this second shuffle a forced diagonal entry would sit last in its row, and code
    // relying on that position would pass.
    std::shuffle(chosen.begin(), chosen.end(), rng);
    for (int col : chosen) {
      s.R.push_back(r);
      s.C.push_back(col);
      s.V.push_back(val(rng));
    }
  }
  // The closing start equals the entry count, which lets the last row be walked like the others.
  s.rpos.push_back(static_cast<int32_t>(s.V.size()));
  s.Bind(rows, cols);
  return s;
}

// One entry per row, so entry k, row k and column k coincide and rpos[k] is k. Zeros in d are
// stored as entries too; the matrix always has d.size() of them.
Sparse Diagonal(const std::vector<float>& d) {
  Sparse s;
  for (size_t k = 0; k < d.size(); ++k) {
    s.R.push_back(static_cast<int32_t>(k));
    s.C.push_back(static_cast<int32_t>(k));
    s.V.push_back(d[k]);
    s.rpos.push_back(static_cast<int32_t>(k));
  }
  s.rpos.push_back(static_cast<int32_t>(d.size()));
  s.Bind(static_cast<int>(d.size()), static_cast<int>(d.size()));
  return s;
}

// Output matrix with room for `cap` entries and row starts, filled with a
// sentinel so untouched arrays can be told apart.
Sparse Output(int cap) {
  Sparse s;
  s.R.assign(cap, -7);
  s.C.assign(cap, -7);
  s.V.assign(cap, -7.0f);
  s.rpos.assign(cap + 1, -7);
  // Bind sets both the count and the capacity to cap. The next line resets only the count, leaving
  // an empty 0 x 0 matrix that still reports its room.
  s.Bind(0, 0);
  s.M.nzeroNums = 0;
  return s;
}

// Walks rpos and ignores both nzeroNums and ps32R, so it needs valid row starts even for a matrix
// whose count is 0. Repeated entries for a cell are summed, which the test with a doubled diagonal
// entry relies on.
Dense ToDense(const RLSMatrix& M) {
  Dense d(M.rows, std::vector<double>(M.cols, 0.0));
  for (int r = 0; r < M.rows; ++r)
    for (int k = M.rpos[r]; k < M.rpos[r + 1]; ++k) d[r][M.ps32C[k]] += M.pfV[k];
  return d;
}

std::vector<float> RandomFloats(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> val(-3.0f, 3.0f);
  std::vector<float> v(n);
  for (float& x : v) x = val(rng);
  return v;
}

// A guarded-heap vector holding these values.
void Fill(VectorXf& v, const std::vector<float>& src) {
  // A fatal assertion returns from this helper only, not from the calling test. It comes before
  // the copy so that too long a source is never written past the buffer.
  ASSERT_GE(v.m_iCapacity, static_cast<int>(src.size()));
  std::copy(src.begin(), src.end(), v.m_pfdata);
  // The size follows the source, so filling with fewer values than the capacity shortens the
  // vector.
  v.m_iSize = static_cast<int>(src.size());
}

// Reads m_iSize floats from m_pfdata, so it must not be given a vector whose size is set while its
// data pointer is null.
std::vector<float> Values(const VectorXf& v) { return std::vector<float>(v.m_pfdata, v.m_pfdata + v.m_iSize); }

struct Said {
  std::vector<std::string> log;
  std::string out;
};

// Runs fn while the capture is alive and copies the results out before it ends. Priority and tag
// are checked here for each line, which leaves the tests to compare text alone.
Said Capture(const std::function<void()>& fn) {
  ryxtest::LogCapture cap;
  fn();
  Said s;
  for (const auto& l : cap.lines()) {
    EXPECT_EQ(l.priority, 6);
    EXPECT_EQ(l.tag, "LOG_DBG");
    s.log.push_back(l.text);
  }
  s.out = cap.stdoutText();
  return s;
}

// --- products with a vector ----------------------------------------------------

TEST(SparseMatrix, VectorProductsMatchTheDenseProductInEntryOrder) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // Nine rows against seven columns makes a mix-up of the two dimensions show.
    Sparse A = RandomSparse(9, 7, seed, false);
    const std::vector<float> x = RandomFloats(7, seed + 100);
    VectorXf N(7, nullptr), Q1(9, nullptr), Q2(9, nullptr);
    Fill(N, x);
    ASSERT_EQ(MultSMatrixByVector(A.M, N, Q1), 1);
    ASSERT_EQ(MultVectorSMatrix(A.M, N, Q2), 1);
    const Dense d = ToDense(A.M);
    for (int r = 0; r < 9; ++r) {
      float acc = 0.0f;  // fused multiply-adds from 0, in the row's stored order
      double exact = 0.0;
      // Float addition is not associative, so the reference must follow the stored order, which is
      // unsorted. Sorting the row or rounding each product separately could change the last bit
      // and fail the exact comparison below.
      for (int k = A.M.rpos[r]; k < A.M.rpos[r + 1]; ++k) acc = std::fmaf(A.V[k], x[A.C[k]], acc);
      for (int c = 0; c < 7; ++c) exact += d[r][c] * x[c];
      EXPECT_EQ(Q1.m_pfdata[r], acc) << "seed " << seed << " row " << r;
      EXPECT_EQ(Q2.m_pfdata[r], acc);
      // The dense sum runs in double and in column order, so it confirms the value only within a
      // tolerance.
      EXPECT_NEAR(Q1.m_pfdata[r], exact, 1e-5);
    }
  }
}

TEST(SparseMatrix, ProductsWithAnEmptyMatrixLeaveTheOutput) {
  Sparse A = RandomSparse(4, 4, 3, false);
  // Only the count says the matrix is empty; the arrays stay bound. The call succeeds and keeps
  // the 9s in Q, so a caller who wants a zero product has to clear Q beforehand.
  A.M.nzeroNums = 0;
  VectorXf N(4, nullptr), Q(4, nullptr);
  Fill(N, {1, 2, 3, 4});
  Fill(Q, {9, 9, 9, 9});
  EXPECT_EQ(MultVectorSMatrix(A.M, N, Q), 1);
  EXPECT_EQ(MultSMatrixByVector(A.M, N, Q), 1);
  // The count is restored first, so that zero rows is the only reason left for the early success.
  A.M.nzeroNums = static_cast<int>(A.V.size());
  A.M.rows = 0;
  EXPECT_EQ(MultVectorSMatrix(A.M, N, Q), 1);
  EXPECT_EQ(Values(Q), (std::vector<float>{9, 9, 9, 9}));
}

// --- diagonal products, sums and scaling ---------------------------------------

TEST(SparseMatrix, DiagonalProductsAreExactAndKeepThePattern) {
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    Sparse N = RandomSparse(8, 8, seed, true);
    const std::vector<float> dv = RandomFloats(8, seed + 50);
    Sparse D = Diagonal(dv);
    // Eight floats are the 32 bytes passed as the scratch size below, one float for each diagonal
    // value.
    std::vector<float> scratch(8);
    const Dense dn = ToDense(N.M);

    // Eight rows of at most six entries need 48 places, so 64 is always enough.
    Sparse Q = Output(64);
    // With the diagonal on the left, row r is scaled by dv[r]. The row starts, rows and columns
    // must come out in N's order.
    ASSERT_EQ(MultSMatrix(D.M, N.M, Q.M, reinterpret_cast<unsigned char*>(scratch.data()), 32), 1);
    EXPECT_EQ(Q.M.rows, 8);
    EXPECT_EQ(Q.M.cols, 8);
    EXPECT_EQ(Q.M.nzeroNums, N.M.nzeroNums);
    const Dense dq = ToDense(Q.M);
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(Q.rpos[r], N.rpos[r]);
      // Each cell came from one float, so casting back recovers it exactly, and the product is
      // rounded once in float before widening. An empty cell may give -0.0 here, which still
      // compares equal to 0.0.
      for (int c = 0; c < 8; ++c) EXPECT_EQ(dq[r][c], static_cast<double>(dv[r] * static_cast<float>(dn[r][c])));
    }
    for (int k = 0; k < N.M.nzeroNums; ++k) {
      EXPECT_EQ(Q.R[k], N.R[k]);
      EXPECT_EQ(Q.C[k], N.C[k]);
    }

    Sparse Qx = Output(64);
    // With the diagonal on the right, the factor belongs to the column: cell (r, c) is scaled by
    // dv[c].
    ASSERT_EQ(MultSMatrixEx(N.M, D.M, Qx.M, reinterpret_cast<unsigned char*>(scratch.data()), 32), 1);
    const Dense dx = ToDense(Qx.M);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) EXPECT_EQ(dx[r][c], static_cast<double>(static_cast<float>(dn[r][c]) * dv[c]));
  }
}

TEST(SparseMatrix, AddAndSubtractADiagonal) {
  // Row 2 holds two diagonal entries: the row-by-row form adds to the first
  // only, the entry-by-entry form to both.
  Sparse N = RandomSparse(6, 6, 21, true);
  std::vector<int32_t> R, C;
  std::vector<float> V;
  for (int k = 0; k < N.M.nzeroNums; ++k) {
    R.push_back(N.R[k]);
    C.push_back(N.C[k]);
    V.push_back(N.V[k]);
    // The entry just copied was the last of row 2, so the extra (2, 2) entry lands inside that row
    // and after its first diagonal entry.
    if (k == N.rpos[3] - 1) {
      R.push_back(2);
      C.push_back(2);
      V.push_back(0.25f);
    }
  }
  // The insertion moves every later row by one place, so the starts of rows 3 to 5 and the closing
  // start go up by one. The start of row 2 stays.
  for (int r = 3; r <= 6; ++r) ++N.rpos[r];
  N.R = R;
  N.C = C;
  N.V = V;
  // The vectors were assigned longer contents, so the old pointers and count no longer describe
  // them.
  N.Bind(6, 6);
  const std::vector<float> dv = {1.5f, -2.0f, 3.0f, 0.5f, 4.0f, -1.0f};
  Sparse D = Diagonal(dv);
  const Dense before = ToDense(N.M);

  // Until the Bind calls below, all three copies still point at N's arrays, and the in-place
  // operations would overwrite the reference.
  Sparse A = N, A0 = N, S = N;
  A.Bind(6, 6);
  A0.Bind(6, 6);
  S.Bind(6, 6);
  // The second operand is also the result. AddSMatrix and AddSMatrix_v0 differ only for row 2
  // here: with dv[2] = 3, cell (2, 2) grows by 3 in the first and by 6 in the second.
  ASSERT_EQ(AddSMatrix(D.M, A.M), 1);
  ASSERT_EQ(AddSMatrix_v0(D.M, A0.M), 1);
  ASSERT_EQ(SubSMatrix(D.M, S.M), 1);
  const Dense da = ToDense(A.M), da0 = ToDense(A0.M);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      const double add = r == c ? dv[r] : 0.0;
      EXPECT_NEAR(da[r][c], before[r][c] + add, 1e-5) << r << "," << c;
      EXPECT_NEAR(da0[r][c], before[r][c] + (r == 2 && c == 2 ? 2 * add : add), 1e-5);
    }
  int diagonalSeen = 0;
  for (int k = 0; k < N.M.nzeroNums; ++k) {
    // The counter advances only on (2, 2) entries because the earlier conditions short-circuit.
    // The comparison with 1 therefore picks out the second such entry.
    if (N.R[k] == 2 && N.C[k] == 2 && diagonalSeen++ == 1) {
      EXPECT_EQ(A.V[k], N.V[k]);  // the second one stays
    }
    // SubSMatrix computes the diagonal matrix minus the second operand, so off-diagonal values
    // change sign. Both (2, 2) entries are subtracted from dv[2]: the added 0.25 becomes 3 - 0.25
    // = 2.75.
    if (N.R[k] == N.C[k]) {
      EXPECT_EQ(S.V[k], dv[N.R[k]] - N.V[k]);
    } else {
      EXPECT_EQ(S.V[k], -N.V[k]);
    }
  }
}

TEST(SparseMatrix, ScalingInPlaceAndIntoAnotherMatrix) {
  Sparse A = RandomSparse(5, 5, 31, true);
  Sparse out = Output(40);
  // This form carries over shape, count and scaled values only. The caller has to supply the index
  // arrays before the result can be used as a matrix.
  ASSERT_EQ(MultSMatrixByConst(3.0f, A.M, out.M), 1);
  EXPECT_EQ(out.M.rows, 5);
  EXPECT_EQ(out.M.cols, 5);
  EXPECT_EQ(out.M.nzeroNums, A.M.nzeroNums);
  for (int k = 0; k < A.M.nzeroNums; ++k) EXPECT_EQ(out.V[k], A.V[k] * 3.0f);
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(out.R[k], -7);  // index arrays are not copied
    EXPECT_EQ(out.C[k], -7);
    EXPECT_EQ(out.rpos[k], -7);
  }
  const std::vector<float> before = A.V;
  ASSERT_EQ(MultSMatrixByConst(-0.5f, A.M), 1);
  for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(A.V[k], before[k] * -0.5f);
}

// --- consistency check -----------------------------------------------------------

TEST(SparseMatrix, CheckSMatrixRefusesBrokenMatricesAfterLoggingThem) {
  Sparse A = RandomSparse(4, 4, 41, true);
  VectorXf N(4, nullptr), Q(4, nullptr);
  Fill(N, {1, 1, 1, 1});
  Fill(Q, {0, 0, 0, 0});
  Said ok = Capture([&] { EXPECT_EQ(CheckSMatrix(A.M, N, Q), 1); });
  EXPECT_TRUE(ok.log.empty());

  const int nz = A.M.nzeroNums;
  Sparse bad = A;
  // Binding to its own arrays keeps the edits below out of A.
  bad.Bind(4, 4);
  bad.M.nzeroNums = nz - 1;  // the last row now ends beyond the stored entries
  bad.C[0] = 9;              // and one column lies outside N
  // Row 3 runs from here to nz, one entry more than the reduced count allows.
  const int lastStart = bad.rpos[3];
  Said s = Capture([&] { EXPECT_EQ(CheckSMatrix(bad.M, N, Q), 0); });
  // The bad column is reported first, although the message labels it nrow, then the overlong row.
  // If nz were 10 and the last row started at 8, the second line would give a count of 9, a length
  // of 2 and a start of 8.
  std::vector<std::string> want = {"CheckSMatrix error -----M.nzeroNums:" + std::to_string(nz - 1) + " nrow:9. \n",
                                   "CheckSMatrix error -----M.nzeroNums:" + std::to_string(nz - 1) +
                                       " s32RowLen:" + std::to_string(nz - lastStart) +
                                       ",rpos[mrow]:" + std::to_string(lastStart) + ",mrow:3. \n"};
  EXPECT_EQ(s.log, want);
  EXPECT_EQ(s.out, want[0] + want[1]);
}

// --- refusals ------------------------------------------------------------------------

TEST(SparseMatrix, RefusalsGiveTheirMessageAndLeaveOutputs) {
  Sparse A = RandomSparse(4, 4, 51, true);
  Sparse D = Diagonal({1, 2, 3, 4});
  Sparse Q = Output(32);
  VectorXf N(4, nullptr), Out(4, nullptr), Short(3, nullptr), Wide(5, nullptr), none;
  Fill(N, {1, 2, 3, 4});
  Fill(Out, {7, 7, 7, 7});
  Fill(Short, {7, 7, 7});
  // Eight floats match the 32 bytes passed in most cases. Four diagonal values take 16 bytes,
  // which is why the cases passing 15 and 12 are refused.
  std::vector<float> scratch(8);
  unsigned char* sm = reinterpret_cast<unsigned char*>(scratch.data());
  // Each variant is a struct copy with one field spoiled. The arrays are shared with A, so a call
  // that wrote before refusing would show up in A.V.
  RLSMatrix noV = A.M;
  noV.pfV = nullptr;
  RLSMatrix noRpos = A.M;
  noRpos.rpos = nullptr;
  RLSMatrix noR = A.M;
  noR.ps32R = nullptr;
  RLSMatrix wide = A.M;
  wide.cols = 5;
  RLSMatrix shortD = D.M;
  shortD.nzeroNums = 2;  // diagonal values for rows 0 and 1 only

  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    std::string log;  // one line, or empty
    // Expected standard output, read only when log is empty. Otherwise the loop expects standard
    // output to repeat the log line.
    std::string out;
  };
  const std::string km = "KDCDP ----- ";
  const std::vector<Case> cases = {
      {"check N", [&] { return CheckSMatrix(A.M, none, Out); }, 0, "CheckSMatrix NULL == N.m_pfdata.\n", ""},
      {"check M", [&] { return CheckSMatrix(noR, N, Out); }, 0, "CheckSMatrix NULL == M.pfV.\n", ""},
      {"check Q", [&] { return CheckSMatrix(A.M, N, none); }, 0, "CheckSMatrix NULL == Q.m_pfdata.\n", ""},
      {"check cols", [&] { return CheckSMatrix(wide, N, Out); }, 0,
       "MultVectorSMatrix Error ----- M.rows:4,M.cols:5,N.size:4,Q.size:4. \n", ""},
      {"check Q short", [&] { return CheckSMatrix(A.M, N, Short); }, 0,
       "MultVectorSMatrix Error ----- M.rows:4,M.cols:4,N.size:4,Q.size:3. \n", ""},
      {"byvector N", [&] { return MultSMatrixByVector(A.M, none, Out); }, 0,
       km + "MultSMatrixByVector NULL == N.data() || NULL == Q.data().\n", ""},
      {"byvector M", [&] { return MultSMatrixByVector(noR, N, Out); }, 0,
       km + "MultSMatrixByVector NULL == M.pfV || NULL == M.ps32C || NULL == M.rpos.\n", ""},
      {"byvector cols", [&] { return MultSMatrixByVector(wide, N, Out); }, 0, "", "MultVectorSMatrix Error-----!"},
      {"byvector Q short", [&] { return MultSMatrixByVector(A.M, N, Short); }, 0, "", "MultVectorSMatrix Error-----!"},
      {"vector M", [&] { return MultVectorSMatrix(noRpos, N, Out); }, 0,
       km + "MultVectorSMatrix NULL == M.pfV || NULL == N.data() || NULL == Q.data().\n", ""},
      {"vector cols", [&] { return MultVectorSMatrix(wide, N, Out); }, 0, "", "MultVectorSMatrix Error-----!"},
      {"vector Q short", [&] { return MultVectorSMatrix(A.M, N, Short); }, 0, "", "MultVectorSMatrix Error-----!"},
      {"const", [&] { return MultSMatrixByConst(2.0f, noV); }, 0, km + "MultSMatrixByConst NULL == M.pfV.\n", ""},
      {"const out", [&] { return MultSMatrixByConst(2.0f, noV, Q.M); }, 0,
       km + "MultSMatrixByConst NULL == out.pfV NULL == M.pfV.\n", ""},
      {"add arrays", [&] { return AddSMatrix(D.M, noRpos); }, 0, "", ""},
      {"add cols", [&] { return AddSMatrix(D.M, wide); }, 0, "", "AddSMatrix Error----!"},
      {"add short diagonal", [&] { return AddSMatrix(shortD, A.M); }, 0, "", "AddSMatrix Error----!"},
      {"add_v0 short diagonal", [&] { return AddSMatrix_v0(shortD, A.M); }, 0, "", "AddSMatrix Error----!"},
      {"sub arrays", [&] { return SubSMatrix(D.M, noR); }, 0, "", ""},
      {"sub cols", [&] { return SubSMatrix(D.M, wide); }, 0, "", "SubSMatrix Error -----!"},
      {"sub short diagonal", [&] { return SubSMatrix(shortD, A.M); }, 0, "", "SubSMatrix Error -----!"},
      {"mult scratch", [&] { return MultSMatrix(D.M, A.M, Q.M, nullptr, 32); }, 0,
       km + "MultSMatrix NULL == pShareMem.\n", ""},
      {"mult Q", [&] { return MultSMatrix(D.M, A.M, noRpos, sm, 32); }, 0,
       km + "MultSMatrix NULL == Q.pfV || NULL == Q.ps32C || NULL == Q.rpos.\n", ""},
      {"mult D", [&] { return MultSMatrix(noV, A.M, Q.M, sm, 32); }, 0,
       km + "MultSMatrix NULL == M.pfV || NULL == M.ps32C || NULL == M.rpos.\n", ""},
      {"mult N", [&] { return MultSMatrix(D.M, noV, Q.M, sm, 32); }, 0,
       km + "MultSMatrix NULL == N.pfV || NULL == N.ps32C || NULL == N.rpos.\n", ""},
      {"mult rows", [&] { return MultSMatrix(wide, A.M, Q.M, sm, 32); }, 0, "", "MultSMatrix Error -----!"},
      {"mult small scratch", [&] { return MultSMatrix(D.M, A.M, Q.M, sm, 15); }, 0, "", "MultSMatrix Error -----!"},
      {"ex scratch", [&] { return MultSMatrixEx(A.M, D.M, Q.M, nullptr, 32); }, 0,
       km + "MultSMatrixEx NULL == pShareMem.\n", ""},
      {"ex Q", [&] { return MultSMatrixEx(A.M, D.M, noV, sm, 32); }, 0,
       km + "MultSMatrixEx NULL == Q.pfV || NULL == Q.ps32C || NULL == Q.rpos.\n", ""},
      {"ex M", [&] { return MultSMatrixEx(noR, D.M, Q.M, sm, 32); }, 0,
       km + "MultSMatrixEx NULL == M.pfV || NULL == M.ps32C || NULL == M.rpos.\n", ""},
      {"ex D", [&] { return MultSMatrixEx(A.M, noRpos, Q.M, sm, 32); }, 0,
       km + "MultSMatrixEx NULL == N.pfV || NULL == N.ps32C || NULL == N.rpos.\n", ""},
      {"ex cols", [&] { return MultSMatrixEx(wide, D.M, Q.M, sm, 32); }, 0, "", "MultSMatrixEx Error ---!"},
      {"ex small scratch", [&] { return MultSMatrixEx(A.M, D.M, Q.M, sm, 12); }, 0, "", "MultSMatrixEx Error ---!"},
  };
  const std::vector<float> aBefore = A.V;
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a result that was never assigned cannot pass.
    int got = -1;
    Said s = Capture([&] { got = c.call(); });
    EXPECT_EQ(got, c.result) << c.name;
    if (c.log.empty()) {
      EXPECT_TRUE(s.log.empty()) << c.name;
      EXPECT_EQ(s.out, c.out) << c.name;
    } else {
      EXPECT_EQ(s.log, std::vector<std::string>{c.log}) << c.name;
      EXPECT_EQ(s.out, c.log) << c.name;
    }
    EXPECT_EQ(Values(Out), (std::vector<float>{7, 7, 7, 7})) << c.name;
    EXPECT_EQ(Values(Short), (std::vector<float>{7, 7, 7})) << c.name;
    EXPECT_EQ(A.V, aBefore) << c.name;
    // Q must keep both its 0 x 0 shape and its sentinel, so a refusal has to come before the shape
    // is set.
    EXPECT_EQ(Q.M.rows, 0) << c.name;
    EXPECT_EQ(Q.V[0], -7.0f) << c.name;
  }
}

TEST(SparseMatrix, ProductOutputsTooSmallAreRefused) {
  Sparse A = RandomSparse(6, 6, 61, true);
  Sparse D = Diagonal({1, 2, 3, 4, 5, 6});
  std::vector<float> scratch(6);
  // One place short of what the product needs. The scratch area is large enough at 24 bytes for
  // six floats, which leaves the output's capacity as the reason for refusal.
  Sparse Q = Output(A.M.nzeroNums - 1);
  Said s = Capture([&] {
    EXPECT_EQ(MultSMatrix(D.M, A.M, Q.M, reinterpret_cast<unsigned char*>(scratch.data()), 24), 0);
    EXPECT_EQ(MultSMatrixEx(A.M, D.M, Q.M, reinterpret_cast<unsigned char*>(scratch.data()), 24), 0);
    EXPECT_EQ(MultSMatrixByConst(2.0f, A.M, Q.M), 0);
  });
  // Two messages for three refusals: MultSMatrixByConst returns 0 here without printing anything.
  EXPECT_EQ(s.out, "MultSMatrix Error -----!MultSMatrixEx Error ---!");
  EXPECT_EQ(Q.M.rows, 0);
  for (float v : Q.V) EXPECT_EQ(v, -7.0f);
}

TEST(SparseMatrix, EmptyOperandOfADiagonalProductSetsOnlyTheShape) {
  Sparse A = RandomSparse(3, 3, 71, true);
  Sparse D = Diagonal({1, 2, 3});
  D.M.nzeroNums = 0;
  Sparse Q = Output(16);
  // A stale count makes it visible that the call resets it to 0.
  Q.M.nzeroNums = 5;
  std::vector<float> scratch(3);
  EXPECT_EQ(MultSMatrix(D.M, A.M, Q.M, reinterpret_cast<unsigned char*>(scratch.data()), 12), 1);
  EXPECT_EQ(Q.M.rows, 3);
  EXPECT_EQ(Q.M.cols, 3);
  EXPECT_EQ(Q.M.nzeroNums, 0);
  // The row starts are not written, so a reader must check nzeroNums before walking this result.
  EXPECT_EQ(Q.rpos[0], -7);
}

// --- vectors ---------------------------------------------------------------------------

TEST(SolverVector, ElementWiseOperationsOnEveryTailLength) {
  // Lengths 1 to 37 give every remainder of a four-wide loop, including lengths with no full block
  // at all.
  for (int n = 1; n <= 37; ++n) {
    const std::vector<float> a = RandomFloats(n, 1000 + n), b = RandomFloats(n, 2000 + n), c = RandomFloats(n, 3000 + n);
    float s = 0.7f;
    VectorXf A(n, nullptr), B(n, nullptr), Cv(n, nullptr), O(n, nullptr);
    // Some of the operations write into their first operand, so the inputs have to be restored
    // before the next one uses them.
    auto reset = [&] {
      Fill(A, a);
      Fill(B, b);
      Fill(Cv, c);
      Fill(O, std::vector<float>(n, 0.0f));
    };
    reset();
    axb(s, A, O);
    for (int i = 0; i < n; ++i) ASSERT_EQ(O.m_pfdata[i], a[i] * s) << n;
    axb(A, B, O);
    for (int i = 0; i < n; ++i) ASSERT_EQ(O.m_pfdata[i], a[i] * b[i]) << n;
    asubb(A, B, O);
    for (int i = 0; i < n; ++i) ASSERT_EQ(O.m_pfdata[i], a[i] - b[i]) << n;
    aSubBxC(A, s, Cv);
    // The reference a - s * c is rounded once. A separate multiply and subtract could differ in
    // the last bit.
    for (int i = 0; i < n; ++i) ASSERT_EQ(A.m_pfdata[i], std::fmaf(-s, c[i], a[i])) << n;
    reset();
    aAddSinglexC(A, s, Cv);
    for (int i = 0; i < n; ++i) ASSERT_EQ(A.m_pfdata[i], std::fmaf(s, c[i], a[i])) << n;
    reset();
    aAddBxC(Cv, A, s, Cv);  // out is c: element by element
    for (int i = 0; i < n; ++i) ASSERT_EQ(Cv.m_pfdata[i], std::fmaf(s, c[i], a[i])) << n;
    reset();
    A += B;
    for (int i = 0; i < n; ++i) ASSERT_EQ(A.m_pfdata[i], a[i] + b[i]) << n;
  }
}

TEST(SolverVector, DotKeepsFourLanesAndAFusedTail) {
  // Lane sums (0+2)+(1+3) cancel the large values exactly; a sequential sum
  // loses the ones to rounding.
  VectorXf a(5, nullptr), ones(5, nullptr);
  // Lanes 0 and 2 give 0, lanes 1 and 3 give 2, and the tail adds 3, making 5. Adding in sequence
  // gives 4, because 1e8 + 1 rounds back to 1e8 in float.
  Fill(a, {1e8f, 1.0f, -1e8f, 1.0f, 3.0f});
  Fill(ones, {1, 1, 1, 1, 1});
  EXPECT_EQ(a.dot(ones), 5.0f);

  // Second step of lane 0 unfused (its product rounded before the add), the
  // tail fused.
  const float e = 1.0f + std::ldexp(1.0f, -12);
  VectorXf x(9, nullptr), y(9, nullptr);
  // e * e is 1 + 2^-11 + 2^-24. The last term is half a float step at 1 and rounds away to even,
  // so adding the rounded product to -1 leaves exactly 2^-11.
  Fill(x, {-1, 0, 0, 0, e, 0, 0, 0, 0});
  Fill(y, {1, 0, 0, 0, e, 0, 0, 0, 0});
  EXPECT_EQ(x.dot(y), std::ldexp(1.0f, -11));
  // Now e is element 8, the one left over after two groups of four. The fused step adds the
  // unrounded product to -1, so the 2^-24 term survives.
  Fill(x, {-1, 0, 0, 0, 0, 0, 0, 0, e});
  Fill(y, {1, 0, 0, 0, 0, 0, 0, 0, e});
  EXPECT_EQ(x.dot(y), std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
}

TEST(SolverVector, DotAndSumRefusals) {
  VectorXf five(5, nullptr), six(6, nullptr), view;
  Fill(five, {1, 2, 3, 4, 5});
  Fill(six, {1, 1, 1, 1, 1, 1});
  // Sizes agree but the data pointer is null, so the call passes the size comparison and reaches
  // the null check.
  view.m_iSize = 5;
  // A refused dot returns 0, so the variable starts at another value to show that the call set it.
  float d = -1.0f;
  Said s1 = Capture([&] { d = five.dot(six); });
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(s1.log, std::vector<std::string>{"KDCDP ----- this->m_iSize != ojbVectorXf.size().\n"});
  Said s2 = Capture([&] { d = five.dot(view); });
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(s2.log, std::vector<std::string>{"KDCDP ----- dot = NULL == this->m_pfdata m_pfdata.\n"});
  Said s3 = Capture([&] { five += six; });
  EXPECT_EQ(s3.log, std::vector<std::string>{"KDCDP ----- void operator+= VectorXf src.size() != dst.size().\n"});
  Said s4 = Capture([&] { five += view; });
  EXPECT_EQ(s4.log,
            std::vector<std::string>{"KDCDP ----- void operator+= VectorXf  NULL == src.m_pfdata || NULL == dst.m_pfdata.\n"});
  EXPECT_EQ(s4.out, s4.log[0]);
  EXPECT_EQ(Values(five), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(SolverVector, OperationsRefuseAnOperandTooSmallOrMissing) {
  VectorXf big(6, nullptr), small(4, nullptr), missing;
  // A size of 6 without data makes the null pointer, not the length, the reason for refusal.
  missing.m_iSize = 6;
  Fill(big, {1, 2, 3, 4, 5, 6});
  Fill(small, {9, 9, 9, 9});
  float s = 2.0f;
  // Unlike dot and +=, these functions refuse silently. The calls cover a short output, a short
  // operand and missing data on either side, and both filled vectors must keep their values.
  Said said = Capture([&] {
    axb(s, big, small);
    axb(big, big, small);
    axb(big, small, big);
    asubb(big, small, big);
    aAddBxC(big, small, s, big);
    aAddSinglexC(big, s, small);
    aSubBxC(big, s, small);
    axb(s, big, missing);
    aSubBxC(missing, s, big);
  });
  EXPECT_TRUE(said.log.empty());
  EXPECT_TRUE(said.out.empty());
  EXPECT_EQ(Values(small), (std::vector<float>{9, 9, 9, 9}));
  EXPECT_EQ(Values(big), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(SolverVector, ViewsAreNotReleasedAndEnsureIsAllOrNothing) {
  std::vector<float> outside(8, 1.0f);
  {
    VectorXf v;
    v.isView = 1;
    v.m_iSize = 8;
    v.m_pfdata = outside.data();
  }  // a release of the caller's array would be caught by the sanitizer
  VectorXf* v = nullptr;
  // Starting from a null pointer, the call creates the vector with the requested size and,
  // separately, the requested capacity.
  ASSERT_TRUE(ryxVectorEnsure(v, 10, 40, nullptr));
  EXPECT_EQ(v->m_iSize, 10);
  EXPECT_EQ(v->m_iCapacity, 40);
  float* first = v->m_pfdata;
  ASSERT_TRUE(ryxVectorEnsure(v, 40, 40, nullptr));  // fits: kept
  EXPECT_EQ(v->m_pfdata, first);
  {
    const ryxtest::ScopedAllocFailure always(1, true);
    // 41 exceeds the capacity of 40, so new storage is needed. When that fails, the old buffer and
    // the size of 40 must both survive.
    EXPECT_FALSE(ryxVectorEnsure(v, 41, 80, nullptr));
  }
  EXPECT_EQ(v->m_pfdata, first);
  EXPECT_EQ(v->m_iSize, 40);
  // The same request succeeds once the forced failure has gone out of scope, so a failed attempt
  // leaves the vector usable.
  ASSERT_TRUE(ryxVectorEnsure(v, 41, 80, nullptr));
  EXPECT_EQ(v->m_iCapacity, 80);
  // The vector that ryxVectorEnsure made belongs to the caller.
  delete v;

  VectorXi failed(0, nullptr);
  EXPECT_EQ(failed.m_pidata, nullptr);
  EXPECT_EQ(failed.m_iSize, 0);
}

TEST(SolverVectorTwin, NeonKernelsGiveTheScalarBits) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  // the shared widths and every tail length up to 37
  std::vector<int> widths(std::begin(ryxtest::kTwinWidths), std::end(ryxtest::kTwinWidths));
  for (int n = 34; n <= 37; ++n) widths.push_back(n);
  for (int n : widths) {
    const std::vector<float> a = RandomFloats(n, 40 + n), b = RandomFloats(n, 80 + n);
    const float s = -1.37f;
    std::vector<float> c1(n), c2(n);
    // Compares bytes rather than values, so 0.0 against -0.0 counts as a difference.
    auto same = [&](const char* what) {
      EXPECT_EQ(std::memcmp(c1.data(), c2.data(), sizeof(float) * n), 0) << what << " n=" << n;
    };
    axb_C(s, a.data(), c1.data(), n);
    axb_NEON(s, a.data(), c2.data(), n);
    same("axb scalar");
    axb_C(a.data(), b.data(), c1.data(), n);
    axb_NEON(a.data(), b.data(), c2.data(), n);
    same("axb vector");
    asubb_C(a.data(), b.data(), c1.data(), n);
    asubb_NEON(a.data(), b.data(), c2.data(), n);
    same("asubb");
    // This kernel updates its first argument, so both variants need a fresh copy of a.
    c1 = a;
    c2 = a;
    aSubBxC_C(c1.data(), s, b.data(), n);
    aSubBxC_NEON(c2.data(), s, b.data(), n);
    same("aSubBxC");
    c1 = a;
    c2 = a;
    aAddSinglexC_C(c1.data(), s, b.data(), n);
    aAddSinglexC_NEON(c2.data(), s, b.data(), n);
    same("aAddSinglexC");
    // The output is also the first operand, the same aliasing as in the element-wise test. A
    // kernel that wrote an element before reading it would fail.
    c1 = b;
    c2 = b;
    aAddBxC_C(c1.data(), a.data(), s, c1.data(), n);
    aAddBxC_NEON(c2.data(), a.data(), s, c2.data(), n);
    same("aAddBxC");
    c1 = a;
    c2 = a;
    addInPlace_C(c1.data(), b.data(), n);
    addInPlace_NEON(c2.data(), b.data(), n);
    same("add");
    const float d1 = dot_C(a.data(), b.data(), n), d2 = dot_NEON(a.data(), b.data(), n);
    EXPECT_EQ(std::memcmp(&d1, &d2, sizeof d1), 0) << "dot n=" << n;
  }
#endif
}

TEST(SolverVector, ExportedSurface) {
  for (const char* name :
       {"axb", "aSubBxC", "aAddBxC", "aAddSinglexC", "asubb", "VectorXf::dot", "VectorXf::operator+=",
        "CheckSMatrix", "MultSMatrixByVector", "MultVectorSMatrix", "MultSMatrixByConst", "AddSMatrix",
        "AddSMatrix_v0", "SubSMatrix", "MultSMatrix", "MultSMatrixEx"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // Kernels and allocation helpers that other code can link against inside the build must stay out
  // of the exported names.
  for (const char* name : {"dot_C", "axb_C", "addInPlace_C", "ryxSMatrixReserve", "ryxVectorEnsure"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
