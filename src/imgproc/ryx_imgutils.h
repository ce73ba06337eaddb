// General 8-bit image utilities exported for the library's callers: border
// padding, crop, histogram, median filter, BGR to NV21, Sobel gradients, 2-D
// filtering and connected components. Unless noted, images are gray (code 9)
// with a row stride equal to their width; labels are signed 32-bit per pixel.
#pragma once

#include <cstdint>

#include "ryx_export.h"
#include "ryx_kimage.h"

// Entry of the region-growing stack.
struct KPoint {
  int32_t x;
  int32_t y;
};

// dst becomes a new image (ryxImageCreate) of the padded size. Without borders
// every plane of src is copied; otherwise codes 1 and 9 get their rows copied
// and their borders filled, and other codes stay as created. Border types, by what the row above the image copies:
// 0 constant (value, null = zeros), 1 replicate (row 0), 2 reflect (row 0),
// 3 wrap (the last row), 4 reflect without the edge (row 1). Borders wider
// than the image repeat the rule.
RYX_EXPORT void ryxCopyMakeBorder(const KImage& src, KImage& dst, int top, int bottom, int left, int right,
                                  int borderType, const double* value);
// Copies the dst-sized window at row y, column x of src; does nothing when the
// window leaves src.
RYX_EXPORT void ryxCropImage_Gray(const KImage& src, KImage& dst, int y, int x);
// Histogram of a subsample (every width/640-th row and column once wider than
// 640) and its mean, sum / (samples + 1).
RYX_EXPORT int calcHistogram(const uint8_t* src, int width, int height, int stride, int hist[256]);
// Median over the image taken as one run of width*height bytes; 3 for a
// window other than 3 or 5.
RYX_EXPORT int medianFilter(const uint8_t* src, uint8_t* dst, int width, int height, int winSize);
// Packed BGR to NV21 (luma, then V/U pairs); width and height even.
RYX_EXPORT void BGR2NV21(const uint8_t* bgr, uint8_t* nv21, int width, int height);
// type 0: |gx|, 1: |gy|, 2: magnitude, each at most 255; the outer frame stays 0.
RYX_EXPORT int getGradientImgBySobel(const KImage* src, KImage* dst, int type);
// Correlation with a ksize x ksize integer kernel over a border of ksize/2;
// results clamped to 0..255.
RYX_EXPORT int filter2D(const KImage& src, KImage& dst, const int* kernel, int ksize, int borderType);
// 8-connected components of the 255 pixels by region growing; labels 1..count.
RYX_EXPORT int findConnectedComponentByRG(const KImage* binary, KImage* labels, int& count);
// 4-connected components by two passes with union-find over rows and columns
// from 1; labels are the roots of the provisional labels, count their number.
RYX_EXPORT int findConnectedComponentByTP(const KImage* binary, KImage* labels, int& count);
