// Sparse bilateral grid over a two-plane 4:2:0 guide: every pixel belongs to
// the occupied vertex of its 16x16 cell, luma bin (/16) and two chroma bins
// (/8). Keys come out ascending by construction, and the blur matrix links
// each vertex with its lattice neighbours.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_smatrix.h"

class RYX_EXPORT BilateralGrid {
 public:
  int32_t nVertices = 0;
  int32_t* vertexOf = nullptr;  // vertex of every pixel, row * width + column
  int32_t keyStrides[5] = {0, 0, 0, 0, 0};  // luma, chroma 1, chroma 2, cell column, cell row
  RLSMatrix blur;  // nVertices x nVertices: 10 on the diagonal, 1 per neighbour
  StruMemPool* pool = nullptr;
  int32_t nPixels = 0;  // guide width * height of the last build
  int32_t* keys = nullptr;  // ascending vertex keys
  uint16_t* binTable = nullptr;  // per chroma cell: pair and luma counters, vertex numbers
  void* blurScratch = nullptr;
  int32_t blurScratchSize = 0;  // bytes
  RLSMatrix work;  // scratch of the matrix blur
  unsigned char* shareMem = nullptr;
  int32_t shareMemSize = 0;  // bytes
  // Entries `keys` and `vertexOf` can hold, and the guide size of the last
  // build: a larger guide regrows the arrays, and users check their images
  // against the guide the grid describes.
  int32_t keysCapacity = 0;
  int32_t vertexOfCapacity = 0;
  int32_t width = 0;
  int32_t height = 0;

  BilateralGrid();
  explicit BilateralGrid(void* pool);
  ~BilateralGrid();
  BilateralGrid(const BilateralGrid&) = delete;
  BilateralGrid& operator=(const BilateralGrid&) = delete;

  // 0, or 5 when an array cannot be had (the grid then keeps what it had).
  // A guide the build refuses (more than 2048 rows, odd width, width over
  // 1008, missing planes, sizes other than 16, 16, 8) leaves the grid
  // unchanged and gives 0.
  int init_opt(const KImage& guide, unsigned sigmaSpatial, unsigned sigmaLuma, unsigned sigmaChroma, int* skipBlur);
  int init_NoBlur_opt(const KImage& guide, unsigned sigmaSpatial, unsigned sigmaLuma, unsigned sigmaChroma);
  // 0, 3 for null keys, 5 when memory cannot be had (blur then empty).
  int _create_blur_matrices_opt(const int* keys);

  void splat(VectorXi& pixels, VectorXi& vertices);
  void splat(VectorXi& pixels, VectorXf& vertices);
  void splat(VectorXf& pixels, VectorXf& vertices);
  void slice(VectorXf& vertices, VectorXi& pixels);
  void slice(VectorXf& vertices, VectorXf& pixels);

  void blur_ex_fullone(VectorXf& x, VectorXf& y);  // y = (B + 10 I) * 1
  void blur_ex(VectorXf& x, VectorXf& y);          // y = (B + 10 I) * x
  void blur_ex(RLSMatrix& D, RLSMatrix& out);      // out = D * (B + 10 I), D diagonal
};

// Bytes of the build's bin table.
constexpr int32_t kBilateralBinTableBytes = 887808;
