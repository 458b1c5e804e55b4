// The interface's cost per key press: decoding the key, the model's Update
// and View, and the redraw of a 50-line frame (layout and the bytes that
// change it). The budget is well under a millisecond of CPU.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "tui/key.h"
#include "tui/render.h"
#include "tui/scene.h"

namespace {

using namespace zorvo;

constexpr int kLines = 50;

// A list of 50 lines with a cursor that "j" and "k" move, as a screen of
// timers looks to the runtime.
struct Screen {
  int cursor = 0;
  tui::Cmd Init() const { return {}; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const {
    Screen next = *this;
    if (const auto* k = msg.As<tui::KeyMsg>()) {
      if (k->name == "j") next.cursor = (cursor + 1) % kLines;
      if (k->name == "k") next.cursor = (cursor + kLines - 1) % kLines;
    }
    return {next, {}};
  }
  std::string View() const {
    std::string out;
    for (int i = 0; i < kLines; ++i) {
      out += i == cursor ? "> ⏺ " : "  ⏸ ";
      out += "ABC-" + std::to_string(1000 + i) +
             " 1h2m3s  fix the thing that broke on the build 日本\n";
    }
    return out;
  }
};

void BM_KeyAndRedraw50Lines(benchmark::State& state) {
  tui::KeyDecoder decoder;
  tui::Scene model = Screen{};
  tui::Lines drawn = tui::Layout(model.View(), 120, 60);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const tui::KeyMsg& key : decoder.Feed("j")) {
      auto [next, cmd] = model.Update(key);
      model = std::move(next);
      tui::Lines frame = tui::Layout(model.View(), 120, 60);
      std::string out = tui::Render(drawn, frame, 120);
      bytes += out.size();
      drawn = std::move(frame);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["bytes/key"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyAndRedraw50Lines);

void BM_FullRedraw50Lines(benchmark::State& state) {
  const std::string view = Screen{}.View();
  for (auto _ : state) {
    std::string out = tui::Render({}, tui::Layout(view, 120, 60), 120);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FullRedraw50Lines);

}  // namespace

BENCHMARK_MAIN();
