// postern-queue: what waits in the Outbox of the user's Postern profiles, and
// what to do with it. See postern-queue.1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "provider/profile/Profile.h"
#include "provider/profile/ProfileStore.h"
#include "tools/queue/QueueCommands.h"

namespace {

using namespace postern;

// Printed whole on standard output by --help. The exit statuses in its last lines repeat the
// constants of QueueCommands.h by hand, so a change there has to be made here as well.
constexpr char kUsage[] =
    "usage: postern-queue [--profile NAME] [list]\n"
    "       postern-queue [--profile NAME] flush [--due]\n"
    "       postern-queue [--profile NAME] drop ID\n"
    "       postern-queue [--profile NAME] retry ID\n"
    "List, send, drop or requeue the mail waiting in Postern's Outbox (of every\n"
    "profile, or of NAME). ID is a mail's name as the list shows it, or a prefix\n"
    "that names it alone.\n"
    "\n"
    "  list         what waits in the Outbox and what failed (the default)\n"
    "  flush        send every queued mail now; --due: only mail whose next try has come\n"
    "  drop ID      remove a mail from the Outbox or Failed\n"
    "  retry ID     move a failed mail back into the queue, or give a queued one\n"
    "               whose profile is gone to this profile\n"
    "\n"
    "Exit status: 0 done; 1 no such mail, or a flushed mail was refused for good;\n"
    "64 a usage error; 74 the store could not be read or written; 75 mail still\n"
    "waits (a flush) or is being sent (drop); 78 profiles.toml is wrong.\n";

// Two spellings of one folder (a trailing slash, a link) are one store.
std::string storeKey(const provider::Profile& profile) {
  // weakly_canonical also takes a path whose last parts do not exist yet, so a store not created
  // so far still gets a key. On an error this overload returns an empty path instead of throwing,
  // and the profile's own text serves as the key. If /m/b is a link to /m/a, both spellings give
  // /m/a.
  std::error_code ignored;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(profile.store, ignored);
  return canonical.empty() ? profile.store : canonical.string();
}

// The names of the profiles of the file on the store of `of`, in the file's order.
queue::StoreProfiles storeProfiles(const provider::ProfileSet& profiles, const provider::Profile& of) {
  // The profile passed in is matched too, so for a profile of this set the result holds at least
  // its own name.
  queue::StoreProfiles names;
  for (const provider::Profile& profile : profiles.profiles) {
    if (storeKey(profile) == storeKey(of)) names.push_back(profile.name);
  }
  return names;
}

// Returns the status so that main can report and leave in one statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "postern-queue: %s\nTry 'postern-queue --help'.\n", message.c_str());
  return queue::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Options and words may be mixed in any order: options take effect as they are met, and the rest
  // is gathered in words and judged after the loop.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string profileName;
  bool due = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help and version end the run at once, so what follows them is not checked, while a wrong
    // option before them is reported first.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("postern-queue " POSTERN_VERSION);
      return 0;
    } else if (arg == "--profile" || arg.rfind("--profile=", 0) == 0) {
      if (arg == "--profile" && i + 1 == args.size()) return usageError("--profile needs a profile's name");
      // The separate form uses up the next argument, whatever it looks like; arg still refers to
      // the option itself after the increment. "--profile=work" is cut after its first 10
      // characters, which leaves "work".
      profileName = arg == "--profile" ? args[++i] : arg.substr(std::strlen("--profile="));
    } else if (arg == "--due") {
      due = true;
    } else if (arg.rfind("-", 0) == 0) {
      return usageError("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  const std::string command = words.empty() ? "list" : words[0];
  const bool takesId = command == "drop" || command == "retry";
  if (command != "list" && command != "flush" && !takesId) return usageError("unknown command " + command);
  // drop and retry need two words, the command and the ID. For list and flush one word is right,
  // or none when list was only assumed; "flush now" has two and is refused.
  if (words.size() != (takesId ? 2u : words.empty() ? 0u : 1u)) {
    return usageError(takesId ? command + " needs one mail's ID" : command + " takes no further words");
  }
  if (due && command != "flush") return usageError("--due goes with flush only");

  // Read only after the command line has proved well formed, so a mistyped command gives 64 even
  // while profiles.toml is broken.
  provider::ProfileSet profiles;
  if (!provider::LoadProfiles(profiles)) {
    // The line above (the loader's) says where and what.
    std::fprintf(stderr, "postern-queue: the mail profiles file cannot be used; correct %s and try again\n",
                 provider::ProfilesPath().c_str());
    return queue::kConfigError;
  }
  // These pointers lead into profiles, which must stay unchanged until the loop below has ended.
  std::vector<const provider::Profile*> chosen;
  if (!profileName.empty()) {
    const provider::Profile* profile = profiles.find(profileName);
    if (profile == nullptr)
      return usageError("there is no profile \"" + profileName + "\" in " + provider::ProfilesPath());
    chosen.push_back(profile);
  } else if (takesId) {
    // An ID is looked up in one store only, so without --profile the default profile is used; list
    // and flush go through every profile instead.
    chosen.push_back(&profiles.defaultProfile());
  } else {
    for (const provider::Profile& profile : profiles.profiles) chosen.push_back(&profile);
  }

  // A store that several profiles share is listed once, and warned of once.
  std::vector<std::string> storesDone;
  int worst = queue::kDone;
  // Merges the statuses of several profiles: the first one that is not 0 stays, except that 1
  // replaces whatever is there. So 75 followed by 1 gives 1, and 1 followed by 75 remains 1.
  const auto note = [&worst](int status) {
    if (status != queue::kDone && (worst == queue::kDone || status == queue::kNotFound)) worst = status;
  };
  for (const provider::Profile* profile : chosen) {
    const queue::StoreProfiles sharing = storeProfiles(profiles, *profile);
    // Must be worked out before this store's key is added below, or every profile would look like
    // a repeat.
    const bool firstOfStore = std::find(storesDone.begin(), storesDone.end(), storeKey(*profile)) == storesDone.end();
    // Only list skips a shared store. A flush still has to run for each profile, because it leaves
    // the mail of other profiles alone.
    if (command == "list" && !firstOfStore) continue;
    std::unique_ptr<provider::MessageStore> store;
    const provider::StoreStatus opened = provider::OpenProfileStore(*profile, store);
    if (!opened.ok()) {
      std::fprintf(stderr, "postern-queue: cannot open the store of \"%s\": %s; check its store in %s\n",
                   profile->name.c_str(), opened.message.c_str(), provider::ProfilesPath().c_str());
      // Set directly rather than through note, so 74 replaces an earlier status. The loop goes on,
      // since another profile's store may still open.
      worst = queue::kStoreError;
      continue;
    }
    // Recorded only once the store has opened, so a later profile on a store that failed to open
    // tries it again.
    storesDone.push_back(storeKey(*profile));
    if (command == "list") {
      note(queue::ListCommand(sharing, *store, std::cout, std::time(nullptr)));
    } else if (command == "flush") {
      note(queue::FlushCommand(*profile, *store, due, !profileName.empty(), std::cout));
      // Given once per store, after the first profile's flush. With --due it is skipped, so
      // orphaned mail does not make every timed run end with 75.
      if (!due && firstOfStore) note(queue::OrphanedMailWarning(sharing, *store));
    } else if (command == "drop") {
      note(queue::DropCommand(*store, words[1], std::cout));
    } else {
      note(queue::RetryCommand(*store, words[1], profile->name, sharing, std::cout));
    }
  }
  return worst;
}
