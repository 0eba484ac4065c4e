// postern::MailClient: hands a program's mail work to a postern-broker of its
// own, started as its child.
//
//   postern::MailClient mail;
//   if (std::error_code failure = mail.start()) ...   // starts and connects the broker
//   postern::SendMailRequest request;
//   request.to = {"anna@example.org"};
//   request.subject = "Minutes";
//   request.attachments = {"/home/jane/minutes.pdf"};
//   postern::MailResult result = mail.sendMail(request);
//   if (!result.ok()) std::fprintf(stderr, "%s\n", result.describe().c_str());
//   mail.stop();                                     // or let the destructor do it
//
// C++17 or later. Calls block and belong to one thread at a time. The broker serves only the
// process that started it and ends with it; stop() ends it at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "postern/visibility.h"

namespace postern {

// Why start() or a call got no answer. Failures of the system itself (the
// errno of starting the broker) come in std::system_category() instead.
enum class errc {
  no_broker = 1,  // no postern-broker program found
  bad_argument,   // a value the request cannot carry
  broker_ended,   // the broker ended, or closed the connection
  timeout,        // the broker's pipe did not appear in time
  not_started,    // no broker is running for this client
  bad_answer,     // an answer that does not parse
  pipe_failed,    // another failure of the pipe
};

POSTERN_API const std::error_category& category() noexcept;
inline std::error_code make_error_code(errc code) noexcept { return {static_cast<int>(code), category()}; }

struct BrokerOptions {
  // The broker program. Empty: $POSTERN_BROKER when set, else postern-broker
  // beside the running program, else the one installed with this library.
  std::string brokerPath;
  // The name of a running policy broker; empty for none, and then the broker
  // reads every path it is given.
  std::string policyName;
  // How long start() waits for the broker's pipe.
  std::chrono::milliseconds pipeTimeout = std::chrono::seconds(10);
};

struct SendMailRequest {
  std::vector<std::string> to, cc, bcc;  // addresses or names
  std::optional<std::string> subject;
  std::optional<std::string> message;    // the body text
  std::vector<std::string> attachments;  // full paths, read by the broker after the policy broker agrees
  bool silent = false;                   // submit at once instead of opening the compose form
  uint64_t parent = 0;                   // the window that owns the broker's dialogs
};

struct GetAddressesRequest {
  // Present lists are resolved and come back as the answer's "to", "cc", "bcc".
  std::optional<std::vector<std::string>> to, cc, bcc;
  bool showAddressBook = false;        // let the user pick in the address book
  std::optional<std::string> caption;  // the dialog's title
  uint64_t parent = 0;
};

// The answer to one request.
struct MailResult {
  // Set when no answer came; then nothing below is.
  std::error_code failure;
  // The broker's "error": the last MAPI result of the request (0 success,
  // negative failure).
  int32_t error = 0;
  std::string errorText;                      // "error" as it came
  std::map<std::string, std::string> answer;  // every key of the answer

  // An answer came and "error" is not a failure.
  bool ok() const { return !failure && error >= 0; }
  // MAPI's name for `error` ("MAPI_E_USER_CANCEL"), empty when unknown.
  POSTERN_API std::string errorName() const;
  // For messages: "MAPI_E_USER_CANCEL (0x80040113)", or why no answer came.
  POSTERN_API std::string describe() const;
};

class MailClient {
 public:
  POSTERN_API MailClient();
  POSTERN_API ~MailClient();
  POSTERN_API MailClient(MailClient&&) noexcept;
  POSTERN_API MailClient& operator=(MailClient&&) noexcept;

  // Starts the broker and connects to it: no_broker, bad_argument (a policy
  // name the command line cannot carry), timeout, broker_ended, or the errno
  // of starting it.
  POSTERN_API std::error_code start(const BrokerOptions& options = {});
  POSTERN_API bool running() const;

  // "SendMail". The mail was composed (or sent, when silent) when composed()
  // is true. Attachments the broker could not all take (a path holding ";",
  // too many, too long together) fail with bad_argument before anything is
  // sent.
  POSTERN_API MailResult sendMail(const SendMailRequest& request);
  static bool composed(const MailResult& result) {
    auto found = result.answer.find("result");
    return result.ok() && found != result.answer.end() && found->second == "1";
  }

  // "OutlookGetAddrs": the answer's "to", "cc", "bcc" hold the resolved (or
  // picked) addresses joined by ";", one key for each list the request had.
  POSTERN_API MailResult getAddresses(const GetAddressesRequest& request);

  // "AutoCompleteFileName": the answer's "displayName" is the default
  // profile's name, else `proposal`.
  POSTERN_API MailResult defaultProfileName(const std::optional<std::string>& proposal = std::nullopt);

  // Any request by name, for keys the calls above do not cover.
  POSTERN_API MailResult call(const std::string& name, const std::map<std::string, std::string>& params);

  // Closes the connection and ends the broker. Safe to call again.
  POSTERN_API void stop();

 private:
  struct Broker;
  std::unique_ptr<Broker> broker;
};

}  // namespace postern

namespace std {
template <>
struct is_error_code_enum<postern::errc> : true_type {};
}  // namespace std
