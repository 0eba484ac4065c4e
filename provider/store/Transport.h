// Runs the profile's transport command, sendmail-style: the argument vector
// is executed directly (no shell), with the message file as its standard
// input; exit status 0 means the message was taken. What the transport says
// (standard output and error) passes through to standard error, and the
// line that gives the reason is kept for the queue's record. A transport that neither ends nor is done
// within its time limit is ended (SIGTERM to its process group, SIGKILL a
// moment later) and counts as failed. It never outlives the thread that
// started it: it gets SIGKILL when that thread or process ends, so a killed
// broker leaves no transport behind that could send a mail the next broker
// sends again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace postern::provider {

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
// as any process of the transport keeps it open.
TransportResult RunTransport(const std::vector<std::string>& argv, int input, std::chrono::milliseconds timeLimit);
TransportResult RunTransport(const std::vector<std::string>& argv, const std::string& messagePath,
                             std::chrono::milliseconds timeLimit);

}  // namespace postern::provider
