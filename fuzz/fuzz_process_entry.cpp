// The per-frame entry with records and images of any shape. One engine
// (4000 x 3000 preview, depth 360 x 270, the fixed calibration) is built at
// the first input through the public entry points and kept for the run; its
// worker thread is not started: inputs run turns of the worker loop
// themselves, with a sparse pass that codes the handed-over luma as depth or,
// now and then, the real one. The clock is the fuzzer's too, so slow calls
// and the mode switches they cause are reached deterministically.
//
// Records generated, and why. Every image the library is meant to read gets
// buffers that hold all its record describes: plane 0 holds height rows of
// width bytes at the record's stride (rows may overlap when the stride is
// below the width; the buffer then ends with the last row), and the main
// image's plane 1 holds height / 2 chroma rows. A read past such a buffer is
// the library's fault. A record may also claim more than its buffer holds,
// but only where the record then fails one of the entry's own checks (a size
// other than the depth size, or an output format other than gray): the
// library must refuse it before reading a byte. A record that matches the
// depth size yet lies about its buffer is the caller's fault and is not
// generated, nor are negative strides (bottom-up rows), nor a rectangle array
// shorter than the count the record gives (at most ten of 1..100 are read).
//
// Checked on every call: the status is exactly what the entry's checks give;
// a refused or gated call touches neither the output, the update flag, the
// focal length nor the frame counter; the input images are never written; an
// accepted call counts the frame, writes the update flag as 0 or 1 and the
// focal length of init.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_fixed_calib.h"
#include "fuzz_input_file.h"
#include "kuzo_dualcam_depth_preview.h"
#include "ryx_depth_timing.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_host_platform.h"
#include "ryx_test_engine.h"
#include "ryx_test_image.h"
#include "ryx_test_seams.h"

namespace {

constexpr int kDepthW = 360, kDepthH = 270;
constexpr int kSrcW = 4000, kSrcH = 3000;
constexpr const char* kGate = "camera.ryx.dualbokeh.enable.depth";

// --- the engine of the run ---------------------------------------------------

ryxtest::EngineInputs* g_inputs = nullptr;
ryxtest::Engine* g_engine = nullptr;
void* g_handle = nullptr;
int g_focal = 0;

int64_t g_nowUs = 0;
int64_t g_stepUs = 0;
int64_t FuzzClock() { return g_nowUs += g_stepUs; }

int g_sparseStatus = 0;
// Depth is the handed-over luma; the confidence follows it.
int CodedSparse(void* handle, int /*frame*/, KImage& depth, KImage& conf) {
  if (g_sparseStatus != 0) return g_sparseStatus;
  const KImage& luma = static_cast<StruHandleEngine*>(handle)->pstruDepthEngine->pImgLSrc;
  for (int y = 0; y < depth.height; ++y) {
    uint8_t* d = depth.data[0] + static_cast<ptrdiff_t>(y) * depth.stride[0];
    int32_t* c = reinterpret_cast<int32_t*>(conf.data[0] + static_cast<ptrdiff_t>(y) * conf.stride[0]);
    const uint8_t* l = luma.data[0] + static_cast<ptrdiff_t>(y) * luma.stride[0];
    for (int x = 0; x < depth.width; ++x) {
      d[x] = l[x];
      c[x] = (l[x] & 0x3F) << 9;
    }
  }
  return 0;
}

void FreeEngine() {
  delete g_engine;
  delete g_inputs;
  g_engine = nullptr;
  g_inputs = nullptr;
  g_handle = nullptr;
}

void InitEngine() {
  // For the whole run; put back after the engine is gone.
  static const ryxtest::ScopedWorkerAutostart manual(false);
  static const ryxtest::ScopedDepthClock clock(FuzzClock);
  ryxtest::EngineSetup setup;
  setup.previewW = kSrcW;
  setup.previewH = kSrcH;
  setup.blob = ryxfuzz::FixedCalibBlob();
  g_inputs = new ryxtest::EngineInputs(setup);
  RYX_FUZZ_CHECK(g_inputs->depth.w == kDepthW && g_inputs->depth.h == kDepthH);
  RYX_FUZZ_CHECK(g_inputs->tableStatus == 0);
  g_engine = new ryxtest::Engine(*g_inputs);
  g_handle = g_engine->handle();
  RYX_FUZZ_CHECK(g_handle != nullptr);
  RYX_FUZZ_CHECK(g_engine->initStatus() == 0);
  RYX_FUZZ_CHECK(g_engine->hd()->pSelfcalibengine->pEngine != nullptr);
  RYX_FUZZ_CHECK(KUZO_Dualcam_depth_Get_FocalLength(g_handle, &g_focal) == 0);
  std::atexit(FreeEngine);
}

StruDepthEngine* Engine() { return g_engine->e(); }

// --- images ------------------------------------------------------------------

// One image as the caller hands it over: every plane a heap block of exactly
// its length, so that a read past it is caught.
struct CallerImage {
  ryxtest::BufferImage img;
  bool present = true;
  KImage* rec() { return img.k(); }
  uint8_t* buf(int p) { return p < img.planes() ? img.bytes(p) : nullptr; }
  size_t len(int p) const { return p < img.planes() ? img.size(p) : 0; }
};

// An image of role `format` with `planes` planes (the second one: height / 2
// rows of interleaved chroma); `formatChecked` when the entry refuses another
// format. Only a record that the entry must refuse may claim more than its
// buffer holds.
void MakeImage(FuzzedDataProvider& fdp, CallerImage& im, uint32_t format, int planes, bool nullable,
               bool formatChecked) {
  im.present = !(nullable && fdp.ConsumeIntegralInRange(0, 7) == 0);
  if (!im.present) return;
  int w = kDepthW, h = kDepthH;
  switch (fdp.ConsumeIntegralInRange(0, 9)) {
    case 7: w = fdp.ConsumeIntegralInRange(-2, kDepthW + 64); break;
    case 8: h = fdp.ConsumeIntegralInRange(-2, kDepthH + 64); break;
    case 9:
      w = fdp.ConsumeIntegralInRange(-2, 600);
      h = fdp.ConsumeIntegralInRange(-2, 600);
      break;
    default: break;
  }
  const uint32_t recFormat = fdp.ConsumeIntegralInRange(0, 15) == 0 ? fdp.ConsumeIntegral<uint32_t>() : format;
  const bool checksFail = w != kDepthW || h != kDepthH || (formatChecked && recFormat != format);
  const bool lie = checksFail && fdp.ConsumeBool();
  std::vector<ryxtest::PlaneShape> shapes(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    ryxtest::PlaneShape& s = shapes[static_cast<size_t>(p)];
    if (fdp.ConsumeIntegralInRange(0, 11) == 0) {  // no plane
      s.present = false;
      continue;
    }
    s.rowBytes = w > 0 ? w + (p == 1 ? (w & 1) : 0) : 0;
    s.rows = p == 0 ? h : h / 2;
    s.stride = s.rowBytes;
    switch (fdp.ConsumeIntegralInRange(0, 5)) {
      case 3: s.stride += fdp.ConsumeIntegralInRange(1, 64); break;
      case 4: s.stride = s.rowBytes > 0 ? fdp.ConsumeIntegralInRange<int64_t>(0, s.rowBytes - 1) : 0; break;
      case 5: s.stride = fdp.ConsumeIntegralInRange(0, 1024); break;
      default: break;
    }
    size_t n = ryxtest::CoveredBytes(s.rows, s.rowBytes, s.stride);
    if (lie) n = fdp.ConsumeIntegralInRange<size_t>(0, n);
    s.bytes = static_cast<int64_t>(n);
  }
  im.img = ryxtest::BufferImage(recFormat, w, h, shapes, 0);
}

// The pattern repeated over the buffer (a mid gray without one).
void Fill(uint8_t* dst, size_t n, const std::vector<uint8_t>& pattern) {
  if (n == 0) return;
  if (pattern.empty()) {
    std::memset(dst, 0x80, n);
    return;
  }
  size_t done = std::min(n, pattern.size());
  std::memcpy(dst, pattern.data(), done);
  while (done < n) {
    const size_t k = std::min(done, n - done);
    std::memcpy(dst + done, dst, k);
    done += k;
  }
}

std::vector<uint8_t> Snapshot(CallerImage& im, int p) { return im.buf(p) ? im.img.Bytes(p) : std::vector<uint8_t>(); }

bool Unchanged(CallerImage& im, int p, const std::vector<uint8_t>& before) {
  return !im.buf(p) || im.len(p) == 0 || std::memcmp(im.buf(p), before.data(), im.len(p)) == 0;
}

// --- the frame counters --------------------------------------------------------

// Moves the engine's frame counter as if calls had passed unchanged, keeping
// the frame numbers stored beside it at the same distance.
void JumpFrames(StruDepthEngine* e, int to) {
  const int64_t shift = static_cast<int64_t>(to) - e->iFrameCount;
  e->iFrameCount = to;
  e->iFrameSp = static_cast<int32_t>(e->iFrameSp + shift);
  e->iLastSlowFrame = static_cast<int32_t>(e->iLastSlowFrame + shift);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ryxfuzz::GuardCheck guards;
  if (!g_handle) InitEngine();
  FuzzedDataProvider fdp(data, size);
  StruDepthEngine* e = Engine();

  // The gate: unset, "1" or empty let the call run; "0" and text stop it.
  bool gateOpen = true;
  switch (fdp.ConsumeIntegralInRange(0, 31)) {
    case 0: ryxhost::PropertySet(kGate, "0"), gateOpen = false; break;
    case 1: ryxhost::PropertySet(kGate, "off"), gateOpen = false; break;
    case 2: ryxhost::PropertySet(kGate, ""); break;
    case 3: ryxhost::PropertyClear(kGate); break;
    default: ryxhost::PropertySet(kGate, "1"); break;
  }

  // Worker turns before the call, and which sparse pass they run.
  const int turns = fdp.ConsumeIntegralInRange(0, 3) == 0 ? fdp.ConsumeIntegralInRange(1, 2) : 0;
  const bool realSparse = fdp.ConsumeIntegralInRange(0, 15) == 0;
  g_sparseStatus = fdp.ConsumeIntegralInRange(0, 7) == 0 ? 3 : 0;
  const ryxtest::ScopedSparsePass sparse(realSparse ? nullptr : CodedSparse);
  for (int i = 0; i < turns; ++i) RYX_FUZZ_CHECK(g_engine->WorkerTurn());

  // Frame counters near the wrap, and the length of the call.
  switch (fdp.ConsumeIntegralInRange(0, 63)) {
    case 0: JumpFrames(e, fdp.ConsumeIntegralInRange(1295990, 1296001)); break;
    case 1: JumpFrames(e, fdp.ConsumeIntegralInRange(0, 60)); break;
    case 2: e->iRingIndex = fdp.ConsumeIntegralInRange(1295990, 1296000); break;
    default: break;
  }
  g_stepUs = fdp.ConsumeIntegralInRange(0, 3) == 0 ? fdp.ConsumeIntegralInRange<int64_t>(0, 40000) : 10;

  // The per-frame record and its rectangles.
  KDCB_DEPTH_INPUT_PARAM param;
  std::memset(&param, 0, sizeof param);
  const bool haveParam = fdp.ConsumeIntegralInRange(0, 31) != 0;
  param.iRefPointX = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(-50, kSrcW + 50) : fdp.ConsumeIntegral<int32_t>();
  param.iRefPointY = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(-50, kSrcH + 50) : fdp.ConsumeIntegral<int32_t>();
  param.iRectNum = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(-1, 12) : fdp.ConsumeIntegral<int32_t>();
  param.anti_shake_mode = fdp.ConsumeIntegral<int32_t>();
  std::unique_ptr<KRect[]> rects;
  if (fdp.ConsumeIntegralInRange(0, 3) != 0) {
    const int readable = param.iRectNum >= 1 && param.iRectNum <= 100 ? std::min(param.iRectNum, 10) : 0;
    const int n = readable + (fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(0, 3) : 0);
    rects.reset(new KRect[n]);
    for (int i = 0; i < n; ++i) {
      const bool sane = fdp.ConsumeBool();
      KRect& r = rects[i];
      r.left = sane ? fdp.ConsumeIntegralInRange(0, kSrcW) : fdp.ConsumeIntegral<int32_t>();
      r.top = sane ? fdp.ConsumeIntegralInRange(0, kSrcH) : fdp.ConsumeIntegral<int32_t>();
      r.right = sane ? r.left + fdp.ConsumeIntegralInRange(0, kSrcW) : fdp.ConsumeIntegral<int32_t>();
      r.bottom = sane ? r.top + fdp.ConsumeIntegralInRange(0, kSrcH) : fdp.ConsumeIntegral<int32_t>();
    }
    param.pRects = rects.get();
  }
  int update = 7, focal = -7;
  const bool haveUpdate = fdp.ConsumeIntegralInRange(0, 31) != 0;
  const bool haveFocal = fdp.ConsumeBool();

  // The three images; their bytes come from the rest of the input.
  CallerImage L, R, out;
  MakeImage(fdp, L, 18, 2, true, false);
  MakeImage(fdp, R, 9, 1, true, false);
  MakeImage(fdp, out, 9, 1, false, true);
  out.present = fdp.ConsumeIntegralInRange(0, 31) != 0;
  const std::vector<uint8_t> pattern = fdp.ConsumeRemainingBytes<uint8_t>();
  for (CallerImage* im : {&L, &R, &out})
    for (int p = 0; p < 2; ++p) Fill(im->buf(p), im->len(p), pattern);

  // The status the entry's checks give, in their order.
  KImage* pl = L.present ? L.rec() : nullptr;
  KImage* pr = R.present ? R.rec() : nullptr;
  KImage* po = out.present ? out.rec() : nullptr;
  int expected = 0;
  if (!pl || !haveParam || !po || po->format != 9 || po->width != kDepthW || po->height != kDepthH ||
      !po->data[0] || !haveUpdate || pl->width != kDepthW || pl->height != kDepthH ||
      (pr && (pr->width != kDepthW || pr->height != kDepthH)) || !pl->data[0])
    expected = 3;
  if (!gateOpen) expected = 0;

  const std::vector<uint8_t> l0 = Snapshot(L, 0), l1 = Snapshot(L, 1), r0 = Snapshot(R, 0), o0 = Snapshot(out, 0);
  const int framesBefore = e->iFrameCount;
  const int st = KUZO_Dualcam_depth_process_preview(g_handle, pl, pr, po, haveParam ? &param : nullptr,
                                                    haveUpdate ? &update : nullptr, haveFocal ? &focal : nullptr);
  RYX_FUZZ_CHECK(st == expected);
  RYX_FUZZ_CHECK(Unchanged(L, 0, l0) && Unchanged(L, 1, l1) && Unchanged(R, 0, r0));
  RYX_FUZZ_CHECK(e->iProcessBusy.load() == 0);
  if (st != 0 || !gateOpen) {
    RYX_FUZZ_CHECK(Unchanged(out, 0, o0));
    RYX_FUZZ_CHECK(update == 7 && focal == -7);
    RYX_FUZZ_CHECK(e->iFrameCount == framesBefore);
  } else {
    RYX_FUZZ_CHECK(update == 0 || update == 1);
    RYX_FUZZ_CHECK(!haveFocal || focal == g_focal);
    RYX_FUZZ_CHECK(e->iFrameCount == (framesBefore > 1296000 ? 1 : framesBefore + 1));
  }
  return 0;
}
