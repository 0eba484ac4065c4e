// Recipient texts into an unresolved address list: the input's first byte says
// which of to, cc and bcc are given (and which of them without text) and
// whether the user's setting keeps the comma from separating; the rest, cut at
// zero bytes, are their texts. Every recipient found is a non-empty run of the
// text, in order, pointing into the caller's text, and only separators lie
// between them; a recipient holds a separator only when its text holds a
// double quote or '<' (a quoted name, an address in brackets), and a text
// without either is cut at every separator; the list's count is an upper
// bound; every block allocated goes back when the list is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/MapiAllocator.h"
#include "mail/MapiRequestContext.h"
#include "mail/RecipientList.h"
#include "mail/RecipientResolution.h"
#include "mapi/Flags.h"
#include "mapi/Tags.h"
#include "tests/support/TempFolder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Plain heap blocks, counted, so that a leak or a double free shows.
class CountingAllocator : public WabOrMapiAllocator {
 public:
  HRESULT allocateBuffer(ULONG size, LPVOID* buffer) override {
    *buffer = std::malloc(size > 0 ? size : 1);
    if (*buffer == nullptr) return static_cast<HRESULT>(0x8007000E);
    live.insert(*buffer);
    return 0;
  }
  void freeBuffer(LPVOID buffer) override {
    if (buffer == nullptr) return;
    check(live.erase(buffer) == 1);
    std::free(buffer);
  }
  std::set<void*> live;
};

bool OnlySeparators(const std::string& text, size_t from, size_t to, const char* separators) {
  for (size_t i = from; i < to; ++i) {
    if (std::strchr(separators, text[i]) == nullptr) return false;
  }
  return true;
}

// Registry files with the comma setting on and without it, made once.
class Settings {
 public:
  static Settings& get() {
    static Settings settings;
    return settings;
  }
  void use(bool commaKept) { setenv("POSTERN_REGISTRY_FILE", (commaKept ? withSetting_ : withoutSetting_).c_str(), 1); }

 private:
  Settings() : folder_("postern-fuzz-registry") {
    withSetting_ = folder_.file("comma.reg");
    withoutSetting_ = folder_.file("none.reg");
    std::ofstream(withSetting_) << "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CURRENT_USER\\Software\\Korvex\\Korvex Pellux\\11.0\\Sendmail]\n"
                                   "\"bRemoveCommaDelimiter\"=dword:00000001\n";
    std::ofstream(withoutSetting_) << "Windows Registry Editor Version 5.00\n";
  }
  postern::testing::TempFolder folder_;
  std::string withSetting_;
  std::string withoutSetting_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const uint8_t shape = data[0];
  std::vector<std::string> texts(3);
  size_t slot = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      if (++slot == 3) break;
    } else {
      texts[slot] += static_cast<char>(data[i]);
    }
  }
  // Buffers the list points into, cut in place by the build.
  std::vector<std::vector<char>> buffers;
  for (const std::string& text : texts) {
    buffers.emplace_back(text.begin(), text.end());
    buffers.back().push_back('\0');
  }
  std::vector<RecipientSlot> slots(3);
  for (int i = 0; i < 3; ++i) {
    if (shape & (1 << i)) slots[i] = (shape & (8 << i)) ? nullptr : buffers[i].data();
  }
  const bool commaKept = (shape & 0x40) != 0;
  Settings::get().use(commaKept);
  const char* separators = commaKept ? ";\n" : ",;\n";
  CountingAllocator allocator;
  CMapiRequestContext context;
  context.allocator = &allocator;
  LPADRLIST list = BuildRecipientList(slots[0], slots[1], slots[2], context);
  const bool anyGiven = slots[0] || slots[1] || slots[2];
  check(anyGiven == (list != nullptr));
  if (list == nullptr) return 0;

  size_t end[3] = {0, 0, 0};  // where the last recipient found in each text ended
  ULONG entry = 0;
  const LONG types[3] = {MAPI_TO, MAPI_CC, MAPI_BCC};
  int current = 0;
  for (; entry < list->cEntries && list->aEntries[entry].rgPropVals != nullptr; ++entry) {
    const ADRENTRY& e = list->aEntries[entry];
    check(e.cValues == 2 && e.rgPropVals[0].ulPropTag == PR_DISPLAY_NAME_A);
    const char* name = e.rgPropVals[0].Value.lpszA;
    const LONG type = e.rgPropVals[1].Value.l;
    while (current < 3 && types[current] != type) ++current;
    check(current < 3 && slots[current] && *slots[current] != nullptr);
    const std::vector<char>& buffer = buffers[current];
    check(name >= buffer.data() && name < buffer.data() + buffer.size());
    const size_t length = std::strlen(name);
    const size_t offset = static_cast<size_t>(name - buffer.data());
    const std::string& text = texts[current];
    check(length > 0 && offset >= end[current] && text.compare(offset, length, name) == 0);
    check(OnlySeparators(text, end[current], offset, separators));
    if (std::strpbrk(name, separators) != nullptr) check(std::strpbrk(name, "\"<") != nullptr);
    if (text.find_first_of("\"<") == std::string::npos) check(std::strpbrk(name, separators) == nullptr);
    end[current] = offset + length;
  }
  for (; entry < list->cEntries; ++entry) check(list->aEntries[entry].rgPropVals == nullptr);
  for (int i = 0; i < 3; ++i) {
    if (slots[i] && *slots[i] != nullptr) check(OnlySeparators(texts[i], end[i], texts[i].size(), separators));
  }
  FreeRecipientList(list, &allocator);
  check(allocator.live.empty());
  return 0;
}
