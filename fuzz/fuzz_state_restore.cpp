// Saved self-calibration states of any content: engine creation restores
// from the caller's 6260-byte buffer, saving writes it back. Checked: the
// saved buffer is exactly what the restore rules make of the input (counts
// clamped to 0..180, entries past a count zero, reserved words zero), and a
// saved buffer restores and saves to the same bytes.
//
// Input: byte 0 steers the run (below); with bit 7 set, bytes 1..8 are the two
// history counts (they sit past 6200, beyond what short inputs reach); the
// rest is the stored state, cut or padded with zeros to 6260 bytes.
//   bit 0      write the magic into the buffer, so that restoring is reached
//   bit 1      create through RYX_SelfCalibPreview_CreateEngine instead of
//              SelfCalibPreview_Init
//   bits 2-4   depth size (one of the five)
//   bits 5-6   mounting angle 0, 90, 180 or 270
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_fixed_calib.h"
#include "fuzz_input_file.h"
#include "ryx_selfcalib_preview.h"
#include "ryx_test_sizes.h"

namespace {

constexpr int kSize = 6260;
constexpr int32_t kMagic = 159753;
constexpr int kOffCountA = 6204, kOffCountB = 6208;
constexpr int kOffHistoryA = 444, kOffHistoryB = 3324;

using ryxtest::DepthSize;
using ryxtest::kDepthSizes;
constexpr int kAngles[4] = {0, 90, 180, 270};

// Stored form <-> working form, written here apart from the library's own.
std::vector<uint8_t> SwapPairs(const uint8_t* p) {
  std::vector<uint8_t> out(kSize);
  for (int i = 0; i < kSize; i += 2) {
    out[i] = p[i + 1];
    out[i + 1] = p[i];
  }
  return out;
}

int32_t GetI32(const std::vector<uint8_t>& w, int off) {
  int32_t v;
  std::memcpy(&v, &w[off], 4);
  return v;
}
void PutI32(std::vector<uint8_t>& w, int off, int32_t v) { std::memcpy(&w[off], &v, 4); }

void CopyRange(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src, int from, int to) {
  std::memcpy(&dst[from], &src[from], static_cast<size_t>(to - from));
}

int Clamp(int32_t n) { return n < 1 ? 0 : (n > 180 ? 180 : n); }

// The working form that saving an engine created from `in` must produce.
std::vector<uint8_t> ExpectedSave(const std::vector<uint8_t>& in, int workW, int workH) {
  std::vector<uint8_t> w(kSize, 0);
  PutI32(w, 0, kMagic);
  if (GetI32(in, 0) == kMagic) {
    CopyRange(w, in, 4, 376);      // homographies, estimate matrices, words 1 and 2
    CopyRange(w, in, 380, 388);    // word 3
    CopyRange(w, in, 396, 400);    // word 0
    CopyRange(w, in, 6212, 6256);  // block and word 4
    const int a = Clamp(GetI32(in, kOffCountA)), b = Clamp(GetI32(in, kOffCountB));
    std::memcpy(&w[kOffHistoryA], &in[kOffHistoryA], static_cast<size_t>(a) * 16);
    std::memcpy(&w[kOffHistoryB], &in[kOffHistoryB], static_cast<size_t>(b) * 16);
    PutI32(w, kOffCountA, a);
    PutI32(w, kOffCountB, b);
  } else {
    const double one = 1.0;
    for (int m = 0; m < 3; ++m)  // HomographyL, HomographyR, EstimateMatrixA at identity
      for (int d = 0; d < 3; ++d) std::memcpy(&w[4 + 72 * m + 32 * d], &one, 8);
  }
  PutI32(w, 388, workW);
  PutI32(w, 392, workH);
  return w;
}

struct Engine {
  bool direct;
  DualcamSelfCalib* holder = nullptr;
  StruSelfCalibEngine* engine = nullptr;
  uint8_t dump[256];

  ~Engine() {
    if (direct && engine) RYX_FUZZ_CHECK(RYX_SelfCalibPreview_DestroyEngine(engine, dump) == 0);
    if (holder) RYX_FUZZ_CHECK(SelfCalibPreview_Uninit(holder) == 0);
  }
};

// Creates an engine from `state` at depth size w x h and the angle.
void Create(Engine& e, bool direct, uint8_t* blob, uint8_t* state, float* lut, int w, int h, int angle, int workW,
            int workH) {
  e.direct = direct;
  DualCamCalibInfo info;
  std::memset(&info, 0, sizeof info);
  if (!direct) {
    e.holder = static_cast<DualcamSelfCalib*>(std::calloc(1, sizeof(DualcamSelfCalib)));
    RYX_FUZZ_CHECK(e.holder != nullptr);
    std::memset(e.holder->dumpCtrl, 0x5A, sizeof e.holder->dumpCtrl);
    RYX_FUZZ_CHECK(SelfCalibPreview_Init(e.holder, blob, state, lut, w, h, angle, &info) == 0);
    e.engine = e.holder->pEngine;
    RYX_FUZZ_CHECK(e.holder->dumpCtrl[0] == 0);
  } else {
    const bool swapped = angle == 90 || angle == 270;
    const int sw = swapped ? h : w, sh = swapped ? w : h;
    Ryx_rectifyParasPreview_in rec;
    std::memset(&rec, 0, sizeof rec);
    rec.srcWidthL = rec.srcWidthR = rec.imgWidthL = rec.imgWidthR = rec.outWidth = sw;
    rec.srcHeightL = rec.srcHeightR = rec.imgHeightL = rec.imgHeightR = rec.outHeight = sh;
    rec.workWidth = workW;
    rec.workHeight = workH;
    rec.calibMode = 1;
    rec.warpMode = 2;
    rec.camera_structure = angle;
    std::memset(e.dump, 0x5A, sizeof e.dump);
    e.engine = RYX_SelfCalibPreview_CreateEngine(rec, blob, state, lut, e.dump, &info);
    RYX_FUZZ_CHECK(e.dump[0] == 0);
    RYX_FUZZ_CHECK(rec.scale == 1.0);
    RYX_FUZZ_CHECK(rec.translationL2R[0] == -12.0 && rec.translationL2R[1] == 0.125 &&
                   rec.translationL2R[2] == -0.0625);
  }
  RYX_FUZZ_CHECK(e.engine != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ryxfuzz::GuardCheck guards;
  static std::vector<uint8_t> blob = ryxfuzz::FixedCalibBlob();
  // The engine only keeps pointers into the table: one for every size.
  static std::vector<float> lut(2 * 420 * 236, 0.0f);
  if (size == 0) return 0;
  const uint8_t ctl = data[0];
  ++data, --size;
  const bool forceMagic = ctl & 1, direct = ctl & 2;
  const DepthSize ds = kDepthSizes[((ctl >> 2) & 7) % 5];
  const int angle = kAngles[(ctl >> 5) & 3];
  const bool swapped = angle == 90 || angle == 270;
  const int workW = swapped ? ds.h : ds.w, workH = swapped ? ds.w : ds.h;

  // Exactly 6260 bytes, so that a read past the buffer shows.
  std::vector<uint8_t> state(kSize, 0);
  uint8_t counts[8] = {0};
  const bool setCounts = ctl & 0x80;
  if (setCounts) {
    const size_t n = size < 8 ? size : 8;
    std::memcpy(counts, data, n);
    data += n, size -= n;
  }
  std::memcpy(state.data(), data, size < kSize ? size : kSize);
  if (forceMagic) {
    // 159753 = 0x00027009, little-endian, byte pairs exchanged.
    const uint8_t stored[4] = {0x70, 0x09, 0x00, 0x02};
    std::memcpy(state.data(), stored, 4);
  }
  if (setCounts)
    for (int i = 0; i < 8; i += 2) {
      state[kOffCountA + i] = counts[i + 1];
      state[kOffCountA + i + 1] = counts[i];
    }
  const std::vector<uint8_t> input = state;

  std::vector<uint8_t> saved(kSize, 0xEE);
  {
    Engine e;
    Create(e, direct, blob.data(), state.data(), lut.data(), ds.w, ds.h, angle, workW, workH);
    RYX_FUZZ_CHECK(std::memcmp(state.data(), input.data(), kSize) == 0);  // creation only reads it
    RYX_FUZZ_CHECK(RYX_SaveSelfCalibration(e.engine, saved.data()) == 0);
  }
  const std::vector<uint8_t> working = SwapPairs(saved.data());
  const std::vector<uint8_t> expected = ExpectedSave(SwapPairs(input.data()), workW, workH);
  for (int off : {kOffCountA, kOffCountB}) {
    const int32_t n = GetI32(working, off);
    RYX_FUZZ_CHECK(n >= 0 && n <= 180);
  }
  RYX_FUZZ_CHECK(std::memcmp(working.data(), expected.data(), kSize) == 0);

  // The saved state is a fixed point of restoring and saving, also through
  // the other creation road.
  std::vector<uint8_t> again(kSize, 0x11);
  {
    Engine e;
    Create(e, !direct, blob.data(), saved.data(), lut.data(), ds.w, ds.h, angle, workW, workH);
    RYX_FUZZ_CHECK(RYX_SaveSelfCalibration(e.engine, again.data()) == 0);
  }
  RYX_FUZZ_CHECK(std::memcmp(again.data(), saved.data(), kSize) == 0);
  return 0;
}
