// The depth object that the sparse pass keeps between passes, and the
// mounting-angle classes that decide its work orientation. Apart from the
// sparse pass itself, so that the stereo setup can use the object without
// depending on the pass that calls it.
#pragma once

#include <cstdint>

#include "ryx_image.h"
#include "ryx_mem.h"
#include "ryx_stereobm.h"

class HFBS;
struct BilateralSolverTemporally;

struct StruDualcamDepth {
  void* handle;  // the StruHandleEngine the object belongs to
  BilateralSolverTemporally* pTemporalSolver;  // released by the owner before Dualcam_depth_free
  HFBS* pHFBS[3];        // null until RYX_DualCamera_DsDepth makes them; deleted with the object
  uint8_t* deviceId;     // 256 bytes, the first 100 zero: control text of the inverse rectification
  KImage imgRectL;       // format 9, rectified main (angles that are not right angles)
  KImage imgRectR;       // format 9, auxiliary warped onto the main image's rectified frame
  KImage imgL4SpDepth;   // format 9, main luma in work orientation
  KImage imgR4SpDepth;   // format 9, auxiliary luma in work orientation
  KImage imgSpDepth;     // format 9, 8-bit depth code in work orientation
  KImage imgConf;        // format 21, sizes conf8U; not written
  KImage disparity;      // format 22, 1/32 pixel
  KImage conf8U;         // format 9, the block matcher's confidence image
  int32_t iBuffersMade;  // 1 once the stereo setup has set up the matcher
  stStereoBMPara sBMPara;
  StruMemPool* pPoolSolver;
  StruMemPool* pPoolDepth;  // every image and matcher buffer of this record
};

namespace ryxdepth {

// Mounting angles whose work orientation exchanges width and height.
inline bool IsQuarterAngle(int a) { return (a >= 45 && a <= 134) || (a >= 225 && a <= 314); }
inline bool IsRightAngle(int a) { return a == 0 || a == 90 || a == 180 || a == 270; }

}  // namespace ryxdepth
