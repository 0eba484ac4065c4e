// Conversions between the three forms and building text unit by unit.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/EncodedString.h"

namespace {

// Repeats a unit that mixes ASCII with an accented letter and the euro sign, 10 bytes in UTF-8 and
// 7 in the ANSI form. Whole units are added, so no character is cut and the text may run over: 64
// asked gives 70 in either form.
std::string sampleText(size_t bytes, bool utf8) {
  std::string unit = utf8 ? "caf\xC3\xA9 \xE2\x82\xAC " : "caf\xE9 \x80 ";
  std::string text;
  while (text.size() < bytes) text += unit;
  return text;
}

void BM_NarrowToWideAndBack(benchmark::State& state, bool utf8) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)), utf8);
  for (auto _ : state) {
    // Built inside the loop, so each pass starts again from narrow text.
    CEncodedString s(text.c_str());
    benchmark::DoNotOptimize(s.asWide());
    benchmark::DoNotOptimize(utf8 ? s.asUtf8() : s.asAnsi());
  }
  // Counts the size asked for, not the few bytes by which the sample exceeds it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_NarrowToWideAndBack, ansi, false)->Range(64, 64 << 10);
BENCHMARK_CAPTURE(BM_NarrowToWideAndBack, utf8, true)->Range(64, 64 << 10);

void BM_AnsiToUtf8(benchmark::State& state) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) {
    CEncodedString s(text.c_str());
    benchmark::DoNotOptimize(s.asUtf8());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AnsiToUtf8)->Range(64, 64 << 10);

// Amortised linear: the time per unit should stay flat as the text grows.
void BM_AppendChar(benchmark::State& state) {
  const auto units = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    CEncodedString s;
    // Cycles through a to z, one call per unit; the string starts empty on each pass, so its
    // growth is measured too.
    for (size_t i = 0; i < units; ++i) s.appendChar(static_cast<char16_t>(u'a' + i % 26));
    benchmark::DoNotOptimize(s.length());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AppendChar)->Range(64, 256 << 10);

}  // namespace
