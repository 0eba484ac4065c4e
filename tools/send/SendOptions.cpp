/*
 * Turns the arguments of postern-send into a SendOptions and refuses what cannot work.
 * ParseSendOptions looks each option up in the table from Rules and lets its apply function check
 * and store the value; the first error ends the parse. Once all options are in, CheckTogether
 * judges them as a whole. AttachmentRefusal is a separate step on the finished options, which the
 * parser does not call, so the caller has to.
 */
#include "tools/send/SendOptions.h"

#include "client/AttachmentCheck.h"
#include "client/PosternMailClient.h"
#include "tools/policy/PathPolicy.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// One entry of the option table. The name is written without its leading dashes. apply gets an
// empty string for an option that takes no value, and returns false after setting its last
// parameter, the error text.
struct OptionRule {
  const char* name;
  bool takesValue;
  std::function<bool(SendOptions&, const std::string&, std::string&)> apply;
};

// The result is true in every case, so that the call can serve as a table entry's result or stand
// before && ahead of another setter.
bool Flag(bool SendOptions::*field, SendOptions& options) {
  options.*field = true;
  return true;
}

// Send is the default and so counts as no mode chosen yet. Repeating a mode is allowed, which lets
// --resolve and --address-book stand together, both being Resolve; --resolve with --profile-name
// fails.
bool SetMode(SendOptions& options, SendOptions::Mode mode, std::string& error) {
  if (options.mode != SendOptions::Mode::Send && options.mode != mode) {
    error = "--resolve, --address-book and --profile-name cannot be combined";
    return false;
  }
  options.mode = mode;
  return true;
}

// Whether the broker will read the file is judged once every option is known
// (AttachmentRefusal), since --allow and --policy change what it takes.
bool AddAttachment(SendOptions& options, const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "attachment path is empty";
    return false;
  }
  // Normalised on the text alone, without following links: ../a.txt given in /home/u/docs becomes
  // /home/u/a.txt. The search below runs on this full path, so a ';' in the name of the current
  // folder is refused too.
  const std::string absolute = fs::absolute(path).lexically_normal().string();
  if (absolute.find(';') != std::string::npos) {
    error = "attachment path holds ';', which separates paths: " + path;
    return false;
  }
  options.attachments.push_back(absolute);
  return true;
}

bool AddAllowed(SendOptions& options, const std::string& folder, std::string& error) {
  std::error_code failed;
  // With the error code, a folder that is missing or cannot be examined gives false instead of an
  // exception.
  if (!fs::is_directory(folder, failed)) {
    error = "--allow needs a folder: " + folder;
    return false;
  }
  options.allowed.push_back(fs::absolute(folder).lexically_normal().string());
  return true;
}

const std::vector<OptionRule>& Rules() {
  using M = SendOptions::Mode;
  // Built on the first call and kept for the rest of the run, so the pointer the parser takes into
  // it stays valid. The short lambdas use the comma operator to store the value and then return
  // true.
  static const std::vector<OptionRule> rules = {
      {"to", true, [](SendOptions& o, const std::string& v, std::string&) { return o.to.push_back(v), true; }},
      {"cc", true, [](SendOptions& o, const std::string& v, std::string&) { return o.cc.push_back(v), true; }},
      {"bcc", true, [](SendOptions& o, const std::string& v, std::string&) { return o.bcc.push_back(v), true; }},
      {"subject", true, [](SendOptions& o, const std::string& v, std::string&) { return o.subject = v, true; }},
      {"body", true, [](SendOptions& o, const std::string& v, std::string&) { return o.body = v, true; }},
      {"body-file", true, [](SendOptions& o, const std::string& v, std::string&) { return o.bodyFile = v, true; }},
      {"attach", true, AddAttachment},
      {"silent", false, [](SendOptions& o, const std::string&, std::string&) { return Flag(&SendOptions::silent, o); }},
      {"policy", true, [](SendOptions& o, const std::string& v, std::string&) { return o.policyName = v, true; }},
      {"allow", true, AddAllowed},
      {"broker-path", true, [](SendOptions& o, const std::string& v, std::string&) { return o.brokerPath = v, true; }},
      {"resolve", false, [](SendOptions& o, const std::string&, std::string& e) { return SetMode(o, M::Resolve, e); }},
      {"address-book", false,
       [](SendOptions& o, const std::string&, std::string& e) {
         // Flag returns true, so SetMode runs as well: --address-book alone selects Resolve and
         // therefore needs a recipient too.
         return Flag(&SendOptions::addressBook, o) && SetMode(o, M::Resolve, e);
       }},
      {"profile-name", false,
       [](SendOptions& o, const std::string&, std::string& e) { return SetMode(o, M::ProfileName, e); }},
      {"help", false, [](SendOptions& o, const std::string&, std::string&) { return o.mode = M::Help, true; }},
      {"version", false, [](SendOptions& o, const std::string&, std::string&) { return o.mode = M::Version, true; }},
  };
  return rules;
}

// Combinations that no single option can judge.
bool CheckTogether(const SendOptions& options, std::string& error) {
  // Only the first problem found in this order is reported. error must be empty on entry, because
  // the result is read from it at the end.
  if (options.body && options.bodyFile) {
    error = "--body and --body-file cannot be combined";
  } else if (!options.policyName.empty() && !options.allowed.empty()) {
    error = "--policy and --allow cannot be combined";
  } else if (std::string problem = AttachmentPathsProblem(options.attachments); !problem.empty()) {
    error = problem;
  } else if (options.bodyFile && !fs::is_regular_file(*options.bodyFile)) {
    error = "body file not found: " + *options.bodyFile;
  } else if (options.mode == SendOptions::Mode::Resolve && options.to.empty() && options.cc.empty() &&
             options.bcc.empty()) {
    error = "--resolve needs at least one of --to, --cc, --bcc";
  }
  return error.empty();
}

}  // namespace

std::string AttachmentRefusal(const SendOptions& options) {
  const bool policyAsked = !options.policyName.empty() || !options.allowed.empty();
  std::vector<std::string> rejected;
  const PathPolicy allowed(options.allowed, rejected);
  for (const std::string& path : options.attachments) {
    // This test comes first, so its message wins for a file that also lies outside the allowed
    // folders.
    if (std::string problem = AttachmentProblem(path, policyAsked); !problem.empty()) return problem;
    std::string reason;
    // Without --allow the folder test is passed over: an empty list means no restriction here, not
    // that nothing is allowed.
    if (!options.allowed.empty() && !allowed.allows(path, reason)) return reason + ": " + path;
  }
  return {};
}

std::optional<SendOptions> ParseSendOptions(int argc, const char* const* argv, std::string& error) {
  SendOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Plain words, single-dash options and a bare "--" are all refused, since every input has an
    // option of its own.
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      error = "unexpected argument '" + std::string(arg) + "'";
      return std::nullopt;
    }
    const size_t equals = arg.find('=');
    // In "--to=ann" the sign is at 4, so the two characters from position 2 give "to"; without a
    // sign the name runs to the end.
    const std::string name(arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : Rules()) {
      if (name == candidate.name) rule = &candidate;
    }
    if (!rule) {
      error = "unknown option '--" + name + "'";
      return std::nullopt;
    }
    std::string value;
    if (rule->takesValue) {
      if (equals != std::string_view::npos) {
        // Only the first '=' separates, so "--body=a=b" gives "a=b", and "--subject=" gives an
        // empty value.
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        // The next argument is taken as it stands, even with leading dashes: "--subject --silent"
        // sets the subject to "--silent".
        value = argv[++i];
      } else {
        error = "option '--" + name + "' needs a value";
        return std::nullopt;
      }
    } else if (equals != std::string_view::npos) {
      error = "option '--" + name + "' takes no value";
      return std::nullopt;
    }
    if (!rule->apply(options, value, error)) return std::nullopt;
    // Leaves before the later arguments and CheckTogether are looked at, so --help works beside
    // options that do not fit together.
    if (options.mode == SendOptions::Mode::Help || options.mode == SendOptions::Mode::Version) return options;
  }
  if (!CheckTogether(options, error)) return std::nullopt;
  return options;
}
