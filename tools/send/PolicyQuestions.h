// postern-send asks the running policy broker named by --policy about each
// attachment before any broker starts, as the broker will: a path it refuses
// would be left out of the mail, so the mail is not sent at all, and a name
// that no policy broker serves is said at once rather than as a broker that
// never comes up.
#pragma once

#include <string>
#include <vector>

enum class PolicyVerdict { Allowed, NoPolicyBroker, Refused };

// `message` says, for a verdict other than Allowed, what was wrong and what to
// do, the path or the name included.
PolicyVerdict AskPolicyBroker(const std::string& name, const std::vector<std::string>& paths, std::string& message);
