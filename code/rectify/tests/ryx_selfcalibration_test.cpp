// Self-calibration engine: creation and its work sizes, the saved state,
// the rectifying warp and its inverse copy, the distortion table export,
// release, and the pass's argument road.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_distortion.h"
#include "ryx_mem.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_selfcalib_test_record.h"
#include "ryx_test_support.h"
#include "ryx_threadpool.h"

namespace {

// Byte length of a saved state, tied to the library's own answer by RYX_GetSelfCalibSizePreview_in
// in the table refusals. The offsets used below sit in it: magic word at 0, homographies at 4 and
// 76, work size at 388 and 392, the B history at 3324, the two counts at 6204 and 6208. 3324 plus
// 180 matches of 16 bytes gives 6204.
constexpr int kStateSize = 6260;

std::vector<uint8_t> DefaultBlob() { return ryxtest::CalibBlob(ryxtest::CalibFields{}, 888); }

// Compares whole lines, so the expected text must carry its trailing newline where the library
// logs one.
bool Logged(ryxtest::LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines())
    if (l.text == text) return true;
  return false;
}

// An engine of a holder, built by init for a depth size and angle.
struct Engine {
  // The buffers are members because init receives raw pointers into them. The engine keeps the one
  // into lut, so the vectors have to live until Uninit has run.
  std::vector<uint8_t> blob = DefaultBlob();
  std::vector<uint8_t> state = std::vector<uint8_t>(kStateSize, 0);
  std::vector<float> lut;
  // Zeroed memory makes pEngine start as null, so a creation that fails leaves a null that the
  // tests can check.
  DualcamSelfCalib* holder = static_cast<DualcamSelfCalib*>(std::calloc(1, sizeof(DualcamSelfCalib)));

  // A saved state is copied first, so the caller's vector stays unchanged. Without one the state
  // is zeros, which lacks the magic word, and the engine starts from identities.
  Engine(int w, int h, int angle, const std::vector<uint8_t>* savedState = nullptr) {
    if (savedState) state = *savedState;
    // Two float planes, x then y, sized before the pointer is handed over; resizing later would
    // leave the engine with a dangling address.
    lut.assign(2 * static_cast<size_t>(w) * h, 0.0f);
    // Init also returns 0 when no engine could be created, so this check does not prove that there
    // is one. Tests must assert that e() is not null before they use it.
    EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), w, h, angle, nullptr), 0);
  }
  // The body of a destructor runs before its members are destroyed, so Uninit still finds lut and
  // the other buffers alive.
  ~Engine() { EXPECT_EQ(SelfCalibPreview_Uninit(holder), 0); }
  StruSelfCalibEngine* e() const { return holder->pEngine; }
};

// The working form of a saved state.
std::vector<uint8_t> Working(const std::vector<uint8_t>& stored) { return ryxtest::SwapPairs(stored); }

// Takes a byte offset into the working form, not the stored one. The memcpy avoids an aliased or
// misaligned read.
int32_t WordAt(const std::vector<uint8_t>& w, size_t off) {
  int32_t v;
  std::memcpy(&v, w.data() + off, 4);
  return v;
}

}  // namespace

// Crosses five output sizes with four angles and checks that the work size takes the swapped sides
// where the mounting calls for it.
TEST(SelfCalibInit, WorkSizeFollowsTheAspectAndTheMountingAngle) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}};
  for (const Size& s : sizes) {
    // 90 and 45 swap the sides, 0 and 200 do not. This fits rounding to the nearest quarter turn
    // with a tie going up: 45 counts as 90, and 200 counts as 180.
    for (int angle : {0, 90, 45, 200}) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(angle));
      Engine eng(s.w, s.h, angle);
      ASSERT_NE(eng.e(), nullptr);
      const bool swapped = angle == 90 || angle == 45;
      // For example, 432x200 at 90 has to work on 200x432, while at 200 it stays 432x200.
      const int wantW = swapped ? s.h : s.w, wantH = swapped ? s.w : s.h;
      EXPECT_EQ(eng.e()->workWidth, wantW);
      EXPECT_EQ(eng.e()->workHeight, wantH);
      EXPECT_EQ(eng.e()->createWidth, wantW);
      EXPECT_EQ(eng.e()->stateWorkHeight, wantH);
      EXPECT_EQ(eng.holder->dumpCtrl[0], 0);
      // The table's y plane follows the x plane of the output size.
      EXPECT_EQ(eng.e()->pLutX, eng.lut.data());
      // The offset uses the output size, which gives the same product whether or not the sides are
      // swapped: 360 * 270 puts the y plane 97200 floats in.
      EXPECT_EQ(eng.e()->pLutY, eng.lut.data() + static_cast<size_t>(s.w) * s.h);
      ASSERT_NE(eng.e()->pPool, nullptr);
      EXPECT_EQ(eng.e()->pPool->getThreadNum(), 4);
      // A first run starts from identities and empty histories.
      const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      // A byte comparison is stricter than comparing values: a negative zero in the matrix would
      // fail it.
      EXPECT_EQ(std::memcmp(eng.e()->HomographyL, id, sizeof id), 0);
      EXPECT_EQ(std::memcmp(eng.e()->HomographyR, id, sizeof id), 0);
      EXPECT_EQ(std::memcmp(eng.e()->EstimateMatrixA, id, sizeof id), 0);
      EXPECT_EQ(eng.e()->EstimateMatrixB[0], 0.0);
      EXPECT_EQ(eng.e()->historyCountA, 0);
      EXPECT_EQ(eng.e()->historyCountB, 0);
    }
  }
}

// Separates two outcomes of init: bad arguments return 3, while a creation that fails returns 0
// and leaves pEngine null. The same holder serves all the calls, since none of them leaves an
// engine behind.
TEST(SelfCalibInit, RefusalsAndFailedCreations) {
  std::vector<uint8_t> blob = DefaultBlob(), state(kStateSize, 0);
  std::vector<float> lut(2 * 360 * 270);
  DualcamSelfCalib* holder = static_cast<DualcamSelfCalib*>(std::calloc(1, sizeof(DualcamSelfCalib)));
  EXPECT_EQ(SelfCalibPreview_Init(nullptr, blob.data(), state.data(), lut.data(), 360, 270, 0, nullptr), 3);
  EXPECT_EQ(SelfCalibPreview_Init(holder, nullptr, state.data(), lut.data(), 360, 270, 0, nullptr), 3);
  EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), nullptr, lut.data(), 360, 270, 0, nullptr), 3);
  EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), nullptr, 360, 270, 0, nullptr), 3);
  EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), 360, 0, 0, nullptr), 3);
  {
    // A size below the creation limit: init still succeeds, without an engine.
    ryxtest::LogCapture log;
    EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), 32, 24, 0, nullptr), 0);
    EXPECT_EQ(holder->pEngine, nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  {
    ryxtest::LogCapture log;
    // Makes the first allocation from here on fail, which is the engine's memory block.
    ryxTestSetAllocFailure(1);
    EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), 360, 270, 0, nullptr), 0);
    // The reset comes before the checks so that the injected failure cannot leak into later
    // allocations.
    ryxTestResetAllocFailure();
    EXPECT_EQ(holder->pEngine, nullptr);
    EXPECT_TRUE(Logged(log, "pmem malloc failed in RYX_SelfCalibPreview_CreateEngine().\n"));
  }
  {
    ryxtest::LogCapture log;
    ryxTestSetAllocFailure(2);  // the pool, after the block
    EXPECT_EQ(SelfCalibPreview_Init(holder, blob.data(), state.data(), lut.data(), 360, 270, 0, nullptr), 0);
    ryxTestResetAllocFailure();
    EXPECT_EQ(holder->pEngine, nullptr);
    EXPECT_TRUE(
        Logged(log, "RYX_SelfCalibPreview_CreateEngine Err ! Memory Allocation Failed of 'ryxThreadPool'.\n"));
  }
  // A holder that never got an engine is still released with 0; a null holder is an argument
  // error.
  EXPECT_EQ(SelfCalibPreview_Uninit(holder), 0);
  EXPECT_EQ(SelfCalibPreview_Uninit(nullptr), 3);
}

// Calls the creation directly, without a holder, so the test itself owns the engine and has to
// destroy it.
TEST(SelfCalibCreate, RefusesBadArgumentsAndFailedAdaptation) {
  std::vector<uint8_t> blob = DefaultBlob(), state(kStateSize, 0);
  std::vector<float> lut(2 * 360 * 270);
  uint8_t ctrl[256];
  // Builds a record in which source, image, output and work sizes agree, so each case below can
  // spoil one thing at a time. The memset leaves every field not named here at zero.
  auto record = [](int angle) {
    Ryx_rectifyParasPreview_in r;
    std::memset(&r, 0, sizeof r);
    r.srcWidthL = r.srcWidthR = r.imgWidthL = r.imgWidthR = r.outWidth = 360;
    r.srcHeightL = r.srcHeightR = r.imgHeightL = r.imgHeightR = r.outHeight = 270;
    r.workWidth = 360;
    r.workHeight = 270;
    r.camera_structure = angle;
    return r;
  };
  Ryx_rectifyParasPreview_in r = record(0);
  // A marker value: a successful creation sets this byte to 0, so a surviving 7 shows that the
  // refusal came earlier.
  ctrl[0] = 7;
  r.srcWidthL = 32;
  EXPECT_EQ(RYX_SelfCalibPreview_CreateEngine(r, blob.data(), state.data(), lut.data(), ctrl, nullptr), nullptr);
  EXPECT_EQ(ctrl[0], 7);  // refused before the dump control is touched
  r = record(0);
  EXPECT_EQ(RYX_SelfCalibPreview_CreateEngine(r, nullptr, state.data(), lut.data(), ctrl, nullptr), nullptr);
  EXPECT_EQ(RYX_SelfCalibPreview_CreateEngine(r, blob.data(), nullptr, lut.data(), ctrl, nullptr), nullptr);
  EXPECT_EQ(RYX_SelfCalibPreview_CreateEngine(r, blob.data(), state.data(), lut.data(), nullptr, nullptr), nullptr);
  // An angle the adaptation refuses builds no engine.
  r = record(400);
  EXPECT_EQ(RYX_SelfCalibPreview_CreateEngine(r, blob.data(), state.data(), lut.data(), ctrl, nullptr), nullptr);
  // Calibration sizes that get_org_wh cannot use.
  ryxtest::CalibFields f;
  f.calibHeightL = 0;
  std::vector<uint8_t> badBlob = ryxtest::CalibBlob(f, 888);
  r = record(0);
  // Without the odd output size, the zero calibration height might never be consulted and the case
  // would not test it.
  r.outWidth = 300;  // no ratio row: the crop depends on the calibration size
  r.outHeight = 300;
  EXPECT_EQ(RYX_SelfCalibPreview_CreateEngine(r, badBlob.data(), state.data(), lut.data(), ctrl, nullptr), nullptr);

  // A good engine writes translation and scale into the record it was given.
  r = record(0);
  // Half of the 360x270 output on both sides, so the scale written back must be 180 / 360 = 0.5.
  r.workWidth = 180;
  r.workHeight = 135;
  StruSelfCalibEngine* e = RYX_SelfCalibPreview_CreateEngine(r, blob.data(), state.data(), lut.data(), ctrl, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ctrl[0], 0);
  EXPECT_DOUBLE_EQ(r.scale, 0.5);
  // The translation comes from the calibration blob and is handed out twice: in the caller's
  // record here, and in the engine on the next line.
  EXPECT_EQ(r.translationL2R[0], -12.0);
  EXPECT_EQ(e->TranslationL2R[2], -0.0625);
  EXPECT_FLOAT_EQ(e->RotationAngleL2R[1], -0.5f);
  // The order matters: without a dump control the call is refused and the engine stays alive, so
  // the next call can still release it. After that call e is dangling, which is why the last check
  // passes null.
  EXPECT_EQ(RYX_SelfCalibPreview_DestroyEngine(e, nullptr), 3);
  EXPECT_EQ(RYX_SelfCalibPreview_DestroyEngine(e, ctrl), 0);
  EXPECT_EQ(RYX_SelfCalibPreview_DestroyEngine(nullptr, ctrl), 3);
}

// Unlike the directly created engine above, this one is refused even with a valid dump control.
// Releasing it here would leave the holder with a dangling pointer for its own Uninit.
TEST(SelfCalibDestroy, AnEngineOfAHolderIsReleasedOnlyByItsHolder) {
  Engine eng(360, 270, 0);
  ASSERT_NE(eng.e(), nullptr);
  EXPECT_EQ(RYX_SelfCalibPreview_DestroyEngine(eng.e(), eng.holder->dumpCtrl), 3);
  EXPECT_NE(eng.e()->pPool, nullptr);  // still usable; the destructor's Uninit releases it
}

TEST(SelfCalibState, SaveAndRestoreRoundTrip) {
  // The two buffers start with different fill bytes. If save skipped any byte, it would stay 0xAB
  // in one and 0 in the other, and the comparison below would fail.
  std::vector<uint8_t> saved(kStateSize, 0xAB), again(kStateSize, 0);
  // 180 entries fill a history completely, so the A side is tested at its full length.
  std::vector<Match> matches(180);
  for (size_t i = 0; i < matches.size(); ++i)
    matches[i] = Match{1.5f + i, 2.25f * i, 3.0f + 0.5f * i, 4.0f - i};
  {
    Engine eng(360, 270, 0);
    StruSelfCalibEngine* e = eng.e();
    ASSERT_NE(e, nullptr);
    // These values are exact in binary, so the restored matrices can be compared with equality
    // instead of a tolerance.
    for (int i = 0; i < 9; ++i) {
      e->HomographyL[i] = 0.125 * i + 1;
      e->HomographyR[i] = -0.5 * i;
      e->EstimateMatrixA[i] = i;
      e->EstimateMatrixB[i] = 10 + i;
      e->EstimateMatrixC[i] = 20 + i;
    }
    std::memcpy(e->MatchHistoryA, matches.data(), sizeof(Match) * 180);
    std::memcpy(e->MatchHistoryB, matches.data(), sizeof(Match) * 180);
    e->historyCountA = 180;
    // All 180 entries are in memory but the count claims 7, so save must go by the count and drop
    // the rest.
    e->historyCountB = 7;
    e->stateWord0 = 0x11223344;
    e->stateWord4 = -9;
    std::memset(e->stateBlock, 0x3C, sizeof e->stateBlock);
    std::memset(e->stateWord1, 0x5A, sizeof e->stateWord1);
    EXPECT_EQ(RYX_SaveSelfCalibration(e, saved.data()), 0);
    // A second save from the same engine must match the first, so saving may not disturb what it
    // saves.
    EXPECT_EQ(RYX_SaveSelfCalibration(e, again.data()), 0);
    EXPECT_EQ(saved, again);
    EXPECT_EQ(RYX_SaveSelfCalibration(nullptr, again.data()), 3);
    EXPECT_EQ(RYX_SaveSelfCalibration(e, nullptr), 3);
  }
  const std::vector<uint8_t> w = Working(saved);
  // The magic word that marks a state as saved; restore tests it before it takes anything else
  // from the state.
  EXPECT_EQ(WordAt(w, 0), 159753);
  EXPECT_EQ(WordAt(w, 388), 360);  // the work size of the moment
  EXPECT_EQ(WordAt(w, 392), 270);
  EXPECT_EQ(WordAt(w, 6204), 180);
  // The B entries start at 3324, so with 7 of them kept the zero tail begins at 3324 + 7 * 16 =
  // 3436 and runs up to the counts at 6204.
  EXPECT_EQ(WordAt(w, 6208), 7);
  // Entries past a count are zero.
  for (size_t i = 3324 + 7 * 16; i < 6204; ++i) ASSERT_EQ(w[i], 0) << i;

  Engine back(360, 270, 0, &saved);
  StruSelfCalibEngine* e = back.e();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->HomographyL[8], 0.125 * 8 + 1);
  EXPECT_EQ(e->HomographyR[3], -1.5);
  EXPECT_EQ(e->EstimateMatrixC[4], 24.0);
  EXPECT_EQ(e->historyCountA, 180);
  EXPECT_EQ(e->historyCountB, 7);
  EXPECT_EQ(std::memcmp(e->MatchHistoryA, matches.data(), sizeof(Match) * 180), 0);
  EXPECT_EQ(std::memcmp(e->MatchHistoryB, matches.data(), sizeof(Match) * 7), 0);
  // Entry 7 held 1.5 + 7 = 8.5 before the save. It lies just past the count of 7, so it comes back
  // as zero.
  EXPECT_EQ(e->MatchHistoryB[7].xL, 0.0f);
  EXPECT_EQ(e->stateWord0, 0x11223344);
  EXPECT_EQ(e->stateWord4, -9);
  EXPECT_EQ(e->stateBlock[39], 0x3C);
  EXPECT_EQ(e->stateWord1[7], 0x5A);
  // Saving the restored engine gives the same stored form.
  std::vector<uint8_t> third(kStateSize, 0);
  EXPECT_EQ(RYX_SaveSelfCalibration(e, third.data()), 0);
  EXPECT_EQ(third, saved);
}

// Restoring and saving treat a bad count differently: restore clamps it into 0..180, while save
// turns anything outside the range into an empty history.
TEST(SelfCalibState, CountsOutsideTheHistoryAreBounded) {
  std::vector<uint8_t> base(kStateSize, 0);
  {
    Engine eng(360, 270, 0);
    // xL is the index plus one, so the last restored entry of a history of n must hold n. This
    // shows that the entries match the count.
    for (int i = 0; i < 180; ++i) eng.e()->MatchHistoryA[i] = Match{float(i + 1), 1, 2, 3};
    eng.e()->historyCountA = 180;
    ASSERT_EQ(RYX_SaveSelfCalibration(eng.e(), base.data()), 0);
  }
  struct Case {
    int32_t stored, restored;
  };
  // 181 is cut to 180 and -5 is raised to 0; the other three lie in range and pass through
  // unchanged.
  for (const Case c : {Case{180, 180}, Case{181, 180}, Case{0, 0}, Case{-5, 0}, Case{3, 3}}) {
    SCOPED_TRACE(c.stored);
    std::vector<uint8_t> w = Working(base);
    // The count is patched in the working form and swapped back afterwards. SwapPairs serves both
    // directions because swapping pairs twice restores the bytes.
    std::memcpy(w.data() + 6204, &c.stored, 4);
    const std::vector<uint8_t> stored = ryxtest::SwapPairs(w);
    Engine eng(360, 270, 0, &stored);
    ASSERT_NE(eng.e(), nullptr);
    EXPECT_EQ(eng.e()->historyCountA, c.restored);
    if (c.restored > 0) {
      EXPECT_EQ(eng.e()->MatchHistoryA[c.restored - 1].xL, float(c.restored));
    }
  }
  // An engine count outside 1..180 is saved, and kept, as an empty history.
  for (int32_t bad : {181, -5}) {
    Engine eng(360, 270, 0);
    eng.e()->historyCountB = bad;
    // A nonzero first entry, so the zero read at 3324 below proves that save cleared it rather
    // than that it was empty all along.
    eng.e()->MatchHistoryB[0] = Match{9, 9, 9, 9};
    std::vector<uint8_t> out(kStateSize, 0);
    ASSERT_EQ(RYX_SaveSelfCalibration(eng.e(), out.data()), 0);
    const std::vector<uint8_t> w = Working(out);
    EXPECT_EQ(WordAt(w, 6208), 0);
    EXPECT_EQ(WordAt(w, 3324), 0);
    // Save also corrects the engine's own count, so it changes the engine it is given when the
    // count is out of range.
    EXPECT_EQ(eng.e()->historyCountB, 0);
  }
  // Anything but the magic starts from identities.
  std::vector<uint8_t> w = Working(base);
  // One flipped bit is enough to spoil the magic word, although the histories and matrices behind
  // it are intact.
  w[0] ^= 1;
  const std::vector<uint8_t> notSaved = ryxtest::SwapPairs(w);
  Engine eng(360, 270, 0, &notSaved);
  EXPECT_EQ(eng.e()->historyCountA, 0);
  EXPECT_EQ(eng.e()->HomographyL[0], 1.0);
}

namespace {

// A state holding HL = identity and HR = a translation by (tx, ty) work pixels.
std::vector<uint8_t> TranslationState(double tx, double ty) {
  // Zero counts mean empty histories, so the homographies are the only thing this state brings
  // into the engine.
  std::vector<uint8_t> w(kStateSize, 0);
  const int32_t magic = 159753;
  std::memcpy(w.data(), &magic, 4);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // For (3, -2) the last column holds 6, -4 and 2; after division by 2 the shift is 3 and -2
  // again. A warp that skipped the division would move the image twice as far.
  const double hr[9] = {2, 0, 2 * tx, 0, 2, 2 * ty, 0, 0, 2};  // scaled: divided by [2][2]
  // Each matrix is nine doubles, 72 bytes, which puts the second one at 4 + 72 = 76.
  std::memcpy(w.data() + 4, id, sizeof id);
  std::memcpy(w.data() + 76, hr, sizeof hr);
  return ryxtest::SwapPairs(w);
}

// Random main and auxiliary planes; the rectified planes marked 0x11 and 0x22.
struct Planes : selfcaltest::Planes {
  explicit Planes(int n)
      : selfcaltest::Planes{ryxtest::RandomBytes(n, 3), ryxtest::RandomBytes(n, 4), std::vector<uint8_t>(n, 0x11),
                            std::vector<uint8_t>(n, 0x22)} {}
};

Ryx_rectifyParasPreview_in PassRecord(Planes& p, int w, int h, double scale) {
  return selfcaltest::RecordOver(p, w, h, scale, 0);
}

}  // namespace

// A shift by whole pixels needs no interpolation, so the warp can be compared byte for byte. The
// main plane and its rectified output have to stay as they were.
TEST(SelfCalibRectify, AStoredTranslationShiftsTheAuxiliaryImageExactly) {
  const int w = 360, h = 270;
  const std::vector<uint8_t> state = TranslationState(3, -2);
  Engine eng(w, h, 0, &state);
  ASSERT_NE(eng.e(), nullptr);
  struct Case {
    double scale;
    int dx, dy;  // the shift in source pixels
  };
  // The stored shift is in work pixels, so it is divided by the scale: at 0.5, (3, -2) becomes (6,
  // -4) in the source.
  for (const Case c : {Case{1.0, 3, -2}, Case{0.5, 6, -4}}) {
    SCOPED_TRACE(c.scale);
    Planes p(w * h);
    const std::vector<uint8_t> mainBefore = p.imgL;
    Ryx_rectifyParasPreview_in r = PassRecord(p, w, h, c.scale);
    ASSERT_EQ(RYX_RectifyPreview(eng.e(), &r, eng.holder->dumpCtrl), 0);
    // The margin of 8 exceeds the largest shift of 6, so each expected source pixel lies inside
    // the image and border filling plays no part. At scale 1, output (10, 10) comes from source
    // (7, 12).
    for (int y = 8; y < h - 8; ++y)
      for (int x = 8; x < w - 8; ++x)
        ASSERT_EQ(p.rectR[y * w + x], p.imgR[(y - c.dy) * w + (x - c.dx)]) << x << "," << y;
    EXPECT_EQ(p.imgL, mainBefore);
    EXPECT_TRUE(std::all_of(p.rectL.begin(), p.rectL.end(), [](uint8_t v) { return v == 0x11; }));
  }
}

// A missing plane gives 5 and an unusable size or scale gives 3. Warp mode 1 succeeds with 0 yet,
// like the refusals, writes nothing to the auxiliary output.
TEST(SelfCalibRectify, RefusalsAndTheNoWarpMode) {
  const int w = 64, h = 48;
  Engine eng(360, 270, 0);
  ASSERT_NE(eng.e(), nullptr);
  uint8_t* ctrl = eng.holder->dumpCtrl;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one spoils a single field of an otherwise valid record.
    void (*edit)(Ryx_rectifyParasPreview_in&);
    int want;
  };
  const Case cases[] = {
      {"no main plane", [](Ryx_rectifyParasPreview_in& r) { r.imgL = nullptr; }, 5},
      {"no auxiliary plane", [](Ryx_rectifyParasPreview_in& r) { r.imgR = nullptr; }, 5},
      {"no rectified auxiliary plane", [](Ryx_rectifyParasPreview_in& r) { r.rectR = nullptr; }, 5},
      {"source too small", [](Ryx_rectifyParasPreview_in& r) { r.srcHeightR = r.srcHeightL = 31; }, 3},
      {"auxiliary size differs", [](Ryx_rectifyParasPreview_in& r) { r.srcWidthR = 63; }, 3},
      {"no scale", [](Ryx_rectifyParasPreview_in& r) { r.scale = 0; }, 3},
      {"warp mode 1", [](Ryx_rectifyParasPreview_in& r) { r.warpMode = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planes p(w * h);
    Ryx_rectifyParasPreview_in r = PassRecord(p, w, h, 1.0);
    c.edit(r);
    EXPECT_EQ(RYX_RectifyPreview(eng.e(), &r, ctrl), c.want);
    EXPECT_TRUE(std::all_of(p.rectR.begin(), p.rectR.end(), [](uint8_t v) { return v == 0x22; }));
  }
  Planes p(w * h);
  Ryx_rectifyParasPreview_in r = PassRecord(p, w, h, 1.0);
  EXPECT_EQ(RYX_RectifyPreview(nullptr, &r, ctrl), 3);
  EXPECT_EQ(RYX_RectifyPreview(eng.e(), nullptr, ctrl), 3);
  EXPECT_EQ(RYX_RectifyPreview(eng.e(), &r, nullptr), 3);
}

// A mounting angle beyond 359 degrees has no full-view ratio: the warp, its
// inverse and the pass each refuse it with their own line.
TEST(SelfCalibAngle, NoFullViewRatioIsLoggedWithEachEntrysLine) {
  Engine eng(360, 270, 0);
  ASSERT_NE(eng.e(), nullptr);
  uint8_t* ctrl = eng.holder->dumpCtrl;
  Planes p(360 * 270);
  Ryx_rectifyParasPreview_in r = PassRecord(p, 360, 270, 1.0);
  r.camera_structure = 400;
  {
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_RectifyPreview(eng.e(), &r, ctrl), 3);
    EXPECT_TRUE(Logged(log, "code/rectify/src/ryx_selfcalibration 1426 ret=3\n"));
  }
  {
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_Inv_RectifyPreview(&r, eng.e(), &r, ctrl, 0), 3);
    EXPECT_TRUE(Logged(log, "code/rectify/src/ryx_selfcalibration 1507 ret=3\n"));
  }
  {
    float eval[4] = {};
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_SelfCalibPreview(eng.blob.data(), eng.e(), &r, eval, ctrl, nullptr), 3);
    EXPECT_TRUE(Logged(log, "code/rectify/src/ryx_selfcalibration 2243 ret=3\n"));
  }
  EXPECT_TRUE(std::all_of(p.rectR.begin(), p.rectR.end(), [](uint8_t v) { return v == 0x22; }));
}

TEST(SelfCalibInverse, QuarterTurnsCopyTheCreationSizeWithinTheImage) {
  Engine eng(360, 270, 90);  // creation size 270 x 360
  ASSERT_NE(eng.e(), nullptr);
  const int n = 270 * 360;
  Planes p(n);
  Ryx_rectifyParasPreview_in r = PassRecord(p, 270, 360, 1.0);
  r.camera_structure = 90;
  // Only the address is used, as a non-null context; passing null in its place is refused below.
  int ctx = 0;
  ASSERT_EQ(RYX_Inv_RectifyPreview(&ctx, eng.e(), &r, eng.holder->dumpCtrl, 0), 0);
  // At an exact quarter turn there is no residual angle, so the inverse is a plain copy from rectL
  // to imgL.
  EXPECT_EQ(p.imgL, p.rectL);

  // A main image smaller than the creation size is refused untouched.
  Planes small(n);
  // One row short of the 360 that the engine was created with; copying the full creation size
  // would run past such an image.
  Ryx_rectifyParasPreview_in rs = PassRecord(small, 270, 359, 1.0);
  rs.camera_structure = 90;
  const std::vector<uint8_t> before = small.imgL;
  EXPECT_EQ(RYX_Inv_RectifyPreview(&ctx, eng.e(), &rs, eng.holder->dumpCtrl, 0), 3);
  EXPECT_EQ(small.imgL, before);
  rs = PassRecord(small, 270, 360, 1.0);
  rs.rectL = nullptr;
  EXPECT_EQ(RYX_Inv_RectifyPreview(&ctx, eng.e(), &rs, eng.holder->dumpCtrl, 0), 5);
  // The plane is put back before the next field is spoiled, so that each refusal has a single
  // cause: 5 for the plane, 3 for the size.
  rs.rectL = small.rectL.data();
  rs.imgWidthR = 31;
  EXPECT_EQ(RYX_Inv_RectifyPreview(&ctx, eng.e(), &rs, eng.holder->dumpCtrl, 0), 3);
  EXPECT_EQ(RYX_Inv_RectifyPreview(nullptr, eng.e(), &r, eng.holder->dumpCtrl, 0), 3);
  EXPECT_EQ(small.imgL, before);
}

namespace {

// A smooth pattern without zeros (the tilt warp treats 0 as outside).
std::vector<uint8_t> SmoothPlane(int w, int h, double phase) {
  // Values stay within 128 - 60 = 68 and 128 + 60 = 188, so neither 0 nor clipping occurs. The
  // slow waves keep neighbouring pixels close, which the small tolerances of the tilt test depend
  // on.
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[y * w + x] = static_cast<uint8_t>(std::lround(128 + 60 * std::sin(x / 9.0 + phase) * std::cos(y / 7.0)));
  return v;
}

// Reads the pixel to the right and the row below, so callers must keep x below w - 1 and y below h
// - 1, and neither may be negative. At x = 2.25 the columns 2 and 3 weigh 0.75 and 0.25.
double Bilinear(const std::vector<uint8_t>& p, int w, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const uint8_t* q = &p[y0 * w + x0];
  return (1 - fy) * ((1 - fx) * q[0] + fx * q[1]) + fy * ((1 - fx) * q[w] + fx * q[w + 1]);
}

// Where a pixel of the turned frame comes from: the turn by `deg` about the
// image centre (x' = c x + s y + ..., y' = -s x + c y + ...), undone.
void Unturn(double deg, int w, int h, double x, double y, double& sx, double& sy) {
  const double t = deg * 0.017453292519943334, c = std::cos(t), s = std::sin(t);
  // The centre is half the size, 180 for a width of 360, and not (w - 1) / 2. That other choice
  // would shift the expected positions for any turn.
  const double dx = x - w * 0.5, dy = y - h * 0.5;
  // With deg = 90, a point 10 to the right of the centre maps to one 10 below it. A negative angle
  // gives the opposite turn, which the inverse check uses.
  sx = c * dx - s * dy + w * 0.5;
  sy = s * dx + c * dy + h * 0.5;
}

}  // namespace

// A residual mounting angle turns both planes about the image centre; the
// auxiliary one also takes the stored rectification. The inverse turns the
// depth plane back.
TEST(SelfCalibRectify, TiltedMountingTurnsBothPlanesAndTheInverseTurnsBack) {
  const int w = 360, h = 270, n = w * h;
  const std::vector<uint8_t> state = TranslationState(3, -2);
  struct Case {
    int mounting;
    double turn;  // the residual the planes turn by
  };
  // The residual is what remains after the quarter turn: 80 is 90 - 10, hence 350, and 300 is 270
  // + 30, hence 30.
  for (const Case c : {Case{30, 30}, Case{80, 350}, Case{300, 30}}) {
    SCOPED_TRACE(c.mounting);
    // A shortcut that holds for these three mountings only; 200, for example, is above 45 and does
    // not swap the sides.
    const bool swapped = c.mounting >= 45;  // the engine works on the turned size
    const int ew = swapped ? h : w, eh = swapped ? w : h;
    // The engine is given the unturned size and swaps it itself, while the planes and the record
    // below already use the turned one.
    Engine eng(w, h, c.mounting, &state);
    ASSERT_NE(eng.e(), nullptr);
    Planes p(n);
    // The planes are replaced before PassRecord takes their addresses; the other way round, the
    // record would point to freed buffers.
    p.imgL = SmoothPlane(ew, eh, 0.0);
    p.imgR = SmoothPlane(ew, eh, 1.0);
    Ryx_rectifyParasPreview_in r = PassRecord(p, ew, eh, 1.0);
    r.camera_structure = c.mounting;
    ASSERT_EQ(RYX_RectifyPreview(eng.e(), &r, eng.holder->dumpCtrl), 0);
    double sumL = 0, sumR = 0;
    int count = 0;
    for (int y = 0; y < eh; ++y)
      for (int x = 0; x < ew; ++x) {
        double sx, sy;
        Unturn(c.turn, ew, eh, x, y, sx, sy);
        // Skips pixels whose source is near or beyond the border. This also keeps Bilinear inside
        // the plane.
        if (sx < 2 || sy < 2 || sx > ew - 3 || sy > eh - 3) continue;
        const double wantL = Bilinear(p.imgL, ew, sx, sy);
        ASSERT_NEAR(p.rectL[y * ew + x], wantL, 2.0) << x << "," << y;
        double ax, ay;
        // The auxiliary plane is turned first and shifted by (3, -2) afterwards, so undoing it
        // removes the shift first, giving x - 3 and y + 2, and then the turn.
        Unturn(c.turn, ew, eh, x - 3, y + 2, ax, ay);
        if (ax < 2 || ay < 2 || ax > ew - 3 || ay > eh - 3) continue;
        const double wantR = Bilinear(p.imgR, ew, ax, ay);
        ASSERT_NEAR(p.rectR[y * ew + x], wantR, 2.0) << x << "," << y;
        sumL += std::fabs(p.rectL[y * ew + x] - wantL);
        sumR += std::fabs(p.rectR[y * ew + x] - wantR);
        ++count;
      }
    // Guards against an empty pass: if the skips dropped most pixels, the checks in the loop would
    // prove little. At least 48601 of the 97200 must have been compared.
    ASSERT_GT(count, n / 2);
    // Single pixels may be off by up to 2 grey levels, but the mean must be tighter, which catches
    // a small systematic offset.
    EXPECT_LT(sumL / count, 0.75);
    EXPECT_LT(sumR / count, 0.75);

    // Back: the depth plane is sampled where the turn took each main pixel,
    // by the nearest rule of the band (floor + 1) or of the strips (rounded).
    std::vector<uint8_t> back(n, 0x33);
    // The same record with the roles reversed: rectL is now the input and imgL the output, written
    // to a separate buffer so that the original stays out of reach.
    Ryx_rectifyParasPreview_in ri = r;
    ri.imgL = back.data();
    ri.rectL = p.rectL.data();
    int ctx = 0;
    ASSERT_EQ(RYX_Inv_RectifyPreview(&ctx, eng.e(), &ri, eng.holder->dumpCtrl, 0), 0);
    int same = 0, total = 0;
    for (int y = 0; y < eh; ++y)
      for (int x = 0; x < ew; ++x) {
        double qx, qy;
        Unturn(-c.turn, ew, eh, x, y, qx, qy);
        // The lookup below may go one pixel right and down, and this limit keeps that index within
        // the plane.
        if (qx < 1 || qy < 1 || qx > ew - 2 || qy > eh - 2) continue;
        const uint8_t v = back[y * ew + x];
        ++total;
        // For qx = 10.3 the first rule takes column 11 and the second column 10. Either is
        // accepted, since both kinds of code can have produced the pixel.
        same += v == p.rectL[(static_cast<int>(qy) + 1) * ew + static_cast<int>(qx) + 1] ||
                v == p.rectL[std::lround(qy) * ew + std::lround(qx)];
      }
    ASSERT_GT(total, n / 2);
    EXPECT_GT(same, 0.995 * total);
  }
}

TEST(SelfCalibTable, DistortionFreeCameraGivesTheIdentityTable) {
  ryxtest::CalibFields f;
  // With the distortion terms at zero on both cameras, every table entry must point to its own
  // pixel.
  f.distortionsL = ryxtest::DistortionVector(0, 0, 0, 0);
  f.distortionsR = ryxtest::DistortionVector(0, 0, 0, 0);
  const std::vector<uint8_t> blob = ryxtest::CalibBlob(f, 888);
  for (int angle : {0, 90}) {
    SCOPED_TRACE(angle);
    Ryx_rectifyParasPreview_in r;
    std::memset(&r, 0, sizeof r);
    r.outWidth = 360;
    r.outHeight = 270;
    r.camera_structure = angle;
    // The rotated form is laid out in the turned orientation.
    const int Wt = angle == 0 ? 360 : 270, Ht = angle == 0 ? 270 : 360;
    // The fill of -7 matches no valid coordinate, so an entry that was not written fails the
    // comparison.
    std::vector<float> lut(2 * static_cast<size_t>(Wt) * Ht, -7.0f);
    ASSERT_EQ(RYX_SaveDistortionLUTPreview_in(&r, const_cast<uint8_t*>(blob.data()), 0, lut.data(), nullptr), 0);
    for (int y = 0; y < Ht; y += 7)
      for (int x = 0; x < Wt; x += 5) {
        ASSERT_NEAR(lut[static_cast<size_t>(y) * Wt + x], x, 1e-3) << x << "," << y;
        ASSERT_NEAR(lut[static_cast<size_t>(Wt) * Ht + static_cast<size_t>(y) * Wt + x], y, 1e-3) << x << "," << y;
      }
  }
}

namespace {

// What creation and the export make of the default calibration for a depth
// size and mounting angle, worked out step by step: the reference size for
// the aspect, the principal point moved onto it, the quarter turn of the
// camera matrices and tangential terms, then the scale onto the (turned)
// output size.
struct AdaptCase {
  int w, h, angle;  // depth size (landscape) and mounting angle
  int refW, refH;   // reference size of the 4000 x 3000 calibration for the aspect
  double cyShift;   // principal point move onto a reference size that is not 4:3
};

struct Adapted {
  ryxtest::Mat33 KL, KR;
  ryxtest::Mat34 PL, PR;
  ryxtest::Dist8 DL, DR;
  int Wt, Ht;  // output size in working orientation
};

Adapted ExpectedAdaptation(const AdaptCase& c) {
  const ryxtest::CalibFields f;
  Adapted a{f.intrinsicsL, f.intrinsicsR, f.projectionL, f.projectionR, f.distortionsL, f.distortionsR, c.w, c.h};
  const int m = c.angle;
  const bool quarter = (m >= 45 && m <= 134) || (m >= 225 && m <= 314);
  for (ryxtest::Mat33* K : {&a.KL, &a.KR}) (*K)[5] += c.cyShift;
  const double w = c.refW, h = c.refH;
  const auto turn = [&](ryxtest::Mat33& K, ryxtest::Dist8& D) {
    const double fx = K[0], fy = K[4], cx = K[2], cy = K[5], p1 = D[2], p2 = D[3];
    if (m >= 45 && m <= 134) K = {fy, 0, cy, 0, fx, w - cx, 0, 0, 1}, D[2] = -p2, D[3] = p1;
    if (m >= 135 && m <= 224) K = {fx, 0, w - cx, 0, fy, h - cy, 0, 0, 1}, D[2] = -p1, D[3] = -p2;
    if (m >= 225 && m <= 314) K = {fy, 0, h - cy, 0, fx, cx, 0, 0, 1}, D[2] = p2, D[3] = -p1;
  };
  turn(a.KL, a.DL);
  turn(a.KR, a.DR);
  const int wr = quarter ? c.refH : c.refW, hr = quarter ? c.refW : c.refH;
  if (quarter) std::swap(a.Wt, a.Ht);
  const double sx = static_cast<float>(static_cast<double>(a.Wt) / wr);
  const double sy = static_cast<float>(static_cast<double>(a.Ht) / hr);
  for (ryxtest::Mat33* K : {&a.KL, &a.KR}) (*K)[0] *= sx, (*K)[2] *= sx, (*K)[4] *= sy, (*K)[5] *= sy;
  for (ryxtest::Mat34* P : {&a.PL, &a.PR}) (*P)[0] *= sx, (*P)[2] *= sx, (*P)[5] *= sy, (*P)[6] *= sy;
  return a;
}

// 4:3 depth sizes keep the whole 4000 x 3000 calibration; 432 x 200 keeps its
// width and cuts the height to even(4000 / 2.16) = 1850, centring cy on it
// (1500 -> 925).
const AdaptCase kAdaptCases[] = {
    {360, 270, 0, 4000, 3000, 0},   {360, 270, 30, 4000, 3000, 0},   {360, 270, 90, 4000, 3000, 0},
    {360, 270, 100, 4000, 3000, 0}, {360, 270, 180, 4000, 3000, 0},  {360, 270, 270, 4000, 3000, 0},
    {432, 200, 0, 4000, 1850, -575}, {432, 200, 90, 4000, 1850, -575}, {432, 200, 270, 4000, 1850, -575},
};

std::string CaseName(const AdaptCase& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.angle);
}

template <size_t N>
void ExpectSame(const double* got, const std::array<double, N>& want, const char* what) {
  for (size_t i = 0; i < N; ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << what << "[" << i << "]";
}

// The export's table for a case's upright table size and mounting angle.
std::vector<float> ExportedTable(const AdaptCase& c, const std::vector<uint8_t>& blob) {
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.outWidth = c.w;
  r.outHeight = c.h;
  r.camera_structure = c.angle;
  std::vector<float> lut(2 * static_cast<size_t>(c.w) * c.h, -7.0f);
  EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, const_cast<uint8_t*>(blob.data()), 0, lut.data(), nullptr), 0);
  return lut;
}

}  // namespace

TEST(SelfCalibCreate, AdaptsTheCamerasToTheWorkSizeAndTheMountingAsTheTableExportDoes) {
  const std::vector<uint8_t> blob = DefaultBlob();
  for (const AdaptCase& c : kAdaptCases) {
    SCOPED_TRACE(CaseName(c));
    const Adapted want = ExpectedAdaptation(c);
    Engine eng(c.w, c.h, c.angle);
    ASSERT_NE(eng.e(), nullptr);
    ExpectSame(eng.e()->IntrinsicsL, want.KL, "IntrinsicsL");
    ExpectSame(eng.e()->IntrinsicsR, want.KR, "IntrinsicsR");
    ExpectSame(eng.e()->ProjectionL, want.PL, "ProjectionL");
    ExpectSame(eng.e()->ProjectionR, want.PR, "ProjectionR");
    ExpectSame(eng.e()->DistortionsL, want.DL, "DistortionsL");
    ExpectSame(eng.e()->DistortionsR, want.DR, "DistortionsR");

    // The export builds its table from the same auxiliary camera (and the
    // distortion vectors as stored tables were made).
    std::vector<float> ref(2 * static_cast<size_t>(want.Wt) * want.Ht);
    ASSERT_EQ(calc_dist_undist_LUT(ref.data(), want.Wt, want.Ht, want.KR.data(), want.DL.data(), want.KR.data(),
                                   want.DR.data()),
              0);
    const std::vector<float> lut = ExportedTable(c, blob);
    double worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(lut[i]) - ref[i]));
    EXPECT_LT(worst, 1e-4);
  }
  // Anchors: the auxiliary camera's focal lengths at 90 degrees, as
  // 3195.5 and 3190.25 scaled by 270 / 3000 and 360 / 4000.
  Engine eng(360, 270, 90);
  ASSERT_NE(eng.e(), nullptr);
  EXPECT_NEAR(eng.e()->IntrinsicsR[0], 287.595, 1e-4);
  EXPECT_NEAR(eng.e()->IntrinsicsR[4], 287.1225, 1e-4);
}

// A pair mounted at a quarter or half turn sees the upright scene turned, so
// its table is the upright table turned, up to the principal point's turn
// about the reference size (w - cx, not w - 1 - cx: a fraction of a work
// pixel, which moves the lens's bend by a few hundredths). The outer three
// rows and columns are left out: the table folds its edges asymmetrically.
TEST(SelfCalibTable, ATurnedMountingGetsTheUprightTableTurned) {
  const std::vector<uint8_t> blob = DefaultBlob();
  for (const AdaptCase* up : {&kAdaptCases[0], &kAdaptCases[6]}) {
    const std::vector<float> upright = ExportedTable(*up, blob);
    const int W = up->w, H = up->h;
    const float* ux = upright.data();
    const float* uy = upright.data() + static_cast<size_t>(W) * H;
    // The upright table's largest displacement, to show the lens bends.
    double bend = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        bend = std::max<double>(bend, std::hypot(ux[y * W + x] - x, uy[y * W + x] - y));
    EXPECT_GT(bend, 1.0);
    for (int angle : {90, 180, 270}) {
      SCOPED_TRACE(CaseName(*up) + " turned to " + std::to_string(angle));
      AdaptCase c = *up;
      c.angle = angle;
      const std::vector<float> lut = ExportedTable(c, blob);
      const bool quarter = angle != 180;
      const int Wt = quarter ? H : W, Ht = quarter ? W : H;
      const float* tx = lut.data();
      const float* ty = lut.data() + static_cast<size_t>(Wt) * Ht;
      double worst = 0;
      for (int i = 3; i < Ht - 3; ++i)
        for (int j = 3; j < Wt - 3; ++j) {
          // The upright pixel that the turn brings to (j, i), and where its
          // source lands after the turn.
          int x = j, y = i;
          if (angle == 90) x = W - 1 - i, y = j;
          if (angle == 180) x = W - 1 - j, y = H - 1 - i;
          if (angle == 270) x = i, y = H - 1 - j;
          const double sx = ux[y * W + x], sy = uy[y * W + x];
          double wx = sx, wy = sy;
          if (angle == 90) wx = sy, wy = W - 1 - sx;
          if (angle == 180) wx = W - 1 - sx, wy = H - 1 - sy;
          if (angle == 270) wx = H - 1 - sy, wy = sx;
          worst = std::max<double>(worst, std::hypot(tx[i * Wt + j] - wx, ty[i * Wt + j] - wy));
        }
      EXPECT_LT(worst, 0.05);
    }
  }
}

// The calibration can come from a blob in memory or, when that is null, from a file named by the
// info record. With neither, the call returns 3.
TEST(SelfCalibTable, Refusals) {
  const std::vector<uint8_t> blob = DefaultBlob();
  // The 360x270 table needs 194400 floats and this holds 400080, so calls that get past the checks
  // have room.
  std::vector<float> lut(2 * 5001 * 40);
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.outWidth = 360;
  r.outHeight = 270;
  uint8_t* b = const_cast<uint8_t*>(blob.data());
  EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(nullptr, b, 0, lut.data(), nullptr), 3);
  EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, b, 0, nullptr, nullptr), 3);
  EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, lut.data(), nullptr), 3);
  for (int bad : {31, 5001}) {
    r.outWidth = bad;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, b, 0, lut.data(), nullptr), 3) << bad;
  }
  r.outWidth = 360;
  {
    // One byte more than the 888 of a usable blob, so the file can be read but its size is
    // rejected with 3.
    ryxtest::TempFile file("selfcal_889.bin", ryxtest::CalibBlob(ryxtest::CalibFields{}, 889));
    DualCamCalibInfo info = ryxtest::CalibInfo(file.path());
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, lut.data(), &info), 3);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("Wrong calib data size!"), std::string::npos);
  }
  {
    // An unsupported format has its own code, 2, apart from the 3 of a wrong size.
    DualCamCalibInfo info = ryxtest::CalibInfo("calib.txt");
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, lut.data(), &info), 2);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("unsupported calibdata format!"), std::string::npos);
  }
  {
    // A readable file gives the same table as the blob when crop and output
    // are the calibration size.
    ryxtest::TempFile file("selfcal_888.bin", blob);
    DualCamCalibInfo info = ryxtest::CalibInfo(file.path());
    std::vector<float> fromFile(2 * 360 * 270), fromBlob(2 * 360 * 270);
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, fromFile.data(), &info), 0);
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, b, 0, fromBlob.data(), nullptr), 0);
    EXPECT_EQ(fromFile, fromBlob);
  }
  ryxTestSetAllocFailure(1);
  ryxtest::LogCapture log;
  // A failed allocation is reported as 5, the code that other calls here give for a missing plane.
  EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, b, 0, lut.data(), nullptr), 5);
  ryxTestResetAllocFailure();
  // Callers allocate the state by this number, so the constant used throughout these tests must
  // agree with it.
  EXPECT_EQ(RYX_GetSelfCalibSizePreview_in(), kStateSize);
}

// A file's calibration is cropped to the info's sizes first; sizes that
// cannot be used refuse the export, as they refuse init and the pass, and
// the caller's table stays as it was.
TEST(SelfCalibTable, AFileCalibrationWhoseCropCannotBeAdaptedIsRefused) {
  const std::vector<uint8_t> blob = DefaultBlob();
  const ryxtest::TempFile bin("selfcal_crop.bin", blob);
  const ryxtest::TempFile json("selfcal_crop.json", ryxtest::CalibJson(ryxtest::CalibFields{}));
  struct Case {
    const char* name;
    const std::string* path;
    void (*edit)(DualCamCalibInfo&);
  };
  const Case cases[] = {
      {".bin, no crop width", &bin.path(), [](DualCamCalibInfo& i) { i.cropWidthL = 0; }},
      {".bin, no output height", &bin.path(), [](DualCamCalibInfo& i) { i.outHeightR = 0; }},
      {".bin, all sizes 0", &bin.path(), [](DualCamCalibInfo& i) { i = ryxtest::CalibInfo(i.calibPath, 0, 0, 0, 0); }},
      {".json, negative crop height", &json.path(), [](DualCamCalibInfo& i) { i.cropHeightR = -3000; }},
  };
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.outWidth = 360;
  r.outHeight = 270;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DualCamCalibInfo info = ryxtest::CalibInfo(*c.path);
    c.edit(info);
    std::vector<float> lut(2 * 360 * 270, -7.0f);
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, lut.data(), &info), 3);
    EXPECT_TRUE(std::all_of(lut.begin(), lut.end(), [](float v) { return v == -7.0f; }));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text.rfind("code/rectify/src/ryx_selfcalibration ", 0), 0u);
    EXPECT_NE(log.lines()[0].text.find(" ret=3\n"), std::string::npos);
    // The same file with usable sizes is accepted.
    info = ryxtest::CalibInfo(*c.path);
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, lut.data(), &info), 0);
  }
}

// The export's own lines for a calibration file it cannot use, text for text.
TEST(SelfCalibTable, ReadingFailuresLogTheExportsLines) {
  const ryxtest::TempFile bin1000("selfcal_1000.bin", ryxtest::CalibBlob(ryxtest::CalibFields{}, 1000));
  const ryxtest::TempFile badJson("selfcal_bad.json", std::string("{}"));
  const ryxtest::TempFile good("selfcal_good.bin", DefaultBlob());
  const std::string fatal = "RECTIFY_LOG: [FATAL ERROR] ";
  const std::string in = " in file code/rectify/src/ryx_selfcalibration, in line ";
  struct Case {
    DualCamCalibInfo info;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {ryxtest::CalibInfo(testing::TempDir() + "/selfcal_absent.bin"), 18,
       fatal + "readCalibBinFile failed!" + in + "912.\n"},
      {ryxtest::CalibInfo(bin1000.path()), 3, fatal + "Wrong calib data size!" + in + "921.\n"},
      {ryxtest::CalibInfo(badJson.path()), 18, fatal + "parseCalibDataFromJson failed!" + in + "930.\n"},
      {ryxtest::CalibInfo("calib.json.txt"), 2, fatal + "unsupported calibdata format!" + in + "936.\n"},
      {ryxtest::CalibInfo(good.path(), 4000, 0, 4000, 3000), 3, "code/rectify/src/ryx_selfcalibration 941 ret=3\n"},
  };
  Ryx_rectifyParasPreview_in r;
  std::memset(&r, 0, sizeof r);
  r.outWidth = 360;
  r.outHeight = 270;
  std::vector<float> lut(2 * 360 * 270);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DualCamCalibInfo info = c.info;
    ryxtest::LogCapture log;
    EXPECT_EQ(RYX_SaveDistortionLUTPreview_in(&r, nullptr, 0, lut.data(), &info), c.status);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, c.line);
    EXPECT_NE(log.stdoutText().find(c.line), std::string::npos);
  }
}

TEST(SelfCalibPass, ArgumentsEntryValuesAndTheNoDetectionMode) {
  Engine eng(360, 270, 0);
  ASSERT_NE(eng.e(), nullptr);
  Planes p(360 * 270);
  Ryx_rectifyParasPreview_in r = PassRecord(p, 360, 270, 1.0);
  // The value -1 marks each slot as unwritten; the last check of the test requires the pass to
  // have replaced all four.
  float eval[4] = {-1, -1, -1, -1};
  uint8_t* ctrl = eng.holder->dumpCtrl;
  uint8_t* blob = eng.blob.data();
  EXPECT_EQ(RYX_SelfCalibPreview(blob, nullptr, &r, eval, ctrl, nullptr), 3);
  EXPECT_EQ(RYX_SelfCalibPreview(blob, eng.e(), nullptr, eval, ctrl, nullptr), 3);
  EXPECT_EQ(RYX_SelfCalibPreview(blob, eng.e(), &r, nullptr, ctrl, nullptr), 3);
  EXPECT_EQ(RYX_SelfCalibPreview(blob, eng.e(), &r, eval, nullptr, nullptr), 3);
  Ryx_rectifyParasPreview_in bad = r;
  bad.imgR = nullptr;
  // As in the warp, a missing plane gives 5, while null arguments and unusable sizes give 3.
  EXPECT_EQ(RYX_SelfCalibPreview(blob, eng.e(), &bad, eval, ctrl, nullptr), 5);
  bad = r;
  bad.srcWidthR = 31;
  EXPECT_EQ(RYX_SelfCalibPreview(blob, eng.e(), &bad, eval, ctrl, nullptr), 3);
  // An output larger than the work area was made for is refused.
  bad = r;
  bad.outWidth = 4000;
  bad.outHeight = 3000;
  EXPECT_EQ(RYX_SelfCalibPreview(blob, eng.e(), &bad, eval, ctrl, nullptr), 3);

  // In this mode the pass succeeds, fills in its parameters and work planes, but leaves the
  // homography and the match history alone.
  r.calibMode = 2;
  // Read before the pass, so the comparison afterwards shows whether the mode changed the
  // rectification.
  const double hr2 = eng.e()->HomographyR[2];
  ASSERT_EQ(RYX_SelfCalibPreview(blob, eng.e(), &r, eval, ctrl, nullptr), 0);
  // The record was zeroed by PassRecord, so these nonzero values were written by the pass itself.
  // The caller's record is therefore an output as well as an input.
  EXPECT_EQ(r.useFixedFocal, 1);
  EXPECT_EQ(r.fixedFocal100, 40000);
  EXPECT_EQ(r.useCalibMode, 1);
  EXPECT_EQ(r.angleLimit100, 600);
  EXPECT_EQ(r.fifthLimit100, 230);
  EXPECT_EQ(r.translationL2R[0], -12.0);
  EXPECT_GT(r.focalLength, 0.0);
  EXPECT_EQ(eng.e()->HomographyR[2], hr2);
  EXPECT_EQ(eng.e()->historyCountA, 0);
  // The work planes hold the sources (same size: a copy).
  EXPECT_EQ(std::memcmp(eng.e()->pmem_fun, p.imgL.data(), p.imgL.size()), 0);
  for (float v : eval) EXPECT_NE(v, -1.0f);
}

// Guards the library's visible surface in both directions: an entry point that loses its export
// fails, and so does an internal helper that gains one.
TEST(SelfCalibExports, EntryPointsAreExportedHelpersAreNot) {
  for (const char* name :
       {"SelfCalibPreview_Init", "RYX_SelfCalibPreview_CreateEngine", "RYX_SelfCalibPreview",
        "RYX_SaveSelfCalibration", "RYX_RectifyPreview", "RYX_Inv_RectifyPreview", "RYX_GetSelfCalibSizePreview_in",
        "RYX_SaveDistortionLUTPreview_in", "RYX_SelfCalibPreview_DestroyEngine", "SelfCalibPreview_Uninit"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
  for (const char* name : {"ryxSelfCalibWorkSize", "ryxSelfCalibAreaLayout", "ryxSelfCalibSwapsSides"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}
