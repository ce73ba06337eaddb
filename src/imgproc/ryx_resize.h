// Resize entry and dispatch. Every resize in the library goes through
// ryxResize: mode 2 bilinear, 3 nearest, 4 bilinear with 12-bit row weights
// (gray only), 5 area resize of gray images.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_kimage.h"
#include "ryx_simd.h"

struct StruResizeRequest {
  const KImage* src;
  KImage* dst;
  uint32_t mode;
  uint32_t firstRow;
  int32_t endRow;  // rows [firstRow, endRow)
};

// Argument record of resizeBilinearGray_out; destination rows are packed.
struct StruResizeGrayTask {
  int32_t srcHeight;
  int32_t srcWidth;
  int32_t srcStride;
  const uint8_t* src;
  uint8_t* dst;
  int32_t dstWidth;
  int32_t dstHeight;
};

struct StruResizeAreaEntry {
  int32_t srcOffset;  // elements
  int32_t dstOffset;  // elements
  float weight;
};

int ryxResize(const KImage* src, KImage* dst, int mode);
int ryxResizeRows(const KImage* src, KImage* dst, int mode, int firstRow, int endRow);
int ryxResizeDispatch(const StruResizeRequest* request);
int ryxResizeArea_u8(const KImage* src, KImage* dst, int firstRow, int endRow);
int ryxResizeAreaTable(int n, int d, int channels, StruResizeAreaEntry* table, double scale);
// Task-style wrapper: gray bilinear resize described by a StruResizeGrayTask.
RYX_EXPORT int resizeBilinearGray_out(void* task);

int ryxResizeBilinearC4ToC3Swap_u8(const KImage* src, KImage* dst, int F, int E);
int ryxResizeBilinearQ12_u8(const KImage* src, KImage* dst, int F, int E);

// Row kernels of the area resize, with their scalar twins.
// 2 x 2 box means of dst rows [F, E): (sum + 2) >> 2.
void ryxResizeAreaBox2_u8(const uint8_t* src, int ss, uint8_t* dst, int ds, int dw, int F, int E);
void ryxResizeAreaBox2_u8_C(const uint8_t* src, int ss, uint8_t* dst, int ds, int dw, int F, int E);
// Enlargement rows: (((b0*(r0>>4))>>16) + ((b1*(r1>>4))>>16) + 2) >> 2.
void ryxResizeAreaUpRow_u8(const int32_t* r0, const int32_t* r1, int b0, int b1, uint8_t* d, int n);
void ryxResizeAreaUpRow_u8_C(const int32_t* r0, const int32_t* r1, int b0, int b1, uint8_t* d, int n);
// sum = (add ? sum : 0) + w * acc over n values.
void ryxResizeAreaAccum(float* sum, const float* acc, float w, int n, bool add);
void ryxResizeAreaAccum_C(float* sum, const float* acc, float w, int n, bool add);
// Rounded half away from zero and clamped to 0..255.
void ryxResizeAreaStore(const float* sum, uint8_t* d, int n);
void ryxResizeAreaStore_C(const float* sum, uint8_t* d, int n);
#if defined(RYX_NEON)
void ryxResizeAreaBox2_u8_NEON(const uint8_t* src, int ss, uint8_t* dst, int ds, int dw, int F, int E);
void ryxResizeAreaUpRow_u8_NEON(const int32_t* r0, const int32_t* r1, int b0, int b1, uint8_t* d, int n);
void ryxResizeAreaAccum_NEON(float* sum, const float* acc, float w, int n, bool add);
void ryxResizeAreaStore_NEON(const float* sum, uint8_t* d, int n);
#endif
