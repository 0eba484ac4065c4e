// Runs the profile's transport command, sendmail-style: the argument vector
// is executed directly (no shell), with the message file as its standard
// input; exit status 0 means the message was taken. What the transport says
// (standard output and error) passes through to standard error, and the
// line that gives the reason is kept for the queue's record. A transport that neither ends nor is done
// within its time limit is ended (SIGTERM to its process group, SIGKILL a
// moment later) and counts as failed. It runs under a supervisor (see
// TransportSupervisor.h) that files the message away the moment it is
// taken, and it never outlives the thread that started it: when that thread
// or process ends, the supervisor kills the transport's group, so a killed
// broker leaves no transport behind that could send a mail the next broker
// sends again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace postern::provider {

// What becomes of the message once the transport has taken it (exit 0):
// done by the transport's supervisor, so that the broker's death right then
// cannot leave a sent message queued.
struct TransportFiling {
  std::string message;
  // Where it is renamed to; "" removes it. A failed rename removes it too,
  // or it would be sent again.
  std::string filedAs;
  // A file that goes with it (its queue record); "" none.
  std::string record;
};

struct FilingOutcome {
  // Whether it was filed (the transport took it, a filing was asked for).
  bool tried = false;
  // errno of the rename (or removal), and of the removal after a failed
  // rename; 0 when they went.
  int moveError = 0;
  int removeError = 0;
};

struct TransportResult {
  enum class Kind { Delivered, Failed, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  // Exit status, or 128 + signal; -1 when it did not end on its own.
  int status = -1;
  // For standard error: what went wrong.
  std::string detail;
  // What the transport said ("" when it wrote nothing), at most 512 bytes:
  // the last line that quotes a mail server's reply, else its first line.
  std::string said;
  // That server reply's code (e.g. 451, 552); 0 when it quoted none.
  int serverReply = 0;
  FilingOutcome filing;
  bool delivered() const { return kind == Kind::Delivered; }
  // A failure that may pass: a time-out, a transport that could not start or
  // was ended by a signal, sysexits' EX_OSERR (71), EX_IOERR (74) and
  // EX_TEMPFAIL (75), and a failure whose server reply was 4xx (msmtp exits 69
  // for a 451 as for a 552). Anything else is a refusal for good.
  bool temporary() const;
  // The detail and what the transport said, for a person.
  std::string reason() const;
};

// Two minutes, plus one second for each 256 KiB of message: a transport
// slower than that is taken as hung.
std::chrono::milliseconds TransportTimeLimit(uint64_t messageBytes);

// `input` is the message, read from where it stands; the transport's
// standard input shares its open file (and so a lock held on it) for as long
// as any process of the transport, or its supervisor, keeps it open: until
// the message is filed away. `filing` (null: none) is done once it is taken.
TransportResult RunTransport(const std::vector<std::string>& argv, int input, std::chrono::milliseconds timeLimit,
                             const TransportFiling* filing = nullptr);
TransportResult RunTransport(const std::vector<std::string>& argv, const std::string& messagePath,
                             std::chrono::milliseconds timeLimit);

}  // namespace postern::provider
