// The synthetic scene of the preview tests: a near square in the middle
// third of the image on a far background, as the sparse pass and the
// cameras would give it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ryx_image.h"

namespace scene {

inline bool InNearSquare(int x, int y, int w, int h) {
  return x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
}

// Sparse-pass output: code 200 on the square, 60 elsewhere, full confidence.
inline void FillSparse(KImage& depth, KImage& conf) {
  for (int y = 0; y < depth.height; ++y) {
    uint8_t* d = depth.data[0] + static_cast<ptrdiff_t>(y) * depth.stride[0];
    int32_t* c = reinterpret_cast<int32_t*>(conf.data[0] + static_cast<ptrdiff_t>(y) * conf.stride[0]);
    for (int x = 0; x < depth.width; ++x) {
      d[x] = InNearSquare(x, y, depth.width, depth.height) ? 200 : 60;
      c[x] = 16384;
    }
  }
}

// Luma of both cameras' w x h images: the square brighter than the background.
inline void FillLuma(KImage& L, KImage& R, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool near = InNearSquare(x, y, w, h);
      L.data[0][y * L.stride[0] + x] = near ? 220 : 40;
      R.data[0][y * R.stride[0] + x] = near ? 220 : 40;
    }
}

}  // namespace scene
