// Image records: creation and release by pixel format, and the validity test
// that the image operations apply to their arguments.
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_mem.h"

// Format codes of KImage. Codes that share a layout share a name stem and
// differ by a suffix where nothing else tells them apart (_A, _B, _C).
enum RyxImageFormat : uint32_t {
  RYX_BGR = 1,
  RYX_RGB = 2,
  RYX_RGBA = 4,
  RYX_ARGB = 6,
  RYX_BGRA = 7,
  RYX_I420 = 8,
  RYX_GRAY = 9,
  RYX_P010 = 10,
  RYX_P010_VU = 11,
  RYX_NV12 = 17,
  RYX_NV21 = 18,
  RYX_BGR_PLANAR = 19,
  RYX_YV12 = 20,
  RYX_S32 = 21,
  RYX_S16 = 22,
  RYX_U32 = 23,
  RYX_U16 = 24,
  RYX_C1_4B = 25,
  RYX_C1_8B = 26,
  RYX_U8C3 = 33,        // one plane, three 8-bit channels (as 1, 2)
  RYX_U8P3_A = 34,      // three full-size 8-bit planes (as 19)
  RYX_U8P3_B = 35,
  RYX_PIX8B_A = 36,     // one plane, 8 bytes per pixel
  RYX_NOLAYOUT_4X3 = 37,  // no layout; 4 bytes per pixel, size factor 3
  RYX_S32C3 = 38,       // one plane, three 32-bit channels
  RYX_S32C4 = 39,       // one plane, four 32-bit channels
  RYX_YUV420SP_32 = 40, // two planes, 4:2:0, 32-bit samples
  RYX_UV = 41,          // interleaved 8-bit chroma pairs (plane 1 of 17, 18)
  RYX_PIX8B_B = 42,
  RYX_U16C2 = 43,
  RYX_C1_2B = 44,       // one plane, 2 bytes per pixel
  RYX_C1_12B = 45,      // one plane, 12 bytes per pixel
  RYX_PIX8B_C = 47,
  RYX_U8P2_A = 50,      // two full-size 8-bit planes (laid out by ryxImageCreate only)
  RYX_U8P2_B = 51,
  RYX_U16C4 = 52,
  RYX_S16C4 = 53,
  RYX_U16C3 = 54,
  RYX_S16C3 = 55,
  RYX_P016 = 8193,
  RYX_P016_VU = 8194,
};

// Bytes per pixel of plane 0 for a format code.
int ryxImageBpp(uint32_t format);
// Total bytes of all planes divided by the bytes of plane 0.
float ryxImageSizeFactor(uint32_t format);

KImage ryxImageCreate(int width, int height, uint32_t format);
KImage ryxImageCreateBorder(int width, int height, uint32_t format, int borderX, int borderY, KImage* whole,
                            void* buffer, int bufferSize);
KImage ryxImageCreateFromPool(StruMemPool* pool, int width, int height, uint32_t format, int borderX, int borderY,
                              KImage* whole);
int ryxImageFree(KImage* image);
int ryxImageFreeToPool(StruMemPool* pool, KImage* image);
// 1 when valid, 0 when not.
int ryxImageIsValid(const KImage* image);

// Keeps *image when it already holds a width x height image of `format`;
// otherwise releases what it holds to `pool` and creates that image from
// `pool` (no borders). True when it created the image; false when it kept
// the one there or creation failed (image->data[0] is then null).
bool ryxImageEnsureFromPool(StruMemPool* pool, KImage* image, int width, int height, uint32_t format);
