// The planes of one self-calibration call and a record over them, shared by
// the tests of the engine and of its per-pass estimate.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ryx_selfcalib_types.h"

namespace selfcaltest {

// Main and auxiliary planes, and the two rectified planes.
struct Planes {
  std::vector<uint8_t> imgL, imgR, rectL, rectR;
};

// A zero-filled record over the planes: every source, image and output size
// w x h, warp mode 2, the scale and the calibration mode.
inline Ryx_rectifyParasPreview_in RecordOver(Planes& p, int w, int h, double scale, int calibMode) {
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.imgL = p.imgL.data();
  r.imgR = p.imgR.data();
  r.rectL = p.rectL.data();
  r.rectR = p.rectR.data();
  r.srcWidthL = r.srcWidthR = r.imgWidthL = r.imgWidthR = r.outWidth = w;
  r.srcHeightL = r.srcHeightR = r.imgHeightL = r.imgHeightR = r.outHeight = h;
  r.warpMode = 2;
  r.scale = scale;
  r.calibMode = calibMode;
  return r;
}

}  // namespace selfcaltest
