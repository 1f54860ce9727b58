// An edit of 100,000 splits and 100,000 silences, as a cut list from another program or a damaged
// disk can hold:
// - the overview of its 12-hour recording on a page in memory, rendered again after one silence's
//   keep flag changed: the silence layer alone, and the whole overview (silences, parts, markers
//   and the rest of its stack); half of the silences hold a split, the other half lie inside a
//   track;
// - the two merges of a re-detection, as `App::redetect` runs them with its tolerance of 2 s:
//   100,000 suggested splits into an edit of 100,000 splits (one in four Confirmed and titled,
//   the Suggested ones a second off and one in three titled), the splits 3 s apart so that every
//   candidate meets its neighbours near the tolerance; and 100,000 detected silences against
//   100,000 old ones, one in ten kept.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/views/marks.hpp"
#include "app/views/wave_testing.hpp"
#include "bench/export_bar_data.hpp"
#include "core/edit.hpp"

namespace {

using namespace korvanta;

constexpr size_t kCount = 100'000;

// --- the overview ---

constexpr uint64_t kFrames = bench::kTwelveHoursFrames;
constexpr uint64_t kSpacing = kFrames / (kCount + 1);

// Splits evenly spread; silence k lies around split k for an even k, halfway to the next split
// for an odd one.
core::RecordingEdit spread_edit() {
  core::RecordingEdit e;
  e.splits.reserve(kCount);
  e.silences.reserve(kCount);
  for (uint64_t k = 0; k < kCount; ++k) {
    core::Split& s = e.splits.emplace_back();
    s.at = (k + 1) * kSpacing;
    s.state = k % 2 ? core::SplitState::Confirmed : core::SplitState::Suggested;
    const uint64_t centre = s.at + (k % 2 ? kSpacing / 2 : 0);
    e.silences.push_back({centre - kSpacing / 8, centre + kSpacing / 8, k % 10 == 0});
  }
  return e;
}

void overview_render(benchmark::State& st, std::function<ui::Node()> tree) {
  testing::WavePage page(bench::twelve_hours_scan(), std::move(tree), spread_edit());
  page.dom.flush();
  page.bridge.clear();
  size_t batches = 0;
  for (auto _ : st) {
    page.app.cutlist.update([](core::Cutlist& c) {
      core::Silence& s = c.recordings["a.wav"].silences[kCount / 2];
      s.keep = !s.keep;
    });
    page.dom.flush();
    batches += page.bridge.batches().size();
    page.bridge.clear();
  }
  st.counters["batches_per_step"] =
      benchmark::Counter(static_cast<double>(batches) / static_cast<double>(st.iterations()));
}

void BM_OverviewSilences(benchmark::State& st) {
  overview_render(st, testing::just(views::Silences, views::EditLayerProps{kFrames, 0, kFrames}));
}
void BM_Overview(benchmark::State& st) {
  overview_render(st, [] { return testing::current_stack(true); });
}
BENCHMARK(BM_OverviewSilences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond);

// --- the merges of a re-detection ---

constexpr uint64_t kRate = 44'100;
constexpr uint64_t kApart = 3 * kRate;
constexpr uint64_t kTolerance = 2 * kRate;

uint64_t found_at(size_t i) { return (i + 1) * kApart; }

// The edit a user has worked on since the first detection.
core::RecordingEdit reviewed_edit() {
  core::RecordingEdit e;
  e.splits.reserve(kCount);
  e.silences.reserve(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    core::Split& s = e.splits.emplace_back();
    s.at = found_at(i);
    if (i % 4 == 0) {
      s.state = core::SplitState::Confirmed;
      s.track.title = fmt::format("Track {}", i + 1);
    } else {
      s.at += kRate;
      if (i % 3 == 0) s.track.title = fmt::format("Suggested {}", i + 1);
    }
    e.silences.push_back({found_at(i) - kRate / 2, found_at(i) + kRate / 2, i % 10 == 0});
  }
  return e;
}

std::vector<core::Split> suggested() {
  std::vector<core::Split> out(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    out[i].at = found_at(i);
    out[i].silence_secs = 1.0f;
  }
  return out;
}

std::vector<core::Silence> detected() {
  std::vector<core::Silence> out;
  out.reserve(kCount);
  for (size_t i = 0; i < kCount; ++i)
    out.push_back({found_at(i) - kRate / 4, found_at(i) + 3 * kRate / 4, false});
  return out;
}

// Each iteration merges into a fresh copy of the reviewed edit; the last result is returned.
template <typename Merge>
core::RecordingEdit merged(benchmark::State& st, Merge merge) {
  const core::RecordingEdit start = reviewed_edit();
  core::RecordingEdit e;
  for (auto _ : st) {
    st.PauseTiming();
    e = start;
    st.ResumeTiming();
    merge(e);
  }
  return e;
}

void BM_MergeDetectedSplits(benchmark::State& st) {
  const std::vector<core::Split> fresh = suggested();
  const core::RecordingEdit e =
      merged(st, [&](core::RecordingEdit& edit) { edit.merge_detected_splits(fresh, kTolerance); });
  const auto [confirmed, suggested] = e.split_counts();
  st.counters["confirmed"] = static_cast<double>(confirmed);
  st.counters["suggested"] = static_cast<double>(suggested);
}

void BM_SetDetectedSilences(benchmark::State& st) {
  const std::vector<core::Silence> fresh = detected();
  const core::RecordingEdit e =
      merged(st, [&](core::RecordingEdit& edit) { edit.set_detected_silences(fresh); });
  size_t kept = 0;
  for (const core::Silence& s : e.silences) kept += s.keep;
  st.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_MergeDetectedSplits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetDetectedSilences)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
