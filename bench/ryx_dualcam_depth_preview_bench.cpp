// One processing call after a dense result has been published, at each
// depth size, in the long-interval mode (one tracked call in three, the others
// blur the previous output) and in the short-interval mode (every call
// tracked, median and domain-transform filter).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "calib_fixtures.h"
#include "ryx_dualcam_depth_preview.h"

namespace {

// Fills in a synthetic sparse result: a disc of value 200 in the centre, over rows that cycle from
// 40 to 89. The disc's radius is a third of the height; at 360x270 the squared limit is 270 * 270
// / 9 = 8100, so 90 pixels. Every pixel gets the same confidence.
int SupplySparse(void*, int, KImage& depth, KImage& conf) {
  for (int y = 0; y < depth.height; ++y)
    for (int x = 0; x < depth.width; ++x) {
      const bool near = (x - depth.width / 2) * (x - depth.width / 2) + (y - depth.height / 2) * (y - depth.height / 2) <
                        depth.height * depth.height / 9;
      depth.data[0][y * depth.stride[0] + x] = near ? 200 : static_cast<uint8_t>(40 + y % 50);
      // The stride is in bytes, so the row address is worked out on the byte pointer before the
      // cast to 32-bit values.
      reinterpret_cast<int32_t*>(conf.data[0] + y * conf.stride[0])[x] = 16384;
    }
  return 0;
}

void BM_ProcessCall(benchmark::State& state) {
  const int srcW = static_cast<int>(state.range(0)), srcH = static_cast<int>(state.range(1));
  const bool shortInterval = state.range(2) != 0;
  // Autostart is off so that the worker's turn happens where this function asks for it, between
  // the two set-up calls, and not at some moment during the timing.
  ryxdepthtest::SetWorkerAutostart(false);
  ryxdepthtest::SetSparsePass(SupplySparse);
  std::vector<uint8_t> blob = ryxtest::CalibBlob(ryxtest::CalibFields{}, 888);
  KDCB_DEPTH_INIT_PARAMS p;
  std::memset(&p, 0, sizeof p);
  p.srcImgW = srcW;
  p.srcImgH = srcH;
  // p holds a bare pointer into blob, so the vector must stay alive and unresized while the
  // library may read it.
  p.pCalibData = blob.data();
  void* h = KUZO_DualCam_Create_Preview();
  KUZO_Dualcam_depth_init_preview(h, &p);
  int dw = 0, dh = 0;
  // The library chooses the depth size from the source size, and all three images are created at
  // that size. The reference point below stays in source pixels.
  KUZO_Dualcam_depth_size_preview(srcW, srcH, &dw, &dh, 0);
  KImage L = ryxImageCreate(dw, dh, 18), R = ryxImageCreate(dw, dh, 9), out = ryxImageCreate(dw, dh, 9);
  for (int i = 0; i < dw * dh; ++i) L.data[0][i] = R.data[0][i] = static_cast<uint8_t>((i * 37) ^ (i / dw));
  std::memset(L.data[1], 128, static_cast<size_t>(dw) * dh / 2);
  KDCB_DEPTH_INPUT_PARAM in;
  std::memset(&in, 0, sizeof in);
  in.iRefPointX = srcW / 2;
  in.iRefPointY = srcH / 2;
  int upd = 0;
  // The order matters: a first call, one worker turn, then a second call that publishes. Only
  // after these does the loop measure the state with a dense result.
  KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr);
  ryxdepthtest::WorkerTurn(h);
  KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr);  // publishes
  StruDepthEngine* e = static_cast<StruHandleEngine*>(h)->pstruDepthEngine;
  // Setting both flags by hand selects the short-interval mode without waiting for real slow
  // frames.
  if (shortInterval) {
    e->iSlowSeen = 1;
    e->iTooSlow = 1;
  }
  // In the long-interval mode the reported time is a mean over tracked and blur-only calls, not
  // the cost of either kind.
  for (auto _ : state) {
    KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr);
    benchmark::DoNotOptimize(out.data[0][0]);
  }
  // e belongs to the handle, so the counter is read before the handle is freed. A value of 0 means
  // that the run did not measure the intended state.
  state.counters["published"] = e->pLastDenseSlot ? 1 : 0;
  KUZO_Dualcam_depth_free_preview(h);
  KUZO_DualCam_Destroy_Preview(h);
  ryxImageFree(&L);
  ryxImageFree(&R);
  ryxImageFree(&out);
  // Both hooks are set without a handle and so outlast h; they are put back for whatever runs
  // next.
  ryxdepthtest::SetSparsePass(nullptr);
  ryxdepthtest::SetWorkerAutostart(true);
}

// Preview sizes for the five depth sizes: 360x270, 432x200, 420x236, 272x272, 480x204.
BENCHMARK(BM_ProcessCall)
    ->ArgNames({"srcW", "srcH", "short"})
    ->Args({4000, 3000, 0})
    ->Args({2400, 1108, 0})
    ->Args({1920, 1080, 0})
    ->Args({1080, 1080, 0})
    ->Args({2560, 1089, 0})
    ->Args({4000, 3000, 1})
    ->Args({2400, 1108, 1})
    ->Args({1920, 1080, 1})
    ->Args({1080, 1080, 1})
    ->Args({2560, 1089, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
