#include "client/FailureWords.h"

#include <cstdio>

#include "client/MapiResultNames.h"
#include "mapi/Codes.h"

namespace {

using namespace PosternMailError;

// What did not happen, by request.
std::string Outcome(const std::string& request) {
  if (request == "SendMail") return "the mail was not sent: ";
  if (request == "OutlookGetAddrs") return "the recipients were not resolved: ";
  if (request == "AutoCompleteFileName") return "the profile's name was not found: ";
  return request + " failed: ";
}

// " (MAPI_E_USER_CANCEL 0x80040113)", or nothing for success.
std::string CodeNote(int32_t code) {
  if (code == 0) return "";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
  const std::string name = MapiResultName(code);
  return " (" + (name.empty() ? std::string(hex) : name + " " + hex) + ")";
}

const StatusLine* Find(const FailureFacts& facts, const std::string& kind) {
  for (const StatusLine& line : facts.status) {
    if (line.kind == kind) return &line;
  }
  return nullptr;
}

// "'Bob' is" or "'Bob', 'Eve' are": the names the provider reported of `kind`.
std::string Names(const FailureFacts& facts, const std::string& kind) {
  std::string names;
  int count = 0;
  for (const StatusLine& line : facts.status) {
    // The broker may resolve a name twice (without and with the dialog).
    if (line.kind != kind || names.find("'" + line.text + "'") != std::string::npos) continue;
    if (!names.empty()) names += ", ";
    names += "'" + line.text + "'";
    ++count;
  }
  return count == 0 ? "" : names + (count == 1 ? " is" : " are");
}

std::string KiB(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

// The exchange itself failed: no answer came.
std::string ExchangeFailure(DWORD failure) {
  switch (failure) {
    case kBadArgument:
      return "the request holds a value the broker cannot be given; correct the command line";
    case kBrokerEnded:
      return "the broker ended before it answered; its messages above say why";
    case kNotStarted:
      return "no broker is running; start one first";
    case kBadAnswer:
      return "the broker's answer does not parse; this is a fault of the broker, please report it";
    default:
      return "the connection to the broker failed (error " + std::to_string(failure) + "); try again";
  }
}

std::string Reason(const std::string& request, const MailResult& result, const FailureFacts& facts) {
  if (const StatusLine* profiles = Find(facts, "profiles")) {
    const size_t tab = profiles->text.find('\t');
    const std::string file = profiles->text.substr(0, tab);
    const std::string what = tab == std::string::npos ? std::string() : profiles->text.substr(tab + 1);
    return "the mail profiles file cannot be used: " + what + "; correct " + file + " and try again";
  }
  switch (result.error) {
    case 0:
      // SendMail: the broker answers a logon or composition that failed
      // without a code as "result" 0 and "error" 0.
      return "the broker made no mail and gave no reason (it answered result 0, error 0); its messages above, if "
             "any, say why";
    case MAPI_E_USER_CANCEL:
      if (const StatusLine* dialog = Find(facts, "dialog")) {
        return "the dialog could not be shown: " + dialog->text;
      }
      return request == "SendMail" ? "the form or dialog was cancelled" : "the dialog was cancelled";
    case MAPI_E_NOT_FOUND:
      if (std::string names = Names(facts, "unresolved"); !names.empty()) {
        return names +
               " neither a mail address nor a name in the contacts; give an address such as "
               "name@example.org, or a contact's name";
      }
      return "a recipient is neither a mail address nor a name in the contacts; give an address such as "
             "name@example.org, or a contact's name";
    case MAPI_E_AMBIGUOUS_RECIP:
      if (std::string names = Names(facts, "ambiguous"); !names.empty()) {
        return names + " the name of more than one contact; give the address, or more of the name";
      }
      return "a recipient's name matches more than one contact; give the address, or more of the name";
    case SENDMAIL_E_SUBMIT_LIMIT:
      if (const StatusLine* limit = Find(facts, "limit")) {
        return "the attachments come to " + KiB(facts.attachmentBytes) + ", at or above the profile's limit of " +
               std::to_string(limit->number) + " KiB (max_submit_kb); attach less, or raise max_submit_kb";
      }
      return "the attachments come to " + KiB(facts.attachmentBytes) + ", at or above the store's limit; attach less";
    case SENDMAIL_E_ATTACHMENT_DATA:
      return "an attachment could not be read whole; check that the file is readable and not being changed, and "
             "try again";
    case MAPI_E_LOGON_FAILED:
      return "the mail profile could not be opened; check its name and its store in profiles.toml";
    case MAPI_E_NOT_ENOUGH_DISK:
      return "there is no room left in the store for the mail; free some disk space and try again";
    case MAPI_E_NO_ACCESS:
      return "the store cannot be written; check the owner and permissions of the profile's store folder";
    case MAPI_E_NOT_ENOUGH_MEMORY:
      return "the broker ran out of memory; close other programs and try again";
    case MAPI_E_NO_SUPPORT:
      // What the broker answers when no provider library loads.
      return "the mail provider could not be loaded, or cannot do this; check that mapi32.so is installed in "
             "lib/postern/ beside bin/ (or in POSTERN_DLL_PATH)";
    case MAPI_E_TIMEOUT:
      return "the mail system did not answer in time; try again";
    default:
      return "the mail system failed; its messages above, if any, say why";
  }
}

}  // namespace

std::string DescribeFailure(const std::string& request, const MailResult& result, const FailureFacts& facts) {
  if (result.failure != 0) return Outcome(request) + ExchangeFailure(result.failure);
  return Outcome(request) + Reason(request, result, facts) + CodeNote(result.error);
}
