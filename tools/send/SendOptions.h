// The command line of postern-send, parsed and checked before anything starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SendOptions {
  enum class Mode { Send, Resolve, ProfileName, Help, Version };
  Mode mode = Mode::Send;
  std::vector<std::string> to, cc, bcc;
  std::optional<std::string> subject;
  std::optional<std::string> body;       // --body
  std::optional<std::string> bodyFile;   // --body-file
  std::vector<std::string> attachments;  // absolute paths of existing regular files
  bool silent = false;
  bool addressBook = false;
  std::string policyName;            // --policy
  std::vector<std::string> allowed;  // --allow, absolute folders
  std::string brokerPath;            // --broker-path
};

// Parses argv[1..]; on a usage error returns nullopt and sets `error` to a
// message without the program name.
std::optional<SendOptions> ParseSendOptions(int argc, const char* const* argv, std::string& error);

// Why the broker would leave one of the attachments out, or empty when it
// reads them all: what AttachmentProblem finds, and with --allow a file whose
// canonical path lies outside the allowed folders.
std::string AttachmentRefusal(const SendOptions& options);
