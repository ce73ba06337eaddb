#include "ryx_stereo_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ryx_dualcam_depth_rig.h"
#include "ryx_mem.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_stereobm_oracle.h"
#include "ryx_test_seams.h"
#include "ryx_test_support.h"

namespace {

using oracle::Gray;
using rig::HasLine;
using rig::Image;

// Disparities in one row, coded with the given scale flag.
std::vector<uint8_t> Code(const std::vector<int16_t>& d, int scaleFlag, float f, float b) {
  // The values become one n x 1 image, so neighbours such as the two sides of a piece boundary are
  // coded in a single call. The 0x77 fill differs from the expected codes, which exposes a pixel
  // that was not written.
  const int n = static_cast<int>(d.size());
  Image disp(n, 1, RYX_S16), depth(n, 1, RYX_GRAY, 0x77);
  std::memcpy(disp.row(0), d.data(), 2 * d.size());
  convertDispS16ToDepthU8_opt(disp.im, &depth.im, scaleFlag, f, b);
  return depth.Packed();
}

// The code depends on m = K / d with K = f * b * 32 for flag 2. Disparity 64 gives m = 320000 / 64
// = 5000 and code 173. Flag 1 doubles K, so 64 then gives 10000 and the same 251 as disparity 32
// under flag 2. The marker -32000 codes 0 under both flags, while 0 and -5 code 254.
TEST(DepthCode, ThreePieceTable) {
  struct Case {
    int scaleFlag;
    int16_t d;
    uint8_t code;
  };
  // f = 500, b = 20: K = 320000 with flag 2, 640000 with flag 1.
  const Case cases[] = {{2, -32000, 0}, {2, -5, 254}, {2, 0, 254},  {2, 1, 254},   {2, 2, 255},
                        {2, 32, 251},   {2, 64, 173}, {2, 200, 106}, {2, 400, 54}, {2, 1000, 8},
                        {1, 64, 251},   {1, 400, 106}, {1, -32000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("flag " + std::to_string(c.scaleFlag) + " d " + std::to_string(c.d));
    EXPECT_EQ(Code({c.d}, c.scaleFlag, 500.0f, 20.0f)[0], c.code);
  }
}

// The pieces do not meet exactly at their bounds. Going from disparity 200 to 199 raises m from
// 1600 to about 1608, yet the code drops from 106 to 105, so moving a bound by one comparison
// changes the result.
TEST(DepthCode, BoundsBelongToTheMiddlePiece) {
  // m = 1600 exactly is still the lower logistic (106; the line would give
  // 104), m = 6000 exactly still the line (193; the logistic would give 191).
  EXPECT_EQ(Code({200, 199}, 2, 500.0f, 20.0f), (std::vector<uint8_t>{106, 105}));
  // With b = 30, K is 480000: disparity 80 gives exactly m = 6000 and 81 gives about 5926, both on
  // the line.
  EXPECT_EQ(Code({80, 81}, 2, 500.0f, 30.0f), (std::vector<uint8_t>{193, 192}));
}

TEST(DepthCode, CommonSizeAndOwnStrides) {
  // Disparity 7 x 5 with padded rows, depth 5 x 6 with padded rows: only the
  // common 5 x 5 is written, nothing outside the rows' pixels is touched.
  std::vector<uint8_t> dispBytes(5 * 20, 0);
  KImage disp = oracle::View(dispBytes, 7, 5, RYX_S16, 2);
  // View sets a packed stride of 14 bytes; 20 leaves 6 bytes of padding per row. Stepping by width
  // instead of stride would move the diagonal written below.
  disp.stride[0] = 20;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int16_t v = static_cast<int16_t>(x == y ? 32 : 64);
      // The buffer holds plain bytes, so memcpy stores the 16-bit value without alignment or
      // aliasing trouble.
      std::memcpy(&dispBytes[y * 20 + 2 * x], &v, 2);
    }
  std::vector<uint8_t> depthBytes(6 * 9, 0xEE);
  KImage depth = oracle::View(depthBytes, 5, 6, RYX_GRAY, 1);
  depth.stride[0] = 9;
  convertDispS16ToDepthU8_opt(disp, &depth, 2, 500.0f, 20.0f);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      // Columns 5 to 8 are padding and row 5 has no matching disparity row, so both keep 0xEE.
      // Inside, 32 gives m = 10000 and code 251, and 64 gives m = 5000 and code 173.
      const uint8_t want = (y < 5 && x < 5) ? (x == y ? 251 : 173) : 0xEE;
      EXPECT_EQ(depthBytes[y * 9 + x], want) << x << "," << y;
    }
}

// K as the coder forms it: f x b x 32 in single precision, doubled for flag 1.
float CodingK(float f, float b, int scaleFlag) {
  float K = f * b * 32.0f;
  if (scaleFlag == 1) K *= 2.0f;
  return K;
}

// Codes a w x h disparity image (rows padded by 6 bytes, depth rows by 3)
// and compares every pixel with the per-pixel code; the padding must stay.
void ExpectCodedLikeEachPixel(const std::vector<int16_t>& d, int w, int h, float f, float b, int scaleFlag) {
  const int dispStride = 2 * w + 6, depthStride = w + 3;
  std::vector<uint8_t> dispBytes(static_cast<size_t>(dispStride) * h, 0x5A);
  for (int y = 0; y < h; ++y) std::memcpy(&dispBytes[static_cast<size_t>(y) * dispStride], &d[y * w], 2 * w);
  KImage disp = oracle::View(dispBytes, w, h, RYX_S16, 2);
  disp.stride[0] = dispStride;
  std::vector<uint8_t> depthBytes(static_cast<size_t>(depthStride) * h, 0xEE);
  KImage depth = oracle::View(depthBytes, w, h, RYX_GRAY, 1);
  depth.stride[0] = depthStride;
  convertDispS16ToDepthU8_opt(disp, &depth, scaleFlag, f, b);
  const float K = CodingK(f, b, scaleFlag);
  int wrong = 0, firstWrong = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < depthStride; ++x) {
      const uint8_t got = depthBytes[static_cast<size_t>(y) * depthStride + x];
      const uint8_t want = x < w ? ryxdepth::DepthCode(d[y * w + x], K) : 0xEE;
      if (got != want && wrong++ == 0) firstWrong = x < w ? d[y * w + x] : 100000 + x;
    }
  EXPECT_EQ(wrong, 0) << "first wrong disparity " << firstWrong << " (100000 + column: padding)";
}

TEST(DepthCode, EveryDisparityOfAnImageCodesAsThePerPixelFunction) {
  // All 65536 values in one 256 x 256 image, scattered (an odd step walks
  // through every value), so neither end of the range sits at an image end.
  std::vector<int16_t> all(65536);
  for (size_t k = 0; k < all.size(); ++k)
    all[k] = static_cast<int16_t>(static_cast<int>((k * 40503u + 777u) & 0xFFFFu) - 32768);
  struct Case {
    const char* name;
    float f, b;
    int scaleFlag;
  };
  const Case cases[] = {
      {"live, flag 2", 500.0f, 20.0f, 2},
      {"live, flag 1", 500.0f, 20.0f, 1},
      {"odd values", 777.7f, 33.3f, 0},
      {"short", 60.0f, 12.0f, 1},
      {"tiny K", 0.01f, 0.01f, 2},
      {"huge finite K", 1e17f, 1e19f, 2},
      {"K infinite once doubled", 1e17f, 1e20f, 1},
      {"K infinite", 1e30f, 1e30f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCodedLikeEachPixel(all, 256, 256, c.f, c.b, c.scaleFlag);
  }
  EXPECT_TRUE(std::isinf(CodingK(1e17f, 1e20f, 1)) && std::isfinite(CodingK(1e17f, 1e20f, 2)));
}

TEST(DepthCode, NarrowRangesCodeAsThePerPixelFunction) {
  // Ranges of one value, at and across the ends of the pieces and of int16.
  // The first value fills the image, the others sit only at its ends (last
  // pixel, end of the first row, start of the last row), where a range scan
  // that stops short misses them. Each image is coded twice with different
  // K so that a table entry left over from the call before cannot pass.
  struct Case {
    const char* name;
    std::vector<int16_t> values;
  };
  const Case cases[] = {
      {"all invalid", {-32000}},
      {"one value 2", {2}},
      {"one value 1", {1}},
      {"one value -32768", {-32768}},
      {"one value 32767", {32767}},
      {"one value 200", {200}},
      {"below 2 only", {-7, -1, 0, 1}},
      {"across 2", {1, 2}},
      {"invalid and near", {-32000, 3, 5}},
      {"invalid, negative and far", {-32000, -32001, -31999, 431}},
      {"both ends", {-32768, 32767}},
  };
  const int w = 7, h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> d(w * h, c.values[0]);
    const int ends[] = {w * h - 1, w - 1, (h - 1) * w};
    for (size_t k = 1; k < c.values.size(); ++k) d[ends[k - 1]] = c.values[k];
    ExpectCodedLikeEachPixel(d, w, h, 500.0f, 20.0f, 2);
    ExpectCodedLikeEachPixel(d, w, h, 61.0f, 7.0f, 1);
  }
}

// One depth image serves all the cases and is never refilled, so a write by any refused call also
// fails the checks after it.
TEST(DepthCode, RefusalsLeaveTheDepthImage) {
  Image disp(4, 3, RYX_S16, 0), depth(4, 3, RYX_GRAY, 0x77);
  struct Case {
    const char* name;
    float f, b;
    bool logs;
  };
  // Every ordered comparison with NaN is false, so a guard that only asks whether the value is
  // below a limit would let NaN through. The last two cases hold the guard to a form that catches
  // it.
  for (const Case c : {Case{"f 0.005", 0.005f, 20.0f, true}, Case{"b 0.009", 500.0f, 0.009f, true},
                       Case{"f NaN", NAN, 20.0f, true}, Case{"b NaN", 500.0f, NAN, true}}) {
    SCOPED_TRACE(c.name);
    ryxtest::LogCapture cap;
    convertDispS16ToDepthU8_opt(disp.im, &depth.im, 2, c.f, c.b);
    EXPECT_TRUE(depth.AllBytes(0x77));
    EXPECT_EQ(HasLine(cap.lines(), "convertDispS16ToDepthU8_opt baseline == 0 \n"), c.logs);
  }
  // Copying a KImage copies the record, not the pixels, so clearing data[0] here leaves disp
  // usable for the calls below.
  KImage noPlane = disp.im;
  noPlane.data[0] = nullptr;
  convertDispS16ToDepthU8_opt(noPlane, &depth.im, 2, 500.0f, 20.0f);
  convertDispS16ToDepthU8_opt(disp.im, nullptr, 2, 500.0f, 20.0f);
  KImage wrongFormat = disp.im;
  wrongFormat.format = RYX_GRAY;  // would read 8-bit rows as 16-bit
  convertDispS16ToDepthU8_opt(wrongFormat, &depth.im, 2, 500.0f, 20.0f);
  EXPECT_TRUE(depth.AllBytes(0x77));
}

// A textured 8-bit pair for the matcher (values inside 20..220).
struct Pair {
  // L and R feed the oracle, l and r the function under test; both sets hold the same pixels once
  // the constructor is done.
  Gray L, R;
  Image l, r;
  Pair(int w, int h, uint32_t seed, int shift) : l(w, h, RYX_GRAY), r(w, h, RYX_GRAY) {
    // Only the left texture of this call survives, because the loop below rewrites all of R. The
    // range 20..220 stays clear of the oracle's intensity limits (9 and below, 230 and above), so
    // no pixel is rejected for its brightness.
    oracle::TexturedPair(w, h, 0, seed, 2, 20, 220, 0, &L, &R);
    // The auxiliary image holds the scene `shift` pixels further right.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) R.px[static_cast<size_t>(y) * w + x] = L.at(std::max(0, x - shift), y);
    // The images are filled last, once R holds the shifted scene. With shift 3, right column 10
    // shows left column 7, and right columns 0 to 3 all repeat left column 0.
    l.Set(L.px);
    r.Set(R.px);
  }
};

// Codes an oracle disparity with the real converter, so a depth comparison tests what
// dualCamStereoMatch passes on: a wrong flag, focal length or baseline changes the codes. The
// codes themselves are pinned by the DepthCode tables.
std::vector<uint8_t> CodeAll(const std::vector<int16_t>& disp, int w, int h, int scaleFlag, float f, float b) {
  std::vector<int16_t> copy = disp;
  std::vector<uint8_t> bytes(copy.size() * 2);
  std::memcpy(bytes.data(), copy.data(), bytes.size());
  KImage d = oracle::View(bytes, w, h, RYX_S16, 2);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  KImage o = oracle::View(out, w, h, RYX_GRAY, 1);
  convertDispS16ToDepthU8_opt(d, &o, scaleFlag, f, b);
  return out;
}

// A search of n indices from minD tries right-image shifts from -maxD to -minD, with maxD = minD +
// n - 1. For the estimate 3..20, n = 32 and minD = -29 give maxD = 2 and shifts -2..29, which
// covers the estimate with room on both sides. The default of 56 and -53 covers -2..53.
TEST(StereoMatch, RangeNarrowingTableAgainstTheBruteForceMatcher) {
  // f = 500, b = 20: maxDisp 50, nd 56. Each case: the estimate's range and
  // the search the matcher must run (count, minimum, every other row).
  struct Case {
    int dmin, dmax, n, minD;
    bool eor;
  };
  const Case cases[] = {
      {0, 0, 56, -53, false},    // empty range: default
      {3, 20, 32, -29, true},    {-4, 5, 24, -17, true}, {2, 6, 16, -13, false},
      {0, 49, 64, -61, true},    // widest accepted range: rounding makes it wider
      {3, 50, 56, -53, false},   // dmax reaches maxDisp: default
      {-50, 3, 56, -53, false},  // dmin reaches -maxDisp: default
      {-30, 40, 56, -53, false}, // wider than nd: default
      {9, 4, 56, -53, false},    // reversed: default
  };
  const int W = 160, H = 40;
  // The true shift of 3 pixels lies inside every search in the table, including those whose
  // estimate does not contain it.
  Pair pair(W, H, 5u, 3);
  // Census bytes do not depend on the search range, so one pair serves every case.
  const Gray Lp = oracle::Census(pair.L), Rp = oracle::Census(pair.R);
  for (const Case& c : cases) {
    SCOPED_TRACE("dmin " + std::to_string(c.dmin) + " dmax " + std::to_string(c.dmax));
    // A fresh handle per case keeps the range and buffers of one case from reaching the next.
    rig::Handle h;
    Image depth(W, H, RYX_GRAY, 0x77), conf(W, H, RYX_S32);
    int iParam = 0;
    ryxtest::LogCapture cap;
    ASSERT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 7, c.dmin, c.dmax, 500.0f, 20.0f,
                                 iParam, 2, 0, nullptr),
              0);
    cap.Stop();
    const std::string line = "dualCamStereoMatch --- nframe : 7; indisp : " + std::to_string(c.n) +
                             "; iMindisp : " + std::to_string(c.minD) + "; \n";
    EXPECT_NE(cap.stdoutText().find(line), std::string::npos) << cap.stdoutText();
    EXPECT_FALSE(HasLine(cap.lines(), line));  // standard output only
    // The call leaves its settings in the handle, so the range can be checked there as well as in
    // the printed line.
    const stStereoBMPara& bm = h.depth().sBMPara;
    EXPECT_EQ(bm.numberOfDisparities, c.n);
    EXPECT_EQ(bm.minDisparity, c.minD);

    // Window 13 and ratio 15 have to equal the SADWindowSize and uniquenessRatio that the first
    // call stores, or the bit-exact comparison fails.
    const oracle::Result want = oracle::Match(pair.L, Lp, Rp, c.minD, c.n, 13, 15, oracle::Search::Live, c.eor);
    std::vector<int16_t> got(static_cast<size_t>(W) * H);
    // Rows are copied one by one because the plane's stride may be larger than the 2 * W bytes of
    // pixels.
    for (int y = 0; y < H; ++y)
      std::memcpy(&got[static_cast<size_t>(y) * W], h.depth().disparity.data[0] + y * h.depth().disparity.stride[0],
                  2 * W);
    EXPECT_EQ(oracle::FirstDifference(got, want.disp, W), "");
    EXPECT_EQ(depth.Packed(), CodeAll(want.disp, W, H, 2, 500.0f, 20.0f));
  }
}

TEST(StereoMatch, ShiftedTextureCodesItsDistance) {
  // A 2-pixel shift is a disparity of 64/32 pixel: with f 500, b 20 code 173
  // for scale flag 2 and 251 for flag 1 (the distance doubled). The interior
  // must code within a quarter pixel of it.
  const int W = 200, H = 60;
  Pair pair(W, H, 11u, 2);
  for (const int flag : {2, 1}) {
    SCOPED_TRACE("flag " + std::to_string(flag));
    // A larger disparity gives a lower code here, so bounds[0], from 72, is the lower limit and
    // bounds[2], from 56, the upper one. The step of 8 is 8/32, a quarter pixel.
    const std::vector<uint8_t> bounds = Code({72, 64, 56}, flag, 500.0f, 20.0f);
    EXPECT_EQ(bounds[1], flag == 2 ? 173 : 251);
    rig::Handle h;
    Image depth(W, H, RYX_GRAY, 0x77), conf(W, H, RYX_S32);
    int iParam = 0;
    ASSERT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 0, 1, 4, 500.0f, 20.0f, iParam,
                                 flag, 0, nullptr),
              0);
    int inside = 0, total = 0;
    // The margins leave out the border, where windows lack full support and the shifted scene
    // repeats its first column. That leaves 140 x 40 = 5600 pixels, of which more than 5320 must
    // fall within the bounds.
    for (int y = 10; y < H - 10; ++y)
      for (int x = 30; x < W - 30; ++x, ++total)
        inside += depth.row(y)[x] >= bounds[0] && depth.row(y)[x] <= bounds[2];
    EXPECT_GT(inside, total * 95 / 100);
    // A 13-pixel window needs 6 rows above its centre, so row 0 holds the invalid marker, which
    // codes 0.
    for (int x = 0; x < W; ++x) EXPECT_EQ(depth.row(0)[x], 0);  // border rows hold no depth
  }
}

TEST(StereoMatch, RefusalsWithTheirMessagesLeaveTheDepth) {
  const int W = 120, H = 30;
  Pair pair(W, H, 3u, 2);
  struct Case {
    const char* name;
    float f, b;
    const char* message;
  };
  // The case table stores pointers to these buffers, so they have to outlive it.
  char buf[2][128];
  // Both expected limits fit f * b / 200 cut to an integer: 80 * 12 = 960 gives 4, and 1000 * 25 =
  // 25000 gives 125, which exceeds the 120-pixel width.
  std::snprintf(buf[0], sizeof buf[0], "dualCamStereoMatch --- maxDisp_theory : %d;\n", 4);
  std::snprintf(buf[1], sizeof buf[1], "dualCamStereoMatch --- maxDisp_theory : %d;\n", 125);
  const Case cases[] = {
      {"f 80 b 12: maxDisp 4", 80.0f, 12.0f, buf[0]},
      {"maxDisp 125 beyond the width", 1000.0f, 25.0f, buf[1]},
      {"f 1000.5", 1000.5f, 20.0f, "dualCamStereoMatch --- focal_length : 1000.500000; baseline : 20.000000 \n"},
      {"b 4.9", 500.0f, 4.9f, "dualCamStereoMatch --- focal_length : 500.000000; baseline : 4.900000 \n"},
      {"f 49.9", 49.9f, 20.0f, "dualCamStereoMatch --- focal_length : 49.900002; baseline : 20.000000 \n"},
      {"b 50.5", 500.0f, 50.5f, "dualCamStereoMatch --- focal_length : 500.000000; baseline : 50.500000 \n"},
      {"f NaN", NAN, 20.0f, "dualCamStereoMatch --- focal_length : nan; baseline : 20.000000 \n"},
  };
  // The messages are compared as text. The float nearest to 49.9 prints as 49.900002 with six
  // decimals, hence that odd value in the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::Handle h;
    Image depth(W, H, RYX_GRAY, 0x77), conf(W, H, RYX_S32);
    int iParam = 0;
    ryxtest::LogCapture cap;
    EXPECT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 0, 0, 0, c.f, c.b, iParam, 2, 0,
                                 nullptr),
              3);
    EXPECT_TRUE(HasLine(cap.lines(), c.message));
    EXPECT_TRUE(depth.AllBytes(0x77));
    // Parameters are checked before any set-up, so a refused call leaves the handle without
    // buffers.
    EXPECT_EQ(h.depth().iBuffersMade, 0);
  }

  // Missing parts: 3 without a message.
  rig::Handle h;
  Image depth(W, H, RYX_GRAY, 0x77), conf(W, H, RYX_S32);
  int iParam = 0;
  KImage noPlane = pair.l.im;
  noPlane.data[0] = nullptr;
  KImage r = pair.r.im;
  EXPECT_EQ(dualCamStereoMatch(nullptr, noPlane, r, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0, nullptr), 3);
  EXPECT_EQ(dualCamStereoMatch(&h.h, noPlane, r, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0, nullptr), 3);
  KImage l = pair.l.im;
  EXPECT_EQ(dualCamStereoMatch(&h.h, l, r, nullptr, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0, nullptr), 3);
  EXPECT_EQ(dualCamStereoMatch(&h.h, l, r, &depth.im, nullptr, 0, 0, 0, 500, 20, iParam, 2, 0, nullptr), 3);
  // Value initialisation leaves the pointers in this handle null, and the call has to answer 3
  // before following them.
  StruHandleEngine bare{};
  EXPECT_EQ(dualCamStereoMatch(&bare, l, r, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0, nullptr), 3);
  EXPECT_TRUE(depth.AllBytes(0x77));
}

TEST(StereoMatch, FirstCallSetsTheMatcherUpAndLaterCallsReuseIt) {
  const int W = 120, H = 30;
  Pair pair(W, H, 8u, 2);
  rig::Handle h;
  Image depth(W, H, RYX_GRAY), conf(W, H, RYX_S32);
  int iParam = 0;
  ASSERT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0,
                               nullptr),
            0);
  // These are references into the handle, so the checks after the later calls read its current
  // state.
  StruDualcamDepth& d = h.depth();
  const stStereoBMPara& bm = d.sBMPara;
  EXPECT_EQ(d.iBuffersMade, 1);
  EXPECT_EQ(bm.preFilterType, 1);
  EXPECT_EQ(bm.preFilterSize, 9);
  EXPECT_EQ(bm.preFilterCap, 12);
  EXPECT_EQ(bm.textureThreshold, 10);
  EXPECT_EQ(bm.uniquenessRatio, 15);
  EXPECT_EQ(bm.SADWindowSize, 13);
  EXPECT_EQ(d.disparity.format, static_cast<uint32_t>(RYX_S16));
  EXPECT_EQ(d.conf8U.format, static_cast<uint32_t>(RYX_GRAY));
  EXPECT_EQ(d.disparity.width, W);
  EXPECT_EQ(d.conf8U.height, H);
  EXPECT_TRUE(bm.left.data[0] && bm.buf);
  // The first call searches the default 56 disparities, while the estimate 2..6 of the next one
  // needs only 16. Unchanged addresses show that the smaller search reuses the existing planes.
  const uint8_t* disparityPlane = d.disparity.data[0];
  const uint8_t* workBuf = bm.buf;
  ASSERT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 1, 2, 6, 500, 20, iParam, 2, 0,
                               nullptr),
            0);
  EXPECT_EQ(d.disparity.data[0], disparityPlane);
  EXPECT_EQ(bm.buf, workBuf);  // 16 disparities fit the first buffer

  // Another size: the disparity and confidence images follow it.
  Pair smaller(W - 16, H - 4, 9u, 2);
  Image depth2(W - 16, H - 4, RYX_GRAY, 0x77), conf2(W - 16, H - 4, RYX_S32);
  ASSERT_EQ(dualCamStereoMatch(&h.h, smaller.l.im, smaller.r.im, &depth2.im, &conf2.im, 2, 2, 6, 500, 20, iParam, 2,
                               0, nullptr),
            0);
  EXPECT_EQ(d.disparity.width, W - 16);
  EXPECT_EQ(d.conf8U.height, H - 4);
  // The fill must be gone, which shows that depth was really written after the change of size.
  EXPECT_FALSE(depth2.AllBytes(0x77));
}

TEST(StereoMatch, ImageThatCannotBeHadIs5AndIsTriedAgain) {
  const int W = 120, H = 30;
  Pair pair(W, H, 8u, 2);
  rig::Handle h;
  Image depth(W, H, RYX_GRAY, 0x77), conf(W, H, RYX_S32);
  int iParam = 0;
  {
    ryxtest::LogCapture cap;
    {
      const ryxtest::ScopedAllocFailure fail(1);  // the disparity image
      EXPECT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0,
                                   nullptr),
                5);
    }
    EXPECT_TRUE(HasLine(cap.lines(), "KDCDP conf8U.data[0] == NULL \n"));
  }
  EXPECT_TRUE(depth.AllBytes(0x77));
  EXPECT_EQ(dualCamStereoMatch(&h.h, pair.l.im, pair.r.im, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0,
                               nullptr),
            0);
  EXPECT_TRUE(h.depth().disparity.data[0] && h.depth().conf8U.data[0]);
}

TEST(StereoMatch, MatcherFailureStillCodesTheDisparityImage) {
  // A pair of unequal sizes is refused by the matcher with 3; the depth is
  // coded from the disparity image as it stands, all invalid on a first pass.
  const int W = 120, H = 30;
  Pair pair(W, H, 8u, 2);
  Image smaller(W - 8, H, RYX_GRAY, 100);
  rig::Handle h;
  Image depth(W, H, RYX_GRAY, 0x77), conf(W, H, RYX_S32);
  int iParam = 0;
  // Status 3 is also what refused arguments give, but here the depth image has been written. The
  // status alone does not tell a caller whether the old depth is still there.
  EXPECT_EQ(dualCamStereoMatch(&h.h, pair.l.im, smaller.im, &depth.im, &conf.im, 0, 0, 0, 500, 20, iParam, 2, 0,
                               nullptr),
            3);
  EXPECT_TRUE(depth.AllBytes(0));
}

TEST(InvRectify, RefusalsAndTheMissingEngine) {
  Image src(40, 36, RYX_GRAY, 9), dst(40, 36, RYX_GRAY, 0x77), big(41, 36, RYX_GRAY, 0x77);
  StruHandleEngine h{};
  uint8_t ctrl[256] = {};
  Ryx_rectifyParasPreview_in rec{};
  KImage noPlane = src.im;
  noPlane.data[0] = nullptr;
  EXPECT_EQ(invRectifyImage(nullptr, src.im, nullptr, rec, ctrl, dst.im, 0), 3);
  EXPECT_EQ(invRectifyImage(&h, src.im, nullptr, rec, nullptr, dst.im, 0), 3);
  EXPECT_EQ(invRectifyImage(&h, noPlane, nullptr, rec, ctrl, dst.im, 0), 3);
  EXPECT_EQ(invRectifyImage(&h, src.im, nullptr, rec, ctrl, noPlane, 0), 3);
  // The copy back may not read past the scratch plane of the source's size.
  EXPECT_EQ(invRectifyImage(&h, src.im, nullptr, rec, ctrl, big.im, 0), 3);
  EXPECT_TRUE(big.AllBytes(0x77));
  {
    ryxtest::LogCapture cap;
    {
      const ryxtest::ScopedAllocFailure fail(1);
      EXPECT_EQ(invRectifyImage(&h, src.im, nullptr, rec, ctrl, dst.im, 0), 5);
    }
    EXPECT_TRUE(HasLine(cap.lines(), "Memory allocation failed in invRectifyImage().\n"));
  }
  // A failing inverse warp (here: no engine) returns its status; the
  // destination keeps its pixels and the record points at the source plane.
  EXPECT_EQ(invRectifyImage(&h, src.im, nullptr, rec, ctrl, dst.im, 0), 3);
  EXPECT_TRUE(dst.AllBytes(0x77));
  EXPECT_EQ(rec.rectL, src.im.data[0]);
}

TEST(Rectify, RefusalsBeforeTheEngineIsCalled) {
  Image l(64, 48, RYX_GRAY), r(64, 48, RYX_GRAY), rl(64, 48, RYX_GRAY), rr(64, 48, RYX_GRAY);
  // The image has a plane like the others, so status 4 can only come from its format.
  Image nv21(64, 48, RYX_NV21);
  uint8_t blob[16] = {}, state[16] = {};
  float lut[4] = {};
  DualcamSelfCalib noEngine{};
  StruSelfCalibEngine engine{};
  DualcamSelfCalib holder{};
  holder.pEngine = &engine;
  KImage noPlane = l.im;
  noPlane.data[0] = nullptr;
  // Each row spoils one argument and keeps the rest usable, which ties the status to that
  // argument. Images are held by pointer so that a row can pass null for the main or auxiliary
  // one.
  struct Case {
    const char* name;
    KImage* l;
    KImage* r;
    KImage* rl;
    uint8_t* blob;
    uint8_t* state;
    float* lut;
    DualcamSelfCalib* holder;
    int want;
  };
  const Case cases[] = {
      {"null main", nullptr, &r.im, &rl.im, blob, state, lut, &holder, 3},
      {"null aux", &l.im, nullptr, &rl.im, blob, state, lut, &holder, 3},
      {"main without plane", &noPlane, &r.im, &rl.im, blob, state, lut, &holder, 3},
      {"rectified main without plane", &l.im, &r.im, &noPlane, blob, state, lut, &holder, 3},
      {"no blob", &l.im, &r.im, &rl.im, nullptr, state, lut, &holder, 3},
      {"no state", &l.im, &r.im, &rl.im, blob, nullptr, lut, &holder, 3},
      {"no table", &l.im, &r.im, &rl.im, blob, state, nullptr, &holder, 3},
      {"no holder", &l.im, &r.im, &rl.im, blob, state, lut, nullptr, 3},
      {"holder without engine", &l.im, &r.im, &rl.im, blob, state, lut, &noEngine, 3},
      {"main not gray", &nv21.im, &r.im, &rl.im, blob, state, lut, &holder, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ryx_rectifyParasPreview_in rec{};
    // A marker value: filling the record before all checks have passed would overwrite it.
    rec.outWidth = 1234;
    EXPECT_EQ(rectifyImage(c.l, c.r, c.blob, c.state, c.lut, *c.rl, rr.im, rec, c.holder, nullptr), c.want);
    EXPECT_EQ(rec.outWidth, 1234);  // nothing filled
  }
}

TEST(Rectify, FillsTheRecordAndPicksTheWorkSizeByAspect) {
  // The record as handed to the engine (an engine record without a work
  // area refuses the pass with 5).
  struct Case {
    int outW, outH, angle, wantW, wantH;
  };
  // The aspect picks the work size and the angle decides the orientation: 270 x 360 is accepted at
  // 90 degrees but matches nothing at 0.
  const Case cases[] = {
      {360, 270, 0, 360, 270},  {270, 360, 90, 270, 360}, {200, 432, 270, 200, 432}, {432, 200, 180, 432, 200},
      {236, 420, 45, 236, 420}, {420, 236, 10, 420, 236}, {272, 272, 300, 272, 272}, {480, 204, 359, 480, 204},
      {204, 480, 225, 204, 480},
      {300, 100, 0, 7, 9},      // no row matches: kept as it was
      {270, 360, 0, 7, 9},      // portrait size at a landscape angle: r = 0.75 matches nothing
  };
  uint8_t blob[16] = {}, state[16] = {};
  float lut[4] = {};
  StruSelfCalibEngine engine{};
  DualcamSelfCalib holder{};
  holder.pEngine = &engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outW) + "x" + std::to_string(c.outH) + " at " + std::to_string(c.angle));
    // The auxiliary image is 2 wider and 1 taller than the main one, so a size taken from the
    // wrong image shows up.
    Image l(c.outW, c.outH, RYX_GRAY), r(c.outW + 2, c.outH + 1, RYX_GRAY), rl(c.outW, c.outH, RYX_GRAY),
        rr(c.outW, c.outH, RYX_GRAY);
    Ryx_rectifyParasPreview_in rec;
    // A known byte in every field separates what the call writes from what it leaves alone. Fields
    // with a meaningful input value are set afterwards.
    std::memset(&rec, 0x5C, sizeof rec);
    rec.srcWidthL = c.outW;
    rec.camera_structure = c.angle;
    // The pair 7 x 9 survives only when no aspect matches, and the scale then follows from it: 7 /
    // 300 for the 300 x 100 case.
    rec.workWidth = 7;
    rec.workHeight = 9;
    rec.disparityMax = 1.5;
    EXPECT_EQ(rectifyImage(&l.im, &r.im, blob, state, lut, rl.im, rr.im, rec, &holder, nullptr), 5);
    EXPECT_EQ(rec.imgL, l.im.data[0]);
    EXPECT_EQ(rec.imgR, r.im.data[0]);
    EXPECT_EQ(rec.rectL, rl.im.data[0]);
    EXPECT_EQ(rec.rectR, rr.im.data[0]);
    EXPECT_EQ(rec.imgWidthL, c.outW);
    EXPECT_EQ(rec.imgHeightL, c.outH);
    EXPECT_EQ(rec.imgWidthR, c.outW + 2);
    EXPECT_EQ(rec.imgHeightR, c.outH + 1);
    EXPECT_EQ(rec.outWidth, c.outW);
    EXPECT_EQ(rec.outHeight, c.outH);
    EXPECT_EQ(rec.calibMode, 1);
    EXPECT_EQ(rec.workWidth, c.wantW);
    EXPECT_EQ(rec.workHeight, c.wantH);
    EXPECT_EQ(rec.scale, static_cast<double>(c.wantW) / c.outW);
    // Reserved words among the control fields are cleared, the rest kept.
    EXPECT_EQ(rec.reserved2, 0);
    for (int v : rec.reserved3) EXPECT_EQ(v, 0);
    EXPECT_EQ(rec.disparityMax, 1.5);
    // Four untouched 0x5C bytes read back as one 32-bit value.
    EXPECT_EQ(rec.warpMode, 0x5C5C5C5C);
  }
}

}  // namespace
