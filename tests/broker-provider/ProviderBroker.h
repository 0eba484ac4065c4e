// The real provider through the real program: a user whose home, XDG folders
// and profiles.toml live in a TempFolder, and postern-broker serving a client
// agent with that user's environment, mapi32.so from lib/postern
// (POSTERN_DLL_PATH) and a postern-policy beside it that allows one folder.
// Mail is read back with Python's email package (read_mail.py).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/QueryString.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ClientAgent.h"
#include "tests/support/TempFolder.h"

namespace postern::testing {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr auto kProviderWait = std::chrono::seconds(60);

inline std::string ProviderPayload(const char* name,
                                   std::initializer_list<std::pair<const char*, std::string>> params) {
  CQueryString query;
  query.name = CEncodedString(name);
  for (const auto& [key, value] : params) query.params[CEncodedString(key)] = CEncodedString(value.c_str());
  return CEncodedString::utf8Copy(query.serialize()).asUtf8();
}

inline void WriteFile(const std::string& path, const std::string& bytes, fs::perms mode = fs::perms(0600)) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until `path` exists, at most `timeout`.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout = kProviderWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ProviderUser {
 public:
  ProviderUser() {
    for (const char* sub : {"config", "data", "shared", "work"}) fs::create_directory(home_.file(sub));
  }

  std::string path(const std::string& relative) const { return home_.file(relative); }
  // Where the attachments the policy broker allows live.
  std::string shared(const std::string& name) const { return home_.file("shared/" + name); }
  std::string profilesPath() const { return home_.file("profiles.toml"); }
  void writeProfiles(const std::string& toml) const { WriteFile(profilesPath(), toml); }
  // An executable script in the home.
  std::string writeScript(const std::string& name, const std::string& text) const {
    WriteFile(home_.file(name), text, fs::perms(0700));
    return home_.file(name);
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.file("config")},
            {"XDG_DATA_HOME", home_.file("data")},
            {"POSTERN_CONFIG", profilesPath()},
            {"POSTERN_DLL_PATH", POSTERN_PROVIDER_DIR}};
  }

  // The message files of a store folder ("" for the root, ".Sent", …), new/ and cur/, sorted.
  std::vector<std::string> messages(const std::string& store, const std::string& folder) const {
    std::vector<std::string> found;
    for (const char* sub : {"new", "cur"}) {
      const fs::path dir = fs::path(store) / folder / sub;
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(dir, ignored)) found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Every file anywhere under the store: what a failed or abandoned message must not leave.
  std::vector<std::string> storeFiles(const std::string& store) const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(store, ignored)) {
      // Maildir++ marks each folder with an empty "maildirfolder".
      if (entry.is_regular_file() && entry.path().filename() != "maildirfolder") found.push_back(entry.path().string());
    }
    return found;
  }

 private:
  TempFolder home_{"provider-user"};
};

// The broker for one user, its policy broker allowing the user's shared/ folder.
// `environment` replaces the user's when given (the user's and more).
class ProviderBroker {
 public:
  explicit ProviderBroker(const ProviderUser& user, const std::string& ipcName = "provider",
                          std::vector<std::pair<std::string, std::string>> environment = {})
      : ipcName_(ipcName),
        policy_({BuiltProgram("postern-policy"), ipcName + "-policy", user.shared("")}, {}),
        broker(" --broker=" + ipcName + "-policy --ipc=" + ipcName + " --proc=" + std::to_string(agent_.pid()),
               environment.empty() ? user.environment() : std::move(environment)) {}
  ~ProviderBroker() { agent_.kill(); }

  bool connect() {
    if (!broker.waitForPipe(ipcName_, kProviderWait)) return false;
    return agent_.command("connect " + ipcName_) == "ok 0";
  }
  // The response payload to one request, "" when none came.
  std::string ask(const std::string& payload) {
    const std::string id = std::to_string(++lastId_);
    if (agent_.command("send 0 " + id + " " + payload, kProviderWait) != "ok") return "";
    std::string line = agent_.command("read 0", std::chrono::minutes(3));
    const std::string prefix = "response " + id + " ";
    if (line.rfind(prefix, 0) != 0) return "";
    return line.substr(line.find(' ', prefix.size()) + 1);
  }
  // The broker's peak resident memory in KiB (VmHWM), read while it runs.
  long peakResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(broker.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  // Ends the client, then the broker; its exit status.
  std::optional<int> end() {
    agent_.kill();
    return broker.waitForExit(kProviderWait);
  }

 private:
  std::string ipcName_;
  unsigned lastId_ = 0;
  ScopedPipeDir pipes_;
  ChildProcess policy_;
  ClientAgent agent_;

 public:
  BrokerProcess broker;
};

// postern-queue run as the user: its exit status, what it printed, what it said on standard error.
struct QueueRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};
inline QueueRun RunQueue(const ProviderUser& user, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), BuiltProgram("postern-queue"));
  ChildProcess::Options options;
  options.environment = user.environment();
  options.lineChannel = true;
  ChildProcess queue(arguments, options);
  QueueRun run;
  while (std::optional<std::string> line = queue.readLine(kProviderWait)) run.out += *line + "\n";
  run.status = queue.waitForExit(kProviderWait);
  run.err = queue.standardError();
  return run;
}

// msmtp's configuration in the user's home: deliver to 127.0.0.1 at `port`.
inline void WriteMsmtpConfig(const ProviderUser& user, const std::string& port) {
  WriteFile(user.path(".msmtprc"), "defaults\nauth off\ntls off\n\naccount default\nhost 127.0.0.1\nport " + port +
                                       "\nfrom jane@example.org\n");
}

// tests/support/smtp_sink.py on a port of its own, with msmtp configured to
// deliver to it: it takes up to `count` mails into the user's smtp/ folder
// (N.eml, N.json) for a minute, answering each with `reply` instead when one
// is given.
class SmtpSink {
 public:
  SmtpSink(const ProviderUser& user, int count, const std::string& reply = "")
      : server_(Arguments(user, count, reply), LineChannel()) {
    port_ = server_.readLine(std::chrono::seconds(20)).value_or("");
    if (listening()) WriteMsmtpConfig(user, port_);
  }
  // Whether msmtp and Python's aiosmtpd, which the sink runs on, are here.
  static bool ToolsInstalled() {
    return fs::exists("/usr/bin/msmtp") && std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") == 0;
  }
  // Whether the server said its port; its standard error says why not.
  bool listening() const { return !port_.empty(); }
  ChildProcess& server() { return server_; }

 private:
  static std::vector<std::string> Arguments(const ProviderUser& user, int count, const std::string& reply) {
    fs::create_directories(user.path("smtp"));
    std::vector<std::string> argv{"/usr/bin/python3", std::string(POSTERN_SOURCE_DIR) + "/tests/support/smtp_sink.py",
                                  user.path("smtp"), std::to_string(count), "60"};
    if (!reply.empty()) argv.push_back(reply);
    return argv;
  }
  static ChildProcess::Options LineChannel() {
    ChildProcess::Options options;
    options.lineChannel = true;
    return options;
  }

  ChildProcess server_;
  std::string port_;
};

// A message file as Python's email package reads it: headers (decoded), the
// text body, and each attachment's file name, type, size and whether its
// bytes equal those of the file given for it (in order).
inline Json ReadMail(const std::string& message, const std::vector<std::string>& sources = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", std::string(POSTERN_SOURCE_DIR) + "/tests/support/read_mail.py",
                                message};
  argv.insert(argv.end(), sources.begin(), sources.end());
  ChildProcess::Options options;
  options.lineChannel = true;
  ChildProcess python(argv, options);
  std::optional<std::string> line = python.readLine(std::chrono::minutes(5));
  std::optional<int> status = python.waitForExit(std::chrono::minutes(1));
  if (!line || status != 0) {
    ADD_FAILURE() << "read_mail.py failed on " << message << ": " << python.standardError();
    return Json::object();
  }
  return Json::parse(*line);
}

}  // namespace postern::testing
