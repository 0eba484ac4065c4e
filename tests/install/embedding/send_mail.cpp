// send_mail SUBJECT ATTACHMENT: the C++ interface's counterpart of send_mail.c.
#include <cstdio>
#include <postern/client.hpp>

// Returns 2 for a wrong argument count, 1 as soon as a step fails and 0 once the mail is composed.
// No path stops the client by hand: mail is a local object and is destroyed on each return.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: send_mail SUBJECT ATTACHMENT\n");
    return 2;
  }
  postern::MailClient mail;
  // An error_code is true only when its value is not zero, so this branch is the failure path and
  // failure holds the reason.
  if (std::error_code failure = mail.start()) {
    std::fprintf(stderr, "start: %s\n", failure.message().c_str());
    return 1;
  }
  postern::MailResult profile = mail.defaultProfileName("Mail");
  if (!profile.ok()) {
    std::fprintf(stderr, "default profile: %s\n", profile.describe().c_str());
    return 1;
  }
  std::printf("profile %s\n", profile.answer["displayName"].c_str());

  postern::GetAddressesRequest query;
  query.to = std::vector<std::string>{"anna@example.org"};
  postern::MailResult resolved = mail.getAddresses(query);
  if (!resolved.ok()) {
    std::fprintf(stderr, "addresses: %s\n", resolved.describe().c_str());
    return 1;
  }
  std::printf("to %s\n", resolved.answer["to"].c_str());

  postern::SendMailRequest request;
  request.to = {"anna@example.org"};
  request.subject = argv[1];
  request.message = "Sent from C++.";
  request.attachments = {argv[2]};
  request.silent = true;
  postern::MailResult result = mail.sendMail(request);
  // The last step is judged by whether a mail was composed, not by ok() as the two before it.
  if (!postern::MailClient::composed(result)) {
    std::fprintf(stderr, "send: %s\n", result.describe().c_str());
    return 1;
  }
  std::printf("sent %s\n", argv[1]);
  return 0;
}
