// One worker turn and each of its stages on the synthetic scene at the five
// depth sizes (the misaligned pair drawn at the depth size, its calibration
// made at the preview size): the full turn (sparse pass due, then the dense
// pass), the sparse pass alone, the self-calibration inside it (estimate,
// state save and warp, from the turned work planes), and the dense pass.
// Each row counts the heap blocks of one iteration. No OpenCV peer does
// this work.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ryx_alloc_counter.h"
#include "ryx_bench_support.h"
#include "ryx_scene_turn.h"

namespace {

using ryxbench::QuietStdout;

// Runs `step` (false: failed) once per iteration; `setup`, outside the
// timing and the count, before each.
template <typename Setup, typename Step>
void TurnStage(benchmark::State& state, const char* counter, Setup setup, Step step) {
  QuietStdout quiet;
  ryxtest::SceneTurnEngine eng(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!eng.ok()) {
    state.SkipWithError("engine did not publish a dense result");
    return;
  }
  bool good = true;
  long blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    good &= setup(eng);
    state.ResumeTiming();
    const ryxtest::AllocCounter n;
    good &= step(eng);
    blocks += n.Blocks();
  }
  if (!good) state.SkipWithError("a stage failed");
  const double iterations = static_cast<double>(state.iterations());
  state.counters[counter] = iterations > 0 ? blocks / iterations : 0;
  state.counters["ndisp"] = eng.NumDisparities();
  state.counters["everyOtherRow"] = eng.NumDisparities() > 16 ? 1 : 0;
}

bool NoSetup(ryxtest::SceneTurnEngine&) { return true; }

void BM_WorkerTurn(benchmark::State& state) {
  TurnStage(state, "allocs/turn", NoSetup, [](ryxtest::SceneTurnEngine& e) { return e.Turn(); });
}

void BM_TurnSparsePass(benchmark::State& state) {
  TurnStage(state, "allocs/pass", NoSetup, [](ryxtest::SceneTurnEngine& e) { return e.SparsePass() == 0; });
}

void BM_TurnSelfCalib(benchmark::State& state) {
  TurnStage(
      state, "allocs/pass", [](ryxtest::SceneTurnEngine& e) { return e.RestoreWorkPlanes() == 0; },
      [](ryxtest::SceneTurnEngine& e) { return e.SelfCalib() == 0; });
}

// The estimate alone: the self-calibration less its state save and warp,
// which run again on the record it left (their time and blocks taken off).
void BM_TurnSelfCalibEstimate(benchmark::State& state) {
  QuietStdout quiet;
  ryxtest::SceneTurnEngine eng(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!eng.ok()) {
    state.SkipWithError("engine did not publish a dense result");
    return;
  }
  using Clock = std::chrono::steady_clock;
  bool good = true;
  long blocks = 0;
  for (auto _ : state) {
    good &= eng.RestoreWorkPlanes() == 0;
    const Clock::time_point t0 = Clock::now();
    const ryxtest::AllocCounter all;
    good &= eng.SelfCalib() == 0;
    const Clock::time_point t1 = Clock::now();
    const long whole = all.Blocks();
    const ryxtest::AllocCounter rest;
    const Clock::time_point t2 = Clock::now();
    good &= eng.SaveState() == 0 && eng.Warp() == 0;
    const Clock::time_point t3 = Clock::now();
    blocks += whole - rest.Blocks();
    const double seconds = std::chrono::duration<double>((t1 - t0) - (t3 - t2)).count();
    state.SetIterationTime(seconds > 0 ? seconds : 0);
  }
  if (!good) state.SkipWithError("a stage failed");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs/pass"] = iterations > 0 ? blocks / iterations : 0;
}

void BM_TurnDensePass(benchmark::State& state) {
  TurnStage(state, "allocs/pass", NoSetup, [](ryxtest::SceneTurnEngine& e) { return e.DensePass() == 0; });
}

// Preview sizes for the five depth sizes: 360x270, 432x200, 420x236, 272x272, 480x204.
void FiveSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"srcW", "srcH"})
      ->Args({4000, 3000})
      ->Args({2400, 1108})
      ->Args({1920, 1080})
      ->Args({1080, 1080})
      ->Args({2560, 1089})
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_WorkerTurn)->Apply(FiveSizes);
BENCHMARK(BM_TurnSparsePass)->Apply(FiveSizes);
BENCHMARK(BM_TurnSelfCalib)->Apply(FiveSizes);
BENCHMARK(BM_TurnSelfCalibEstimate)->Apply(FiveSizes)->UseManualTime();
BENCHMARK(BM_TurnDensePass)->Apply(FiveSizes);
