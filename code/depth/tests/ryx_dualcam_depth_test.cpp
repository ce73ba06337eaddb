/*
 * Checks the life of the depth object, the mapping of sparse depth codes to solver weights, and
 * the sparse pass from its argument checks to its results. Most pass tests use a self-calibration
 * holder without an engine: the pass then makes its work images, turns the inputs into work
 * orientation and ends with status 3, and the tests read the images it left in the depth object.
 * The small steps of the pass, such as the turns and the disparity range, are also called
 * directly. The last test drives the whole engine and takes the worker's turns itself. Wherever an
 * object is released, its temporal solver is shut down first and the object freed after it.
 */
#include "ryx_dualcam_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib_fixtures.h"
#include "hfbs.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_depth_engine_internal.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_dualcam_depth_rig.h"
#include "ryx_mem.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_stereo_scene.h"
#include "ryx_stereo_setup.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using rig::HasLine;
using rig::Image;

// --- depth object ---------------------------------------------------------

TEST(DepthObject, InitBuildsAnEmptyObjectWithItsSolver) {
  StruHandleEngine h{};
  StruDualcamDepth* d = reinterpret_cast<StruDualcamDepth*>(&h);  // overwritten
  ASSERT_EQ(Dualcam_depth_init(&d, &h), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->handle, &h);
  EXPECT_NE(d->pTemporalSolver, nullptr);
  for (HFBS* s : d->pHFBS) EXPECT_EQ(s, nullptr);
  ASSERT_NE(d->deviceId, nullptr);
  // The control text must hold at least 100 bytes, and they start out zero.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(d->deviceId[i], 0) << i;
  for (const KImage* im : {&d->imgRectL, &d->imgRectR, &d->imgL4SpDepth, &d->imgR4SpDepth, &d->imgSpDepth,
                           &d->imgConf, &d->disparity, &d->conf8U})
    EXPECT_EQ(im->data[0], nullptr);
  EXPECT_EQ(d->iBuffersMade, 0);
  EXPECT_EQ(d->sBMPara.buf, nullptr);
  EXPECT_EQ(d->sBMPara.i_buf_size, 0);

  BilateralSolverTemporally* solver = nullptr;
  EXPECT_EQ(dualCam_getDsHandle(d, &solver), 0);
  EXPECT_EQ(solver, d->pTemporalSolver);
  // The getter returns 0 for a null object and for a null output pointer too, so its status does
  // not tell a caller whether a solver was written.
  EXPECT_EQ(dualCam_getDsHandle(nullptr, &solver), 0);
  EXPECT_EQ(dualCam_getDsHandle(d, nullptr), 0);
  EXPECT_EQ(getLastDenseDepthEngine(solver), nullptr);  // nothing solved yet
  // The solver is reached through the object, so it is shut down while the object still exists.
  EXPECT_EQ(dualCam_temporally_Uninit(solver), 0);
  Dualcam_depth_free(d, nullptr);
  Dualcam_depth_free(nullptr, nullptr);
}

TEST(DepthObject, InitRefusalsAndAllocationFailures) {
  StruHandleEngine h{};
  // A null output pointer gives 0, while a null handle gives 3. Callers that look only at the
  // status cannot notice the first.
  EXPECT_EQ(Dualcam_depth_init(nullptr, &h), 0);
  // The start value is not null, so the null found after the refusal proves that init cleared the
  // pointer itself.
  StruDualcamDepth* d = reinterpret_cast<StruDualcamDepth*>(&h);
  EXPECT_EQ(Dualcam_depth_init(&d, nullptr), 3);
  EXPECT_EQ(d, nullptr);
  // Every allocation of init in turn, until one whose failure init survives
  // (the solver's slots, which it may leave null): the record, the control
  // text and the solver's parts give 5 and keep nothing (the leak checker
  // sees the rest).
  long nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    d = reinterpret_cast<StruDualcamDepth*>(&h);
    // The lambda limits the injected failure to the call of init. The checks, the trace text and
    // the release below allocate normally again.
    const int ret = [&] {
      const ryxtest::ScopedAllocFailure fail(nth);
      return Dualcam_depth_init(&d, &h);
    }();
    if (ret == 0) {
      // Success this early would mean that one of the first three allocations failed without being
      // noticed. The exact count is checked after the loop.
      ASSERT_GT(nth, 3);
      dualCam_temporally_Uninit(d->pTemporalSolver);
      Dualcam_depth_free(d, nullptr);
      break;
    }
    EXPECT_EQ(ret, 5);
    EXPECT_EQ(d, nullptr);
  }
  // Each of the seven that init cannot do without asks the seam once: the
  // record, the control text, the solver's holder and its two solvers with
  // their grids. The first it survives is a solver slot.
  EXPECT_EQ(nth, 8);
}

TEST(DepthObject, ImagesAndMatcherBuffersComeFromTheImagePoolAndGoBack) {
  rig::Arena arena(1 << 20);
  StruHandleEngine h{};
  // The pool goes into the handle before init, because the object is expected to hold the pool
  // pointer as soon as init returns.
  h.pPoolDepth = arena.pool();
  ASSERT_EQ(Dualcam_depth_init(&h.pDualcamdepth, &h), 0);
  DualcamSelfCalib holder{};
  h.pSelfcalibengine = &holder;
  StruDualcamDepth& d = *h.pDualcamdepth;
  EXPECT_EQ(d.pPoolDepth, arena.pool());
  Image l(120, 40, RYX_GRAY, 90), r(120, 40, RYX_GRAY, 90), depth(120, 40, RYX_GRAY), conf(120, 40, RYX_S32);
  int iParam = 0, fb = 0;
  // The matcher is called directly because the pass below ends at the missing engine, before it
  // gets to matching. This call has the matcher's left and right images and its work buffer made.
  ASSERT_EQ(dualCamStereoMatch(&h, l.im, r.im, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0, nullptr), 0);
  uint8_t blob[4] = {};
  SelfCalibInputParam in{};
  in.pImgL = &l.im;
  in.pImgR = &r.im;
  in.pCalibData = blob;
  // Angle 10 lies off the right angles, so the pass makes the rectified main image as well. With 0
  // or 90, imgRectL would stay null and the pool check below would fail.
  in.camera_structure = 10;
  EXPECT_EQ(RYX_DualCamera_RectifyAndSpDepth(&h, in, 0, 0, nullptr, nullptr, depth.im, conf.im, nullptr, iParam, fb),
            3);
  EXPECT_EQ(d.sBMPara.pool, arena.pool());
  for (const void* p : {static_cast<const void*>(d.imgRectL.data[0]), static_cast<const void*>(d.imgRectR.data[0]),
                        static_cast<const void*>(d.imgL4SpDepth.data[0]),
                        static_cast<const void*>(d.imgR4SpDepth.data[0]), static_cast<const void*>(d.imgSpDepth.data[0]),
                        static_cast<const void*>(d.imgConf.data[0]), static_cast<const void*>(d.disparity.data[0]),
                        static_cast<const void*>(d.conf8U.data[0]), static_cast<const void*>(d.sBMPara.left.data[0]),
                        static_cast<const void*>(d.sBMPara.right.data[0]), static_cast<const void*>(d.sBMPara.buf)})
    EXPECT_TRUE(arena.Holds(p)) << p;
  dualCam_temporally_Uninit(d.pTemporalSolver);
  Dualcam_depth_free(h.pDualcamdepth, nullptr);
  // Everything went back: the whole arena is one free block again.
  EXPECT_EQ(arena.pool()->iUsed, 0);
  // The first header's iSize is the payload of its block. It reads 1048576 again only if the freed
  // blocks were merged back into one, which iUsed alone would not show.
  EXPECT_EQ(arena.pool()->iSize, 1 << 20);
}

// --- confidences ----------------------------------------------------------

TEST(Confidence, CodesMapToSolverWeights) {
  Image depth(6, 2, RYX_GRAY), conf(6, 2, RYX_S32, 0xEE);
  const uint8_t codes[6] = {0, 1, 2, 128, 254, 255};
  // Code 0 still gets weight 1 instead of 0, and 255 gets 4096, a quarter of the 16384 given to
  // the codes tried in between. The edges 1 and 254 pin down where the special cases begin.
  const int32_t want[6] = {1, 16384, 16384, 16384, 16384, 4096};
  for (int y = 0; y < 2; ++y) std::memcpy(depth.row(y), codes, 6);
  confFromSparseDepth(depth.im, conf.im);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) {
      int32_t v;
      // The row is a byte pointer, so the 32-bit value is copied out from byte 4 * x instead of
      // being read through a cast pointer.
      std::memcpy(&v, conf.row(y) + 4 * x, 4);
      EXPECT_EQ(v, want[x]) << x << "," << y;
    }
}

TEST(Confidence, CommonSizeAndRefusals) {
  // Sizes 5x4 and 3x6 share an area of 3x4. Rows 0 to 3 of the confidences get 4096, while rows 4
  // and 5 must keep the fill, read back as 0xEEEEEEEE.
  Image depth(5, 4, RYX_GRAY, 255), conf(3, 6, RYX_S32, 0xEE);
  confFromSparseDepth(depth.im, conf.im);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 3; ++x) {
      int32_t v;
      std::memcpy(&v, conf.row(y) + 4 * x, 4);
      EXPECT_EQ(v, y < 4 ? 4096 : static_cast<int32_t>(0xEEEEEEEE)) << x << "," << y;
    }
  Image untouched(5, 4, RYX_S32, 0xEE), gray(5, 4, RYX_GRAY, 0xEE);
  // Only the image header is copied. Clearing the pointer in the copy leaves the plane with
  // `depth`, which is used again below.
  KImage noPlane = depth.im;
  noPlane.data[0] = nullptr;
  confFromSparseDepth(noPlane, untouched.im);
  KImage noRows = depth.im;
  noRows.height = 0;
  confFromSparseDepth(noRows, untouched.im);
  EXPECT_TRUE(untouched.AllBytes(0xEE));
  confFromSparseDepth(depth.im, gray.im);  // 8-bit target: 32-bit values would not fit its rows
  EXPECT_TRUE(gray.AllBytes(0xEE));
}

// --- sparse pass ----------------------------------------------------------

// Pixel (x, y) of src turned by ryxRotate's angle into the destination grid.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& src, int w, int h, int turn) {
  std::vector<uint8_t> out(src.size());
  // A quarter turn swaps the sides, so an output row is h long. For a 3x2 image, source pixel (0,
  // 0) goes to (1, 0), index 1, when turned by 90, and to (0, 2), index 4, when turned by 270.
  const int dw = (turn == 90 || turn == 270) ? h : w;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
      if (turn == 90) dx = h - 1 - y, dy = x;          // clockwise
      if (turn == 270) dx = y, dy = w - 1 - x;         // counter-clockwise
      if (turn == 180) dx = w - 1 - x, dy = h - 1 - y;
      out[static_cast<size_t>(dy) * dw + dx] = src[static_cast<size_t>(y) * w + x];
    }
  return out;
}

// A complete, valid call of the sparse pass except for the missing engine, so an unchanged rig
// ends with 3. The input struct points into the rig's own images and buffers, so changing a member
// such as r.im changes what the pass sees. The handle member cannot be copied, which keeps the rig
// from being copied with pointers into another one.
struct PassRig {
  static constexpr int W = 72, H = 48;
  rig::Handle handle;
  Image l{W, H, RYX_GRAY}, r{W, H, RYX_GRAY}, depth{W, H, RYX_GRAY, 0x77}, conf{W, H, RYX_S32, 0x66};
  uint8_t blob[8] = {}, state[8] = {};
  float lut[8] = {};
  SelfCalibInputParam in{};
  // The focal baseline starts at -7, a value that shows whether a failing pass wrote to it.
  int iParam = 100, focalBaseline = -7;
  PassRig() {
    // Different seeds give the main and auxiliary images different contents, so a mix-up of the
    // two shows in the comparisons.
    l.Set(ryxtest::RandomBytes(W * H, 1u));
    r.Set(ryxtest::RandomBytes(W * H, 2u));
    in.pImgL = &l.im;
    in.pImgR = &r.im;
    in.pCalibData = blob;
    in.pCalibState = state;
    in.pfDistortLUT = lut;
    in.iFrame = 3;
  }
  int Run() {
    return RYX_DualCamera_RectifyAndSpDepth(&handle.h, in, 0, 0, nullptr, nullptr, depth.im, conf.im, nullptr, iParam,
                                            focalBaseline);
  }
  // Reads the output planes through their headers, so a test that altered a header has to restore
  // it first.
  bool OutputsUntouched() const { return depth.AllBytes(0x77) && conf.AllBytes(0x66) && focalBaseline == -7; }
};

// Each case spoils one thing in a fresh rig and expects 3 with the outputs untouched. The line
// with the angle is expected even for refused input, so it has to be logged before any of these
// checks returns.
TEST(SparsePass, ChecksAndMessages) {
  struct Case {
    const char* name;
    void (*breakIt)(PassRig&);
    const char* message;  // null: none
  };
  const Case cases[] = {
      {"no main image", [](PassRig& p) { p.in.pImgL = nullptr; }, nullptr},
      {"aux without plane", [](PassRig& p) { p.r.im.data[0] = nullptr; }, nullptr},
      {"depth output without plane", [](PassRig& p) { p.depth.im.data[0] = nullptr; }, nullptr},
      {"confidence output without plane", [](PassRig& p) { p.conf.im.data[0] = nullptr; }, nullptr},
      {"no calibration blob", [](PassRig& p) { p.in.pCalibData = nullptr; }, nullptr},
      {"angle 360", [](PassRig& p) { p.in.camera_structure = 360; },
       "KDCDP --- error : camera_structure < 0 || camera_structure >= 360 \n"},
      {"angle -1", [](PassRig& p) { p.in.camera_structure = -1; },
       "KDCDP --- error : camera_structure < 0 || camera_structure >= 360 \n"},
      {"no depth object",
       [](PassRig& p) {
         // Released by hand, because the rig's destructor skips a handle whose depth object is
         // null and both parts would leak.
         dualCam_temporally_Uninit(p.handle.h.pDualcamdepth->pTemporalSolver);
         Dualcam_depth_free(p.handle.h.pDualcamdepth, nullptr);
         p.handle.h.pDualcamdepth = nullptr;
       },
       "KDCDP ---pDualcamdepth == NULL RASD.\n"},
      {"no self-calibration holder", [](PassRig& p) { p.handle.h.pSelfcalibengine = nullptr; },
       "KDCDP ---pSelfcalibengine == NULL RASD.\n"},
      {"no control text",
       [](PassRig& p) {
         // The pointer is cleared along with the free. The rig still releases the object at the
         // end and must not meet a dangling control text.
         std::free(p.handle.depth().deviceId);
         p.handle.depth().deviceId = nullptr;
       },
       "KDCDP ---deviceId == NULL.\n"},
      // Everything is turned at the main image's size.
      {"aux of another size", [](PassRig& p) { p.r.im.width -= 2; }, nullptr},
      {"depth output of another size", [](PassRig& p) { p.depth.im.height -= 1; }, nullptr},
      {"confidence output of 8 bits", [](PassRig& p) { p.conf.im.format = RYX_GRAY; }, nullptr},
      // The holder is there but init could build no engine.
      {"no self-calibration engine", [](PassRig&) {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRig p;
    // The cases change plane pointers, sizes and formats in these headers. The copies are put back
    // before the outputs are compared and before the images are destroyed.
    KImage keepR = p.r.im, keepDepth = p.depth.im, keepConf = p.conf.im;
    c.breakIt(p);
    ryxtest::LogCapture cap;
    EXPECT_EQ(p.Run(), 3);
    cap.Stop();
    EXPECT_TRUE(HasLine(cap.lines(), "KDCDP --- threadProc_SP_DS - SP - camera_structure:" +
                                         std::to_string(p.in.camera_structure) + ", anti_shake_mode:0\n"));
    if (c.message) {
      EXPECT_TRUE(HasLine(cap.lines(), c.message));
    }
    // Without this line in the log, the refusal came before rectification had finished.
    EXPECT_FALSE(rig::HasLinePrefix(cap.lines(), "KDCDP --- threadProc_SP_DS - SP - rectify end!"));
    p.r.im = keepR;
    p.depth.im = keepDepth;
    p.conf.im = keepConf;
    EXPECT_TRUE(p.OutputsUntouched());
  }
}

TEST(SparsePass, WorkImagesAndWorkOrientationByAngle) {
  // The pass stops at the missing engine after the turn into work
  // orientation; the depth object then shows sizes and turned contents.
  struct Case {
    int angle, turn;
    bool swapped, rectMain;
  };
  // The listed angles from 45 to 134 turn by 270, those from 225 to 314 by 90, and exactly 180 by
  // 180. Angles 10, 135 and 359 are not turned, yet still need a rectified main image because they
  // are no right angles.
  const Case cases[] = {{0, 0, false, false},  {90, 270, true, false},  {45, 270, true, true},
                        {134, 270, true, true}, {180, 180, false, false}, {225, 90, true, true},
                        {270, 90, true, false}, {314, 90, true, true},   {10, 0, false, true},
                        {135, 0, false, true},  {359, 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("angle " + std::to_string(c.angle));
    PassRig p;
    p.in.camera_structure = c.angle;
    EXPECT_EQ(p.Run(), 3);
    EXPECT_TRUE(p.OutputsUntouched());
    const StruDualcamDepth& d = p.handle.depth();
    // With swapped sides, as at angle 90, the 72x48 input gives work images 48 wide and 72 high.
    const int ww = c.swapped ? PassRig::H : PassRig::W, wh = c.swapped ? PassRig::W : PassRig::H;
    for (const KImage* im : {&d.imgL4SpDepth, &d.imgR4SpDepth, &d.imgRectR, &d.imgSpDepth, &d.imgConf}) {
      ASSERT_NE(im->data[0], nullptr);
      EXPECT_EQ(im->width, ww);
      EXPECT_EQ(im->height, wh);
    }
    EXPECT_EQ(d.imgConf.format, static_cast<uint32_t>(RYX_S32));
    // The rectified main image exists only off the right angles, at the
    // auxiliary image's (swapped) size.
    EXPECT_EQ(d.imgRectL.data[0] != nullptr, c.rectMain);
    if (c.rectMain) {
      EXPECT_EQ(d.imgRectL.width, ww);
      EXPECT_EQ(d.imgRectL.height, wh);
    }
    const Image* src[2] = {&p.l, &p.r};
    const KImage* turned[2] = {&d.imgL4SpDepth, &d.imgR4SpDepth};
    for (int i = 0; i < 2; ++i) {
      std::vector<uint8_t> got(static_cast<size_t>(ww) * wh);
      // Copied row by row, since the stride of a work image may be larger than its width.
      for (int y = 0; y < wh; ++y) std::memcpy(&got[static_cast<size_t>(y) * ww], turned[i]->data[0] + y * turned[i]->stride[0], ww);
      EXPECT_EQ(got, Turned(src[i]->Packed(), PassRig::W, PassRig::H, c.turn)) << (i ? "aux" : "main");
    }
    // A second pass keeps the images.
    const uint8_t* plane = d.imgL4SpDepth.data[0];
    EXPECT_EQ(p.Run(), 3);
    EXPECT_EQ(d.imgL4SpDepth.data[0], plane);
  }
}

TEST(SparsePass, WorkImagesFollowAChangeOfSize) {
  PassRig p;
  p.in.camera_structure = 90;
  EXPECT_EQ(p.Run(), 3);
  // The same depth object now gets a 40x30 pair. At angle 90 its work images must change from
  // 48x72 to 30x40, otherwise the turned rows would not fit the old layout.
  Image l(40, 30, RYX_GRAY), r(40, 30, RYX_GRAY), depth(40, 30, RYX_GRAY, 0x77), conf(40, 30, RYX_S32, 0x66);
  // Only the main image gets random content, as its turned copy is the only one compared below.
  l.Set(ryxtest::RandomBytes(40 * 30, 4u));
  p.in.pImgL = &l.im;
  p.in.pImgR = &r.im;
  int fb = 0;
  EXPECT_EQ(RYX_DualCamera_RectifyAndSpDepth(&p.handle.h, p.in, 0, 0, nullptr, nullptr, depth.im, conf.im, nullptr,
                                             p.iParam, fb),
            3);
  const KImage& t = p.handle.depth().imgL4SpDepth;
  ASSERT_EQ(t.width, 30);
  ASSERT_EQ(t.height, 40);
  std::vector<uint8_t> got(30 * 40);
  for (int y = 0; y < 40; ++y) std::memcpy(&got[y * 30], t.data[0] + y * t.stride[0], 30);
  EXPECT_EQ(got, Turned(l.Packed(), 40, 30, 270));
  EXPECT_EQ(p.handle.depth().imgRectR.width, 30);
}

TEST(SparsePass, MainImageIsTakenAsGrayFromItsFirstPlane) {
  PassRig p;
  Image nv21(PassRig::W, PassRig::H, RYX_NV21);
  // NV21 keeps one luma byte per pixel in plane 0, so these rows carry the same gray picture as
  // p.l and the turned result must be identical.
  for (int y = 0; y < PassRig::H; ++y) std::memcpy(nv21.row(y), p.l.row(y), PassRig::W);
  p.in.pImgL = &nv21.im;
  p.in.camera_structure = 90;
  EXPECT_EQ(p.Run(), 3);
  const KImage& t = p.handle.depth().imgL4SpDepth;
  std::vector<uint8_t> got(static_cast<size_t>(t.width) * t.height);
  for (int y = 0; y < t.height; ++y) std::memcpy(&got[static_cast<size_t>(y) * t.width], t.data[0] + y * t.stride[0], t.width);
  EXPECT_EQ(got, Turned(p.l.Packed(), PassRig::W, PassRig::H, 270));
}

TEST(SparsePass, WorkImageThatCannotBeHadIs5AndIsTriedAgain) {
  PassRig p;
  {
    ryxtest::LogCapture cap;
    {
      const ryxtest::ScopedAllocFailure fail(3);  // the rectified auxiliary image
      EXPECT_EQ(p.Run(), 5);
    }
    EXPECT_TRUE(HasLine(cap.lines(), "KDCDP ---imgL4SpDepth imgR4SpDepth == NULL ......\n"));
  }
  // The image that failed is left without a plane. The next pass, with allocations working again,
  // makes it and gets as far as the engine check.
  EXPECT_EQ(p.handle.depth().imgRectR.data[0], nullptr);
  EXPECT_EQ(p.Run(), 3);  // on to the missing engine
  EXPECT_NE(p.handle.depth().imgRectR.data[0], nullptr);
  EXPECT_TRUE(p.OutputsUntouched());
}

TEST(SparsePass, TurnBackUndoesTheTurnIntoWorkAtEveryAngle) {
  // The sides are odd and unequal, so a swapped width and height or an offset of one pixel cannot
  // go unnoticed.
  const int W = 13, H = 7;
  Image src(W, H, RYX_GRAY);
  src.Set(ryxtest::RandomBytes(W * H, 9u));
  for (int a = 0; a < 360; ++a) {
    SCOPED_TRACE("angle " + std::to_string(a));
    const bool swapped = ryxdepth::IsQuarterAngle(a);
    // The work image has its sides swapped exactly for the quarter angles, 7x13 instead of 13x7.
    // The image turned back starts at 0, so its content must come from the second turn.
    Image work(swapped ? H : W, swapped ? W : H, RYX_GRAY), back(W, H, RYX_GRAY, 0);
    ASSERT_EQ(ryxdepth::TurnPlane(src.im, work.im, ryxdepth::TurnIntoWork(a)), 0);
    ASSERT_EQ(ryxdepth::TurnPlane(work.im, back.im, ryxdepth::TurnBack(a)), 0);
    EXPECT_EQ(back.Packed(), src.Packed());
  }
  struct Case {
    int angle, in, back;
  };
  // The two turns of a pair add up to 0 or 360. Both sides of each switch are listed: 44 and 45,
  // 134 and 135, 224 and 225, 314 and 315.
  for (const Case c : {Case{0, 0, 0}, Case{44, 0, 0}, Case{45, 270, 90}, Case{90, 270, 90}, Case{134, 270, 90},
                       Case{135, 0, 0}, Case{180, 180, 180}, Case{224, 0, 0}, Case{225, 90, 270},
                       Case{270, 90, 270}, Case{314, 90, 270}, Case{315, 0, 0}}) {
    EXPECT_EQ(ryxdepth::TurnIntoWork(c.angle), c.in) << c.angle;
    EXPECT_EQ(ryxdepth::TurnBack(c.angle), c.back) << c.angle;
  }
  // Without a turn the sizes must be equal. A target 14 wide for a source 13 wide is refused with
  // 3.
  Image other(W + 1, H, RYX_GRAY);
  EXPECT_EQ(ryxdepth::TurnPlane(src.im, other.im, 0), 3);
}

TEST(SparsePass, RangeBaselineAndFocalBaselineFromTheEstimate) {
  struct Case {
    const char* name;
    // Inputs are the disparity bounds, the translation in x and y, and the focal length. The
    // wanted values follow after the angle.
    double dmin, dmax, tx, ty, focal;
    int angle;
    int wantMin, wantMax;
    float wantBaseline;
    int wantFocalBaseline;
    bool logs;
  };
  const double kNaN = std::nan("");
  // The minimum is rounded down and the maximum up, so 2.3 to 6.7 becomes 2 to 7. A bound beyond
  // 32 in either direction is logged but kept, as 40.2 becomes 41, while a NaN or huge bound gives
  // the range 0 to 0. At the right angles the baseline is the larger absolute translation, 4 for
  // (3, -4); at angle 10 it is the length, 5 for (3, 4). Times the focal length 250.5 that is
  // 1252.5, cut to 1252; too large a product stops at INT32_MAX and a NaN gives 0.
  const Case cases[] = {
      {"plain", 2.3, 6.7, -20.0, 1.5, 500.0, 0, 2, 7, 20.0f, 10000, false},
      {"max 40.2 logs and goes on", 1.0, 40.2, 12.0, 0.5, 400.0, 90, 1, 41, 12.0f, 4800, true},
      {"min below -32 logs", -32.5, 3.0, 3.0, -4.0, 300.0, 180, -33, 3, 4.0f, 1200, true},
      {"exactly +-32 is quiet", -32.0, 32.0, 1.0, 1.0, 100.0, 270, -32, 32, 1.0f, 100, false},
      {"off a right angle: length", -1.5, 2.0, 3.0, 4.0, 250.5, 10, -2, 2, 5.0f, 1252, false},
      {"truncated toward zero", 0.0, 1.0, 0.1, 0.0, 333.0, 0, 0, 1, 0.1f, 33, false},
      {"NaN bound", kNaN, 5.0, 10.0, 0.0, 500.0, 0, 0, 0, 10.0f, 5000, true},
      {"huge bound", -1e300, 1e300, 10.0, 0.0, 500.0, 0, 0, 0, 10.0f, 5000, true},
      {"huge product", 0.0, 1.0, 1e30, 0.0, 1e30, 45, 0, 1, 1e30f, INT32_MAX, false},
      {"NaN focal", 0.0, 1.0, 10.0, 0.0, kNaN, 0, 0, 1, 10.0f, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ryx_rectifyParasPreview_in rec{};
    rec.disparityMin = c.dmin;
    rec.disparityMax = c.dmax;
    rec.translationL2R[0] = c.tx;
    rec.translationL2R[1] = c.ty;
    rec.translationL2R[2] = 99.0;  // not part of the baseline
    rec.focalLength = c.focal;
    ryxtest::LogCapture cap;
    const ryxdepth::EstimateRange r = ryxdepth::RangeFromEstimate(rec, c.angle);
    cap.Stop();
    EXPECT_EQ(r.dmin, c.wantMin);
    EXPECT_EQ(r.dmax, c.wantMax);
    EXPECT_FLOAT_EQ(r.baseline, c.wantBaseline);
    EXPECT_EQ(r.focalBaseline, c.wantFocalBaseline);
    // Printed with %f, 1e300 takes more than 300 characters and the line holds two such values,
    // hence the large buffer.
    char line[1024];
    std::snprintf(line, sizeof line, "KDCDP --- sRctfyPara.disparityMin:%f,sRctfyPara.disparityMax:%f end! \n", c.dmin,
                  c.dmax);
    // Compared with the flag in both directions, so a quiet case fails if the line does appear.
    EXPECT_EQ(HasLine(cap.lines(), line), c.logs);
  }
}

TEST(SparsePass, TimingLabelIsFormattedIntoItsBuffer) {
  char label[256];
  formatSparseTimingLabel(label, 0, "%s %d", "KDCDP --- label", 7);
  EXPECT_STREQ(label, "KDCDP --- label 7");
  const std::string longText(400, 'x');
  std::memset(label, 0, sizeof label);
  formatSparseTimingLabel(label, 0, "%s", longText.c_str());
  // The 400 characters are cut to 255 plus the terminator, which fills the 256-byte label exactly.
  // Callers have to provide a buffer of that size.
  EXPECT_EQ(std::strlen(label), 255u);
}

TEST(SparsePassExports, NamedFunctionsAreExportedStepsAreNot) {
  for (const char* name :
       {"Dualcam_depth_init", "Dualcam_depth_free", "dualCam_getDsHandle", "getLastDenseDepthEngine",
        "dualCam_temporally_Uninit", "confFromSparseDepth", "formatSparseTimingLabel",
        "RYX_DualCamera_RectifyAndSpDepth", "rectifyImage", "invRectifyImage", "dualCamStereoMatch",
        "convertDispS16ToDepthU8_opt", "SelfCalibPreview_Init", "SelfCalibPreview_Uninit", "RYX_SelfCalibPreview",
        "RYX_SaveSelfCalibration", "RYX_RectifyPreview", "RYX_Inv_RectifyPreview", "RYX_GetSelfCalibSizePreview_in",
        "RYX_SaveDistortionLUTPreview_in"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  // These steps are shared between source files and called by the tests, but must stay out of the
  // library's exported names.
  for (const char* name : {"ryxdepth::TurnPlane", "ryxdepth::RangeFromEstimate", "ryxdepth::WorkSizeForRatio",
                           "ryxdepth::DepthCode", "ryxdepth::TurnIntoWork"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace

namespace {

// The exported hierarchical dense pass fills the object's three solver slots,
// which the object's release deletes (the leak checker sees any left).
TEST(DepthObject, HierarchicalSolverSlotsBelongToTheObject) {
  StruHandleEngine h{};
  StruDualcamDepth* d = nullptr;
  ASSERT_EQ(Dualcam_depth_init(&d, &h), 0);
  KImage guide = ryxImageCreate(64, 48, 9), target = ryxImageCreate(64, 48, 9), out = ryxImageCreate(64, 48, 9),
         conf = ryxImageCreate(64, 48, 9);
  // One call sets 64 * 48 = 3072 bytes, which is the whole plane as long as the rows carry no
  // padding.
  for (KImage* im : {&guide, &target, &out, &conf}) std::memset(im->data[0], 200, 64 * 48);
  EXPECT_EQ(RYX_DualCamera_DsDepth(nullptr, nullptr, nullptr, guide, target, out, conf, 0, 0, 0, nullptr), 1);
  {
    ryxtest::LogCapture quiet;  // the solver logs every splatted pixel
    EXPECT_EQ(RYX_DualCamera_DsDepth(d, nullptr, nullptr, guide, target, out, conf, 0, 0, 0, nullptr), 0);
  }
  // Init leaves these slots null, so the dense pass must have created the solvers itself.
  for (HFBS* s : d->pHFBS) EXPECT_NE(s, nullptr);
  BilateralSolverTemporally* solver = nullptr;
  dualCam_getDsHandle(d, &solver);
  dualCam_temporally_Uninit(solver);
  Dualcam_depth_free(d, nullptr);
  for (KImage* im : {&guide, &target, &out, &conf}) ryxImageFree(im);
}

// --- calibration from a file only ------------------------------------------

// The sparse pass as the worker calls it, with its statuses kept.
std::vector<int> g_sparseStatus;
// Takes the place of the worker's sparse pass while a ScopedSparsePass is active. It builds the
// input from the engine's own state, runs the real pass and keeps the status, so that the test can
// look at each pass and not only at the final images.
int RecordedSparsePass(void* handle, int frame, KImage& depth, KImage& conf) {
  StruDepthEngine* e = static_cast<StruHandleEngine*>(handle)->pstruDepthEngine;
  SelfCalibInputParam in = ryxdepth::SparseInputOf(e, frame);
  // The pass writes the focal baseline through a reference; the value is dropped here.
  int hundred = 100, focalBaseline = 0;
  const int st =
      RYX_DualCamera_RectifyAndSpDepth(handle, in, 0, 0, nullptr, nullptr, depth, conf, nullptr, hundred, focalBaseline);
  g_sparseStatus.push_back(st);
  return st;
}

// Looks at plane 0 only and leaves out the row padding, whose content does not matter. The row
// length is in bytes, so a 32-bit confidence image is checked over 4 bytes per pixel.
bool AllZero(const KImage& im) {
  const size_t row = static_cast<size_t>(im.width) * ryxImageBpp(im.format);
  for (int y = 0; y < im.height; ++y)
    for (size_t i = 0; i < row; ++i)
      if (im.data[0][static_cast<size_t>(y) * im.stride[0] + i] != 0) return false;
  return true;
}

// With the calibration in a file and no blob, init builds no self-calibration
// engine: every sparse pass fails with 3 and leaves the sparse depth and its
// confidences zero, so the output stays zero. The same pair with the blob
// gets depth on its first pass.
TEST(SparsePass, CalibrationFromAFileOnlyFailsEveryPassAndTheDepthStaysZero) {
  using namespace selfcalscene;
  const std::vector<uint8_t> blob = ryxtest::CalibBlob(SceneCalibFields(), 888);
  // The file holds the same bytes as the blob, so the two runs differ only in how the calibration
  // reaches the engine.
  const ryxtest::TempFile bin("fileonly.bin", blob);
  const Scene& scene = SharedScene();
  // No worker thread is started. The test takes each turn itself below, which makes the order of
  // passes and output calls fixed.
  const ryxtest::ScopedWorkerAutostart noWorker(false);
  const ryxtest::ScopedSparsePass recorded(RecordedSparsePass);
  for (const bool fromBlob : {false, true}) {
    SCOPED_TRACE(fromBlob ? "blob" : "file only");
    ryxtest::EngineSetup setup;
    setup.blob = fromBlob ? blob : std::vector<uint8_t>{};
    setup.table = ryxtest::DistortionTable::kIdentity;  // no distortion
    // The file path is given in both runs; only the blob is left out in the first.
    setup.calibInfo = ryxtest::CalibInfo(bin.path());
    ryxtest::EngineInputs inputs(setup);
    const std::vector<uint8_t>& state = inputs.state;
    ryxtest::Engine en(inputs);
    void* h = en.handle();
    // Init succeeds without the blob as well. The difference appears only in the holder, which
    // exists both times but has an engine only with the blob.
    ASSERT_EQ(en.initStatus(), 0);
    StruHandleEngine* hd = en.hd();
    ASSERT_NE(hd->pSelfcalibengine, nullptr);
    EXPECT_EQ(hd->pSelfcalibengine->pEngine != nullptr, fromBlob);

    ryxtest::Frame frame(kW, kH);
    ASSERT_TRUE(frame.L.im.data[0] && frame.R.im.data[0] && frame.out.im.data[0]);
    frame.SetLuma(scene.imgL, scene.imgR);
    // The loop counter below is also called `frame` and hides the image set, so the images are
    // reached through these references.
    KImage &L = frame.L.im, &R = frame.R.im, &out = frame.out.im;
    KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
    // The list is global and would otherwise still hold the statuses of the first run.
    g_sparseStatus.clear();
    bool outputZero = true;
    for (int frame = 0; frame < 7; ++frame) {
      int upd = 0;
      // The output call returns 0 in both runs, even while the sparse passes fail, so the failure
      // has to be read from the recorded statuses.
      ASSERT_EQ(KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr), 0);
      // Checked after each call and before the worker's turn. One frame with a nonzero byte makes
      // the flag false for the rest of the run.
      outputZero = outputZero && AllZero(out);
      ASSERT_TRUE(ryxdepthtest::WorkerTurn(h));
    }
    const StruDepthEngine* e = hd->pstruDepthEngine;
    // At least two passes are required, so that the check of every status covers a repeated
    // failure and reading the first entry is valid.
    ASSERT_GE(g_sparseStatus.size(), 2u);
    if (fromBlob) {
      EXPECT_EQ(g_sparseStatus[0], 0);
      EXPECT_FALSE(AllZero(e->pRyxDepth));
      EXPECT_FALSE(outputZero);
    } else {
      for (int st : g_sparseStatus) EXPECT_EQ(st, 3);
      EXPECT_TRUE(AllZero(e->pRyxDepth));
      EXPECT_TRUE(AllZero(e->pRyxConf));
      EXPECT_TRUE(outputZero);
      // The state buffer is never rewritten.
      EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(en.Close(), 0);
    EXPECT_EQ(en.destroyStatus(), 0);
  }
}

}  // namespace
