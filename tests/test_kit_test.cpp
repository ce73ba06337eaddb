// The test kit's own pieces: the guard bytes of buffer images, the scoped
// seam guards, the allocation-failure sweep, the fake clock, the engine's
// inputs, and the one synthetic scene, which must draw exactly the pairs its
// callers drew before it was shared (recorded outputs depend on those bytes).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ryx_test_engine.h"
#include "ryx_test_image.h"
#include "ryx_test_library_image.h"
#include "ryx_test_matcher.h"
#include "ryx_test_scene.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"
#include "ryx_twin_test.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RYX_KIT_TEST_ASAN 1
#endif

namespace {

using ryxtest::BufferImage;
using ryxtest::PlaneShape;

// A write the address sanitizer would stop at once, made anyway so that the
// guard check behind it can be seen to work on this lane too.
void ForceWrite(uint8_t* p, uint8_t v) {
#if RYX_KIT_TEST_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, 1);
#endif
  *p = v;
}

uint64_t Fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t Fnv(const std::vector<uint8_t>& v, uint64_t h = 1469598103934665603ull) { return Fnv(v.data(), v.size(), h); }

// --- buffer images -------------------------------------------------------------

void DamageTheByteAfterPlane1() {
  BufferImage im = ryxtest::MakeBufferImage(18, 6, 4, 3);
  EXPECT_TRUE(im.GuardsIntact());
  ForceWrite(im.bytes(1) + im.size(1), 0);
  EXPECT_FALSE(im.GuardsIntact());
}

void DamageTheByteBeforePlane0() {
  BufferImage im = ryxtest::MakeBufferImage(9, 6, 4);
  ForceWrite(im.bytes(0) - 1, 0);
}

// Exactly one failure each, at the image's end.
TEST(TestKitBufferImage, ItsEndReportsAnOverwrittenGuard) {
  EXPECT_NONFATAL_FAILURE(DamageTheByteAfterPlane1(), "guard byte 0 after plane 1 overwritten");
  EXPECT_NONFATAL_FAILURE(DamageTheByteBeforePlane0(), "guard byte 1 before plane 0 overwritten");
}

TEST(TestKitBufferImage, UnderTheAddressSanitizerEveryByteBesideAPlaneIsOffLimits) {
#if RYX_KIT_TEST_ASAN
  const BufferImage guarded = ryxtest::MakeBufferImage(18, 6, 4);
  const BufferImage exact(9, 6, 4, {PlaneShape{6, 4}}, 0);
  for (const BufferImage* im : {&guarded, &exact})
    for (int p = 0; p < im->planes(); ++p) {
      const uint8_t* b = im->bytes(p);
      EXPECT_FALSE(__asan_address_is_poisoned(b));
      EXPECT_FALSE(__asan_address_is_poisoned(b + im->size(p) - 1));
      EXPECT_TRUE(__asan_address_is_poisoned(b + im->size(p)));
      EXPECT_TRUE(__asan_address_is_poisoned(b - 1));
    }
#else
  GTEST_SKIP() << "no address sanitizer on this lane";
#endif
}

TEST(TestKitBufferImage, PlanesRowsPaddingAndCopies) {
  // Plane sizes: rows x stride, or up to the end of the last row.
  EXPECT_EQ(ryxtest::CoveredBytes(3, 5, 8), 24u);
  EXPECT_EQ(ryxtest::CoveredBytes(3, 5, 2), 9u);
  EXPECT_EQ(ryxtest::CoveredBytes(3, 5, 0), 5u);
  EXPECT_EQ(ryxtest::CoveredBytes(0, 5, 8), 0u);

  BufferImage im = ryxtest::MakeBufferImage(18, 4, 4, 3);
  ASSERT_EQ(im.planes(), 2);
  EXPECT_EQ(im.k()->stride[0], 7);
  EXPECT_EQ(im.size(0), 28u);
  EXPECT_EQ(im.size(1), 14u);
  const std::vector<uint8_t> luma = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  im.Set(0, luma);
  EXPECT_EQ(im.Packed(0), luma);
  EXPECT_EQ(im.Row(0, 2)[1], 10);
  EXPECT_EQ(im.bytes(0)[4], BufferImage::kPadByte);
  EXPECT_TRUE(im.PaddingIntact());

  BufferImage copy = im;
  EXPECT_NE(copy.k()->data[0], im.k()->data[0]);
  EXPECT_EQ(copy.k()->data[0], copy.bytes(0));
  EXPECT_EQ(copy.k()->data[1], copy.bytes(1));
  copy.Row(0, 0)[0] = 99;
  EXPECT_EQ(im.Row(0, 0)[0], 1);
  copy.Row(1, 1)[5] = 0;  // a padding byte of the chroma plane
  EXPECT_FALSE(copy.PaddingIntact());
  EXPECT_TRUE(im.PaddingIntact());

  // Typed access, and a plane that ends with its last row.
  BufferImage s16(22, 3, 2, {ryxtest::TightPlane(6, 2, 10)});
  EXPECT_EQ(s16.size(0), 16u);
  s16.Put<int16_t>(0, 1, 2, -32000);
  EXPECT_EQ(s16.At<int16_t>(0, 1, 2), -32000);
  EXPECT_EQ(s16.bytes(0)[14] | s16.bytes(0)[15] << 8, 0x8300);

  // A record that claims more than its buffer, and a missing plane.
  PlaneShape shortPlane{6, 4};
  shortPlane.bytes = 10;
  PlaneShape none{6, 2};
  none.present = false;
  BufferImage lying(18, 6, 4, {shortPlane, none}, 0, 7);
  EXPECT_EQ(lying.size(0), 10u);
  EXPECT_EQ(lying.Bytes(0), std::vector<uint8_t>({7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(lying.k()->data[1], nullptr);
  EXPECT_EQ(lying.k()->stride[1], 0);
}

// --- seams -------------------------------------------------------------------

void FailWithEverySeamOn() {
  const ryxtest::ScopedAllocFailure fail(1, true);
  const ryxtest::ScopedWorkerAutostart autostart(false);
  const ryxtest::ScopedFakeClock clock(777);
  const ryxtest::ScopedProperty gate("camera.ryx.dualbokeh.enable.depth", std::string("0"));
  ASSERT_TRUE(false) << "planted";
}

struct NamingProbe {
  static int calls;
  static void Named(pthread_t) { ++calls; }
};
int NamingProbe::calls = 0;

// Whether init starts a worker thread now: init names the thread it starts.
bool InitStartsAWorker() {
  const ryxtest::ScopedWorkerNaming probe(&NamingProbe::Named);
  NamingProbe::calls = 0;
  ryxtest::EngineInputs in(ryxtest::EngineSetup{4000, 3000, 0, ryxtest::CalibBlob(ryxtest::CalibFields{}, 888), false});
  ryxtest::Engine en(in);
  EXPECT_EQ(en.initStatus(), 0);
  return NamingProbe::calls == 1;
}

TEST(TestKitSeams, AFailedAssertionLeavesNoSeamOn) {
  EXPECT_FATAL_FAILURE(FailWithEverySeamOn(), "planted");
  void* p = ryxMalloc(8);
  EXPECT_NE(p, nullptr);
  ryxFree(p);
  EXPECT_NE(ryxDepthNowUs(), 777);
  char value[92];
  EXPECT_EQ(__system_property_get("camera.ryx.dualbokeh.enable.depth", value), 0);
  EXPECT_TRUE(InitStartsAWorker());
}

TEST(TestKitSeams, NestedGuardsPutBackTheOuterValue) {
  {
    const ryxtest::ScopedWorkerAutostart off(false);
    {
      const ryxtest::ScopedWorkerAutostart on(true);
      EXPECT_TRUE(InitStartsAWorker());
    }
    EXPECT_FALSE(InitStartsAWorker());
  }
  EXPECT_TRUE(InitStartsAWorker());

  ryxhost::PropertySet("ryx.kit.test", "1");
  {
    const ryxtest::ScopedProperty unset("ryx.kit.test", std::nullopt);
    char value[92];
    EXPECT_EQ(__system_property_get("ryx.kit.test", value), 0);
    const ryxtest::ScopedProperty zero("ryx.kit.test", std::string("0"));
    EXPECT_EQ(__system_property_get("ryx.kit.test", value), 1);
    EXPECT_STREQ(value, "0");
  }
  char value[92];
  EXPECT_EQ(__system_property_get("ryx.kit.test", value), 1);
  EXPECT_STREQ(value, "1");
  ryxhost::PropertyClear("ryx.kit.test");
}

TEST(TestKitSeams, ThreadCreationFailsOnlyWhileTheGuardLives) {
  const ryxtest::LogCapture quiet;
  {
    const ryxtest::ScopedThreadCreateFailure fail(1);
    EXPECT_EQ(ryxJobPoolCreate(nullptr, 2, 0, "kit", nullptr, 0), nullptr);
  }
  StruJobPool* pool = ryxJobPoolCreate(nullptr, 2, 0, "kit", nullptr, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(ryxJobPoolDestroy(pool), 0);
}

TEST(TestKitSeams, TheFakeClockStandsStillUntilACallIsGivenALength) {
  const ryxtest::ScopedFakeClock clock(5000);
  EXPECT_EQ(ryxDepthNowUs(), 5000);
  EXPECT_EQ(ryxDepthNowUs(), 5000);
  ryxtest::ScopedFakeClock::Arm(80000);
  EXPECT_EQ(ryxDepthNowUs(), 5000);
  EXPECT_EQ(ryxDepthNowUs(), 85000);
  EXPECT_EQ(ryxDepthNowUs(), 85000);
  ryxtest::ScopedFakeClock::Arm(10);
  ryxtest::ScopedFakeClock::Disarm();
  EXPECT_EQ(ryxDepthNowUs(), 85000);
  ryxtest::ScopedFakeClock::Set(1);
  EXPECT_EQ(ryxtest::ScopedFakeClock::Now(), 1);
}

// Three guarded blocks; the status is how many of them could not be had.
int AllocateThree() {
  int missing = 0;
  void* p[3];
  for (void*& b : p) {
    b = ryxMalloc(16);
    missing += b == nullptr;
  }
  for (void* b : p) ryxFree(b);
  return missing;
}

TEST(TestKitSeams, TheSweepFailsEachAllocationInTurnUntilTheCallCompletes) {
  const std::vector<ryxtest::AllocFailureRun> once = ryxtest::ForEachAllocFailure(AllocateThree, 100);
  ASSERT_EQ(once.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(once[i].nth, i + 1);
    EXPECT_EQ(once[i].status, 1);
    EXPECT_EQ(once[i].consulted, 3);
    EXPECT_TRUE(once[i].failed());
  }
  EXPECT_EQ(once[3].status, 0);
  EXPECT_FALSE(once[3].failed());

  const std::vector<ryxtest::AllocFailureRun> persistent = ryxtest::ForEachAllocFailure(AllocateThree, 100, true);
  ASSERT_EQ(persistent.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(persistent[i].status, 3 - i);

  // Setup before the armed part and checks after it do not count.
  const std::vector<ryxtest::AllocFailureRun> armed = ryxtest::ForEachAllocFailure(
      [](ryxtest::FailNth& failNth) {
        void* setup = ryxMalloc(4);
        const int st = failNth([] {
          void* a = ryxMalloc(4);
          void* b = ryxMalloc(4);
          const int missing = (a == nullptr) + (b == nullptr);
          ryxFree(a);
          ryxFree(b);
          return missing;
        });
        void* after = ryxMalloc(4);
        const int lost = (setup == nullptr) + (after == nullptr);
        ryxFree(setup);
        ryxFree(after);
        return st + 10 * lost;
      },
      100);
  ASSERT_EQ(armed.size(), 3u);
  EXPECT_EQ(armed[0].status, 1);
  EXPECT_EQ(armed[1].status, 1);
  EXPECT_EQ(armed[2].status, 0);
  EXPECT_EQ(armed[2].consulted, 2);

  // A sweep cut short keeps its runs; nothing is left armed.
  EXPECT_EQ(ryxtest::ForEachAllocFailure(AllocateThree, 2).size(), 2u);
  void* p = ryxMalloc(8);
  EXPECT_NE(p, nullptr);
  ryxFree(p);
}

TEST(TestKitSeams, AGateOpensOnceAndWaitsBoundedly) {
  ryxtest::Gate g;
  EXPECT_FALSE(g.Wait(std::chrono::milliseconds(1)));
  std::thread t([&g] { g.Open(); });
  EXPECT_TRUE(g.Wait());
  t.join();
  EXPECT_TRUE(g.IsOpen());
  g.Reset();
  EXPECT_FALSE(g.IsOpen());
}

TEST(TestKitSupport, OneDamagedTailByteAndItsOneLine) {
  ryxtest::LogCapture cap;
  ryxtest::FreeBlockWithOneDamagedTailByte(10, &cap);
  ryxtest::ExpectOneLine(cap, "error, memory out of tail bounds  2 to 0\n");
}

// Every remainder of a 4-, 8- and 16-lane loop with and without a whole
// block before it, and every depth width.
TEST(TestKitTwin, TheWidthsReachEveryTailAndEveryDepthWidth) {
  for (int lanes : {4, 8, 16})
    for (int r = 0; r < lanes; ++r) {
      bool alone = false, afterBlock = false;
      for (int w : ryxtest::kTwinWidths) {
        alone = alone || (w < lanes && w == r && r > 0);
        afterBlock = afterBlock || (w > lanes && w % lanes == r);
      }
      EXPECT_TRUE(r == 0 || alone) << lanes << " lanes, tail " << r;
      EXPECT_TRUE(afterBlock) << lanes << " lanes, tail " << r;
    }
  for (const ryxtest::DepthSize& d : ryxtest::kDepthSizes) {
    bool found = false;
    for (int w : ryxtest::kTwinWidths) found = found || w == d.w;
    EXPECT_TRUE(found) << d.w;
  }
}

// --- engine inputs and frames ----------------------------------------------------

TEST(TestKitEngine, InputsAreBuiltThroughThePublicEntryPoints) {
  const ryxtest::ScopedWorkerAutostart manual(false);
  ryxtest::EngineSetup s;
  s.previewW = 1920;
  s.previewH = 1080;
  s.blob = ryxtest::CalibBlob(ryxtest::SceneCalibFields(), 888);
  ryxtest::EngineInputs in(s);
  EXPECT_EQ(in.depth.w, 420);
  EXPECT_EQ(in.depth.h, 236);
  EXPECT_EQ(in.tableStatus, 0);
  ASSERT_EQ(in.lut.size(), 2u * 420 * 236);
  ASSERT_EQ(in.state.size(), 6260u);
  EXPECT_EQ(in.params.srcImgW, 1920);
  EXPECT_EQ(in.params.srcImgH, 1080);
  EXPECT_EQ(in.params.pCalibData, in.blob.data());
  EXPECT_EQ(in.params.pCalibState, in.state.data());
  EXPECT_EQ(in.params.pfDistortLUT, in.lut.data());
  // Pinholes without distortion at the depth size: the table maps the
  // middle of the frame to itself.
  const size_t mid = static_cast<size_t>(118) * 420 + 210;
  EXPECT_NEAR(in.lut[mid], 210.0f, 1.0f);
  EXPECT_NEAR(in.lut[420 * 236 + mid], 118.0f, 1.0f);
  {
    ryxtest::Engine en(in);
    ASSERT_EQ(en.initStatus(), 0);
    ASSERT_NE(en.e(), nullptr);
    EXPECT_EQ(en.e()->iDepthW, 420);
    EXPECT_NE(en.hd()->pSelfcalibengine->pEngine, nullptr);
    EXPECT_EQ(en.Close(), 0);
    EXPECT_EQ(en.destroyStatus(), 0);
    EXPECT_EQ(en.handle(), nullptr);
  }

  ryxtest::EngineSetup bare;
  bare.selfCalibration = false;
  const ryxtest::EngineInputs none(bare);
  EXPECT_EQ(none.params.pCalibState, nullptr);
  EXPECT_EQ(none.params.pfDistortLUT, nullptr);
  EXPECT_EQ(none.depth.w, 360);

  ryxtest::EngineSetup id;
  id.table = ryxtest::DistortionTable::kIdentity;
  const ryxtest::EngineInputs identity(id);
  EXPECT_EQ(identity.lut[5 * 360 + 7], 7.0f);
  EXPECT_EQ(identity.lut[360 * 270 + 5 * 360 + 7], 5.0f);
  ryxtest::EngineSetup zeros;
  zeros.table = ryxtest::DistortionTable::kZeros;
  const ryxtest::EngineInputs zero(zeros);
  EXPECT_EQ(zero.lut[5 * 360 + 7], 0.0f);
}

TEST(TestKitEngine, AFrameOfTheScene) {
  const ryxtest::StereoScene scene{ryxtest::SceneSpec{}};
  const ryxtest::Frame f(scene);
  EXPECT_EQ(f.L.im.format, 18u);
  EXPECT_EQ(f.L.Packed(0), scene.imgL);
  EXPECT_EQ(f.R.Packed(0), scene.imgR);
  EXPECT_TRUE(f.L.PlaneIs(1, 128));
  EXPECT_TRUE(f.out.PlaneIs(0, 0xA5));
  const KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(2000, 1500);
  EXPECT_EQ(in.iRefPointX, 2000);
  EXPECT_EQ(in.iRectNum, 0);
  EXPECT_EQ(in.pRects, nullptr);
}

// The matcher's own allocations go with the record (the leak checker of the
// host lane and the heap's guard check watch the release).
TEST(TestKitMatcher, TheLiveRecordAndWhatTheMatcherMadeInIt) {
  const ryxtest::StereoScene scene{ryxtest::SceneSpec{}};
  KImage l = ryxtest::View(scene.imgL, 360, 270), r = ryxtest::View(scene.imgR, 360, 270);
  BufferImage disp(22, 360, 270, {PlaneShape{720, 270}});
  ryxtest::LiveMatcher m(-20, 16);
  EXPECT_EQ(m.p.preFilterType, 1);
  EXPECT_EQ(m.p.SADWindowSize, 13);
  EXPECT_EQ(m.p.minDisparity, -20);
  EXPECT_EQ(m.p.numberOfDisparities, 16);
  ASSERT_EQ(ryx_StereoBM_opt(m.p, &l, &r, disp.k(), nullptr, false), 0);
  EXPECT_NE(m.p.left.data[0], nullptr);
  EXPECT_NE(m.p.buf, nullptr);
}

// --- the scene -----------------------------------------------------------------

// Digests (64-bit FNV-1a) of the pairs, textures and calibration blobs as the
// two former copies of the scene drew them (the tests' one and the depth
// tool's one), on the host and under the Arm emulator alike.
TEST(TestKitScene, DrawsExactlyWhatItsCallersDrewBefore) {
  struct Drawn {
    ryxtest::SceneSpec spec;
    bool mask;
    uint64_t digest;
  };
  auto spec = [](int w, int h, double turn, int margin) {
    ryxtest::SceneSpec s;
    s.width = w;
    s.height = h;
    s.turnDeg = turn;
    s.margin = margin;
    return s;
  };
  const Drawn drawn[] = {
      {spec(360, 270, 0, 40), true, 0x00a495f9d5f98611ull},
      {spec(360, 270, 30, 130), true, 0x3fb659456d82ed9cull},
      {spec(270, 360, 0, 40), true, 0x2e1c2c6001040fecull},
      {spec(420, 236, 0, 40), true, 0xda552237f735cfe7ull},
      {ryxtest::ScaledSceneSpec(360, 270, 0), false, 0xd31c959877d7bdb1ull},
      {ryxtest::ScaledSceneSpec(432, 200, 90), false, 0x5ad4f3d41e9657e0ull},
      {ryxtest::ScaledSceneSpec(480, 204, 30), false, 0x538bd62d850161d0ull},
  };
  for (const Drawn& d : drawn) {
    SCOPED_TRACE(std::to_string(d.spec.width) + "x" + std::to_string(d.spec.height) + " turned " +
                 std::to_string(d.spec.turnDeg));
    const ryxtest::StereoScene s(d.spec);
    uint64_t h = Fnv(s.imgR, Fnv(s.imgL));
    if (d.mask) h = Fnv(s.nearMask, h);
    EXPECT_EQ(h, d.digest);
  }
  // The blob counts that rounding and truncation give differently.
  const ryxtest::SceneTexture t135(360, 270, 135, ryxtest::BlobCount::kRounded);
  EXPECT_EQ(Fnv(t135.v.data(), t135.v.size() * sizeof(float)), 0xb9ea9afd679792a9ull);
  const ryxtest::SceneTexture t103(360, 270, 103, ryxtest::BlobCount::kRounded);
  EXPECT_EQ(Fnv(t103.v.data(), t103.v.size() * sizeof(float)), 0x52e188f6c5248c27ull);

  EXPECT_EQ(Fnv(ryxtest::CalibBlob(ryxtest::SceneCalibFields(), 888)), 0x8c2e867c00473722ull);
  EXPECT_EQ(Fnv(ryxtest::CalibBlob(ryxtest::ScaledSceneCalibFields(360, 270), 888)), 0xa11f1c562e57b21cull);
  EXPECT_EQ(Fnv(ryxtest::CalibBlob(ryxtest::ScaledSceneCalibFields(432, 200), 888)), 0x578184b2309de0b0ull);
  EXPECT_EQ(Fnv(ryxtest::CalibBlob(ryxtest::ScaledSceneCalibFields(480, 204), 888)), 0xc8650ad99e455b5dull);
  ryxtest::CalibFields plain;
  plain.reservedWord = 0;
  plain.zeroAppendix1 = true;
  EXPECT_EQ(Fnv(ryxtest::CalibBlob(plain, 2208)), 0xdd870761091a61d3ull);
  EXPECT_EQ(Fnv(ryxtest::CalibBlob(ryxtest::CalibFields{}, 2208)), 0x0cbb40b6412063cfull);
}

// As the road record (90, 270: its recorded inputs) and the mounting test
// (100, 180, 200) drew the pairs that cameras at these angles deliver.
TEST(TestKitScene, MountedPairsAreThoseTheEngineTestsDrew) {
  const struct {
    int angle;
    uint64_t digest;
  } mounted[] = {{90, 0xca7ac910328cc4f2ull},
                 {100, 0x4d0cb9685d3a8d7aull},
                 {180, 0xc916c645157204f5ull},
                 {200, 0x55e9a131bec22803ull},
                 {270, 0xeddd23de90315c68ull}};
  for (const auto& m : mounted) {
    SCOPED_TRACE(m.angle);
    const ryxtest::MountedPair p = ryxtest::MountedScene(360, 270, m.angle);
    EXPECT_EQ(Fnv(p.nearMask, Fnv(p.aux, Fnv(p.main))), m.digest);
  }
  // A quarter turn clockwise: the top-left pixel goes to the top-right.
  const std::vector<uint8_t> plane = {1, 2, 3, 4, 5, 6};  // 3 x 2
  EXPECT_EQ(ryxtest::QuarterTurn(plane, 3, 2, 90), (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(ryxtest::QuarterTurn(plane, 3, 2, 180), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ryxtest::QuarterTurn(plane, 3, 2, 270), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
}

TEST(TestKitScene, TheBoxAndTheScaledFrame) {
  const ryxtest::StereoScene s{ryxtest::SceneSpec{}};
  int inBox = 0;
  for (uint8_t m : s.nearMask) inBox += m;
  EXPECT_EQ(inBox, 90 * 80);
  EXPECT_EQ(s.nearMask[100 * 360 + 150], 1);
  EXPECT_EQ(s.nearMask[100 * 360 + 139], 0);
  // At 360 x 270 the scaled scene's box is the tests' box.
  const ryxtest::SceneSpec scaled = ryxtest::ScaledSceneSpec(360, 270, 0);
  EXPECT_EQ(scaled.nearBox.x0, 140);
  EXPECT_EQ(scaled.nearBox.y0, 95);
  EXPECT_EQ(scaled.nearBox.x1, 230);
  EXPECT_EQ(scaled.nearBox.y1, 175);
  const ryxtest::SceneSpec turned = ryxtest::ScaledSceneSpec(432, 200, 90);
  EXPECT_EQ(turned.margin, 324);
  EXPECT_EQ(turned.focal, 480.0);
  EXPECT_EQ(turned.DisparityAt(200, 100), 12.0);
  EXPECT_EQ(turned.DisparityAt(10, 10), 5.0);
}

}  // namespace
