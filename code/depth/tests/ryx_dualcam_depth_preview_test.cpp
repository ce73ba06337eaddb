/*
 * Drives the preview depth engine through its handle functions: create, init, process, free and
 * destroy. A process call may hand a frame to a worker, which runs a sparse and then a dense pass;
 * a later process call publishes the dense result, and until then the output is zero. Most tests
 * replace the sparse pass with FakeSparse, stop the clock and run the worker one turn at a time,
 * so that schedules can be checked call by call. They read the engine's own fields, such as
 * iNewFrame for a waiting frame and pLastDenseSlot for a published result. The last tests use a
 * real worker thread.
 */
#include "ryx_dualcam_depth_preview.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_depth_timing.h"
#include "ryx_preview_test_scene.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

namespace {

using ryxtest::CalibBlob;
using ryxtest::CalibFields;

using ryxtest::ScopedFakeClock;

// --- a sparse pass that supplies depth directly ------------------------------
std::vector<int>* g_sparseFrames = nullptr;
// Status that FakeSparse returns; anything but 0 makes the pass fail. Tests leave it changed, so
// the fixture's SetUp and the real-thread test set it back to 0 before they start.
int g_sparseStatus = 0;

// The frame number is recorded before the status is looked at, so failed passes count as attempts.
// On failure depth and conf are left unwritten.
int FakeSparse(void* /*handle*/, int frame, KImage& depth, KImage& conf) {
  if (g_sparseFrames) g_sparseFrames->push_back(frame);
  if (g_sparseStatus != 0) return g_sparseStatus;
  scene::FillSparse(depth, conf);
  return 0;
}

// The kit's frame with the scene's square, brighter, in both lumas.
struct Frame {
  // kit must stay the first member: the references below bind to images inside it, and members are
  // initialised in the order of declaration.
  ryxtest::Frame kit;
  KImage &L, &R, &out;
  Frame(int w, int h) : kit(w, h), L(kit.L.im), R(kit.R.im), out(kit.out.im) { scene::FillLuma(L, R, w, h); }
};

// Init's inputs for a blob calibration and a preview size; no state buffer
// or table, so no self-calibration engine is built.
ryxtest::EngineSetup BlobSetup(int w, int h) {
  // The other fields keep the defaults of EngineSetup; tests that need a particular blob set it
  // themselves.
  ryxtest::EngineSetup s;
  s.previewW = w;
  s.previewH = h;
  s.selfCalibration = false;
  return s;
}

// An initialised engine whose worker is driven by the test, on the clock
// that stands still.
class EngineTest : public ::testing::Test {
 protected:
  static ryxtest::EngineSetup Inputs() {
    ryxtest::EngineSetup s;
    s.blob = CalibBlob(CalibFields{}, 2208);
    s.table = ryxtest::DistortionTable::kZeros;
    return s;
  }
  void SetUp() override {
    // Properties are shared by the whole process, so a value left by another test could switch the
    // depth call off.
    ryxhost::PropertyClearAll();
    g_sparseStatus = 0;
    input_ = ryxtest::InputAt(2000, 1500);
    engine_ = std::make_unique<ryxtest::Engine>(inputs_);
    handle_ = engine_->handle();
    // Later steps dereference the handle, so a failed creation has to stop the test here.
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(engine_->initStatus(), 0);
  }
  void TearDown() override {
    // Close reports on freeing the engine and destroyStatus on the handle, so a failure in either
    // step is told apart.
    EXPECT_EQ(engine_->Close(), 0);
    EXPECT_EQ(engine_->destroyStatus(), 0);
    // The vector is a local of the test that set this pointer, so it must not stay behind for the
    // next test.
    g_sparseFrames = nullptr;
  }
  // Looks behind the opaque handle. The pointer is valid only between init and free, so it is
  // fetched afresh rather than kept in the fixture.
  StruDepthEngine* engine() { return static_cast<StruHandleEngine*>(handle_)->pstruDepthEngine; }
  int Process(Frame& f, bool withR = true, int* update = nullptr) {
    // Starting at -1 lets the call run when the test does not care about the update flag; a null
    // pointer for it would be refused.
    int u = -1, focal = -1;
    const int st = KUZO_Dualcam_depth_process_preview(handle_, &f.L, withR ? &f.R : nullptr, &f.out, &input_,
                                                      update ? update : &u, &focal);
    return st;
  }

  // These replacements are members declared before engine_, so they are in place when SetUp builds
  // the engine and are removed only after engine_ has been destroyed.
  const ryxtest::ScopedWorkerAutostart autostart_{false};
  const ryxtest::ScopedSparsePass sparse_{FakeSparse};
  const ScopedFakeClock clock_;
  ryxtest::EngineInputs inputs_{Inputs()};
  std::unique_ptr<ryxtest::Engine> engine_;
  KDCB_DEPTH_INPUT_PARAM input_;
  void* handle_ = nullptr;
};

TEST(DepthSize, TableAndRefusals) {
  struct Case {
    int w, h, dw, dh;
  };
  // The depth size follows the aspect ratio: 16:9 gives 420x236 and a square gives 272x272.
  // 1500x1000 and the portrait 3000x4000 both get the 4:3 size of 360x270.
  const Case cases[] = {{4000, 3000, 360, 270}, {1920, 1080, 420, 236}, {1080, 1080, 272, 272},
                        {2400, 1080, 432, 200}, {2560, 1080, 480, 204}, {1500, 1000, 360, 270},
                        {3000, 4000, 360, 270}};
  for (const Case& c : cases) {
    int w = -1, h = -1;
    EXPECT_EQ(KUZO_Dualcam_depth_size_preview(c.w, c.h, &w, &h, 0), 0);
    EXPECT_EQ(w, c.dw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.dh) << c.w << "x" << c.h;
  }
  int w = 7, h = 7;
  EXPECT_EQ(KUZO_Dualcam_depth_size_preview(0, 3000, &w, &h, 0), 3);
  EXPECT_EQ(KUZO_Dualcam_depth_size_preview(4000, 0, &w, &h, 0), 3);
  EXPECT_EQ(KUZO_Dualcam_depth_size_preview(4000, 3000, nullptr, &h, 0), 3);
  EXPECT_EQ(KUZO_Dualcam_depth_size_preview(4000, 3000, &w, nullptr, 0), 3);
  // A refused call must not touch its outputs, so the 7 set before is still there.
  EXPECT_EQ(w, 7);
}

TEST(Lifecycle, CodesWithoutEngine) {
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(nullptr), 3);
  {
    ryxtest::LogCapture cap;
    // Freeing a null handle gives 1 and a log line, while destroying one gives 3; the two codes
    // are not interchangeable.
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(nullptr), 1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "KDCDP --- free, error pHandleEngineTmp null! \n");
  }
  void* h = KUZO_DualCam_Create_Preview();
  ASSERT_NE(h, nullptr);
  int focal = -1;
  EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &focal), 1);
  EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(nullptr, &focal), 1);
  // A handle without an engine can be freed repeatedly with status 0, which lets callers clean up
  // without tracking whether init succeeded.
  EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
  EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
  EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, nullptr), 1);
  EXPECT_EQ(KUZO_SelfCalibSizePreview(), 6260);
  EXPECT_EQ(RYX_Dualcam_Handle_Create_preview(h, 0, 0), 0);
  EXPECT_EQ(RYX_Dualcam_Handle_Free_preview(h), 0);
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
  // Placed last because the handle above has to be created normally; now the first allocation
  // fails and creation must return null.
  const ryxtest::ScopedAllocFailure fail(1);
  EXPECT_EQ(KUZO_DualCam_Create_Preview(), nullptr);
}

TEST(Lifecycle, InitFocalLengthFromBlobAndFiles) {
  const ryxtest::ScopedWorkerAutostart noWorker(false);
  CalibFields f;
  ryxtest::EngineSetup setup;
  setup.previewW = 1920;
  setup.previewH = 1080;
  setup.blob = CalibBlob(f, 888);
  setup.table = ryxtest::DistortionTable::kZeros;
  ryxtest::EngineInputs inputs(setup);
  KDCB_DEPTH_INIT_PARAMS& p = inputs.params;
  void* h = KUZO_DualCam_Create_Preview();
  {
    ryxtest::LogCapture cap;
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    // The blob as it stands: 3210.5 * (420 / 4000) = 337.10.
    int focal = -1;
    // The focal length is scaled from the 4000-wide calibration to the depth width of 420, then
    // truncated from 337.10 to 337.
    EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &focal), 0);
    EXPECT_EQ(focal, 337);
    bool sawSize = false;
    for (const auto& l : cap.lines())
      if (l.text == "KDCDP --- init, camera_structure: 0 ,srcImgW: 1920 ,srcImgH: 1080 ,iDepthW: 420 , iDepthH: 236\n")
        sawSize = true;
    EXPECT_TRUE(sawSize);
    // A second init on a handle that holds an engine is refused.
    EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 3);
  }
  EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);

  // Files: each camera adapted to its crop and output size before the focal
  // length is taken. fx = 3210.5 and cx = 2004.75 of a 4000-wide calibration.
  // Whole width to 2000: s = 2, fx 1605.25, cx 1002.375, focal
  // 1605.25 * (420 / 2000) = 337.10. A centred crop of 2400 to 1200: s = 2,
  // fx 1605.25, cx (2004.75 - 800) / 2 = 602.375, focal 1605.25 * 0.35 =
  // 561.84, truncated to 561.
  ryxtest::TempFile bin("calib.bin", CalibBlob(f, 1360));
  ryxtest::TempFile json("calib.json", ryxtest::CalibJson(f));
  struct FileCase {
    std::string path;
    int crop, out;  // main camera width; heights keep 4:3
    int focal;
    std::string line;
  };
  // Binary and JSON files carry the same calibration, so both must log the same numbers for the
  // same crop.
  const FileCase files[] = {
      {bin.path(), 4000, 2000, 337, "KDCDP --- init, fx:1605,cx:1002,widthsrc:1920,mastwidth:2000,fxscale:337\n"},
      {bin.path(), 2400, 1200, 561, "KDCDP --- init, fx:1605,cx:602,widthsrc:1920,mastwidth:1200,fxscale:561\n"},
      {json.path(), 4000, 2000, 337, "KDCDP --- init, fx:1605,cx:1002,widthsrc:1920,mastwidth:2000,fxscale:337\n"},
      {json.path(), 2400, 1200, 561, "KDCDP --- init, fx:1605,cx:602,widthsrc:1920,mastwidth:1200,fxscale:561\n"},
  };
  // With no blob in memory, init falls back to the path in sCalibInfo.
  p.pCalibData = nullptr;
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.path + " crop " + std::to_string(c.crop));
    std::snprintf(p.sCalibInfo.calibPath, sizeof p.sCalibInfo.calibPath, "%s", c.path.c_str());
    p.sCalibInfo.cropWidthL = p.sCalibInfo.cropWidthR = c.crop;
    p.sCalibInfo.cropHeightL = p.sCalibInfo.cropHeightR = c.crop * 3 / 4;
    p.sCalibInfo.outWidthL = p.sCalibInfo.outWidthR = c.out;
    p.sCalibInfo.outHeightL = p.sCalibInfo.outHeightR = c.out * 3 / 4;
    ryxtest::LogCapture cap;
    ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
    int focal = -1;
    EXPECT_EQ(KUZO_Dualcam_depth_Get_FocalLength(h, &focal), 0);
    // In the cropped case the depth scale is 420 / 1200 = 0.35 and 1605.25 * 0.35 truncates to
    // 561. Ignoring the crop's output width would give 337 again.
    EXPECT_EQ(focal, c.focal);
    bool seen = false;
    // Init logs several lines, so the expected one is searched for rather than taken by position.
    for (const auto& l : cap.lines()) seen = seen || l.text == c.line;
    EXPECT_TRUE(seen);
    EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
  }
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
}

TEST(Lifecycle, InitCalibrationErrors) {
  CalibFields f;
  ryxtest::TempFile wrongSize("wrong.bin", CalibBlob(f, 1000));
  ryxtest::TempFile empty("empty.bin", std::vector<uint8_t>{});
  ryxtest::TempFile badJson("bad.json", std::string("{ not json"));
  struct Case {
    std::string path;
    int status;
    std::string message;  // a line that must be logged
  };
  // The codes separate the causes: 18 for a file that cannot be read or parsed, 3 for a wrong
  // length, 2 for an empty file or an unknown ending. The ending is case sensitive, so calib.BIN
  // is refused like x.txt.
  const Case cases[] = {
      {wrongSize.path(), 3, "RECTIFY_LOG: [FATAL ERROR] Wrong calib data size! in file code/depth/src/ryx_dualcam_depth_preview, in line 583.\n"},
      {"/nonexistent/calib.bin", 18, "RECTIFY_LOG: [FATAL ERROR] readCalibBinFile failed! in file code/depth/src/ryx_dualcam_depth_preview, in line 573.\n"},
      // The reader refuses an empty file with 2, and init passes that on.
      {empty.path(), 2, "RECTIFY_LOG: [FATAL ERROR] readCalibBinFile failed! in file code/depth/src/ryx_dualcam_depth_preview, in line 573.\n"},
      {badJson.path(), 18, "RECTIFY_LOG: [FATAL ERROR] parseCalibDataFromJson failed! in file code/depth/src/ryx_dualcam_depth_preview, in line 611.\n"},
      {"calib.BIN", 2, "RECTIFY_LOG: [FATAL ERROR] unsupported calibdata format! in file code/depth/src/ryx_dualcam_depth_preview, in line 617.\n"},
      {"x.txt", 2, "RECTIFY_LOG: [FATAL ERROR] unsupported calibdata format! in file code/depth/src/ryx_dualcam_depth_preview, in line 617.\n"},
  };
  void* h = KUZO_DualCam_Create_Preview();
  for (const Case& c : cases) {
    KDCB_DEPTH_INIT_PARAMS p;
    // Zeroing the struct also clears the calibration pointer, which sends init to the file path.
    std::memset(&p, 0, sizeof p);
    p.srcImgW = 4000;
    p.srcImgH = 3000;
    std::snprintf(p.sCalibInfo.calibPath, sizeof p.sCalibInfo.calibPath, "%s", c.path.c_str());
    ryxtest::LogCapture cap;
    EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), c.status) << c.path;
    bool seen = false;
    for (const auto& l : cap.lines()) seen = seen || l.text == c.message;
    EXPECT_TRUE(seen) << c.path;
    // A failed init leaves no engine on the handle, and so the same handle can serve the next
    // case.
    EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pstruDepthEngine, nullptr);
  }
  // A path that fills all 1024 characters without a NUL.
  KDCB_DEPTH_INIT_PARAMS p;
  std::memset(&p, 0, sizeof p);
  std::memset(p.sCalibInfo.calibPath, 'a', sizeof p.sCalibInfo.calibPath);
  // Without a terminator no known ending can be found, so the status is the same 2 as for an
  // unsupported format.
  EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 2);
  // Crop sizes of 0 are refused before anything is allocated.
  ryxtest::TempFile bin("ok.bin", CalibBlob(f, 888));
  // The struct is still zero apart from the path, so this file is a valid calibration with crop
  // sizes of 0.
  std::snprintf(p.sCalibInfo.calibPath, sizeof p.sCalibInfo.calibPath, "%s", bin.path().c_str());
  EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 3);
  EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pstruDepthEngine, nullptr);
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
}

TEST(Lifecycle, AllocationFailuresAndThreadStartFailure) {
  ryxtest::EngineInputs inputs(BlobSetup(4000, 3000));
  KDCB_DEPTH_INIT_PARAMS& p = inputs.params;
  void* h = KUZO_DualCam_Create_Preview();
  // The first allocation is for the self-calibration engine, the second for the depth engine. When
  // the second fails, the first must be released again, which is why both pointers are checked.
  for (long nth : {1L, 2L}) {
    ryxtest::LogCapture cap;
    {
      const ryxtest::ScopedAllocFailure fail(nth);
      EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 1);
    }
    EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pstruDepthEngine, nullptr);
    EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pSelfcalibengine, nullptr);
    const std::string want = nth == 1 ? "KDCDP --- init, NULL == pstruSelfcalibEngineTmp"
                                      : "KDCDP --- init, NULL == pstruDepthEngineTmp";
    bool seen = false;
    for (const auto& l : cap.lines()) seen = seen || l.text == want;
    EXPECT_TRUE(seen) << nth;
  }
  {
    // Here the memory is available but the worker cannot start. Init must undo its work and report
    // 1, since an engine without a worker would never deliver depth.
    const ryxtest::ScopedThreadStartFailure noThread(true);
    EXPECT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 1);
  }
  EXPECT_EQ(static_cast<StruHandleEngine*>(h)->pstruDepthEngine, nullptr);
  // Zero preview size: 0 x 0 depth, no work images; every call refused.
  p.srcImgW = 0;
  ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &p), 0);
  Frame fr(360, 270);
  KDCB_DEPTH_INPUT_PARAM in;
  std::memset(&in, 0, sizeof in);
  int upd = 0;
  // The images match a common depth size, yet they are refused with 3 because the engine's own
  // size is 0x0.
  EXPECT_EQ(KUZO_Dualcam_depth_process_preview(h, &fr.L, &fr.R, &fr.out, &in, &upd, nullptr), 3);
  EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);  // the worker ended at once
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
}

TEST(Lifecycle, DestroyRunsFreeFirst) {
  ryxtest::EngineInputs inputs(BlobSetup(4000, 3000));
  void* h = KUZO_DualCam_Create_Preview();
  ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &inputs.params), 0);  // real worker thread
  // Free is left out on purpose: destroy has to stop the running worker and release the engine by
  // itself.
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);         // leak checker: nothing left
}

TEST(TableExport, ArgumentChecks) {
  Ryx_rectifyParasPreview_S p;
  std::memset(&p, 0, sizeof p);
  // 5001 and, further down, 0 lie outside the accepted table widths. The pointers are valid in
  // both calls, so the width alone is refused.
  p.lutWidth = 5001;
  p.lutHeight = 1;
  std::vector<float> lut(10);
  std::vector<uint8_t> blob = CalibBlob(CalibFields{}, 888);
  {
    ryxtest::LogCapture cap;
    EXPECT_EQ(KUZO_SaveDistortionLUTPreview(p, blob.data(), 0, lut.data(), nullptr), 3);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines()[0].text, "KUZO_Dualcam_depth_preview --- invalid input parameters\n");
  }
  p.lutWidth = 0;
  EXPECT_EQ(KUZO_SaveDistortionLUTPreview(p, blob.data(), 0, lut.data(), nullptr), 3);
  // From here the width is acceptable, so each remaining refusal is due to the one null pointer.
  p.lutWidth = 5;
  EXPECT_EQ(KUZO_SaveDistortionLUTPreview(p, nullptr, 0, lut.data(), nullptr), 3);
  EXPECT_EQ(KUZO_SaveDistortionLUTPreview(p, blob.data(), 0, nullptr, nullptr), 3);
}

TEST_F(EngineTest, PropertyGate) {
  Frame fr(360, 270);
  struct Case {
    const char* value;  // null: unset
    bool runs;
  };
  // The value is read as a leading number: "off" has no digits and counts as 0, "12x" counts as
  // 12. An empty or unset property leaves the depth call switched on.
  const Case cases[] = {{"0", false}, {"off", false}, {"", true}, {nullptr, true}, {"1", true}, {"12x", true}};
  for (const Case& c : cases) {
    if (c.value)
      ryxhost::PropertySet("camera.ryx.dualbokeh.enable.depth", c.value);
    else
      ryxhost::PropertyClear("camera.ryx.dualbokeh.enable.depth");
    // The pattern shows whether the output was written at all. A switched-off call returns 0 and
    // leaves 0xA5 in place, while a running one writes zeros because no dense result exists yet.
    std::memset(fr.out.data[0], 0xA5, 360 * 270);
    const int before = engine()->iFrameCount;
    EXPECT_EQ(Process(fr), 0);
    EXPECT_EQ(engine()->iFrameCount - before, c.runs ? 1 : 0) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(fr.out.data[0][0], c.runs ? 0 : 0xA5) << (c.value ? c.value : "(unset)");
  }
  ryxhost::PropertyClearAll();
}

TEST_F(EngineTest, CheckTableWithMessages) {
  Frame fr(360, 270);
  Frame small(180, 134);
  KImage noPlane = fr.out;
  // The copy shares its pixels with fr.out; clearing the pointer in the copy does not affect the
  // original image.
  noPlane.data[0] = nullptr;
  KImage wrongFormat = fr.out;
  wrongFormat.format = 22;
  int upd = 0;
  const std::string P = "KDCBP --- KUZO_Dualcam_depth_process_preview : ";
  struct Case {
    void* h;
    KImage* L;
    KImage* R;
    KImage* out;
    KDCB_DEPTH_INPUT_PARAM* in;
    int* upd;
    int status;
    std::string msg;
  };
  KImage lNoPlane = fr.L;
  lNoPlane.data[0] = nullptr;
  // Each row breaks exactly one argument, so the status and message can be tied to one check. A
  // missing auxiliary image is not listed because it is allowed.
  const Case cases[] = {
      {nullptr, &fr.L, &fr.R, &fr.out, &input_, &upd, 3, P + "pHandleEngineTmp == NULL \n"},
      {handle_, nullptr, &fr.R, &fr.out, &input_, &upd, 3, P + "pImgL == NULL || psDepthInputParam == NULL \n"},
      {handle_, &fr.L, &fr.R, &fr.out, nullptr, &upd, 3, P + "pImgL == NULL || psDepthInputParam == NULL \n"},
      {handle_, &fr.L, &fr.R, nullptr, &input_, &upd, 3,
       P + "pOutImgDepth == NULL || pOutImgDepth->format != RYX_GRAY , 000 - pOutImgDepth->format : 0 \n"},
      {handle_, &fr.L, &fr.R, &wrongFormat, &input_, &upd, 3,
       P + "pOutImgDepth == NULL || pOutImgDepth->format != RYX_GRAY , 000 - pOutImgDepth->format : 22 \n"},
      {handle_, &fr.L, &fr.R, &small.out, &input_, &upd, 3,
       P + "depth size: (360, 270) != pOutImgDepth size:(180, 134) \n"},
      {handle_, &fr.L, &fr.R, &noPlane, &input_, &upd, 3, P + "pOutImgDepth->data[0] == NULL \n"},
      {handle_, &fr.L, &fr.R, &fr.out, &input_, nullptr, 3, P + "piRightUpdate == NULL \n"},
      {handle_, &small.L, &fr.R, &fr.out, &input_, &upd, 3, P + "depth size: (360, 270) != pInImgL size:(180, 134) \n"},
      {handle_, &fr.L, &small.R, &fr.out, &input_, &upd, 3, P + "depth size: (360, 270) != pInImgR size:(180, 134) \n"},
      {handle_, &lNoPlane, &fr.R, &fr.out, &input_, &upd, 3,
       "KDCBP --- RYX_Dualcam_depth_process_preview : pInImgL->data[0]== NULL \n"},
  };
  for (const Case& c : cases) {
    ryxtest::LogCapture cap;
    EXPECT_EQ(KUZO_Dualcam_depth_process_preview(c.h, c.L, c.R, c.out, c.in, c.upd, nullptr), c.status) << c.msg;
    // Exactly one line means that processing stopped at the first failed check.
    ASSERT_EQ(cap.lines().size(), 1u) << c.msg;
    EXPECT_EQ(cap.lines()[0].text, c.msg);
    // A refused call must release the busy marker again, or the next call would find the engine
    // occupied. It also must not count as a frame.
    EXPECT_EQ(engine()->iProcessBusy.load(), 0);
    EXPECT_EQ(engine()->iFrameCount, 0);
  }
}

TEST_F(EngineTest, ZerosAndHandOverUntilFirstResult) {
  Frame fr(360, 270);
  int upd = -1;
  EXPECT_EQ(Process(fr, true, &upd), 0);
  EXPECT_EQ(upd, 1);  // handed over, fresh auxiliary image wanted
  for (int i = 0; i < 360 * 270; ++i) ASSERT_EQ(fr.out.data[0][i], 0);
  // The frame is only marked as waiting; nothing takes it until the test runs a worker turn.
  EXPECT_EQ(engine()->iNewFrame, 1);
  // The worker is busy with nothing yet (idle flag still 1 until it takes it).
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));
  EXPECT_EQ(engine()->iNewFrame, 0);
  EXPECT_EQ(engine()->iWorkerIdle, 1);
  // Without the auxiliary image nothing is handed over, but a fresh one is asked for.
  EXPECT_EQ(Process(fr, false, &upd), 0);
  EXPECT_EQ(upd, 1);
  EXPECT_EQ(engine()->iNewFrame, 0);
}

TEST_F(EngineTest, WorkerScheduleSparseOnFirstAndEveryThird) {
  std::vector<int> frames;
  g_sparseFrames = &frames;
  StruDepthEngine* e = engine();
  for (int f = 0; f <= 6; ++f) {
    // The frame number and the new-frame flag are set under one lock, so that a worker never sees
    // the flag with an older number.
    pthread_mutex_lock(&e->frameMutex);
    e->iFrameSp = f;
    e->iNewFrame = 1;
    pthread_mutex_unlock(&e->frameMutex);
    ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));
  }
  // Frame 0 is due because nothing has run before; afterwards a pass is due when the number is 3
  // or more ahead of the last one, which gives 3 and 6.
  EXPECT_EQ(frames, (std::vector<int>{0, 3, 6}));
  // After the frame numbers wrap the pass is due at once.
  pthread_mutex_lock(&e->frameMutex);
  // The last pass was at 6, so a number of 1 can only follow a wrap. Waiting for a distance of 3
  // would otherwise hold the pass back for a long time.
  e->iFrameSp = 1;
  e->iNewFrame = 1;
  pthread_mutex_unlock(&e->frameMutex);
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));
  EXPECT_EQ(frames.back(), 1);
}

TEST_F(EngineTest, NoDensePassBeforeASparseSuccess) {
  Frame fr(360, 270);
  g_sparseStatus = 3;
  EXPECT_EQ(Process(fr), 0);
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));
  // This second call would publish a dense result if the worker had made one. The missing slot and
  // the zeros show that a failed sparse pass leads to no dense pass.
  EXPECT_EQ(Process(fr), 0);
  EXPECT_EQ(engine()->pLastDenseSlot, nullptr);
  for (int i = 0; i < 360 * 270; ++i) ASSERT_EQ(fr.out.data[0][i], 0);
}

TEST_F(EngineTest, EndToEndTrackedFilteredAndWritten) {
  Frame fr(360, 270);
  EXPECT_EQ(Process(fr), 0);                        // hands the frame over
  ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));  // sparse (supplied) and dense pass
  EXPECT_EQ(Process(fr), 0);                        // publishes, tracks and filters
  ASSERT_NE(engine()->pLastDenseSlot, nullptr);
  // The first sample is the image centre, inside the bright square at column 180, row 135; the
  // second is in the background near the corner. Nearer surfaces have larger values.
  const uint8_t nearV = fr.out.data[0][135 * fr.out.stride[0] + 180];
  const uint8_t farV = fr.out.data[0][20 * fr.out.stride[0] + 20];
  EXPECT_GT(nearV, 150);
  EXPECT_LT(farV, 110);
  EXPECT_GT(nearV, farV);
  EXPECT_EQ(engine()->iHaveLastOutput, 1);
}

TEST_F(EngineTest, SlowCallAt70001Microseconds) {
  Frame fr(360, 270);
  // Sets how long the next process call appears to take, in microseconds. The clock otherwise
  // stands still, so an unarmed call takes no time.
  ScopedFakeClock::Arm(70000);
  EXPECT_EQ(Process(fr), 0);
  EXPECT_EQ(engine()->iSlowSeen, 0);
  EXPECT_EQ(engine()->iSlowCount, 0);
  ryxtest::LogCapture cap;
  ScopedFakeClock::Arm(70001);
  EXPECT_EQ(Process(fr), 0);
  EXPECT_EQ(engine()->iSlowSeen, 1);
  // Frames are numbered from 0, so the second call of the test is frame 1.
  EXPECT_EQ(engine()->iLastSlowFrame, 1);
  EXPECT_EQ(engine()->iSlowCount, 1);
  bool seen = false;
  for (const auto& l : cap.lines()) seen = seen || l.text == "depth (ms) = 70.001000,useh:1,num:0,nframe:1\n";
  EXPECT_TRUE(seen);
}

// A fifth slow call among the first 25 (count above 3) latches the short-interval
// mode for good: from then on frames go over every 11th call.
TEST_F(EngineTest, SlowCallsLatchTheShortIntervalMode) {
  Frame fr(360, 270);
  // Failing sparse passes keep dense results out of the picture, so only the call times and the
  // intervals affect the hand-over.
  g_sparseStatus = 3;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(engine()->iTooSlow, 0) << i;  // four slow calls are still allowed
    // The time has to be armed again for each call, as it applies to a single one.
    ScopedFakeClock::Arm(70001);
    EXPECT_EQ(Process(fr), 0);
    if (engine()->iNewFrame) {
      ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));
    }
  }
  EXPECT_EQ(engine()->iSlowCount, 5);
  EXPECT_EQ(engine()->iTooSlow, 1);
  std::vector<int> handed;
  // Numbering goes on from the five slow calls, so n is the call number since init.
  for (int n = 5; n < 40; ++n) {
    EXPECT_EQ(Process(fr), 0);
    if (engine()->iNewFrame) {
      handed.push_back(n);
      ASSERT_TRUE(ryxdepthtest::WorkerTurn(handle_));
    }
  }
  EXPECT_EQ(engine()->iTooSlow, 1);
  EXPECT_EQ(engine()->iSlowCount, 0);  // fast calls again, but the latch stays
  // The last frame of the first loop went over at call 4, and steps of 11 from there give 15, 26
  // and 37. The next would be 48, past the end of the loop.
  EXPECT_EQ(handed, (std::vector<int>{15, 26, 37}));
}

// Hand-over schedules without a dense result (every sparse pass fails), so
// that the thresholds alone decide: the call numbers that hand a frame over
// when the worker takes each at once.
struct HandOverCase {
  const char* name;
  int calls;
  void (*point)(int n, KDCB_DEPTH_INPUT_PARAM& in);  // the reference point of call n
  bool threeRects;                                   // three rectangles, none holding the point
  std::vector<int> handed;
};

// GoogleTest finds this overload by name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

void StillPoint(int, KDCB_DEPTH_INPUT_PARAM& in) {
  in.iRefPointX = 2000;
  in.iRefPointY = 1500;
}

void Jump21(int n, KDCB_DEPTH_INPUT_PARAM& in) {
  // The point alternates between two places, so the distance between neighbouring calls is 21
  // throughout.
  in.iRefPointX = 2000 + (n % 2) * 21;
  in.iRefPointY = 1500;
}

void Jump20BothWays(int n, KDCB_DEPTH_INPUT_PARAM& in) {
  // Both axes change by 20 at once, a straight distance of about 28. As this is not taken for a
  // move, the limit applies to each axis separately.
  in.iRefPointX = 2000 + (n % 2) * 20;
  in.iRefPointY = 1500 - (n % 2) * 20;
}

// The last of the first five frames goes over at call 4, so a limit of more than 136 calls means 4
// + 137 = 141, more than 4 means 9, and more than 36 means 41. The number of calls is chosen to
// reach that point, or to stop before it where no further frame is expected.
const HandOverCase kHandOverCases[] = {
    // Still point, no rectangles: the first five, then after more than 136.
    {"StillPoint", 142, StillPoint, false, {0, 1, 2, 3, 4, 141}},
    // A jump of 21 is a move: after more than 4.
    {"MotionOf21", 12, Jump21, false, {0, 1, 2, 3, 4, 9}},
    // 20 in x and y is no move.
    {"NoMotionAt20", 40, Jump20BothWays, false, {0, 1, 2, 3, 4}},
    // Two to five rectangles: after more than 36.
    {"FewRectangles", 42, StillPoint, true, {0, 1, 2, 3, 4, 41}},
};

class HandOverTest : public EngineTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTest, Schedule) {
  const HandOverCase& c = GetParam();
  Frame fr(360, 270);
  // Without a dense result, the content of the scene cannot bring a hand-over forward.
  g_sparseStatus = 3;
  KRect rects[3] = {{0, 0, 10, 10}, {20, 20, 30, 30}, {40, 40, 50, 50}};
  if (c.threeRects) {
    // input_ only points to the array, which therefore has to live as long as the process calls in
    // this test.
    input_.pRects = rects;
    input_.iRectNum = 3;
  }
  std::vector<int> handed;
  for (int n = 0; n < c.calls; ++n) {
    c.point(n, input_);
    int upd = 0;
    EXPECT_EQ(KUZO_Dualcam_depth_process_preview(handle_, &fr.L, &fr.R, &fr.out, &input_, &upd, nullptr), 0);
    if (engine()->iNewFrame) {
      handed.push_back(n);
      // Running the worker at once clears the flag and leaves it idle, so a busy worker never
      // delays the next hand-over.
      EXPECT_TRUE(ryxdepthtest::WorkerTurn(handle_));
    }
  }
  EXPECT_EQ(handed, c.handed);
}

// The case name becomes part of the test name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Thresholds, HandOverTest, ::testing::ValuesIn(kHandOverCases),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

TEST(SmoothingHelpers, Fixtures) {
  // A width of 19 is no multiple of 8 or 16, so a vector loop leaves some pixels over. The fills
  // below treat the image as one run of 19 * 3 bytes.
  KImage out = ryxImageCreate(19, 3, 9), last = ryxImageCreate(19, 3, 9);
  std::memset(out.data[0], 200, 19 * 3);
  std::memset(last.data[0], 100, 19 * 3);
  EXPECT_EQ(smoothDenseDispEx(out, last, 0.7f), 0);
  // 0.7 works as 11/16: (200 * 11 + 100 * 5) / 16 is 168.75, which is truncated to 168. Exact
  // weighting would give 170.
  for (int i = 0; i < 19 * 3; ++i) ASSERT_EQ(out.data[0][i], 168);
  std::memset(out.data[0], 201, 19 * 3);
  EXPECT_EQ(smoothDenseDisp(out, last), 0);
  // The plain average of 201 and 100 is 150.5 and is rounded down.
  for (int i = 0; i < 19 * 3; ++i) ASSERT_EQ(out.data[0][i], 150);
  ryxImageFree(&out);
  ryxImageFree(&last);
}

TEST(SmoothingTwin, RowsAgree) {
  RYX_SKIP_WITHOUT_NEON();
#if defined(RYX_NEON)
  std::vector<int> widths(std::begin(ryxtest::kTwinWidths), std::end(ryxtest::kTwinWidths));
  widths.push_back(421);
  for (int n : widths) {
    std::vector<uint8_t> a = ryxtest::RandomBytes(n, n), b = ryxtest::RandomBytes(n, n + 1);
    // The weights are sixteenths. 0 and 16 are the ends, where one input counts fully and the
    // other not at all; 5 and 11 mix them.
    for (int k : {0, 5, 11, 16}) {
      // The row functions work in place on their first argument, so each variant needs its own
      // copy of the same input.
      std::vector<uint8_t> c1 = a, c2 = a;
      smoothDenseDispExRow_C(c1.data(), b.data(), n, k);
      smoothDenseDispExRow_NEON(c2.data(), b.data(), n, k);
      EXPECT_EQ(c1, c2) << n << " " << k;
    }
    std::vector<uint8_t> c1 = a, c2 = a;
    smoothDenseDispRow_C(c1.data(), b.data(), n);
    smoothDenseDispRow_NEON(c2.data(), b.data(), n);
    EXPECT_EQ(c1, c2) << n;
  }
#endif
}

TEST(MedianProbe, Windows) {
  KImage im = ryxImageCreate(6, 5, 9);
  // As 7 and 31 share no factor and i stays below 31, the 30 values are distinct. A window with a
  // wrong border is therefore more likely to change the median.
  for (int i = 0; i < 30; ++i) im.data[0][i] = static_cast<uint8_t>(i * 7 % 31);
  // Bounds are inclusive. An even count averages the two middle values and rounds up, so 4 and 7
  // give 6.
  auto brute = [&](int x0, int x1, int y0, int y1) {
    std::vector<int> v;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) v.push_back(im.data[0][y * 6 + x]);
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2] + 1) >> 1;
  };
  // The window reaches two pixels to each side and is cut at the border: the corner keeps 3x3
  // values, one row further down 3x4, and the full window holds 25.
  EXPECT_EQ(medianDepthAt(im, 0, 0), brute(0, 2, 0, 2));  // 9 values
  EXPECT_EQ(medianDepthAt(im, 0, 1), brute(0, 2, 0, 3));  // 12 values
  EXPECT_EQ(medianDepthAt(im, 3, 2), brute(1, 5, 0, 4));  // 25 values
  EXPECT_EQ(medianDepthAt(im, 5, 4), brute(3, 5, 2, 4));
  // A point outside is clamped into the image.
  EXPECT_EQ(medianDepthAt(im, 100, -7), brute(3, 5, 0, 2));
  ryxImageFree(&im);
}

}  // namespace

namespace {

// The worker's start routine on a thread of its own, without a handle and
// with a handle that holds no engine: one line each, and it ends at once.
TEST(RealWorker, EndsAtOnceWithoutHandleOrEngine) {
  // Value-initialised, so the engine pointer is null while the handle itself is not.
  StruHandleEngine empty{};
  struct Case {
    void* arg;
    const char* line;
  };
  for (const Case& c : {Case{nullptr, "KDCDP --- threadProc_SP_DS() NULL == pHandleEngineTmp! \n"},
                        Case{&empty, "KDCDP --- threadProc_SP_DS() NULL == pstruDepthEngineTmp! \n"}}) {
    ryxtest::LogCapture cap;
    // Starts as a non-null value, so the null check below proves that the routine returned and
    // what it returned.
    void* ret = &empty;
    std::thread worker([&] { ret = threadProc_SP_DS(c.arg); });
    // Joining first means that the log and ret are read only after the thread has finished with
    // them.
    worker.join();
    EXPECT_EQ(ret, nullptr);
    ASSERT_EQ(cap.lines().size(), 1u) << c.line;
    EXPECT_EQ(cap.lines()[0].text, c.line);
  }
}

// The real worker thread: frames handed over by processing are taken, the
// dense result is published to later calls, and free stops the worker.
TEST(RealWorker, PublishesAndStopsOnFree) {
  const ryxtest::ScopedSparsePass sparse(FakeSparse);
  // Tests built on the fixture can leave a failing status behind, and with that no dense result
  // would ever be published here.
  g_sparseStatus = 0;
  ryxtest::EngineInputs inputs(BlobSetup(4000, 3000));
  void* h = KUZO_DualCam_Create_Preview();
  ASSERT_EQ(KUZO_Dualcam_depth_init_preview(h, &inputs.params), 0);
  Frame fr(360, 270);
  KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
  StruDepthEngine* e = static_cast<StruHandleEngine*>(h)->pstruDepthEngine;
  // Waits (does not assert on time): the worker runs at its own pace.
  bool published = false;
  // Up to 20000 rounds with a pause of a millisecond allow the worker at least 20 seconds, which
  // keeps slow machines from failing while a worker that never delivers still ends the test.
  for (int i = 0; i < 20000 && !published; ++i) {
    int upd = 0;
    ASSERT_EQ(KUZO_Dualcam_depth_process_preview(h, &fr.L, &fr.R, &fr.out, &in, &upd, nullptr), 0);
    // Publishing happens inside the process call, on this thread, so the slot can be read here
    // right after the call returns.
    published = e->pLastDenseSlot != nullptr;
    if (!published) usleep(1000);
  }
  ASSERT_TRUE(published);
  int upd = 0;
  // One more call after publication makes sure that the output being checked was written with a
  // dense result at hand.
  ASSERT_EQ(KUZO_Dualcam_depth_process_preview(h, &fr.L, &fr.R, &fr.out, &in, &upd, nullptr), 0);
  EXPECT_GT(fr.out.data[0][135 * fr.out.stride[0] + 180], fr.out.data[0][20 * fr.out.stride[0] + 20]);
  // Free has to wait for the worker to end before the engine goes away; destroy then finds only
  // the handle to release.
  EXPECT_EQ(KUZO_Dualcam_depth_free_preview(h), 0);
  EXPECT_EQ(KUZO_DualCam_Destroy_Preview(h), 0);
}

}  // namespace
