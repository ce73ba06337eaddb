// Blob keypoints for the self-calibration: an integral image, one integer
// box-filter response layer (Dxx * Dyy) sampled every `step` pixels, an
// 8-neighbour maximum test with 2-D sub-sample interpolation, and a 3x3 grid
// selection of at most 20 points per cell. Also the point and match records
// that the rest of the self-calibration passes around.
#pragma once

#include <cstdint>
#include <vector>

#include "ryx_export.h"

// Detector output: sub-pixel position in image pixels and the layer response.
struct Ipoint {
  float x;
  float y;
  int32_t response;
};

// Descriptor input. Only element 0 of a list carries the image and its size.
struct MyKeypoint {
  int32_t x;
  int32_t y;
  unsigned char* image;
  int32_t width;
  int32_t height;
};

// Sorting record of the grid selection.
struct my_configdence {
  int32_t index;     // position in the detector's list
  int32_t response;  // copied from the point
};

// One left-right correspondence in work-image pixels (L: main camera).
struct Match {
  float xL;
  float yL;
  float xR;
  float yR;
};

// Parameter block of FastHessian::response_layer. The row range is not read
// (the whole layer is computed); the image height only bounds the layer.
struct StruResponseLayerParam {
  int32_t iRowStart;
  int32_t iRowEnd;
  int32_t iLayerWidth;
  int32_t iLayerHeight;
  int32_t iImageWidth;  // also the row stride of the integral image
  int32_t iImageHeight;
  int32_t iStep;
  int32_t iFilter;
  int* pIntegral;
  int* pResponses;
  unsigned char* pLaplacian;  // not read
};

// Parameter block of getstablekeypoints_thread.
struct StruKeypointThreadParam {
  unsigned char* pImage;
  int* pIntegral;
  int32_t iWidth;
  int32_t iHeight;
  void* pReserved;  // not read
  std::vector<Ipoint>* pSelected;
};

// One layer of box-filter responses; owns both arrays.
class RYX_EXPORT ResponseLayer {
 public:
  // Zero-filled arrays of width x height; status 5 when they cannot be had.
  ResponseLayer(int width, int height, int step, int filter);
  ~ResponseLayer();
  ResponseLayer(const ResponseLayer&) = delete;
  ResponseLayer& operator=(const ResponseLayer&) = delete;

  int32_t width;
  int32_t height;
  int32_t step;
  int32_t filter;
  int32_t status;
  int32_t* responses;
  unsigned char* laplacian;  // allocated, never written
};

class RYX_EXPORT FastHessian {
 public:
  FastHessian(unsigned char* image, int* integral, int width, int height, std::vector<Ipoint>& ipts, int octaves,
              int intervals, int initSample, float thresh);
  FastHessian(int* integral, int width, int height, std::vector<Ipoint>& ipts, int octaves, int intervals,
              int initSample, float thresh);
  FastHessian(std::vector<Ipoint>& ipts, int octaves, int intervals, int initSample, float thresh);
  ~FastHessian();
  FastHessian(const FastHessian&) = delete;
  FastHessian& operator=(const FastHessian&) = delete;

  // Octaves outside 1..4 become 5, intervals outside 1..4 become 4, a sample
  // step outside 1..6 becomes 2, a negative or NaN threshold becomes 50000.
  void saveParameters(int octaves, int intervals, int initSample, float thresh);
  void setIntImage(int* integral, int width, int height);

  // Clears the output, builds the layer and appends one point per accepted
  // maximum in raster order; 0, or the status of the failing step.
  int getIpoints_up();
  // Releases existing layers and builds the single layer; 0, or 5.
  int buildResponseMap_up();
  // Responses of one layer from a StruResponseLayerParam block.
  void response_layer(void* block);
  // Appends the interpolated point; 0, or 5 when the list cannot grow.
  int interpolateExtremum_2d(int row, int col, ResponseLayer* layer, int response);
  // Newton step of the response around (row, col): offsets in samples.
  void interpolateStep_2d(int row, int col, float* y, float* x, ResponseLayer* layer);
  void buildResponseLayer_C(int* responses, unsigned char* laplacian, int step, int filter, int layerHeight,
                            int layerWidth);
  // The scan's maximum test on one sample: threshold truncated to an integer.
  int isExtremum_2d_simp_cg(int row, int col, int, int, int* responses, int layerWidth, int* out);
  // The same with the response compared as a float against the threshold.
  int isExtremum_2d_simp_cg_check(int row, int col, int, int, int* responses, int layerWidth, int, int* out);

  int* iimg;           // borrowed
  unsigned char* img;  // borrowed, stored only
  int32_t width;
  int32_t height;
  std::vector<Ipoint>& ipts;  // borrowed
  std::vector<ResponseLayer*> responseMap;
  int32_t octaves;
  int32_t intervals;  // stored, not used
  int32_t initSample;
  float thresh;
};

// Integral image with a row stride of `stride` elements; 0, or 3.
RYX_EXPORT int Integral(const unsigned char* image, int width, int height, int stride, int* integral);
// Integral image, detection into `points` and grid selection appended to
// *selected. Image and integral image are dense (`stride` is not read).
RYX_EXPORT int surf_process(unsigned char* image, int* integral, int width, int height, int stride,
                            std::vector<Ipoint>& points, int octaves, int intervals, int initSample, float thresh,
                            std::vector<Ipoint>* selected);
// Appends at most 20 points per cell of a 3x3 grid (at most 180); 0, 3 for a
// zero size or no points, 5 when the list cannot grow.
RYX_EXPORT int SelectKeypointsGrid3x3Based_in(int width, int height, std::vector<Ipoint>& points,
                                              std::vector<Ipoint>& selected);
RYX_EXPORT bool GreaterSort_surf_in_p(my_configdence a, my_configdence b);
// 1 when at least minCells of the nine cells hold more than minPerCell
// matches (by their left point), else 0.
RYX_EXPORT int checkKeypointsGrid3x3Based(int width, int height, std::vector<Match>& matches, int minPerCell,
                                          int minCells);
// One keypoint per point, coordinates truncated; 0, 3 for an empty list or a
// position that is not a finite value in integer range, 5 when out of memory.
RYX_EXPORT int Ipoint2MyKeypoint(std::vector<Ipoint>& points, std::vector<MyKeypoint>& keypoints);
// Stores a zero-filled element, then copies x, y and image; 0, or 5.
RYX_EXPORT int pushBackMyKeypoint(std::vector<MyKeypoint>& keypoints, const MyKeypoint& keypoint);
// Thread entry over a StruKeypointThreadParam block; returns null.
RYX_EXPORT void* getstablekeypoints_thread(void* block);
