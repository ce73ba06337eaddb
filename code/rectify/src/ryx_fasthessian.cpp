/*
 * Finds blob-like points in an 8-bit image and thins them to an even spread. In surf_process,
 * Integral fills a summed table, FastHessian turns box sums from it into one sampled response
 * layer, refines the strict local maxima of that layer, and SelectKeypointsGrid3x3Based_in limits
 * the points per ninth of the image. The detector owns its layers but borrows the table and the
 * point list, which must outlive it. The table must be filled, without row padding, before
 * getIpoints_up. Other functions convert points to keypoints and check how matches cover the grid.
 */
#include "ryx_fasthessian.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ryx_log.h"
#include "ryx_mem.h"
#include "ryx_saturate.h"
#include "ryx_status.h"

namespace {

constexpr const char* kFastHessianSrc = "code/rectify/src/ryx_fasthessian";
constexpr const char* kCornersSrc = "code/rectify/src/ryx_extract_corners";

// Log lines of the detector's layer and of the two steps of surf_process.
constexpr RyxLogLine kLineResponseMap = 104;
constexpr RyxLogLine kLineDetect = 360;
constexpr RyxLogLine kLineSelectGrid = 362;
constexpr int kFilter = 13;
constexpr float kDefaultThresh = 50000.0f;
constexpr int kCellMax = 20;
constexpr int kBorder = 16;

// Layer of each octave; only layer 0 is ever built.
constexpr int kOctaveLayer[5] = {0, 1, 3, 5, 7};

// The scan's threshold truncated toward zero, kept in 64 bits so that a huge
// threshold (or NaN) rejects everything instead of overflowing the conversion.
int64_t ThresholdNanRejectsAll(float t) {
  // 2^31 is one above the largest 32-bit response, so v >= thr cannot hold.
  if (std::isnan(t) || t >= 2147483648.0f) return INT64_C(2147483648);
  if (t <= -2147483648.0f) return INT64_C(-2147483648);
  return static_cast<int64_t>(t);
}

// Sum of rows r0..r1 and columns c0..c1 (inclusive). The integral image is
// read as unsigned 32-bit values: its sums may wrap, their differences do not.
inline int32_t BoxSum(const int* ii, int stride, int r0, int c0, int r1, int c1) {
  // Row or column -1 counts as 0, so a box may start at the top or left edge. The other two edges
  // are not checked; callers must keep r1 and c1 inside the table.
  auto at = [&](int r, int c) -> uint32_t {
    return (r < 0 || c < 0) ? 0u : static_cast<uint32_t>(ii[static_cast<ptrdiff_t>(r) * stride + c]);
  };
  // With the table 1 3 / 4 10 of the image 1 2 / 3 4, the box holding just the last pixel gives 10
  // - 3 - 4 + 1 = 4.
  return static_cast<int32_t>(at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1));
}

// The maximum test: v at (row, col) at least thr and above all 8 neighbours.
template <typename Pass>
bool IsStrictMax(const int* R, int w, int row, int col, Pass passes) {
  // The neighbours are read unchecked, so the cell must not lie on the layer's edge. An equal
  // neighbour rejects too, so two adjacent equal peaks yield no point.
  const int v = R[row * w + col];
  if (!passes(v)) return false;
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
      if ((dr || dc) && R[(row + dr) * w + col + dc] >= v) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- layer

ResponseLayer::ResponseLayer(int w, int h, int st, int f)
    : width(w > 0 ? w : 0), height(h > 0 ? h : 0), step(st), filter(f), status(0), responses(nullptr),
      laplacian(nullptr) {
  // Besides the array size, this limit keeps the int indices row * width + col of the scans in
  // range.
  const int64_t n = static_cast<int64_t>(width) * height;
  if (n > INT32_MAX) {
    status = kRyxNoMemory;
    return;
  }
  // The empty parentheses zero the arrays. response_layer does not write the outer cells, so their
  // 0 comes from here. Failure is reported in status, which the creator must check.
  responses = ryxAllocThroughSeam([n] { return new (std::nothrow) int32_t[n](); });
  laplacian = ryxAllocThroughSeam([n] { return new (std::nothrow) unsigned char[n](); });
  if (!responses || !laplacian) status = kRyxNoMemory;
}

ResponseLayer::~ResponseLayer() {
  delete[] responses;
  delete[] laplacian;
}

// ---------------------------------------------------------------- detector

FastHessian::FastHessian(unsigned char* image, int* integral, int w, int h, std::vector<Ipoint>& points, int oct,
                         int intv, int sample, float th)
    : iimg(integral), img(image), width(w), height(h), ipts(points) {
  saveParameters(oct, intv, sample, th);
}

FastHessian::FastHessian(int* integral, int w, int h, std::vector<Ipoint>& points, int oct, int intv, int sample,
                         float th)
    : iimg(integral), img(nullptr), width(w), height(h), ipts(points) {
  saveParameters(oct, intv, sample, th);
}

// setIntImage must follow before a scan; otherwise the layer is 0 x 0 and no point is found.
FastHessian::FastHessian(std::vector<Ipoint>& points, int oct, int intv, int sample, float th)
    : iimg(nullptr), img(nullptr), width(0), height(0), ipts(points) {
  saveParameters(oct, intv, sample, th);
}

FastHessian::~FastHessian() {
  for (ResponseLayer* l : responseMap) delete l;
}

// Values out of range are replaced, not refused: 5 octaves, 4 intervals, a step of 2. A threshold
// of 0 is valid and stays.
void FastHessian::saveParameters(int oct, int intv, int sample, float th) {
  octaves = (oct >= 1 && oct <= 4) ? oct : 5;
  intervals = (intv >= 1 && intv <= 4) ? intv : 4;
  initSample = (sample >= 1 && sample <= 6) ? sample : 2;
  thresh = (th >= 0.0f) ? th : kDefaultThresh;  // also replaces NaN
}

void FastHessian::setIntImage(int* integral, int w, int h) {
  iimg = integral;
  width = w;
  height = h;
}

int FastHessian::buildResponseMap_up() {
  for (ResponseLayer* l : responseMap) delete l;
  responseMap.clear();
  if (octaves < 1) return kRyxOk;
  const int step = initSample >= 1 ? initSample : 2;
  // Rounding down keeps step times layer size within the image, which response_layer insists on.
  // 641 x 480 with step 2 gives 320 x 240.
  const int lw = width > 0 ? width / step : 0;
  const int lh = height > 0 ? height / step : 0;
  ResponseLayer* layer =
      ryxAllocThroughSeam([&] { return new (std::nothrow) ResponseLayer(lw, lh, step, kFilter); });
  if (!layer) return kRyxNoMemory;
  if (layer->status != 0) {
    delete layer;
    return kRyxNoMemory;
  }
  try {
    responseMap.push_back(layer);
  } catch (...) {
    // The list did not take the pointer, so the layer has to be freed here.
    delete layer;
    return kRyxNoMemory;
  }
  // The values are positional and must follow the struct's field order. response_layer does not
  // read the first two or the laplacian pointer; it computes the whole layer.
  StruResponseLayerParam block = {0, lh, lw, lh, width, height, step, kFilter, iimg, layer->responses,
                                  layer->laplacian};
  response_layer(&block);
  return kRyxOk;
}

void FastHessian::response_layer(void* blockPtr) {
  if (!blockPtr) return;
  const StruResponseLayerParam& p = *static_cast<const StruResponseLayerParam*>(blockPtr);
  const int F = p.iFilter, step = p.iStep, lw = p.iLayerWidth, lh = p.iLayerHeight;
  if (!p.pIntegral || !p.pResponses || F < 3 || step < 1 || lw < 1 || lh < 1) return;
  // Every box must lie inside the image.
  if (static_cast<int64_t>(lw) * step > p.iImageWidth || static_cast<int64_t>(lh) * step > p.iImageHeight) return;
  // For the filter of 13, b is 6 and l is 4. The stride is the image width, hence the need for a
  // table without padding.
  const int b = (F - 1) / 2, l = F / 3, stride = p.iImageWidth;
  const int* ii = p.pIntegral;
  // The margin of b cells is b * step pixels, so boxes that reach b pixels from the centre stay
  // inside the table.
  for (int r = b; r < lh - b; ++r) {
    const int y = r * step;
    int* out = p.pResponses + static_cast<ptrdiff_t>(r) * lw;
    for (int c = b; c < lw - b; ++c) {
      const int x = c * step;
      // The whole box minus three times its middle. At x = 100, y = 50 the box spans columns
      // 94..106 and rows 47..53, its middle columns 98..101. dyy swaps the roles of rows and
      // columns.
      const int64_t dxx = static_cast<int64_t>(BoxSum(ii, stride, y - l + 1, x - b, y + l - 1, x + b)) -
                          3 * static_cast<int64_t>(BoxSum(ii, stride, y - l + 1, x - l / 2, y + l - 1, x + l / 2 - 1));
      const int64_t dyy = static_cast<int64_t>(BoxSum(ii, stride, y - b, x - l + 1, y + b, x + l - 1)) -
                          3 * static_cast<int64_t>(BoxSum(ii, stride, y - l / 2, x - l + 1, y + l / 2 - 1, x + l - 1));
      // Within 32 bits for the 13-pixel filter on 8-bit input; clamped for
      // larger filters.
      const int64_t v = dxx * dyy;
      // Bright and dark spots both give a positive product, as the two sums share a sign. A lone
      // centre pixel of 255 on black gives (255 - 765)^2 = 260100.
      out[c] = ryxSatToI32(v);
    }
  }
}

void FastHessian::buildResponseLayer_C(int* responses, unsigned char* laplacian, int step, int filter,
                                       int layerHeight, int layerWidth) {
  StruResponseLayerParam block = {0,     layerHeight, layerWidth, layerHeight, width, height,
                                  step,  filter,      iimg,       responses,   laplacian};
  response_layer(&block);
}

// Fits a quadratic surface to the 3 x 3 neighbourhood and returns the offset of its stationary
// point in cells, row offset first. An edge cell or missing layer gives 0, 0.
void FastHessian::interpolateStep_2d(int row, int col, float* y, float* x, ResponseLayer* layer) {
  if (!y || !x) return;
  *x = 0.0f;
  *y = 0.0f;
  if (!layer || !layer->responses || row < 1 || col < 1 || row >= layer->height - 1 || col >= layer->width - 1)
    return;
  const int* R = layer->responses;
  const int w = layer->width;
  auto at = [&](int r, int c) { return static_cast<float>(R[r * w + c]); };
  const float v = at(row, col);
  const float dx = (at(row, col + 1) - at(row, col - 1)) / 2.0f;
  const float dy = (at(row + 1, col) - at(row - 1, col)) / 2.0f;
  const float dxx = at(row, col + 1) + at(row, col - 1) - 2.0f * v;
  const float dyy = at(row + 1, col) + at(row - 1, col) - 2.0f * v;
  const float dxy = (at(row + 1, col + 1) - at(row + 1, col - 1) - at(row - 1, col + 1) + at(row - 1, col - 1)) / 4.0f;
  // At 0 there is no single stationary point and the offsets stay 0. With 60, 100, 80 along the
  // row, 70, 100, 70 down the column and dxy = 0, dx is 10, dxx and dyy are -60, and x becomes 600
  // / 3600 = 0.167.
  const float det = std::fmaf(dxx, dyy, -(dxy * dxy));
  if (det == 0.0f) return;
  *x = (dxy * dy - dyy * dx) / det;
  *y = (dxy * dx - dxx * dy) / det;
}

int FastHessian::interpolateExtremum_2d(int row, int col, ResponseLayer* layer, int response) {
  float ox = 0.0f, oy = 0.0f;
  interpolateStep_2d(row, col, &oy, &ox, layer);
  const float s = static_cast<float>(initSample);
  // Half a cell is added before scaling, so column 100 with offset 0.167 and step 2 lands at
  // 201.33. The response stored is the cell's own, not that of the refined peak.
  const Ipoint p = {(static_cast<float>(col) + 0.5f + ox) * s, (static_cast<float>(row) + 0.5f + oy) * s, response};
  try {
    ipts.push_back(p);
  } catch (...) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}

// The layer height is not used here, so the caller must make sure that row + 1 exists. out is
// written only for a maximum.
int FastHessian::isExtremum_2d_simp_cg(int row, int col, int, int, int* responses, int layerWidth, int* out) {
  if (!responses || !out || row < 1 || col < 1 || col >= layerWidth - 1) return 0;
  const int64_t thr = ThresholdNanRejectsAll(thresh);
  if (!IsStrictMax(responses, layerWidth, row, col, [thr](int v) { return v >= thr; })) return 0;
  *out = responses[row * layerWidth + col];
  return 1;
}

int FastHessian::isExtremum_2d_simp_cg_check(int row, int col, int, int, int* responses, int layerWidth, int,
                                             int* out) {
  if (!responses || !out || row < 1 || col < 1 || col >= layerWidth - 1) return 0;
  // The threshold is not truncated here: at 50000.5 a response of 50000 fails, yet passes in
  // isExtremum_2d_simp_cg.
  const float th = thresh;
  if (!IsStrictMax(responses, layerWidth, row, col, [th](int v) { return static_cast<float>(v) >= th; }))
    return 0;
  *out = responses[row * layerWidth + col];
  return 1;
}

constexpr size_t kUsualMaxima = 1024;

// Each call starts from an empty list and adds points row by row. After a failure, points found so
// far may remain in it.
int FastHessian::getIpoints_up() {
  ipts.clear();
  const int built = buildResponseMap_up();
  if (built != 0) return ryxLogRet(kFastHessianSrc, kLineResponseMap, built);
  const int64_t thr = ThresholdNanRejectsAll(thresh);
  // Room for a usual pass's maxima, so the list seldom grows.
  try {
    ipts.reserve(kUsualMaxima);
  } catch (...) {
    return kRyxNoMemory;
  }
  for (int o = 0; o < octaves && o < 5; ++o) {
    // Higher octaves name layers that are never built: nothing to scan.
    const size_t index = static_cast<size_t>(kOctaveLayer[o]);
    if (index >= responseMap.size()) continue;
    ResponseLayer* t = responseMap[index];
    if (t->status != 0) {
      ryxLogEPuts("ResponseLayer *t init failed in getIpoints_up().\n");
      return t->status;
    }
    // The margin in cells is 14 / 4 = 3 for step 2 and 14 / 12 = 1 for step 6. It is never below
    // 1, so all eight neighbours exist.
    const int s = std::max(1, (t->filter + 1) / (2 * std::max(1, t->step)));
    const int* R = t->responses;
    for (int r = s; r < t->height - s; ++r) {
      for (int c = s; c < t->width - s; ++c) {
        if (!IsStrictMax(R, t->width, r, c, [thr](int v) { return v >= thr; })) continue;
        const int st = interpolateExtremum_2d(r, c, t, R[r * t->width + c]);
        if (st != 0) return st;
      }
    }
  }
  return kRyxOk;
}

// ---------------------------------------------------------------- free functions

int Integral(const unsigned char* image, int width, int height, int stride, int* integral) {
  if (!image || !integral || width <= 0 || height <= 0 || stride < width) return kRyxBadArgument;
  // Unsigned sums: a large bright image wraps instead of overflowing, and
  // box sums taken as differences stay exact.
  uint32_t run = 0;
  // The first row has none above it and is summed alone. Later rows add their running sum to the
  // entry above: 1 2 / 3 4 becomes 1 3 / 4 10.
  for (int x = 0; x < width; ++x) {
    run += image[x];
    integral[x] = static_cast<int>(run);
  }
  for (int y = 1; y < height; ++y) {
    const unsigned char* src = image + static_cast<ptrdiff_t>(y) * stride;
    const int* above = integral + static_cast<ptrdiff_t>(y - 1) * stride;
    int* out = integral + static_cast<ptrdiff_t>(y) * stride;
    run = 0;
    for (int x = 0; x < width; ++x) {
      run += src[x];
      out[x] = static_cast<int>(run + static_cast<uint32_t>(above[x]));
    }
  }
  return kRyxOk;
}

bool GreaterSort_surf_in_p(my_configdence a, my_configdence b) { return a.response > b.response; }

int SelectKeypointsGrid3x3Based_in(int width, int height, std::vector<Ipoint>& points, std::vector<Ipoint>& selected) {
  if (width <= 0 || height <= 0 || points.empty()) return kRyxBadArgument;
  const int cw = width / 3, ch = height / 3;
  // Cell 0..8 of a kept point, -1 for a point too near the border.
  const auto cellOf = [&](const Ipoint& p) {
    const double xr = static_cast<double>(p.x) + 0.5, yr = static_cast<double>(p.y) + 0.5;
    if (!ryxTruncatesToInt(xr) || !ryxTruncatesToInt(yr)) return -1;
    const int rx = static_cast<int>(xr), ry = static_cast<int>(yr);
    // This must stay ahead of the divisions: with a width below 3, cw is 0, and only this test
    // keeps points from reaching it.
    if (rx < kBorder || rx > width - kBorder || ry < kBorder || ry > height - kBorder) return -1;
    // Kept points lie at least 15.5 pixels inside, so the cell sizes are
    // positive and the cell is 0..8.
    const int cell = (static_cast<int>(p.y) / ch) * 3 + static_cast<int>(p.x) / cw;
    // At 640 x 480 the cells are 213 x 160, so (500, 200) lies in row 1, column 2, cell 5.
    return cell < 0 || cell > 8 ? -1 : cell;
  };
  try {
    // The nine cell lists one after another in one array, each in detection
    // order: a counting pass, then the fill.
    size_t begin[10] = {0};
    for (const Ipoint& p : points) {
      const int cell = cellOf(p);
      if (cell >= 0) ++begin[cell + 1];
    }
    // Turns counts into start offsets: 2, 0, 3 become 0, 2, 2, 5, and cell c fills begin[c] up to
    // begin[c + 1].
    for (int c = 0; c < 9; ++c) begin[c + 1] += begin[c];
    std::vector<my_configdence> cells(begin[9]);
    size_t fill[9];
    std::copy(begin, begin + 9, fill);
    for (size_t i = 0; i < points.size(); ++i) {
      const int cell = cellOf(points[i]);
      if (cell >= 0) cells[fill[cell]++] = {static_cast<int32_t>(i), points[i].response};
    }
    size_t total = 0;
    for (int c = 0; c < 9; ++c) {
      const auto first = cells.begin() + static_cast<ptrdiff_t>(begin[c]);
      const auto last = cells.begin() + static_cast<ptrdiff_t>(begin[c + 1]);
      // Cells with 20 points or fewer stay in detection order; only fuller ones come out strongest
      // first.
      const size_t n = begin[c + 1] - begin[c];
      // Greatest response first, equal responses in detection order: with
      // the index as tie-break the order is total, so the first twenty need
      // no stable sort and no buffer.
      if (n > static_cast<size_t>(kCellMax))
        std::partial_sort(first, first + kCellMax, last, [](const my_configdence& a, const my_configdence& b) {
          if (GreaterSort_surf_in_p(a, b)) return true;
          if (GreaterSort_surf_in_p(b, a)) return false;
          return a.index < b.index;
        });
      total += std::min(n, static_cast<size_t>(kCellMax));
    }
    selected.reserve(selected.size() + total);
    for (int c = 0; c < 9; ++c) {
      const size_t n = std::min(begin[c + 1] - begin[c], static_cast<size_t>(kCellMax));
      for (size_t k = 0; k < n; ++k) selected.push_back(points[static_cast<size_t>(cells[begin[c] + k].index)]);
    }
  } catch (...) {
    return kRyxNoMemory;
  }
  return kRyxOk;
}

// Judges the left points alone. A cell counts when it holds more than minPerCell matches, so 5
// asks for 6.
int checkKeypointsGrid3x3Based(int width, int height, std::vector<Match>& matches, int minPerCell, int minCells) {
  const int cw = width / 3, ch = height / 3;
  int64_t count[9] = {0};
  for (const Match& m : matches) {
    if (!ryxTruncatesToInt(m.xL) || !ryxTruncatesToInt(m.yL)) continue;
    // 64-bit quotients: INT_MIN / -1 must not trap for a negative size.
    const int64_t cx = cw != 0 ? static_cast<int64_t>(static_cast<int>(m.xL)) / cw : 0;
    const int64_t cy = ch != 0 ? static_cast<int64_t>(static_cast<int>(m.yL)) / ch : 0;
    const int64_t cell = cy * 3 + cx;
    if (cell >= 0 && cell <= 8) ++count[cell];
  }
  int full = 0;
  for (int64_t c : count)
    if (c > minPerCell) ++full;
  return full >= minCells ? 1 : 0;
}

// The last two fields stay 0 whatever the argument holds. keypoint must not be an element of
// keypoints, as growing the list may move it before it is read.
int pushBackMyKeypoint(std::vector<MyKeypoint>& keypoints, const MyKeypoint& keypoint) {
  try {
    keypoints.push_back(MyKeypoint{0, 0, nullptr, 0, 0});
  } catch (...) {
    return kRyxNoMemory;
  }
  MyKeypoint& k = keypoints.back();
  k.x = keypoint.x;
  k.y = keypoint.y;
  k.image = keypoint.image;
  return kRyxOk;
}

int Ipoint2MyKeypoint(std::vector<Ipoint>& points, std::vector<MyKeypoint>& keypoints) {
  if (points.empty()) return kRyxBadArgument;
  // A position that cannot be truncated refuses the whole list, so that the
  // keypoints stay aligned with the points they came from.
  for (const Ipoint& p : points)
    if (!ryxTruncatesToInt(p.x) || !ryxTruncatesToInt(p.y)) return kRyxBadArgument;
  try {
    keypoints.reserve(keypoints.size() + points.size());
  } catch (...) {
    return kRyxNoMemory;
  }
  for (const Ipoint& p : points) {
    const MyKeypoint k = {static_cast<int32_t>(p.x), static_cast<int32_t>(p.y), nullptr, 0, 0};
    const int st = pushBackMyKeypoint(keypoints, k);
    if (st != 0) return st;
  }
  return kRyxOk;
}

// points is emptied and refilled, while selected is appended to. An image without maxima ends with
// the bad-argument status, because the grid selection refuses an empty list.
int surf_process(unsigned char* image, int* integral, int width, int height, int /*stride*/,
                 std::vector<Ipoint>& points, int octaves, int intervals, int initSample, float thresh,
                 std::vector<Ipoint>* selected) {
  if (!image || !integral || !selected || width <= 0 || height <= 0) return kRyxBadArgument;
  // The check above covers every condition under which Integral refuses, so its status is not
  // needed.
  Integral(image, width, height, width, integral);
  FastHessian detector(image, integral, width, height, points, octaves, intervals, initSample, thresh);
  int st = detector.getIpoints_up();
  if (st != 0) return ryxLogRet(kCornersSrc, kLineDetect, st);
  st = SelectKeypointsGrid3x3Based_in(width, height, points, *selected);
  if (st != 0) return ryxLogRet(kCornersSrc, kLineSelectGrid, st);
  return kRyxOk;
}

// Runs surf_process with one octave, a step of 2 and the default threshold. The status is dropped,
// so an unchanged pSelected may mean failure or no usable points. The block and its buffers must
// live until this returns.
void* getstablekeypoints_thread(void* blockPtr) {
  StruKeypointThreadParam* p = static_cast<StruKeypointThreadParam*>(blockPtr);
  if (!p || !p->pSelected) return nullptr;
  std::vector<Ipoint> raw;
  surf_process(p->pImage, p->pIntegral, p->iWidth, p->iHeight, p->iWidth, raw, 1, 4, 2, kDefaultThresh, p->pSelected);
  return nullptr;
}
