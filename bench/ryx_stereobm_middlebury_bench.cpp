// Census matcher beside OpenCV's StereoBM on the four Middlebury scenes at
// 360 wide: the time of one whole-image match each, on one thread, and the
// share of scored (non-occluded, known) pixels within one pixel of the ground
// truth as counters.
#include <benchmark/benchmark.h>

#include <string>

#include "../code/depth/tests/ryx_stereobm_middlebury.h"

namespace {

const char* const kScenes[] = {"tsukuba", "venus", "cones", "teddy"};

const ryxmb::Scene* SceneOf(int index, std::string* why) {
  static ryxmb::Scene scenes[4];
  static bool loaded[4] = {};
  static std::string errors[4];
  if (!loaded[index]) {
    loaded[index] = true;
    if (!ryxmb::LoadScene(kScenes[index], &scenes[index], &errors[index])) scenes[index].count = 0;
  }
  *why = errors[index];
  return scenes[index].count > 0 ? &scenes[index] : nullptr;
}

// The benchmark's scene (range(0)), or null with the benchmark skipped.
const ryxmb::Scene* SceneOrSkip(benchmark::State& state) {
  std::string why;
  const ryxmb::Scene* s = SceneOf(static_cast<int>(state.range(0)), &why);
  if (!s) state.SkipWithError(why.c_str());
  return s;
}

void Report(benchmark::State& state, const ryxmb::Scene& s, const ryxmb::Score& score) {
  state.counters["within1px%"] = 100.0 * score.withinOne;
  state.counters["valid%"] = 100.0 * score.valid;
  state.counters["ndisp"] = s.numberOfDisparities;
  state.SetItemsProcessed(state.iterations() * s.left.total());
  state.SetLabel(kScenes[state.range(0)]);
}

void BM_CensusMiddlebury(benchmark::State& state) {
  const ryxmb::Scene* s = SceneOrSkip(state);
  if (!s) return;
  ryxmb::CensusMatcher m(*s);
  cv::Mat disp;
  int rc = m.Run(*s, disp);  // the first call allocates
  for (auto _ : state) {
    rc = m.Run(*s, disp);
    benchmark::DoNotOptimize(disp.data);
  }
  if (rc != 0) {
    state.SkipWithError("census matcher failed");
    return;
  }
  Report(state, *s, ryxmb::ScoreCensusOutput(*s, disp));
}

void BM_OpenCVStereoBMMiddlebury(benchmark::State& state) {
  const ryxmb::Scene* s = SceneOrSkip(state);
  if (!s) return;
  cv::setNumThreads(1);
  auto bm = ryxmb::OpenCvMatcher(*s);
  cv::Mat disp;
  for (auto _ : state) {
    bm->compute(s->left, s->right, disp);
    benchmark::DoNotOptimize(disp.data);
  }
  Report(state, *s, ryxmb::ScoreOpenCvOutput(*s, disp));
}

BENCHMARK(BM_CensusMiddlebury)->ArgName("scene")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVStereoBMMiddlebury)->ArgName("scene")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
