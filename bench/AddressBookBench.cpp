// The address book at scale, through postern-broker with the real provider:
// one .vcf of 100,000 contacts and a folder of 100,000 .vcf files. For each,
// "OutlookGetAddrs" with one name (the book loaded and indexed once, one
// lookup) against the same request with 1,000 names, alternately, and the
// broker's peak resident memory (VmHWM, reset before each request) against
// the book's size on disk. Goals: 1,000 names at most 1.5 times one name; the
// peak at most 4 times the book's size. Prints one Markdown table, a missed
// goal's value in bold; exit status 1 when a request failed. --quick (for CI,
// to keep it working) takes one round of 20,000 contacts, whose figures the
// process's own memory dominates.
//   bench_address_book [--quick] [--contacts N]
// postern-broker and lib/postern/mapi32.so are found beside this program's
// folder, as the build lays them out.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ProcessMemory.h"
#include "client/PosternClient.h"
#include "ipc/QueryString.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Given names of many languages, none of which a surname below begins.
const char* const kGiven[] = {"Anna", "Ben",  "Carl", "Dörte", "Emil",  "Frieda", "Jürgen", "Zoë",   "Åsa",   "Luís",
                              "Olga", "Chen", "Mei",  "Ravi",  "Björn", "Ines",   "Yusuf",  "Hanne", "Élise", "Ada"};

// A surname that no other begins: three consonant-vowel syllables from the
// contact's number, some with an umlaut, so that typing it without one is
// measured too.
std::string Surname(size_t number, bool umlaut) {
  static const char consonants[] = "bdfgklmnprstvz";
  static const char vowels[] = "aeiou";
  std::string name;
  for (int syllable = 0; syllable < 3; ++syllable) {
    const size_t code = number % 70;
    number /= 70;
    name += consonants[code / 5];
    const char vowel = vowels[code % 5];
    if (umlaut && syllable == 1 && vowel == 'u') {
      name += "\xC3\xBC";  // ü
    } else {
      name += vowel;
    }
  }
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// What the user types for contact `number`: its surname, in lower case and without accents.
std::string TypedName(size_t number) {
  std::string typed = Surname(number, false);
  typed[0] = static_cast<char>(typed[0] - 'A' + 'a');
  return typed;
}

std::string Card(size_t number) {
  const std::string given = kGiven[number % std::size(kGiven)];
  const std::string surname = Surname(number, number % 3 == 0);
  char uid[64];
  std::snprintf(uid, sizeof uid, "5f0c%08zx-7d2e-4a11-9c3b-%012zx", number, number * 7919);
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:urn:uuid:";
  card += uid;
  card += "\r\nFN:" + given + " " + surname + "\r\nN:" + surname + ";" + given + ";;;\r\n";
  if (number % 4 == 0) card += "NICKNAME:x" + TypedName(number) + "\r\n";
  card += "EMAIL;TYPE=INTERNET:c" + std::to_string(number) + "." + TypedName(number) + "@example.org\r\n";
  card += "TEL;TYPE=CELL:+49 151 " + std::to_string(10000000 + number) + "\r\nEND:VCARD\r\n";
  return card;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool Connect(PosternClient& client, const std::string& ipc) {
  const auto start = Clock::now();
  while (client.connect(ipc) != 0) {
    if (SecondsSince(start) > 20) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string AddressesRequest(const std::string& to) {
  CQueryString query;
  query.name = CEncodedString("OutlookGetAddrs");
  query.params[CEncodedString("to")] = CEncodedString(to.c_str());
  return CEncodedString::utf8Copy(query.serialize()).asUtf8();
}

struct Row {
  std::string figure, value, goal, detail;
  bool met = true;
};

class Bench {
 public:
  Bench(bool quick, size_t contacts) : quick_(quick), contacts_(contacts) {
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
    broker_ = self / "postern-broker";
    provider_ = fs::canonical(self / ".." / "lib" / "postern");
    char pattern[] = "/tmp/postern-bench-book-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ + "/pipes");
    fs::permissions(root_ + "/pipes", fs::perms::owner_all);
    setenv("POSTERN_PIPE_DIR", (root_ + "/pipes").c_str(), 1);
    fs::create_directories(root_ + "/home/Mail");
    fs::create_directories(root_ + "/folder");
    std::ofstream file(root_ + "/contacts.vcf", std::ios::binary);
    for (size_t i = 0; i < contacts_; ++i) {
      const std::string card = Card(i);
      file << card;
      char name[48];
      std::snprintf(name, sizeof name, "/folder/c%06zu.vcf", i);
      std::ofstream(root_ + name, std::ios::binary) << card;
    }
  }
  ~Bench() { fs::remove_all(root_); }

  void measure(const std::string& layout, const std::string& contacts, uint64_t bytesOnDisk) {
    std::ofstream(root_ + "/profiles.toml")
        << "[profile.Bench]\nstore = \"" << root_ << "/home/Mail\"\ncontacts = \"" << contacts << "\"\n";
    const pid_t pid = Spawn(
        {broker_, "--ipc=book --proc=" + std::to_string(getpid())},
        {{"POSTERN_DLL_PATH", provider_}, {"POSTERN_CONFIG", root_ + "/profiles.toml"}, {"HOME", root_ + "/home"}});
    PosternClient client;
    std::string many;
    const size_t names = std::min<size_t>(1000, contacts_);
    for (size_t i = 0; i < names; ++i) many += (i ? ";" : "") + TypedName(i * (contacts_ / names));
    const std::string one = AddressesRequest(TypedName(contacts_ / 2));
    const std::string thousand = AddressesRequest(many);
    std::vector<double> oneSeconds, thousandSeconds, peaks;
    bool answered = Connect(client, "book");
    unsigned id = 0;
    const auto ask = [&](const std::string& payload, std::vector<double>& seconds) {
      ResetPeak(pid);
      PosternResponse response;
      const auto start = Clock::now();
      const bool ok = client.request(++id, payload, response) == 0;
      seconds.push_back(SecondsSince(start));
      peaks.push_back(StatusMiB(pid, "VmHWM"));
      // Every name resolved: as many addresses as names, no error.
      CQueryString answer;
      answer.parse(CEncodedString(response.payload.c_str()));
      const std::string to = CEncodedString::utf8Copy(answer.params[CEncodedString("to")]).asUtf8();
      const size_t count = to.empty() ? 0 : 1 + std::count(to.begin(), to.end(), ';');
      const size_t wanted = payload == one ? 1 : names;
      if (!ok || response.payload.find("error=0") == std::string::npos || count != wanted) {
        std::fprintf(stderr, "%s: unexpected answer: %.300s\n", layout.c_str(), response.payload.c_str());
        answered = false;
      }
    };
    if (answered) {
      std::vector<double> warmUp;
      ask(one, warmUp);  // the files into the page cache, the provider's libraries loaded
      for (int round = 0; round < (quick_ ? 1 : 5) && answered; ++round) {
        ask(one, oneSeconds);
        ask(thousand, thousandSeconds);
      }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string name = layout + " of " + std::to_string(contacts_) + " contacts";
    if (!answered || oneSeconds.empty()) {
      rows_.push_back({name, "FAILED", "", "no answer, or not every name resolved", false});
      return;
    }
    const double ratio = Median(thousandSeconds) / Median(oneSeconds);
    char detail[256];
    std::snprintf(detail, sizeof detail, "%zu names: %.0f ms; one name: %.0f ms (medians of %zu)", names,
                  Median(thousandSeconds) * 1000, Median(oneSeconds) * 1000, oneSeconds.size());
    rows_.push_back(
        {name + ": " + std::to_string(names) + " names / one name", Format(ratio), "<= 1.5", detail, ratio <= 1.5});
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    const double diskMiB = static_cast<double>(bytesOnDisk) / (1 << 20);
    std::snprintf(detail, sizeof detail, "broker VmHWM %.1f MiB; book %.1f MiB on disk", peak, diskMiB);
    rows_.push_back(
        {name + ": peak resident / book size", Format(peak / diskMiB), "<= 4", detail, peak / diskMiB <= 4});
  }

  int run() {
    measure("one .vcf", root_ + "/contacts.vcf", fs::file_size(root_ + "/contacts.vcf"));
    uint64_t folderBytes = 0;
    for (const auto& entry : fs::directory_iterator(root_ + "/folder")) folderBytes += entry.file_size();
    measure("a folder of .vcf files", root_ + "/folder", folderBytes);
    std::printf("| figure | value | goal | measured |\n|---|---|---|---|\n");
    bool answered = true;
    for (const Row& row : rows_) {
      const std::string value = row.met ? row.value : "**" + row.value + "**";
      std::printf("| %s | %s | %s | %s |\n", row.figure.c_str(), value.c_str(), row.goal.c_str(), row.detail.c_str());
      answered = answered && row.value != "FAILED";
    }
    return answered ? 0 : 1;
  }

 private:
  static std::string Format(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
  }

  bool quick_;
  size_t contacts_;
  std::string broker_, provider_, root_;
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  size_t contacts = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--contacts") == 0 && i + 1 < argc) {
      contacts = std::stoul(argv[++i]);
    }
  }
  if (contacts == 0) contacts = quick ? 20000 : 100000;
  signal(SIGPIPE, SIG_IGN);
  Bench bench(quick, contacts);
  return bench.run();
}
