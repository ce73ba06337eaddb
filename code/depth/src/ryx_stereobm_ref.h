// Reference block matcher and the normalized-response prefilter with its
// absolute-difference search; both searches also write an 8-bit confidence.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_image.h"
#include "ryx_stereobm.h"

// Reference matcher with per-call buffers and integer decision rules:
// 0, 3 (bad parameters or images, nothing written) or 5 (allocation failure).
// The record's pool, images and buffer are not used.
RYX_EXPORT int ryx_StereoBM(stStereoBMPara& params, KImage* left, KImage* right, KImage* disparity,
                            KImage* conf8U);

// Normalized-response prefilter of window preFilterSize (odd, 5..255) and cap
// preFilterCap (1..63); scratch holds 4*(width + preFilterSize) + 264 bytes.
RYX_EXPORT void normResponsePrefilter(const KImage& src, KImage& dst, int preFilterSize, int preFilterCap,
                                      uint8_t* scratch);

// Reference census search and absolute-difference search over the band
// roi.y0 .. roi.y1-1. The census one also fills the rows outside the band;
// after the absolute-difference one the caller does. conf8U may be null.
RYX_EXPORT void censusBlockSearchRef(const stStereoBMPara& params, const KImage& leftInput, const KImage& leftPre,
                                     const KImage& rightPre, KImage& disparity, KImage* conf8U, uint8_t* buf,
                                     ryxBMRect roi);
RYX_EXPORT void sadBlockSearch(const stStereoBMPara& params, const KImage& leftInput, const KImage& leftPre,
                               const KImage& rightPre, KImage& disparity, KImage* conf8U, uint8_t* buf,
                               ryxBMRect roi);

namespace ryxbm {

// Work-block size of ryx_StereoBM in bytes (64-bit).
int64_t ReferenceBlockSize(const stStereoBMPara& p, int width, int height);

// Integer decision of both reference searches on the window costs of one
// pixel (intensity test aside): the stored disparity (negated for census),
// or -32000; *conf gets the confidence (0 when invalid).
int16_t ReferencePixelValue(const int32_t* cost, int n, int maxD, int uniquenessRatio, bool negate, uint8_t* conf);

}  // namespace ryxbm
