#include "depth_tool_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace depthtool {
namespace {

constexpr double kPi = 3.14159265358979323846;

void Mul3(const double* a, const double* b, double* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void Apply(const double* h, double x, double y, double& ox, double& oy) {
  const double w = h[6] * x + h[7] * y + h[8];
  ox = (h[0] * x + h[1] * y + h[2]) / w;
  oy = (h[3] * x + h[4] * y + h[5]) / w;
}

// The inverse of the auxiliary camera's misalignment, K R^T K^-1 with
// R = Rx(pitch) Rz(roll): maps an auxiliary pixel back to the aligned view.
void MisalignmentInverse(int width, int height, double focal, double* inv) {
  const double a = kSceneRollDeg * kPi / 180, p = std::atan(kSceneShiftY / focal);
  const double ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p);
  const double Rt[9] = {ca, cp * sa, sp * sa, -sa, cp * ca, sp * ca, 0, -sp, cp};
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double K[9] = {focal, 0, cx, 0, focal, cy, 0, 0, 1};
  const double Ki[9] = {1 / focal, 0, -cx / focal, 0, 1 / focal, -cy / focal, 0, 0, 1};
  double t[9];
  Mul3(K, Rt, t);
  Mul3(t, Ki, inv);
}

// Random soft blobs on a mid-gray ground with a margin around the image, so
// that the shifted (or turned) auxiliary view never samples outside it.
class Texture {
 public:
  Texture(int width, int height, int margin)
      : margin_(margin), w_(width + 2 * margin), h_(height + 2 * margin), v_(size_t(w_) * h_, 128.0f) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> ux(0, float(w_)), uy(0, float(h_));
    std::uniform_real_distribution<float> us(1.5f, 4.0f), ua(-90.0f, 90.0f);
    const int blobs = int(1400.0 * w_ * h_ / (440.0 * 350.0));
    for (int b = 0; b < blobs; ++b) {
      const float bx = ux(rng), by = uy(rng), s = us(rng), amp = ua(rng);
      const int r = int(3 * s) + 1;
      for (int y = std::max(0, int(by) - r); y < std::min(h_, int(by) + r + 1); ++y)
        for (int x = std::max(0, int(bx) - r); x < std::min(w_, int(bx) + r + 1); ++x) {
          const float d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
          v_[size_t(y) * w_ + x] += amp * std::exp(-d2 / (2 * s * s));
        }
    }
  }
  // Bilinear sample at image coordinates.
  uint8_t At(double x, double y) const {
    x += margin_;
    y += margin_;
    const int x0 = std::clamp(int(std::floor(x)), 0, w_ - 2);
    const int y0 = std::clamp(int(std::floor(y)), 0, h_ - 2);
    const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
    const float* p = &v_[size_t(y0) * w_ + x0];
    const double val = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[w_] + fx * p[w_ + 1]);
    return uint8_t(std::clamp(std::round(val), 0.0, 255.0));
  }

 private:
  int margin_;
  int w_, h_;
  std::vector<float> v_;
};

template <typename T>
void Put(std::vector<uint8_t>& b, size_t offset, const T* v, size_t n) {
  std::memcpy(b.data() + offset, v, sizeof(T) * n);
}

}  // namespace

Box SceneNearBox(int width, int height) {
  return {width * 7 / 18, height * 19 / 54, width * 23 / 36, height * 35 / 54};
}

Scene MakeScene(int width, int height, int mountingDeg) {
  Scene s;
  s.width = width;
  s.height = height;
  s.focal = kSceneFocal360 * width / 360.0;
  s.nearBox = SceneNearBox(width, height);
  s.main.resize(size_t(width) * height);
  s.aux.resize(size_t(width) * height);
  // A turned view reaches up to half a diagonal beyond the frame.
  const Texture tex(width, height, mountingDeg == 0 ? 40 : (width + height) / 2 + 8);
  const double t = mountingDeg * kPi / 180, c = std::cos(t), sn = std::sin(t);
  double inv[9];
  MisalignmentInverse(width, height, s.focal, inv);
  const Box& b = s.nearBox;
  auto inBox = [&](double x, double y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The cameras turned by the mounting angle see, at (x, y), the scene
      // at (u, v): (x, y) turned about the frame's centre.
      const double dx = x - width * 0.5, dy = y - height * 0.5;
      const double u = mountingDeg == 0 ? x : c * dx + sn * dy + width * 0.5;
      const double v = mountingDeg == 0 ? y : -sn * dx + c * dy + height * 0.5;
      s.main[size_t(y) * width + x] = tex.At(u, v);
      // A scene point at main x appears at x + d in the aligned auxiliary
      // view; the near box hides the background where both could be seen.
      double ax, ay;
      Apply(inv, u, v, ax, ay);
      double lx = ax - kSceneNearDisparity;
      if (!inBox(lx, ay)) lx = ax - kSceneFarDisparity;
      s.aux[size_t(y) * width + x] = tex.At(lx, ay);
    }
  return s;
}

std::vector<uint8_t> SceneCalibBlob(int width, int height) {
  const double f = kSceneFocal360 * width / 360.0;
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double baseline = 12.0;
  const double K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double zero8[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const double PL[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
  const double PR[12] = {f, 0, cx, -f * baseline, 0, f, cy, 0, 0, 0, 1, 0};
  const double angles[3] = {0, 0, 0};
  const double t[3] = {-baseline, 0, 0};
  const int32_t sizes[4] = {width, height, width, height};

  // The calibration record at its offsets, then the stored form: every
  // adjacent pair of bytes exchanged.
  std::vector<uint8_t> rec(888, 0);
  const char version[] = "calibfile1.0";
  std::memcpy(rec.data() + 16, version, sizeof version);
  Put(rec, 32, K, 9);
  Put(rec, 104, zero8, 8);
  Put(rec, 168, PL, 12);
  Put(rec, 264, I, 9);
  Put(rec, 336, K, 9);
  Put(rec, 408, zero8, 8);
  Put(rec, 472, PR, 12);
  Put(rec, 568, I, 9);
  Put(rec, 640, I, 9);
  Put(rec, 712, angles, 3);
  Put(rec, 736, t, 3);
  Put(rec, 760, &baseline, 1);
  Put(rec, 772, sizes, 4);
  for (size_t i = 0; i + 1 < rec.size(); i += 2) std::swap(rec[i], rec[i + 1]);
  return rec;
}

}  // namespace depthtool
