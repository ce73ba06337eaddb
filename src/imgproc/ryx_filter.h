// Quarter turns of plane 0 and the 3x3 median of 8-bit, 4:2:0 and 16-bit
// images. Both operations keep no state and allocate nothing; source and
// destination must be distinct memory.
#pragma once

#include <cstdint>

#include "ryx_kimage.h"
#include "ryx_simd.h"

// Turns plane 0 of src into dst. angle: 90 or -270 clockwise, 270 or -90
// counter-clockwise, 180 or -180. Returns 0, 3 (bad argument), 4 (format
// other than 8, 9, 17, 18, 19) or -2 (formats differ).
int ryxRotate(const KImage* src, KImage* dst, int angle);
// Same, writing only destination rows [first, end).
int ryxRotateRows(const KImage* src, KImage* dst, int angle, int first, int end);
// Plane-0 turn with the angle already one of 90, 180, -90 (validated images).
int ryxRotatePlane_u8(KImage* dst, const KImage* src, int angle, int first, int end);
// The quarter turns of plane 0.
int ryxRotatePlane90_u8(KImage* dst, const KImage* src, int angle, int first, int end);

// Every inner pixel becomes the median of its 3x3 neighbourhood; the border is
// copied. Formats 9, 17, 18 (luma and chroma) and 24. Returns 0, 3 or -1
// (missing plane or image too small).
int ryxMedianBlur3x3(const KImage* src, KImage* dst);
// The 8-bit plane kernel: 0, or -1 for a missing plane or w, h below 2.
int ryxMedianBlur3x3_u8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
// The chroma plane of 17/18: width in pixels (even), chroma rows = height / 2.
void ryxMedianBlur3x3Chroma_u8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
// Unsigned 16-bit plane; strides in bytes.
void ryxMedianBlur3x3_u16(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride);

// Scalar and vector twins. They give identical results; the names above
// call the one chosen at build time (ryx_simd.h).
int ryxRotatePlane_u8_C(KImage* dst, const KImage* src, int angle, int first, int end);
int ryxRotatePlane90_u8_C(KImage* dst, const KImage* src, int angle, int first, int end);
int ryxMedianBlur3x3_u8_C(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
// Chroma plane of 17/18: width in pixels (even), chroma rows = height / 2.
void ryxMedianBlur3x3Chroma_u8_C(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                 int dstStride);
// Strides in bytes.
void ryxMedianBlur3x3_u16_C(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride,
                            int dstStride);
#if defined(RYX_NEON)
int ryxRotatePlane_u8_NEON(KImage* dst, const KImage* src, int angle, int first, int end);
int ryxRotatePlane90_u8_NEON(KImage* dst, const KImage* src, int angle, int first, int end);
int ryxMedianBlur3x3_u8_NEON(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                             int dstStride);
void ryxMedianBlur3x3Chroma_u8_NEON(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                    int dstStride);
void ryxMedianBlur3x3_u16_NEON(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride,
                               int dstStride);
#endif
