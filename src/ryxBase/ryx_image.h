// Image records: creation and release by pixel format, and the validity test
// that the image operations apply to their arguments.
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_mem.h"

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
  RYX_YV12 = 20,
  RYX_S32 = 21,
  RYX_S16 = 22,
  RYX_U32 = 23,
  RYX_U16 = 24,
  RYX_C1_4B = 25,
  RYX_C1_8B = 26,
  RYX_BGR_PLANAR = 19,
  RYX_UV = 41,
  RYX_U16C2 = 43,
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
