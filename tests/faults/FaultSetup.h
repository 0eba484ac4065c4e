// What the fault tests share: a user of the real provider (ProviderUser) whose
// transport a test steers with flag files, a broker whose client agent the
// test can kill mid-request, and the check that a store holds only whole
// messages (check_store.py, Python's email package).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/broker-provider/ProviderBroker.h"

namespace postern::testing {

inline constexpr char kSent[] = "SendMailResponse?error=0&result=1";

// A user whose profile "Work" has its store at ~/Mail and the transport below.
// The transport writes its pid to transport.pid, sleeps while
// "transport-hang" exists (long enough to be taken as hung), waits while
// "transport-hold" exists, takes 200 ms (a server's round trips) while
// "transport-slow" exists, fails while "transport-down" exists, and else
// keeps the message as sent-by-transport/<pid>-<time>.eml.
class FaultUser : public ProviderUser {
 public:
  FaultUser() {
    fs::create_directory(path("sent-by-transport"));
    const std::string out = path("sent-by-transport");
    // Several may run at once: every name it writes is its own ($$ and the time).
    // The hand-over is its last act, as a mail server's acceptance is a real
    // transport's: mv replaces the shell, so that it is the process the
    // broker waits for (and that dies with the broker).
    transport =
        writeScript("transport", "#!/bin/sh\nme=$$-$(date +%s%N)\necho $$ > '" + path("transport.pid.") +
                                     "'$me && mv '" + path("transport.pid.") + "'$me '" + path("transport.pid") +
                                     "'\n"
                                     "[ -e '" +
                                     path("transport-hang") +
                                     "' ] && sleep 600\n"
                                     "while [ -e '" +
                                     path("transport-hold") +
                                     "' ]; do sleep 0.05; done\n"
                                     "[ -e '" +
                                     path("transport-down") +
                                     "' ] && exit 75\n"
                                     "[ -e '" +
                                     path("transport-slow") +
                                     "' ] && sleep 0.2\n"
                                     "cat > '" +
                                     out + "'/$me.part && exec mv '" + out + "'/$me.part '" + out + "'/$me.eml\n");
  }

  std::string store() const { return path("Mail"); }
  void writeProfile(const std::string& extra = "", bool withTransport = true) const {
    writeProfiles("[profile.Work]\nstore = \"~/Mail\"\nfrom = \"Jane Doe <jane@example.org>\"\n" +
                  (withTransport ? "send = [\"" + transport + "\", \"-t\"]\n" : std::string()) + extra);
  }
  void flag(const char* name, bool on) const {
    if (on) {
      WriteFile(path(name), "");
    } else {
      fs::remove(path(name));
    }
  }
  // The transport's process group, once it has started; 0 before.
  pid_t transportPid() const {
    return fs::exists(path("transport.pid")) ? std::stoi(ReadFile(path("transport.pid"))) : 0;
  }
  size_t transported() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(path("sent-by-transport")))
      count += entry.path().extension() == ".eml";
    return count;
  }

  std::string transport;
};

inline std::string SendMailPayload(const std::string& subject, const std::string& attachment = "") {
  return ProviderPayload("SendMail", {{"silent", "1"},
                                      {"to", "anna@example.org"},
                                      {"subject", subject},
                                      {"message", "body of " + subject},
                                      {"attachment", attachment}});
}

// The broker of a FaultUser, its policy broker allowing the user's shared/
// folder, its client an agent the test may kill.
class FaultBroker {
 public:
  explicit FaultBroker(const ProviderUser& user, const std::string& name = "faults")
      : name_(name),
        policy({BuiltProgram("postern-policy"), name + "-policy", user.shared("")}, {}),
        broker(" --broker=" + name + "-policy --ipc=" + name + " --proc=" + std::to_string(agent.pid()),
               user.environment()) {}

  // Opens the agent's next connection; its index, or nullopt.
  std::optional<int> connect() {
    if (!broker.waitForPipe(name_, kProviderWait)) return std::nullopt;
    const std::string answer = agent.command("connect " + name_);
    if (answer.rfind("ok ", 0) != 0) return std::nullopt;
    return std::stoi(answer.substr(3));
  }
  bool send(int connection, unsigned id, const std::string& payload) {
    return agent.command("send " + std::to_string(connection) + " " + std::to_string(id) + " " + payload,
                         kProviderWait) == "ok";
  }
  // The payload of the response `id` on `connection`, "" when none came.
  std::string read(int connection, unsigned id) {
    const std::string line = agent.command("read " + std::to_string(connection), std::chrono::minutes(2));
    const std::string prefix = "response " + std::to_string(id) + " ";
    if (line.rfind(prefix, 0) != 0) return "";
    return line.substr(line.find(' ', prefix.size()) + 1);
  }
  std::string ask(int connection, unsigned id, const std::string& payload) {
    return send(connection, id, payload) ? read(connection, id) : "";
  }
  // Ends the client, then the broker; its exit status.
  std::optional<int> end() {
    agent.kill();
    return broker.waitForExit(kProviderWait);
  }

 private:
  std::string name_;
  ScopedPipeDir pipes_;

 public:
  ChildProcess policy;
  ClientAgent agent;
  BrokerProcess broker;
};

// What check_store.py found in a store.
struct StoreCheck {
  Json bad = Json::array();
  Json folders = Json::object();
  std::vector<std::string> subjects(const std::string& folder) const {
    std::vector<std::string> found;
    if (folders.contains(folder)) {
      for (const Json& message : folders[folder]) found.push_back(message["subject"]);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

inline StoreCheck CheckStore(const std::string& store) {
  ChildProcess::Options options;
  options.lineChannel = true;
  ChildProcess python({"/usr/bin/python3", std::string(POSTERN_SOURCE_DIR) + "/tests/faults/check_store.py", store},
                      options);
  std::optional<std::string> line = python.readLine(std::chrono::minutes(2));
  std::optional<int> status = python.waitForExit(std::chrono::minutes(1));
  StoreCheck check;
  if (!line || status != 0) {
    ADD_FAILURE() << "check_store.py failed on " << store << ": " << python.standardError();
    return check;
  }
  Json result = Json::parse(*line);
  check.bad = result["bad"];
  check.folders = result["folders"];
  return check;
}

// The store holds only whole messages; returns what it holds.
inline StoreCheck ExpectOnlyWholeMessages(const std::string& store) {
  StoreCheck check = CheckStore(store);
  EXPECT_EQ(check.bad, Json::array()) << "half-written messages";
  return check;
}

// Kills the process group `leader` leads (a transport left running by a
// broker that was killed), when there is one.
inline void KillGroup(pid_t leader) {
  if (leader > 0) ::kill(-leader, SIGKILL);
}

// The offset at which process `pid` has `path` open, nullopt while it has not.
inline std::optional<uint64_t> OpenFileOffset(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (fs::directory_iterator entry(proc + "/fd", error), end; !error && entry != end; entry.increment(error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry->path(), unreadable) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + entry->path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("pos:", 0) == 0) return std::stoull(line.substr(4));
    }
  }
  return std::nullopt;
}

// A tmpfs mounted on `path` while this lives (root only); mounted() is false
// where mounting is not allowed.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& path, const std::string& size) : path_(path) {
    fs::create_directories(path);
    mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  bool remountReadOnly() const { return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace postern::testing
