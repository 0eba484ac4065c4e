// The MAPI side of a SendMail of N typed addresses, in process and phase by
// phase, as the broker drives it: the list built (one MAPI block an entry, its
// name a pointer into the request's text), ResolveName with an address book of
// no contacts (each address a one-off), ModifyRecipients adding the resolved
// list to a message, the list freed, and the message with its rows released.
// The time is the sum of the phases; each phase is a counter of its own (ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "provider/mapi/AddressBook.h"
#include "provider/mapi/AddressBookRows.h"
#include "provider/mapi/Buffers.h"
#include "provider/mapi/Message.h"

namespace {

using namespace postern::provider;
using Clock = std::chrono::steady_clock;

// The addresses joined by NUL, as the broker's tokenizer leaves its text.
std::vector<char> AddressText(size_t count, std::vector<char*>& names) {
  std::vector<char> text;
  std::vector<size_t> starts;
  for (size_t i = 0; i < count; ++i) {
    starts.push_back(text.size());
    const std::string address = "user" + std::to_string(i) + "@example.org";
    text.insert(text.end(), address.begin(), address.end());
    text.push_back('\0');
  }
  names.clear();
  for (size_t start : starts) names.push_back(text.data() + start);
  return text;
}

LPADRLIST BuildList(const std::vector<char*>& names) {
  LPADRLIST list = AllocateRecord<ADRLIST>(ADRLISTSize(static_cast<ULONG>(names.size())));
  list->cEntries = static_cast<ULONG>(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto* values = AllocateRecord<SPropValue>(2 * sizeof(SPropValue));
    values[0].ulPropTag = PR_DISPLAY_NAME_A;
    values[0].Value.lpszA = names[i];
    values[1].ulPropTag = PR_RECIPIENT_TYPE;
    values[1].Value.l = MAPI_TO;
    list->aEntries[i] = {0, 2, values};
  }
  return list;
}

void TypedRecipientsMapiSide(benchmark::State& state) {
  std::vector<char*> names;
  const std::vector<char> text = AddressText(static_cast<size_t>(state.range(0)), names);
  IAddrBook* book = nullptr;
  if (CreateAddressBook(AddressBookSettings{}, AB_NO_DIALOG, &book) != S_OK) return state.SkipWithError("book");
  auto store = std::make_shared<StoreContext>();
  store->profile.name = "Bench";
  double phases[5] = {};
  for (auto _ : state) {
    Clock::time_point marks[6];
    marks[0] = Clock::now();
    LPADRLIST list = BuildList(names);
    marks[1] = Clock::now();
    if (book->ResolveName(0, 0, nullptr, list) != S_OK) return state.SkipWithError("resolve");
    marks[2] = Clock::now();
    auto* message = new Message(store, StoreFolder::Outbox);
    if (message->ModifyRecipients(MODRECIP_ADD, list) != S_OK) return state.SkipWithError("add");
    marks[3] = Clock::now();
    FreeAddressList(list);
    marks[4] = Clock::now();
    message->Release();
    marks[5] = Clock::now();
    for (int i = 0; i < 5; ++i) phases[i] += std::chrono::duration<double, std::milli>(marks[i + 1] - marks[i]).count();
    state.SetIterationTime(std::chrono::duration<double>(marks[5] - marks[0]).count());
  }
  book->Release();
  const char* labels[5] = {"build_ms", "resolve_ms", "add_ms", "free_list_ms", "release_ms"};
  for (int i = 0; i < 5; ++i) {
    state.counters[labels[i]] = benchmark::Counter(phases[i], benchmark::Counter::kAvgIterations);
  }
}

BENCHMARK(TypedRecipientsMapiSide)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
