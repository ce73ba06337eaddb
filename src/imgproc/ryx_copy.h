// Image copy: pixels of one image into another of the same size and format,
// plane by plane and row by row, each image with its own strides.
#pragma once

#include "ryx_kimage.h"

// Planes copied as full-size planes, channels per pixel and bytes per
// channel. 0, or 4 for a format without a descriptor (outputs set to 1).
int ryxImageGetFormatInfo(const KImage* image, int* planes, int* channels, int* bytesPerChannel);
// Copies rows [firstRow, endRow); formats with 4:2:0 layouts work on pairs.
int ryxImageCopyRows(KImage* dst, const KImage* src, int firstRow, int endRow);
int ryxImageCopy(KImage* dst, const KImage* src);
