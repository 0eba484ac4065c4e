// postern.h over postern::MailClient. No exception crosses into C: each entry
// point catches what the C++ side may throw (std::bad_alloc) and reports it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/library/ErrorTexts.h"
#include "postern/client.hpp"
#include "postern/postern.h"

// The handle C callers hold without seeing inside. Deleting it runs MailClient's destructor, which
// also ends the broker.
struct postern_client {
  postern::MailClient mail;
};

namespace {

// Copies the strings up to the terminating NULL. A NULL array and one holding only the terminator
// both give an empty list.
std::vector<std::string> List(const char* const* items) {
  std::vector<std::string> list;
  for (; items != nullptr && *items != nullptr; ++items) list.emplace_back(*items);
  return list;
}

// Keeps NULL apart from "": the first becomes nullopt, the second a value that is present but
// empty.
std::optional<std::string> Optional(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

// A copy that postern_free releases; false when memory ran out.
bool HandOut(const std::string& text, char** out) {
  // A caller that passed no out pointer does not want the string, which counts as success.
  if (out == nullptr) return true;
  *out = static_cast<char*>(std::malloc(text.size() + 1));
  if (*out == nullptr) return false;
  std::memcpy(*out, text.c_str(), text.size() + 1);
  return true;
}

// Codes of postern::category() pass through unchanged because errc and the POSTERN_E_ statuses
// share their numbers: errc::timeout is 4, and so is POSTERN_E_TIMEOUT. Renumbering one enum means
// renumbering the other. A code of any other category goes into errno, and the caller gets
// POSTERN_E_SYSTEM.
int Status(const std::error_code& failure) {
  if (!failure) return POSTERN_OK;
  if (failure.category() == postern::category()) return failure.value();
  errno = failure.value();
  return POSTERN_E_SYSTEM;
}

// The status of an answered call, with the broker's "error" stored.
int Answered(const postern::MailResult& result, int32_t* mapi_error) {
  // Without an answer there is no MAPI result, so *mapi_error keeps whatever the caller had in it.
  if (result.failure) return Status(result.failure);
  if (mapi_error) *mapi_error = result.error;
  return POSTERN_OK;
}

// Each lambda passed here must return one type from all its return statements, hence the casts of
// the enum constants to int beside the int statuses.
template <typename Call>
int Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return POSTERN_E_NO_MEMORY;
  } catch (...) {
    return POSTERN_E_PIPE;
  }
}

}  // namespace

int postern_start(const char* broker_path, const char* policy_name, postern_client** client) {
  if (client == nullptr) return POSTERN_E_BAD_ARGUMENT;
  *client = nullptr;
  return Guarded([&] {
    auto started = std::make_unique<postern_client>();
    postern::BrokerOptions options;
    if (broker_path) options.brokerPath = broker_path;
    if (policy_name) options.policyName = policy_name;
    // Returning here destroys the half-started client through the unique_ptr, and *client stays
    // NULL.
    if (int status = Status(started->mail.start(options))) return status;
    *client = started.release();
    return static_cast<int>(POSTERN_OK);
  });
}

int postern_send_mail(postern_client* client, const postern_mail* mail, int32_t* mapi_error, int* composed) {
  if (client == nullptr || mail == nullptr) return POSTERN_E_BAD_ARGUMENT;
  return Guarded([&] {
    postern::SendMailRequest request;
    request.to = List(mail->to);
    request.cc = List(mail->cc);
    request.bcc = List(mail->bcc);
    request.subject = Optional(mail->subject);
    request.message = Optional(mail->message);
    request.attachments = List(mail->attachments);
    request.silent = mail->silent != 0;
    request.parent = mail->parent;
    const postern::MailResult result = client->mail.sendMail(request);
    // Written even when the call failed: composed() requires ok(), so the caller then reads 0.
    if (composed) *composed = postern::MailClient::composed(result) ? 1 : 0;
    return Answered(result, mapi_error);
  });
}

int postern_get_addresses(postern_client* client, const postern_address_query* query, int32_t* mapi_error, char** to,
                          char** cc, char** bcc) {
  if (client == nullptr || query == nullptr) return POSTERN_E_BAD_ARGUMENT;
  // Cleared before anything can fail, so an early return leaves NULLs and the cleanup below never
  // frees a caller's stale pointer.
  for (char** out : {to, cc, bcc}) {
    if (out) *out = nullptr;
  }
  return Guarded([&] {
    postern::GetAddressesRequest request;
    // Only a non-NULL list is asked about; {NULL} is therefore a present, empty list, unlike NULL.
    if (query->to) request.to = List(query->to);
    if (query->cc) request.cc = List(query->cc);
    if (query->bcc) request.bcc = List(query->bcc);
    request.showAddressBook = query->show_address_book != 0;
    request.caption = Optional(query->caption);
    request.parent = query->parent;
    const postern::MailResult result = client->mail.getAddresses(request);
    if (int status = Answered(result, mapi_error)) return status;
    const std::pair<const char*, char**> lists[] = {{"to", to}, {"cc", cc}, {"bcc", bcc}};
    for (const auto& [key, out] : lists) {
      auto found = result.answer.find(key);
      if (found == result.answer.end() || HandOut(found->second, out)) continue;
      // All or nothing: if "to" was copied and "cc" runs out of memory, "to" is freed and reset,
      // while "cc" and "bcc" are already NULL and freeing them does nothing.
      for (char** given : {to, cc, bcc}) {
        if (given == nullptr) continue;
        postern_free(*given);
        *given = nullptr;
      }
      return static_cast<int>(POSTERN_E_NO_MEMORY);
    }
    return static_cast<int>(POSTERN_OK);
  });
}

int postern_default_profile_name(postern_client* client, const char* proposal, int32_t* mapi_error, char** name) {
  if (client == nullptr) return POSTERN_E_BAD_ARGUMENT;
  if (name) *name = nullptr;
  return Guarded([&] {
    const postern::MailResult result = client->mail.defaultProfileName(Optional(proposal));
    if (int status = Answered(result, mapi_error)) return status;
    auto found = result.answer.find("displayName");
    // An answer without the key yields an allocated empty string, not NULL.
    const std::string text = found == result.answer.end() ? "" : found->second;
    return HandOut(text, name) ? static_cast<int>(POSTERN_OK) : static_cast<int>(POSTERN_E_NO_MEMORY);
  });
}

void postern_stop(postern_client* client) { delete client; }

void postern_free(void* text) { std::free(text); }

const char* postern_status_text(int status) {
  switch (status) {
    case POSTERN_OK:
      return "success";
    case POSTERN_E_SYSTEM:
      return "the broker could not be started (see errno)";
    case POSTERN_E_NO_MEMORY:
      return "out of memory";
  }
  const char* text = PosternErrorText(status);
  return text ? text : "unknown status";
}

// Only `error` is set and `failure` stays clear, so describe() words the MAPI result. Returns NULL
// when memory runs out.
char* postern_describe_error(int32_t mapi_error) {
  try {
    postern::MailResult result;
    result.error = mapi_error;
    char* text = nullptr;
    return HandOut(result.describe(), &text) ? text : nullptr;
  } catch (...) {
    return nullptr;
  }
}
