// One processing call after a dense result has been published, at each
// depth size, in the long-interval mode (one tracked call in three, the others
// blur the previous output) and in the short-interval mode (every call
// tracked, median and domain-transform filter).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ryx_alloc_counter.h"
#include "ryx_dualcam_depth_preview.h"
#include "ryx_test_engine.h"
#include "ryx_test_seams.h"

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
  const ryxtest::ScopedWorkerAutostart manual(false);
  const ryxtest::ScopedSparsePass sparse(SupplySparse);
  // A blob only: no self-calibration engine.
  ryxtest::EngineSetup setup;
  setup.previewW = srcW;
  setup.previewH = srcH;
  setup.selfCalibration = false;
  ryxtest::EngineInputs inputs(setup);
  ryxtest::Engine engine(inputs);
  void* h = engine.handle();
  const int dw = inputs.depth.w, dh = inputs.depth.h;
  ryxtest::Frame f(dw, dh);
  KImage L = f.L.im, R = f.R.im, out = f.out.im;
  for (int i = 0; i < dw * dh; ++i) L.data[0][i] = R.data[0][i] = static_cast<uint8_t>((i * 37) ^ (i / dw));
  KDCB_DEPTH_INPUT_PARAM in = ryxtest::InputAt(srcW / 2, srcH / 2);
  int upd = 0;
  KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr);
  ryxdepthtest::WorkerTurn(h);
  KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr);  // publishes
  StruDepthEngine* e = engine.e();
  if (shortInterval) {
    e->iSlowSeen = 1;
    e->iTooSlow = 1;
  }
  const ryxtest::AllocCounter blocks;
  for (auto _ : state) {
    KUZO_Dualcam_depth_process_preview(h, &L, &R, &out, &in, &upd, nullptr);
    benchmark::DoNotOptimize(out.data[0][0]);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs/call"] = iterations > 0 ? blocks.Blocks() / iterations : 0;
  state.counters["published"] = e->pLastDenseSlot ? 1 : 0;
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
