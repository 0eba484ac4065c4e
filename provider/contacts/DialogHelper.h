// The dialog helper protocol: the profile's `dialog` command is started as an
// argv (no shell) with one JSON request on its standard input, and answers with
// one JSON value on its standard output and exit status 0 (OK) or 1 (cancel),
// or exits 3 when it has no display to show a dialog on. Anything else — no
// helper, a failure to start, another status, a signal, a helper that outlives
// its time, an answer that is not JSON — counts as cancel too, with a warning.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace postern::provider {

// How long a helper may take before it is killed and the dialog cancelled: a
// person answers a dialog in minutes, and the broker's caller waits meanwhile.
inline constexpr std::chrono::seconds kDialogTimeout{300};
// The most bytes of an answer read; a longer one is not a valid answer.
inline constexpr size_t kDialogAnswerLimit = 1 << 20;
// The helper's exit status when there is no display to show a dialog on.
inline constexpr int kDialogNoDisplay = 3;

// The helper's answer when it exited 0 with a JSON value on standard output;
// none when the dialog counts as cancelled (why goes to `warnings`, except for
// an ordinary cancel).
std::optional<nlohmann::json> RunDialogHelper(const std::vector<std::string>& argv, const nlohmann::json& request,
                                              std::ostream& warnings,
                                              std::chrono::milliseconds timeout = kDialogTimeout);

}  // namespace postern::provider
