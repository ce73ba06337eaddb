// Box blur of 16-bit images (codes 24 unsigned and 22 signed); 8-bit gray
// (code 9) is handed on to ryxBoxBlurRows. Same means and rounding as the
// 8-bit blur; signed means round half away from zero.
#pragma once

#include "ryx_kimage.h"

// Writes destination rows [rowStart, rowEnd) only. Status: 0 done, 3 bad
// argument, 4 image too small or radius too large for the sample range
// (2r + 1 > 181 unsigned, > 255 signed), 5 accumulator allocation failed.
int ryxBoxBlurV1Rows(const KImage* src, KImage* dst, int r, int rowStart, int rowEnd);
