// Debug helpers: BMP dumps of image buffers and integer maps, aligned blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ryx_export.h"

// Writes W x H pixels of `bitsPerPixel` (8, 16, 24 or 32) from rows `step`
// bytes apart as a bottom-up BMP. 1 when written, 0 otherwise.
RYX_EXPORT int ryxSaveImg(const char* path, const unsigned char* data, int width, int height, int step,
                          int bitsPerPixel);
// Scales v to v*255/divisor clamped to 0..255 and writes an 8-bit BMP; the
// writer's status, 0 also when the buffer cannot be had.
RYX_EXPORT int SaveBmp_Int(const char* path, const int* map, int width, int height, int divisor);
RYX_EXPORT void* aligned_malloc(size_t size, size_t alignment);
RYX_EXPORT void aligned_free(void* p);
