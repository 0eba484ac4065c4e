// Recipients through the real broker and provider: one silent SendMail of
// 100,000 typed addresses, against one of a single address whose body is as
// long as those addresses together, so that both mails are of the same size.
// The ratio shows whether recipients cost more than the bytes they make.
//   ManyTypedRecipients/N:       "to" holds N addresses joined by ';' (20,000 and
//                                100,000, to show that the cost grows linearly).
//   GroupOfMembers/N:            "to" names one vCard group of N mailto:
//                                members, which the provider expands.
//   OneRecipientSameSize/100000: one address, a body of the same length.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/PosternMailClient.h"

namespace {

// A user of its own: a profile whose transport reads the message and drops it.
class BenchUser {
 public:
  // `contacts`, when given, is the text of the profile's address book.
  explicit BenchUser(const std::string& contacts = {}) {
    char pattern[] = "/tmp/postern-bench-recipients-XXXXXX";
    home = mkdtemp(pattern);
    std::ofstream profile(home + "/profiles.toml");
    profile << "default = \"Bench\"\n[profile.Bench]\nstore = \"" << home
            << "/Mail\"\nfrom = \"bench@example.org\"\n"
               "send = [\"/bin/sh\", \"-c\", \"cat > /dev/null\"]\n";
    if (!contacts.empty()) {
      std::ofstream(home + "/contacts.vcf", std::ios::binary) << contacts;
      profile << "contacts = \"" << home << "/contacts.vcf\"\n";
    }
    setenv("POSTERN_CONFIG", (home + "/profiles.toml").c_str(), 1);
    setenv("POSTERN_PIPE_DIR", (home + "/pipes").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  }
  ~BenchUser() { std::filesystem::remove_all(home); }
  std::string home;
};

std::string Addresses(int64_t count) {
  std::string joined;
  for (int64_t i = 0; i < count; ++i) {
    if (i != 0) joined += ';';
    joined += "user" + std::to_string(i) + "@example.org";
  }
  return joined;
}

void Send(benchmark::State& state, const SendMailRequest& request, const std::string& contacts = {}) {
  BenchUser user(contacts);
  PosternMailClient mail;
  if (mail.start({}) != 0) return state.SkipWithError("the broker did not start");
  for (auto _ : state) {
    MailResult result = mail.sendMail(request);
    if (!PosternMailClient::sendMailComposed(result)) return state.SkipWithError(result.describe().c_str());
  }
  state.counters["request_bytes"] =
      static_cast<double>(request.to.front().size() + (request.message ? request.message->size() : 0));
}

void ManyTypedRecipients(benchmark::State& state) {
  SendMailRequest request;
  request.silent = true;
  request.to = {Addresses(state.range(0))};
  request.message = "";
  Send(state, request);
}

void GroupOfMembers(benchmark::State& state) {
  std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:team\r\nKIND:group\r\nFN:Team\r\n";
  for (int64_t i = 0; i < state.range(0); ++i) card += "MEMBER:mailto:user" + std::to_string(i) + "@example.org\r\n";
  card += "END:VCARD\r\n";
  SendMailRequest request;
  request.silent = true;
  request.to = {"Team"};
  request.message = "";
  Send(state, request, card);
}

void OneRecipientSameSize(benchmark::State& state) {
  SendMailRequest request;
  request.silent = true;
  request.to = {"user0@example.org"};
  std::string body;
  const size_t size = Addresses(state.range(0)).size();
  // Lines of 72 characters, as a mail's text has them.
  while (body.size() < size) body += std::string(71, 'x') + "\n";
  body.resize(size);
  request.message = body;
  Send(state, request);
}

BENCHMARK(ManyTypedRecipients)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GroupOfMembers)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneRecipientSameSize)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
