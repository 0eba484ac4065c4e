// Parsing and serialising payloads of the size a SendMail request has.
#include <benchmark/benchmark.h>

#include <string>

#include "ipc/QueryString.h"

namespace {

CQueryString samplePayload(size_t bodyBytes) {
  CQueryString q;
  q.name = CEncodedString("SendMail");
  q.params[CEncodedString("to")] = CEncodedString("someone@example.org; other@example.org");
  q.params[CEncodedString("subject")] = CEncodedString("Quarterly report \xE9t\xE9");
  q.params[CEncodedString("silent")] = CEncodedString("0");
  // Whole lines of 44 bytes are added until the body reaches bodyBytes, so it can run over: 256
  // takes six lines and gives 264 bytes.
  std::string body;
  while (body.size() < bodyBytes) body += "Line of text, with spaces & symbols = 100%.\n";
  q.params[CEncodedString("body")] = CEncodedString(body.c_str());
  return q;
}

void BM_Serialize(benchmark::State& state) {
  const CQueryString q = samplePayload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CEncodedString wire = q.serialize();
    benchmark::DoNotOptimize(wire.asUtf8());
  }
  // Throughput is counted on the requested body size, leaving out the other parameters and
  // anything the encoding adds.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Serialize)->Range(256, 256 << 10);

void BM_Parse(benchmark::State& state) {
  CEncodedString wire = samplePayload(static_cast<size_t>(state.range(0))).serialize();
  // Asked for before the loop, so that any conversion to UTF-8 is done outside the timing.
  wire.asUtf8();
  for (auto _ : state) {
    // A new object each time keeps one parse from meeting the parameters of the last.
    CQueryString q;
    q.parse(wire);
    benchmark::DoNotOptimize(q.params.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Parse)->Range(256, 256 << 10);

}  // namespace
