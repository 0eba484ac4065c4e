#include "provider/profile/Profile.h"

#include <sys/stat.h>
#include <time.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>

#include "provider/base/HomeFolder.h"
#include "provider/base/StatusFile.h"
#include "provider/base/Utf8Text.h"
#include "provider/compose/ComposePresets.h"
#include "provider/mime/Mailbox.h"
#include "provider/store/MaildirStore.h"
#include "text/Utf.h"

namespace postern::provider {
namespace {

constexpr const char* kEmbeddedName = "Postern";

// toml++ 3.3 asks of characters beyond ASCII whether they are whitespace with a
// table that has holes between U+00A1 and U+FEFE (U+00E9 among them), which is
// undefined behaviour wherever it asks: between tokens, through a malformed
// value, where a multi-line string's line-ending backslash skips whitespace.
// The text it parses therefore has each character of that range moved into
// the private use plane 15, which it answers without the table, and every
// text taken from the document is moved back. A file with characters of
// planes 15 and 16 of its own is refused, so that moving back is exact.
constexpr char32_t kShiftedFirst = 0xA0;
constexpr char32_t kShiftedLast = 0xFEFF;
constexpr char32_t kShift = 0xF0000;

// `text` with each character beyond ASCII as `move` (the character and its
// offset) gives it back; ASCII and malformed bytes stay as they are, for the
// parser to judge. The decoder is strict, so an unmoved character is written
// as the bytes it came from.
template <typename Move>
std::string moved(std::string_view text, const Move& move) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t at = 0; at < text.size();) {
    const postern::text::Decoded found = postern::text::DecodeUtf8(text, at);
    if (found.value < 0x80 || !found.wellFormed) {
      out.append(text, at, found.length);
    } else {
      postern::text::AppendUtf8(out, move(found.value, at));
    }
    at += found.length;
  }
  return out;
}

// The text to parse, or the line of a character of planes 15 and 16.
std::string shiftedForParser(std::string_view text, size_t& refusedLine) {
  // A byte order mark, which the parser skips, stays one.
  const size_t mark = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::optional<size_t> refusedAt;
  std::string out = std::string(text.substr(0, mark)) + moved(text.substr(mark), [&](char32_t character, size_t at) {
                      if (character >= kShift && !refusedAt) refusedAt = mark + at;
                      return character >= kShiftedFirst && character <= kShiftedLast ? character + kShift : character;
                    });
  refusedLine = refusedAt ? 1 + std::count(text.begin(), text.begin() + *refusedAt, '\n') : 0;
  return refusedAt ? std::string() : out;
}

// A text of the parsed document as the file has it.
std::string unshifted(std::string_view text) {
  return moved(text, [](char32_t character, size_t) {
    return character >= kShift + kShiftedFirst && character <= kShift + kShiftedLast ? character - kShift : character;
  });
}

// The parser descends once for each part of a dotted key or table header, with
// no bound of its own: a key of some hundred thousand parts overflows the
// stack. No profile needs long lines or keys of many parts, so a file with
// either is refused before it is parsed.
constexpr size_t kMostLineBytes = 4096;
constexpr size_t kMostDotsInLine = 64;

// The first line that is too long or has too many dots outside strings and
// comments (each part of a key after the first brings one), with what is wrong
// in `what`; 0 when there is none. Strings are followed only as far as needed
// to pass over their dots; malformed ones are the parser's to report.
size_t tooDeepLine(std::string_view text, std::string& what) {
  size_t line = 1;
  size_t lineStart = 0;
  size_t dots = 0;
  char quote = 0;          // the quote of the string the scan is in, or 0
  bool multiLine = false;  // that string is a triple-quoted one
  bool comment = false;
  const auto tripled = [&](size_t at, char c) { return text.substr(at, 3) == std::string(3, c); };
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i - lineStart > kMostLineBytes) {
        what = "a line longer than " + std::to_string(kMostLineBytes) + " bytes; no profile needs one";
        return line;
      }
      ++line;
      lineStart = i + 1;
      dots = 0;
      comment = false;
      if (!multiLine) quote = 0;
      continue;
    }
    const char c = text[i];
    if (comment) continue;
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        // An escaped character, a quote among them; a line-ending backslash
        // leaves the newline to be counted.
        if (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      } else if (c == quote && (!multiLine || tripled(i, c))) {
        i += multiLine ? 2 : 0;
        quote = 0;
        multiLine = false;
      }
      continue;
    }
    if (c == '#') {
      comment = true;
    } else if (c == '"' || c == '\'') {
      quote = c;
      multiLine = tripled(i, c);
      i += multiLine ? 2 : 0;
    } else if (c == '.' && ++dots > kMostDotsInLine) {
      what = "more than " + std::to_string(kMostDotsInLine) + " dotted parts in one line; no profile needs so many";
      return line;
    }
  }
  return 0;
}

// Thrown while a file is read; caught and turned into the loader's error.
struct ProfileFault {
  size_t line;
  std::string what;
};

size_t lineOf(const toml::source_region& region) { return static_cast<size_t>(region.begin.line); }

const char* typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

[[noreturn]] void wrongType(const toml::node& node, const std::string& where, const char* expected) {
  throw ProfileFault{lineOf(node.source()), where + " must be " + expected + ", not " + typeName(node)};
}

std::string stringValue(const toml::node& node, const std::string& where) {
  if (!node.is_string()) wrongType(node, where, "a string");
  std::string value = unshifted(**node.as_string());
  if (value.find('\0') != std::string::npos) {
    throw ProfileFault{lineOf(node.source()), where + " must not contain a NUL character"};
  }
  return value;
}

// The From of composed mail. A control character there (a line break, a tab,
// a C1 control) would be written into the header or cut the address short.
std::string addressValue(const toml::node& node, const std::string& where) {
  std::string value = stringValue(node, where);
  if (HasControlCharacter(value)) {
    throw ProfileFault{lineOf(node.source()), where + " must not contain a control character"};
  }
  return value;
}

// An absolute path, with a leading "~" or "~/" taken as the home folder.
std::string pathValue(const toml::node& node, const std::string& where) {
  std::string value = stringValue(node, where);
  if (value == "~" || value.rfind("~/", 0) == 0) {
    std::string home = HomeFolder();
    if (home.empty()) throw ProfileFault{lineOf(node.source()), where + ": there is no home folder for \"~\""};
    value = home + value.substr(1);
  }
  if (value.empty() || value[0] != '/') {
    throw ProfileFault{lineOf(node.source()), where + " must be an absolute path or begin with \"~/\""};
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

std::vector<std::string> commandValue(const toml::node& node, const std::string& where) {
  const toml::array* array = node.as_array();
  if (array == nullptr) wrongType(node, where, "an array of strings");
  std::vector<std::string> command;
  for (const toml::node& element : *array) command.push_back(stringValue(element, where + "'s elements"));
  if (command.empty() || command[0].empty()) {
    throw ProfileFault{lineOf(node.source()), where + " must name a program as its first element"};
  }
  return command;
}

// A preset's name or a command of the profile's own.
ComposeSetting composeValue(const toml::node& node, const std::string& where) {
  if (!node.is_string()) return {{}, commandValue(node, where)};
  std::string name = stringValue(node, where);
  if (name != kAutoPreset && FindComposePreset(name) == nullptr) {
    throw ProfileFault{lineOf(node.source()),
                       where + " names no preset: " + quoted(name) + " (presets: " + ComposePresetNames() + ")"};
  }
  return {std::move(name), {}};
}

// An integer from 0 to `most`; `unit` ("KiB", "seconds") is named in the error.
uint32_t boundedValue(const toml::node& node, const std::string& where, uint32_t most, const char* unit) {
  if (!node.is_integer()) wrongType(node, where, "an integer");
  const int64_t value = **node.as_integer();
  if (value < 0 || value > most) {
    throw ProfileFault{lineOf(node.source()),
                       where + " must be between 0 and " + std::to_string(most) + " (" + unit + ")"};
  }
  return static_cast<uint32_t>(value);
}

// An existing folder that is neither a Maildir nor empty is refused: the
// store would be made among the user's own files (store = "~").
void checkStoreRoot(const std::string& path, size_t line, const std::string& where) {
  if (!CheckStoreRoot(path).ok()) {
    throw ProfileFault{line, where + " " + quoted(path) +
                                 " is not a Maildir (it has no cur/, new/ and tmp/) and holds other files: "
                                 "name an empty or new folder for the store"};
  }
}

// Makes the folder and those above it that are missing (mode 0700), and its
// cur/, new/ and tmp/: from then on it is a Maildir, so that a store whose
// root lies inside it (store = "~/Mail/home" beside "~/Mail") leaves it one.
void makeStoreRoot(const std::string& path, size_t line, const std::string& where) {
  std::string made;
  size_t position = 0;
  while (position != std::string::npos) {
    position = path.find('/', position + 1);
    made = path.substr(0, position);
    if (made.empty()) continue;
    if (mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw ProfileFault{line,
                       where + " " + quoted(path) + " cannot be made: " + quoted(made) + ": " + std::strerror(errno)};
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw ProfileFault{line, where + " " + quoted(path) + " is not a folder"};
  }
  for (const char* part : {"/cur", "/new", "/tmp"}) {
    if (mkdir((path + part).c_str(), 0700) != 0 && errno != EEXIST) {
      throw ProfileFault{
          line, where + " " + quoted(path) + " cannot be made: " + quoted(path + part) + ": " + std::strerror(errno)};
    }
  }
}

// A profile as read, with the line of its store for a later error.
struct ReadProfile {
  Profile profile;
  size_t line = 0;
  size_t storeLine = 0;
};

ReadProfile readProfile(const std::string& name, const toml::node& node) {
  const std::string table = "[profile." + name + "]";
  const toml::table* values = node.as_table();
  if (values == nullptr) wrongType(node, "profile " + quoted(name), "a table");
  if (name.empty()) throw ProfileFault{lineOf(node.source()), "a profile's name must not be empty"};
  ReadProfile read{Profile{}, lineOf(node.source()), 0};
  Profile& profile = read.profile;
  profile.name = name;
  for (const auto& [key, value] : *values) {
    const std::string where = quoted(key.str()) + " of " + table;
    if (key == "store") {
      profile.store = pathValue(value, where);
      read.storeLine = lineOf(value.source());
    } else if (key == "contacts") {
      profile.contacts = pathValue(value, where);
    } else if (key == "from") {
      profile.from = addressValue(value, where);
      // Written as the From header: a name alone ("Jane") would make a From
      // that no reader can answer.
      if (!ParseMailbox(profile.from)) {
        throw ProfileFault{lineOf(value.source()),
                           where + " must be a mail address (\"Name <a@b>\" or \"a@b\"), not " + quoted(profile.from)};
      }
    } else if (key == "max_submit_kb") {
      profile.maxSubmitKb = boundedValue(value, where, kMaxSubmitKbLimit, "KiB");
    } else if (key == "send_timeout") {
      profile.sendTimeoutSeconds = boundedValue(value, where, kMaxSendTimeoutSeconds, "seconds");
    } else if (key == "send") {
      profile.send = commandValue(value, where);
    } else if (key == "compose") {
      profile.compose = composeValue(value, where);
    } else if (key == "dialog") {
      profile.dialog = commandValue(value, where);
    } else {
      throw ProfileFault{lineOf(key.source()), "unknown key " + quoted(key.str()) + " in " + table};
    }
  }
  if (profile.store.empty()) throw ProfileFault{read.line, table + " has no \"store\""};
  return read;
}

ProfileSet readProfiles(const toml::table& document, bool makeStores) {
  ProfileSet set;
  const toml::node* defaultNode = nullptr;
  const toml::table* profiles = nullptr;
  for (const auto& [key, value] : document) {
    if (key == "default") {
      stringValue(value, "\"default\"");
      defaultNode = &value;
    } else if (key == "profile") {
      profiles = value.as_table();
      if (profiles == nullptr) wrongType(value, "\"profile\"", "a table of profiles");
    } else {
      throw ProfileFault{lineOf(key.source()), "unknown key " + quoted(key.str())};
    }
  }
  if (profiles == nullptr || profiles->empty()) throw ProfileFault{0, "no profile: add a [profile.NAME] table"};
  std::vector<ReadProfile> read;
  for (const auto& [name, value] : *profiles) read.push_back(readProfile(unshifted(name.str()), value));
  // Tables are kept by key; the file's order is that of their lines.
  std::stable_sort(read.begin(), read.end(),
                   [](const auto& left, const auto& right) { return left.line < right.line; });
  for (const ReadProfile& profile : read) set.profiles.push_back(profile.profile);
  if (defaultNode != nullptr) {
    set.defaultName = unshifted(**defaultNode->as_string());
    if (set.find(set.defaultName) == nullptr) {
      throw ProfileFault{lineOf(defaultNode->source()), "\"default\" names no profile: " + quoted(set.defaultName)};
    }
  } else {
    set.defaultName = set.profiles.front().name;
  }
  // Only a file found sound makes folders, and only once every store's root
  // was found fit: making one must not make another's unfit.
  if (makeStores) {
    for (const ReadProfile& profile : read) {
      checkStoreRoot(profile.profile.store, profile.storeLine, "the store of [profile." + profile.profile.name + "]");
    }
    for (const ReadProfile& profile : read) {
      makeStoreRoot(profile.profile.store, profile.storeLine, "the store of [profile." + profile.profile.name + "]");
    }
  }
  return set;
}

std::string configHomeFallback(const char* variable, const char* underHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return HomeFolder() + underHome;
}

// The last file read and what identified it. A request loads the profiles
// more than once (the logon, the profile table), and every request loads them
// again; while the file is the same, unchanged one, a later load takes a copy
// instead of parsing it again.
struct LastRead {
  std::mutex lock;
  std::string path;
  struct stat status {};
  std::optional<ProfileSet> profiles;
};

// Kept for the life of the process (the library stays once loaded); every
// load checks it against the file first.
LastRead& lastRead() {
  static LastRead last;
  return last;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) &&
         sameTime(a.st_ctim, b.st_ctim);
}

// File times come from a clock that advances in ticks of a few milliseconds,
// so a file written in the tick of its stat may change again without a new
// time. Only a file unchanged for longer than that is kept for a later load.
bool settled(const struct stat& status) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto nanos = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  constexpr int64_t kSettledNanos = 100 * 1000 * 1000;
  const int64_t latest = std::max(nanos(status.st_mtim), nanos(status.st_ctim));
  return nanos(now) - latest > kSettledNanos;
}

// Reading the file makes each store's root; a copy stands for a read only
// while every root is still there to be found.
bool storeRootsFound(const ProfileSet& profiles) {
  for (const Profile& profile : profiles.profiles) {
    struct stat status {};
    if (stat(profile.store.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  }
  return true;
}

}  // namespace

const Profile* ProfileSet::find(std::string_view name) const {
  for (const Profile& profile : profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

const Profile& ProfileSet::defaultProfile() const {
  const Profile* found = find(defaultName);
  return found != nullptr ? *found : profiles.front();
}

std::string ProfilesPath() {
  const char* configured = std::getenv("POSTERN_CONFIG");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return configHomeFallback("XDG_CONFIG_HOME", "/.config") + "/postern/profiles.toml";
}

ProfileSet EmbeddedProfiles() {
  const std::string data = configHomeFallback("XDG_DATA_HOME", "/.local/share") + "/postern";
  Profile profile;
  profile.name = kEmbeddedName;
  profile.store = data + "/Mail";
  struct stat status {};
  const std::string contacts = data + "/contacts.vcf";
  if (stat(contacts.c_str(), &status) == 0) profile.contacts = contacts;
  profile.compose.preset = kAutoPreset;
  ProfileSet set;
  set.profiles.push_back(std::move(profile));
  set.defaultName = kEmbeddedName;
  return set;
}

bool ReadProfilesFile(const std::string& path, ProfileSet& profiles, std::string& error) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + ": cannot be read: " + (S_ISDIR(status.st_mode) ? "it is a folder" : std::strerror(errno));
    return false;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    error = path + ": cannot be read: " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return ReadProfilesText(text.str(), path, profiles, error);
}

bool ReadProfilesText(std::string_view text, const std::string& path, ProfileSet& profiles, std::string& error,
                      bool makeStores) {
  std::string tooDeep;
  if (const size_t line = tooDeepLine(text, tooDeep); line != 0) {
    error = path + ":" + std::to_string(line) + ": " + tooDeep;
    return false;
  }
  size_t refusedLine = 0;
  const std::string parsed = shiftedForParser(text, refusedLine);
  if (refusedLine != 0) {
    error = path + ":" + std::to_string(refusedLine) + ": a character of the private use planes 15 and 16";
    return false;
  }
  try {
    toml::table document = toml::parse(parsed, path);
    ProfileSet read = readProfiles(document, makeStores);
    read.source = path;
    profiles = std::move(read);
    return true;
  } catch (const toml::parse_error& failure) {
    error = path + ":" + std::to_string(lineOf(failure.source())) + ": " + unshifted(failure.description());
  } catch (const ProfileFault& fault) {
    error = path + (fault.line != 0 ? ":" + std::to_string(fault.line) : std::string()) + ": " + unshifted(fault.what);
  }
  return false;
}

bool LoadProfiles(ProfileSet& profiles) {
  const std::string path = ProfilesPath();
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 && errno == ENOENT) {
    profiles = EmbeddedProfiles();
    return true;
  }
  LastRead& last = lastRead();
  const bool regular = S_ISREG(status.st_mode);
  if (regular) {
    std::lock_guard guard(last.lock);
    if (last.profiles && last.path == path && sameFile(last.status, status) && storeRootsFound(*last.profiles)) {
      profiles = *last.profiles;
      return true;
    }
  }
  std::string error;
  if (ReadProfilesFile(path, profiles, error)) {
    // Kept with the identity seen before the read: a file changed meanwhile
    // no longer matches it, so the next load reads it again.
    if (regular && settled(status)) {
      std::lock_guard guard(last.lock);
      last.path = path;
      last.status = status;
      last.profiles = profiles;
    }
    return true;
  }
  std::fprintf(stderr, "postern: %s\n", error.c_str());
  // The broker answers a failed logon as if nothing were wrong: its client
  // learns here which file to correct.
  AppendStatusLine("profiles", 0, path + "\t" + error);
  return false;
}

}  // namespace postern::provider
