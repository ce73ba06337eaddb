/*
 * Builds the init record and the buffers it points to, then runs a handle through create, init,
 * free and destroy. EngineInputs must exist before an Engine and outlive it, because the record
 * holds raw pointers into its vectors. Frame and InputAt supply the images and the per-frame
 * record of a call, and InitAllocationCount measures a single init on a handle of its own.
 */
#include "ryx_test_engine.h"

#include <cstring>
#include <string>

#include "ryx_mem.h"
#include "ryx_test_report.h"
#include "ryx_test_seams.h"

namespace ryxtest {

DepthSize DepthSizeFor(int previewW, int previewH) {
  DepthSize d{0, 0};
  // A refusing call may have written one of the sizes already, so both are reset.
  if (KUZO_Dualcam_depth_size_preview(previewW, previewH, &d.w, &d.h, 0) != 0) d = {0, 0};
  return d;
}

EngineInputs::EngineInputs(const EngineSetup& s) : blob(s.blob), depth(DepthSizeFor(s.previewW, s.previewH)) {
  std::memset(&params, 0, sizeof params);
  params.srcImgW = s.previewW;
  params.srcImgH = s.previewH;
  params.camera_structure = s.angle;
  params.pCalibData = blob.empty() ? nullptr : blob.data();
  params.sCalibInfo = s.calibInfo;
  // Returning here leaves the state and table pointers null from the memset.
  if (!s.selfCalibration) return;
  state.assign(kStateSize, 0);
  const size_t n = static_cast<size_t>(depth.w) * depth.h;
  // Two planes of n floats, first x and then y. At depth width 4, point (1, 2) has its x at index
  // 9 and its y at n + 9.
  lut.assign(2 * n, 0.0f);
  if (s.table == DistortionTable::kIdentity) {
    for (int y = 0; y < depth.h; ++y)
      for (int x = 0; x < depth.w; ++x) {
        lut[static_cast<size_t>(y) * depth.w + x] = static_cast<float>(x);
        lut[n + static_cast<size_t>(y) * depth.w + x] = static_cast<float>(y);
      }
  } else if (s.table == DistortionTable::kExported) {
    Ryx_rectifyParasPreview_S t;
    std::memset(&t, 0, sizeof t);
    t.imgWidthL = t.imgWidthR = t.lutWidth = depth.w;
    t.imgHeightL = t.imgHeightR = t.lutHeight = depth.h;
    t.rotation = s.angle;
    tableStatus = KUZO_SaveDistortionLUTPreview(t, params.pCalibData, 0, lut.data(),
                                                params.pCalibData ? nullptr : &params.sCalibInfo);
  }
  params.pCalibState = state.data();
  params.pfDistortLUT = lut.data();
}

Engine::Engine(KDCB_DEPTH_INIT_PARAMS& params) {
  handle_ = KUZO_DualCam_Create_Preview();
  // If create gives null, init is not called and the status stays -1.
  if (handle_) initStatus_ = KUZO_Dualcam_depth_init_preview(handle_, &params);
}

bool Engine::WorkerTurn() { return ryxdepthtest::WorkerTurn(handle_); }

int Engine::Close() {
  // A second call does nothing and returns 0; destroyStatus() keeps the first call's result.
  if (closed_) return 0;
  closed_ = true;
  if (!handle_) return 0;
  const int st = KUZO_Dualcam_depth_free_preview(handle_);
  destroyStatus_ = KUZO_DualCam_Destroy_Preview(handle_);
  handle_ = nullptr;
  return st;
}

Engine::~Engine() {
  // After an explicit Close the caller already had both statuses, so nothing is reported here.
  if (closed_) return;
  const int st = Close();
  if (st != 0) KitFailure(__FILE__, __LINE__, "engine: free returned " + std::to_string(st));
  if (destroyStatus_ != 0) KitFailure(__FILE__, __LINE__, "engine: destroy returned " + std::to_string(destroyStatus_));
}

Frame::Frame(int w, int h) : L(w, h, 18), R(w, h, 9), out(w, h, 9) {
  if (L.im.data[0]) {
    L.Fill(0, 0);
    L.Fill(1, 128);
  }
  if (R.im.data[0]) R.Fill(0, 0);
  if (out.im.data[0]) out.Fill(0, 0xA5);
}

// Delegating first sets the chroma and output fills; then only the two lumas are replaced.
Frame::Frame(const StereoScene& scene) : Frame(scene.spec.width, scene.spec.height) {
  SetLuma(scene.imgL, scene.imgR);
}

void Frame::SetLuma(const std::vector<uint8_t>& main, const std::vector<uint8_t>& aux) {
  L.Set(0, main);
  R.Set(0, aux);
}

KDCB_DEPTH_INPUT_PARAM InputAt(int x, int y) {
  KDCB_DEPTH_INPUT_PARAM in;
  std::memset(&in, 0, sizeof in);
  in.iRefPointX = x;
  in.iRefPointY = y;
  return in;
}

EngineSetup SceneEngineSetup() {
  EngineSetup s;
  s.blob = CalibBlob(SceneCalibFields(), 888);
  return s;
}

long InitAllocationCount(KDCB_DEPTH_INIT_PARAMS& params) {
  void* h = KUZO_DualCam_Create_Preview();
  if (!h) return -1;
  // Reset after create and read before destroy, so that only init's own requests count.
  ryxTestResetAllocFailure();
  const bool ok = KUZO_Dualcam_depth_init_preview(h, &params) == 0;
  const long n = ryxTestAllocCount();
  const bool gone = KUZO_DualCam_Destroy_Preview(h) == 0;
  return ok && gone ? n : -1;
}

}  // namespace ryxtest
