// The fixed-point solver's hot members on the grid of the entry's first slot
// at the depth sizes, and the whole dense pass with its log output sent to
// /dev/null (the splat logs three lines per pixel).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "hfbs.h"
#include "ryx_bench_support.h"

namespace {

// The cell counts round up, so a partial block of 12 pixels at the right or bottom edge still gets
// a cell. 360x270 gives 30x23 cells by 32 levels, since 270 / 12 = 22.5.
HFBSGridParams GridFor(int w, int h) {
  HFBSGridParams p;
  p.gridW = static_cast<int>(std::ceil(w / 12.0f));
  p.gridH = static_cast<int>(std::ceil(h / 12.0f));
  p.gridD = 32;
  p.bistIters = 8;
  p.solverIters = 20;
  p.sweepDecay = 0.5f;
  return p;
}

// Values are drawn as int64_t and then narrowed, because the standard distribution is not defined
// for 8-bit types. Both bounds must therefore fit in T. The fixed seed gives each run the same
// data.
template <typename T>
void Fill(Array3D<T>& a, int64_t lo, int64_t hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> d(lo, hi);
  for (int i = 0; i < a.mSize; ++i) a.mpData[i] = static_cast<T>(d(rng));
}

void BM_bistochastasize(benchmark::State& state) {
  const HFBSGridParams p = GridFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Array3D<int16_t> n0(p.gridW, p.gridH, p.gridD), n1(p.gridW, p.gridH, p.gridD);
  Array3D<int32_t> C(p.gridW, p.gridH, p.gridD);
  Fill(C, 0, 147456, 1);
  for (auto _ : state) {
    // n0 goes in through a non-const pointer, so it is set back to 1024 before each call to give
    // every iteration the same start. The refill is part of the measured time.
    std::fill(n0.mpData, n0.mpData + n0.mSize, static_cast<int16_t>(1024));
    benchmark::DoNotOptimize(bistochastasize_fix_it_neon(&n0, &n1, &C, p));
    benchmark::ClobberMemory();
  }
}

void BM_solve(benchmark::State& state) {
  const HFBSGridParams p = GridFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int W = p.gridW, H = p.gridH, D = p.gridD;
  Array3D<uint8_t> z0(W, H, D), z1(W, H, D), start(W, H, D);
  Array3D<int32_t> M(W, H, D), B(W, H, D), inv(W, H, D);
  Array3D<int16_t> n(W, H, D);
  // Random inputs stand in for the results of the earlier passes, so the solver is timed alone.
  // They are filled once, outside the loop.
  Fill(start, 0, 63, 2);
  Fill(B, 0, 9000000, 3);
  Fill(inv, 100, 1024562, 4);
  Fill(n, 0, 6000, 5);
  for (auto _ : state) {
    // The solver gets z0 and M as mutable buffers. Restoring both keeps an iteration from starting
    // on the state the last one left. mSize counts elements, which equals bytes only because z0
    // holds uint8_t.
    std::memcpy(z0.mpData, start.mpData, static_cast<size_t>(z0.mSize));
    std::fill(M.mpData, M.mpData + M.mSize, 0);
    benchmark::DoNotOptimize(SolveHFBS_fix_it2_neon(&z0, &z1, &M, &n, &B, &inv, p));
    benchmark::ClobberMemory();
  }
}

void BM_sweeps(benchmark::State& state) {
  const HFBSGridParams p = GridFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Array3D<int32_t> a(p.gridW, p.gridH, p.gridD), b(p.gridW, p.gridH, p.gridD);
  Fill(a, 0, 9000000, 6);
  for (auto _ : state) {
    // The second buffer of one sweep is the first of the next: a to b, b to a, a to b. a is not
    // refilled between iterations, so later rounds work on what the Y sweep left there.
    laplaceSweepX_fix(&a, &b, p);
    laplaceSweepY_fix(&b, &a, p);
    benchmark::DoNotOptimize(laplaceSweepZ_fix(&a, &b, p));
    benchmark::ClobberMemory();
  }
}

// The whole entry on a natural image; standard output goes to /dev/null
// while it runs so the per-pixel log lines cost their formatting only.
void BM_dsDepth(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat guideM = ryxbench::TeddyOrSkip(state, w, h);
  if (guideM.empty()) return;
  KImage guide = ryxImageCreate(w, h, RYX_GRAY), target = ryxImageCreate(w, h, RYX_GRAY);
  KImage conf = ryxImageCreate(w, h, RYX_GRAY), out = ryxImageCreate(w, h, RYX_GRAY);
  ryxbench::CopyInto(guide, guideM);
  // Target and guide hold the same picture, and the confidence is 255 at every pixel.
  ryxbench::CopyInto(target, guideM);
  for (int y = 0; y < h; ++y) std::memset(conf.data[0] + y * conf.stride[0], 255, w);
  // The slots start empty and the same array goes into each call, so whatever the entry stores
  // there is carried over to the next iteration and is deleted only after the loop.
  HFBS* slots[3] = {nullptr, nullptr, nullptr};
  {
    // The inner scope ends this object right after the loop, which brings standard output back
    // before the benchmark's results are printed.
    ryxbench::QuietStdout quiet;
    for (auto _ : state) {
      benchmark::DoNotOptimize(RYX_DualCamera_DsDepth_slots(slots, guide, target, out, conf, 0, 0, 0, nullptr));
    }
  }
  // Deleting a null pointer does nothing, so slots left empty need no check.
  for (HFBS* s : slots) delete s;
  for (KImage* k : {&guide, &target, &conf, &out}) ryxImageFree(k);
}

// With GridFor these sizes become grids of 30x23, 36x17, 35x20, 23x23 and 40x17 cells, each 32
// levels deep.
void DepthSizes(benchmark::internal::Benchmark* b) {
  for (auto s : {std::pair<int, int>{360, 270}, {432, 200}, {420, 236}, {272, 272}, {480, 204}})
    b->Args({s.first, s.second});
}

BENCHMARK(BM_bistochastasize)->Apply(DepthSizes);
BENCHMARK(BM_solve)->Apply(DepthSizes);
BENCHMARK(BM_sweeps)->Apply(DepthSizes);
BENCHMARK(BM_dsDepth)->Args({360, 270})->Unit(benchmark::kMillisecond);

}  // namespace
