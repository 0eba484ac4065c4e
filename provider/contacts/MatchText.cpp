#include "provider/contacts/MatchText.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace postern::provider {
namespace {

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Decomposed, so that every accent is a mark of its own.
GText Decomposed(const gchar* text) { return GText(g_utf8_normalize(text, -1, G_NORMALIZE_NFKD)); }

}  // namespace

std::string MatchForm(std::string_view text) {
  // Most names are ASCII: lower case is all they need, without GLib's copies.
  if (IsAscii(text)) {
    std::string form(text);
    for (char& c : form) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return form;
  }
  GText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  GText decomposed = Decomposed(valid.get());
  GText folded(g_utf8_casefold(decomposed.get(), -1));
  // Case folding may compose again (or bring marks of its own): decompose once more.
  decomposed = Decomposed(folded.get());
  std::string form;
  for (const gchar* c = decomposed.get(); *c != '\0'; c = g_utf8_next_char(c)) {
    const gunichar character = g_utf8_get_char(c);
    if (g_unichar_ismark(character)) continue;
    form.append(c, g_utf8_next_char(c) - c);
  }
  return form;
}

std::vector<size_t> WordStarts(std::string_view form) {
  std::vector<size_t> starts;
  bool inWord = false;
  for (size_t i = 0; i < form.size();) {
    const gchar* at = form.data() + i;
    const gunichar character = g_utf8_get_char_validated(at, static_cast<gssize>(form.size() - i));
    const size_t length = character < 0x80 ? 1 : static_cast<size_t>(g_utf8_next_char(at) - at);
    const bool wordCharacter = character < 0x110000 && g_unichar_isalnum(character);
    if (wordCharacter && !inWord) starts.push_back(i);
    inWord = wordCharacter;
    i += std::clamp<size_t>(length, 1, form.size() - i);
  }
  return starts;
}

}  // namespace postern::provider
