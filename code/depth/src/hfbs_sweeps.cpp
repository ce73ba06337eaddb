// The two-sided exponential sweeps along each grid axis.
#include "hfbs_internal.h"

using namespace ryxhfbs;

namespace {

// Converts a running float sum to the cell type. Just float and int32_t have a definition, so a
// sweep over another type would not link.
template <typename T>
inline T Store(float v);
template <>
inline float Store<float>(float v) {
  return v;
}
template <>
inline int32_t Store<int32_t>(float v) {
  // The fraction is dropped at the store, while the running sum in SweepLine stays a float and
  // keeps it.
  return SatTrunc(v);
}

// Two-sided exponential sweep of one line of n samples `st` apart.
template <typename T>
void SweepLine(const T* p, T* q, int n, ptrdiff_t st, float decay) {
  // Forward pass: each output is its own sample plus the decayed sum of those before it. With
  // decay 0.5, samples 0, 8, 0 give 0, 8, 4. n must be at least 1, as p[0] is read
  // unconditionally.
  float f = static_cast<float>(p[0]);
  q[0] = Store<T>(f);
  for (int k = 1; k < n; ++k) {
    f = std::fmaf(decay, f, static_cast<float>(p[k * st]));
    q[k * st] = Store<T>(f);
  }
  // The backward pass reads p again after q has been written, which is why input and output must
  // not share memory. The example ends as 4, 8, 4.
  float g = static_cast<float>(p[(n - 1) * st]);
  for (int k = n - 2; k >= 0; --k) {
    // g is added before it takes in sample k, so a sample counts once in its own output and not
    // twice.
    q[k * st] = Store<T>(g * decay + static_cast<float>(q[k * st]));
    g = g * decay + static_cast<float>(p[k * st]);
  }
}

enum class Axis { X, Y, Z };

// Sweeps every line of the axis over a grid with z extent dz (D, or D + 2
// for an edge grid).
template <typename T>
void SweepGrid(const T* in, T* out, const Dims& d, int dz, Axis axis, float decay) {
  // Cells lie with z running fastest, then x, then y: index z + dz * (x + W * y). Neighbours are
  // therefore 1 apart in z, dz in x and dz * W in y, and these are the strides given to SweepLine.
  const int W = d.W, H = d.H;
  switch (axis) {
    case Axis::X:
      for (int y = 0; y < H; ++y)
        for (int z = 0; z < dz; ++z) {
          const ptrdiff_t o = z + static_cast<ptrdiff_t>(dz) * W * y;
          SweepLine(in + o, out + o, W, dz, decay);
        }
      break;
    case Axis::Y:
      for (int x = 0; x < W; ++x)
        for (int z = 0; z < dz; ++z) {
          const ptrdiff_t o = z + static_cast<ptrdiff_t>(dz) * x;
          SweepLine(in + o, out + o, H, static_cast<ptrdiff_t>(dz) * W, decay);
        }
      break;
    case Axis::Z:
      // The z lines follow one another in memory, so one loop covers x and y together.
      for (int32_t line = 0; line < W * H; ++line) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(line) * dz;
        SweepLine(in + o, out + o, dz, 1, decay);
      }
      break;
  }
}

// Refuses with 1 when a grid has the wrong size or when both arguments share a buffer, even
// through two different Array3D objects.
template <typename T>
int SweepPlain(const Array3D<T>* in, Array3D<T>* out, const HFBSGridParams& p, Axis axis) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(in, d.cells) || !Holds(out, d.cells) || in == out || in->mpData == out->mpData)
    return 1;
  SweepGrid(in->mpData, out->mpData, d, d.D, axis, p.sweepDecay);
  return 0;
}

int SweepEdge(const Array3D<float>* in, Array3D<float>* out, const HFBSGridParams& p, Axis axis) {
  Dims d;
  if (!DimsOf(p, &d) || !Holds(in, d.edgeCells) || !Holds(out, d.edgeCells) || in == out ||
      in->mpData == out->mpData)
    return 1;
  if (axis == Axis::Z) {
    // Interior of every line only; the repeated ends follow.
    for (int32_t line = 0; line < d.W * d.H; ++line) {
      // The + 1 steps over the repeated cell at the start of the line, and the length D stops
      // before the one at its end. Sweeping them too would count the end samples again.
      const ptrdiff_t o = static_cast<ptrdiff_t>(line) * (d.D + 2) + 1;
      SweepLine(in->mpData + o, out->mpData + o, d.D, 1, p.sweepDecay);
    }
  } else {
    SweepGrid(in->mpData, out->mpData, d, d.D + 2, axis, p.sweepDecay);
  }
  // The ends must be renewed after every axis, because the z sweep leaves them unwritten and the
  // others blur them as ordinary layers.
  RefreshEdges(out->mpData, d);
  return 0;
}

}  // namespace

int laplaceSweepX(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::X);
}
int laplaceSweepY(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Y);
}
int laplaceSweepZ(const Array3D<float>* in, Array3D<float>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Z);
}
int laplaceSweepXEx3(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p) {
  return SweepEdge(inEdge, outEdge, p, Axis::X);
}
int laplaceSweepYEx2(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p) {
  return SweepEdge(inEdge, outEdge, p, Axis::Y);
}
int laplaceSweepZEx2(const Array3D<float>* inEdge, Array3D<float>* outEdge, HFBSGridParams p) {
  return SweepEdge(inEdge, outEdge, p, Axis::Z);
}
// The integer sweeps truncate at every store, so a blur over three axes loses fractions at each
// step, unlike the float versions.
int laplaceSweepX_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::X);
}
int laplaceSweepY_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Y);
}
int laplaceSweepZ_fix(const Array3D<int32_t>* in, Array3D<int32_t>* out, HFBSGridParams p) {
  return SweepPlain(in, out, p, Axis::Z);
}
