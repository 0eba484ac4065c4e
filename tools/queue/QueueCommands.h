// The commands of postern-queue on one profile's store: list what waits,
// flush it, drop a mail, move a failed one back into the queue (or hand a
// queued one whose profile is gone to another). Each returns the program's
// exit status (sysexits, as mailq and msmtp users expect) and writes what it
// did to `out`, what went wrong to standard error.
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "provider/profile/Profile.h"
#include "provider/store/MessageStore.h"

namespace postern::queue {

// EX_OK, EX_USAGE, EX_IOERR, EX_TEMPFAIL, EX_CONFIG of sysexits.h, and 1 as
// grep and mailq use it; spelt out as the man page lists them.
constexpr int kDone = 0;
constexpr int kNotFound = 1;  // also: a mail refused for good by a flush
constexpr int kUsage = 64;
constexpr int kStoreError = 74;
constexpr int kTryLater = 75;
constexpr int kConfigError = 78;

// The names of the profiles of profiles.toml whose store is this one: two
// profiles (two accounts) may share one store, and its queue holds the mail
// of each.
using StoreProfiles = std::vector<std::string>;

int ListCommand(const StoreProfiles& profiles, const provider::MessageStore& store, std::ostream& out, std::time_t now);
// 0 when nothing it tried is left, 75 when some mail still waits, 1 when some
// was refused for good. It sends the profile's own mail and mail that names no
// profile, never another profile's. `dueOnly`: only mail whose next try has
// come, passing when another flush runs, printing nothing (the timer's and the
// broker's form). A profile without a transport is passed over, an error (78)
// only when `named`.
int FlushCommand(const provider::Profile& profile, const provider::MessageStore& store, bool dueOnly, bool named,
                 std::ostream& out);
// After a flush: mail queued by a profile that is not in profiles.toml any
// more waits for good unless a person gives it to one; said on standard error,
// 75 when there is such mail.
int OrphanedMailWarning(const StoreProfiles& profiles, const provider::MessageStore& store);
int DropCommand(const provider::MessageStore& store, const std::string& id, std::ostream& out);
// `profile` (one of `profiles`) takes over a mail whose own profile is gone.
int RetryCommand(const provider::MessageStore& store, const std::string& id, const std::string& profile,
                 const StoreProfiles& profiles, std::ostream& out);

}  // namespace postern::queue
