// The depth engine as a caller sets it up: init's inputs built through the
// public entry points (the calibration blob, the state buffer, the exported
// distortion table and the init record that names them), a handle created,
// initialised, freed and destroyed with the object, and the three images of
// one processing call.
#pragma once

#include <cstdint>
#include <vector>

#include "kuzo_dualcam_depth_preview.h"
#include "ryx_dualcam_handle.h"
#include "ryx_test_calib.h"
#include "ryx_test_library_image.h"
#include "ryx_test_scene.h"
#include "ryx_test_sizes.h"

namespace ryxtest {

constexpr int kStateSize = 6260;

// The depth size the engine picks for a preview (0 x 0 when it refuses).
DepthSize DepthSizeFor(int previewW, int previewH);

enum class DistortionTable {
  kExported,  // filled by the table export for the depth size and angle
  kZeros,     // left zero
  kIdentity,  // every point maps to itself
};

struct EngineSetup {
  int previewW = 4000, previewH = 3000;
  int angle = 0;
  // In stored form; empty: no blob (init reads the file named in calibInfo).
  std::vector<uint8_t> blob = CalibBlob(CalibFields{}, 888);
  // A state buffer and a distortion table are given, so that init builds a
  // self-calibration engine; without them it builds none.
  bool selfCalibration = true;
  DistortionTable table = DistortionTable::kExported;
  DualCamCalibInfo calibInfo{};
};

// The default setup over the synthetic scene's calibration, so that the
// engine's sparse pass runs to its end on the scene's pair.
EngineSetup SceneEngineSetup();

// Everything init is given, owned here; params points into this object.
class EngineInputs {
 public:
  explicit EngineInputs(const EngineSetup& setup = EngineSetup());
  EngineInputs(const EngineInputs&) = delete;
  EngineInputs& operator=(const EngineInputs&) = delete;

  std::vector<uint8_t> blob, state;
  std::vector<float> lut;
  KDCB_DEPTH_INIT_PARAMS params;
  DepthSize depth;
  int tableStatus = 0;  // the table export's status (0 when not exported)
};

// A handle created and initialised over `params` (which must outlive it);
// freed and destroyed with the object, where a status other than 0 is
// reported as a failure.
class Engine {
 public:
  explicit Engine(KDCB_DEPTH_INIT_PARAMS& params);
  explicit Engine(EngineInputs& inputs) : Engine(inputs.params) {}
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int initStatus() const { return initStatus_; }
  void* handle() const { return handle_; }
  StruHandleEngine* hd() const { return static_cast<StruHandleEngine*>(handle_); }
  StruDepthEngine* e() const { return handle_ ? hd()->pstruDepthEngine : nullptr; }
  // One turn of the worker loop on this thread (worker autostart off).
  bool WorkerTurn();
  // Free, then destroy; returns free's status, destroy's in destroyStatus().
  int Close();
  int destroyStatus() const { return destroyStatus_; }

 private:
  void* handle_ = nullptr;
  int initStatus_ = -1;
  int destroyStatus_ = 0;
  bool closed_ = false;
};

// The three images of one processing call at w x h, from the library's
// allocator: the main image (format 18: luma 0, chroma 128), the auxiliary
// luma (9, 0) and the output (9, every byte 0xA5, so that an output the call
// did not touch shows).
struct Frame {
  Frame(int w, int h);
  // The scene's pair in the lumas.
  explicit Frame(const StereoScene& scene);
  void SetLuma(const std::vector<uint8_t>& main, const std::vector<uint8_t>& aux);
  OwnedImage L, R, out;
};

// A per-frame record with the reference point at (x, y) and no rectangles.
KDCB_DEPTH_INPUT_PARAM InputAt(int x, int y);

// How many times one init on a fresh handle consults the allocation seam
// (the length of an allocation-failure sweep over it); -1 when that init
// does not succeed.
long InitAllocationCount(KDCB_DEPTH_INIT_PARAMS& params);

}  // namespace ryxtest
