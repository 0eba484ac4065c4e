// postern::MailClient over the in-tree PosternMailClient: the same calls with
// the pipe's Win32 error codes turned into std::error_code.
#include <cerrno>

#include "client/PosternMailClient.h"
#include "client/library/ErrorTexts.h"
#include "client/library/InstalledBroker.h"
#include "postern/client.hpp"

namespace postern {
namespace {

// A code without a text still gets a message carrying its number, because message() must return a
// string where PosternErrorText returns null.
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "postern"; }
  std::string message(int code) const override {
    const char* text = PosternErrorText(code);
    return text ? text : "unknown postern error " + std::to_string(code);
  }
};

// The failure of an exchange; start() has failures of its own (StartFailure).
std::error_code CallFailure(DWORD failure) {
  using namespace PosternMailError;
  switch (failure) {
    case 0:
      return {};
    case kBadArgument:
      return errc::bad_argument;
    case kBrokerEnded:
      return errc::broker_ended;
    case kNotStarted:
      return errc::not_started;
    case kBadAnswer:
      return errc::bad_answer;
    // What is left is a Win32 code from the pipe itself; the number is dropped and callers see
    // only pipe_failed.
    default:
      return errc::pipe_failed;
  }
}

// Beside its own codes, start() passes on the errno of the spawn.
std::error_code StartFailure(DWORD failure) {
  using namespace PosternMailError;
  switch (failure) {
    case 0:
      return {};
    case kNoBroker:
      return errc::no_broker;
    case kBadArgument:
      return errc::bad_argument;
    case kTimeout:
      return errc::timeout;
    case kBrokerEnded:
      return errc::broker_ended;
    default:
      // An unlisted value is kept as a number in the system category, so message() gives the
      // operating system's own text for that errno.
      return {static_cast<int>(failure), std::system_category()};
  }
}

// Keeps two kinds of failure apart: `failure` says that the exchange did not take place properly,
// `error` is the number carried in the result. Only `failure` is translated; the text and the
// answer are moved out of `from`.
MailResult Converted(::MailResult&& from) {
  MailResult result;
  result.failure = CallFailure(from.failure);
  result.error = from.error;
  result.errorText = std::move(from.errorText);
  result.answer = std::move(from.answer);
  return result;
}

}  // namespace

const std::error_category& category() noexcept {
  // Error categories compare by address, so there has to be a single instance; every caller gets
  // this one.
  static const Category instance;
  return instance;
}

std::string MailResult::errorName() const {
  ::MailResult inner;
  // The in-tree result does the lookup and needs nothing but the number.
  inner.error = error;
  return failure ? "" : inner.errorName();
}

std::string MailResult::describe() const {
  // A failed exchange takes precedence: `error` is looked at only when `failure` is unset.
  if (failure) return failure.message();
  ::MailResult inner;
  inner.error = error;
  return inner.describe();
}

// Defined here so that the public class holds just a pointer and its users need not see
// PosternMailClient.
struct MailClient::Broker {
  PosternMailClient client;
};

MailClient::MailClient() : broker(std::make_unique<Broker>()) {}
// The destructor and the moves are defaulted here, behind the definition of Broker, because
// unique_ptr needs the complete type to delete it.
MailClient::~MailClient() = default;
MailClient::MailClient(MailClient&&) noexcept = default;
MailClient& MailClient::operator=(MailClient&&) noexcept = default;

std::error_code MailClient::start(const BrokerOptions& options) {
  // A client that was moved from has no Broker; starting it again gives it a new one.
  if (!broker) broker = std::make_unique<Broker>();
  ::BrokerOptions inner;
  inner.brokerPath = options.brokerPath;
  // A program that embeds the library rarely has the broker beside itself;
  // the one installed with the library comes next.
  if (inner.brokerPath.empty() && FindBrokerProgram().empty()) inner.brokerPath = BrokerInstalledWithLibrary();
  inner.policyName = options.policyName;
  inner.pipeTimeout = options.pipeTimeout;
  return StartFailure(broker->client.start(inner));
}

// Also false for a moved-from client, which is why the calls below test it before they go through
// `broker`.
bool MailClient::running() const { return broker && broker->client.running(); }

MailResult MailClient::sendMail(const SendMailRequest& request) {
  // Without this test a moved-from client would dereference a null pointer; the caller gets
  // not_started instead.
  if (!running()) return Converted({.failure = PosternMailError::kNotStarted});
  ::SendMailRequest inner;
  inner.to = request.to;
  inner.cc = request.cc;
  inner.bcc = request.bcc;
  inner.subject = request.subject;
  inner.message = request.message;
  inner.attachments = request.attachments;
  inner.silent = request.silent;
  inner.parent = request.parent;
  return Converted(broker->client.sendMail(inner));
}

MailResult MailClient::getAddresses(const GetAddressesRequest& request) {
  if (!running()) return Converted({.failure = PosternMailError::kNotStarted});
  ::GetAddressesRequest inner;
  inner.to = request.to;
  inner.cc = request.cc;
  inner.bcc = request.bcc;
  inner.showAddressBook = request.showAddressBook;
  inner.caption = request.caption;
  inner.parent = request.parent;
  return Converted(broker->client.getAddresses(inner));
}

MailResult MailClient::defaultProfileName(const std::optional<std::string>& proposal) {
  if (!running()) return Converted({.failure = PosternMailError::kNotStarted});
  return Converted(broker->client.defaultProfileName(proposal));
}

MailResult MailClient::call(const std::string& name, const std::map<std::string, std::string>& params) {
  if (!running()) return Converted({.failure = PosternMailError::kNotStarted});
  return Converted(broker->client.call(name, params));
}

void MailClient::stop() {
  // Stopping a moved-from client does nothing.
  if (broker) broker->client.stop();
}

}  // namespace postern
