// A message's recipient table in process: one ModifyRecipients call that
// changes, or removes, every one of N rows by its PR_ROWID (in reverse order,
// so that no row is where a scan from the front would find it first). At 10,000
// and 40,000 rows, to show that the cost grows linearly with N.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/mapi/Message.h"

namespace {

using postern::provider::Message;
using postern::provider::StoreContext;
using postern::provider::StoreFolder;

// N entries, each a display name and a row id, over memory of their own.
class Entries {
 public:
  explicit Entries(size_t count) : names_(count), values_(2 * count), block_(ADRLISTSize(static_cast<ULONG>(count))) {
    list_ = reinterpret_cast<LPADRLIST>(block_.data());
    list_->cEntries = static_cast<ULONG>(count);
    for (size_t i = 0; i < count; ++i) {
      names_[i] = "user" + std::to_string(i) + "@example.org";
      values_[2 * i].ulPropTag = PR_DISPLAY_NAME_A;
      values_[2 * i].Value.lpszA = names_[i].data();
      values_[2 * i + 1].ulPropTag = PR_ROWID;
      values_[2 * i + 1].Value.l = static_cast<LONG>(count - 1 - i);
      list_->aEntries[i] = {0, 2, &values_[2 * i]};
    }
  }
  // Without their row ids (the last value), as a list that adds them.
  LPADRLIST adding() { return withValues(1); }
  LPADRLIST naming() { return withValues(2); }

 private:
  LPADRLIST withValues(ULONG count) {
    for (ULONG i = 0; i < list_->cEntries; ++i) list_->aEntries[i].cValues = count;
    return list_;
  }
  std::vector<std::string> names_;
  std::vector<SPropValue> values_;
  std::vector<char> block_;
  LPADRLIST list_;
};

void Run(benchmark::State& state, ULONG mode) {
  auto store = std::make_shared<StoreContext>();
  store->profile.name = "Bench";
  Entries entries(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto* message = new Message(store, StoreFolder::Outbox);
    if (message->ModifyRecipients(MODRECIP_ADD, entries.adding()) != S_OK) return state.SkipWithError("add");
    state.ResumeTiming();
    if (message->ModifyRecipients(mode, entries.naming()) != S_OK) return state.SkipWithError("modify");
    state.PauseTiming();
    message->Release();
    state.ResumeTiming();
  }
}

void ChangeEveryRow(benchmark::State& state) { Run(state, MODRECIP_MODIFY); }
void RemoveEveryRow(benchmark::State& state) { Run(state, MODRECIP_REMOVE); }

BENCHMARK(ChangeEveryRow)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveEveryRow)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
