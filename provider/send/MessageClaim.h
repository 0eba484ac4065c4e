// A queued message held for one hand-over: its file open read-only and
// locked (flock, exclusive). The lock belongs to the open file, which the
// transport gets as its standard input, so it stays held while any process
// of that transport still runs, even after the process that took it has
// ended. Whoever cannot take it knows that a transport may still have the
// message: its outcome is not known yet.
#pragma once

#include <string>

namespace postern::provider {

class MessageClaim {
 public:
  enum class State { Held, Busy, Gone };

  // Tries once, without waiting: Busy when another holds the message, Gone
  // when it is no longer at `path` (sent or dropped meanwhile).
  explicit MessageClaim(const std::string& path);
  // Tries again, after Busy.
  void retake(const std::string& path);
  ~MessageClaim();
  MessageClaim(const MessageClaim&) = delete;
  MessageClaim& operator=(const MessageClaim&) = delete;

  // Whether a claim (a transport) holds the message now, without taking it;
  // for a listing. It holds a shared lock for a moment, in which a hand-over
  // passes the message by (it then waits for the next flush).
  static bool IsHeld(const std::string& path);

  State state() const { return state_; }
  // The open message, at its start; -1 unless Held.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  State state_ = State::Gone;
};

}  // namespace postern::provider
