/*
 * Runs the accept loop of a policy pipe and the reads and writes its answerers use. The loop waits
 * for a connection or the stop event, makes the next instance, then hands the connected one to a
 * thread that runs the callback, disconnects and closes. Threads are kept in a list that only the
 * loop touches; each reports its end through a shared flag, and the loop joins it on a later pass
 * or before returning.
 */
#include "ipc/PolicyPipeServer.h"

#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/pipe.h"
#include "text/Utf.h"

namespace {

// One asker's thread and whether it is done, so that the loop can reap it.
struct Asker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

void ReapFinished(std::list<Asker>& askers) {
  for (auto asker = askers.begin(); asker != askers.end();) {
    // The flag is set as the thread's last step, so this join does not hold up the loop for long.
    if (*asker->done) {
      asker->thread.join();
      asker = askers.erase(asker);
    } else {
      ++asker;
    }
  }
}

// Answers on a thread of its own; on the caller's thread when no thread can be
// had, which then holds up the next asker, but for a bounded time only.
void Hand(std::list<Asker>& askers, ScopedHandle pipe, const std::function<void(HANDLE, HANDLE)>& answer,
          HANDLE stopEvent) {
  // Shared, because the handle must survive a failed thread start: the catch branch still answers
  // on it.
  auto shared = std::make_shared<ScopedHandle>(std::move(pipe));
  Asker asker;
  try {
    // `answer` is captured by reference, which holds because ServePolicyPipe joins every thread
    // before it returns.
    asker.thread = std::thread([shared, done = asker.done, &answer, stopEvent] {
      answer(shared->get(), stopEvent);
      DisconnectNamedPipe(shared->get());
      shared->reset();
      *done = true;
    });
  } catch (const std::system_error&) {
    answer(shared->get(), stopEvent);
    DisconnectNamedPipe(shared->get());
    return;
  }
  // Reached only with a running thread, so each listed asker can be joined.
  askers.push_back(std::move(asker));
}

}  // namespace

HANDLE CreatePolicyPipeInstance(const std::u16string& pipePath) {
  return CreateNamedPipeW(pipePath.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                          sizeof(PolicyReply), sizeof(PolicyRequest), 0, nullptr);
}

PolicyRead ReadPolicyRequest(HANDLE pipe, PolicyRequest& request, DWORD& size, DWORD timeoutMs, HANDLE stopEvent) {
  size = 0;
  ScopedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return PolicyRead::Failed;
  OVERLAPPED reading{};
  reading.hEvent = done.get();
  BOOL ok = ReadFile(pipe, &request, sizeof request, &size, &reading);
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    const HANDLE waitSet[2] = {done.get(), stopEvent};
    if (WaitForMultipleObjects(2, waitSet, FALSE, timeoutMs) != WAIT_OBJECT_0) return PolicyRead::Failed;
    ok = GetOverlappedResult(pipe, &reading, &size, TRUE);
  }
  // A message shorter than a request also counts as complete; the caller has to check `size`
  // before relying on later fields.
  if (ok) return PolicyRead::Complete;
  if (GetLastError() != ERROR_MORE_DATA) return PolicyRead::Failed;
  // The rest of the oversized message is there already; it is refused as a whole.
  unsigned char rest[4096];
  DWORD ignored = 0;
  while (!ReadFile(pipe, rest, sizeof rest, &ignored, nullptr) && GetLastError() == ERROR_MORE_DATA) {
  }
  return PolicyRead::TooLong;
}

void WritePolicyReply(HANDLE pipe, const PolicyRequest& request, int32_t result) {
  PolicyReply reply{};
  reply.type = request.type;
  reply.result = result;
  DWORD written = 0;
  WriteFile(pipe, &reply, sizeof reply, &written, nullptr);
  // The answering thread disconnects next, and disconnecting discards whatever the asker has not
  // read yet.
  FlushFileBuffers(pipe);
}

bool ServePolicyPipe(const std::u16string& pipePath, ScopedHandle pipe,
                     const std::function<void(HANDLE pipe, HANDLE stopEvent)>& answer, HANDLE stopEvent) {
  std::list<Asker> askers;
  bool stopped = false;
  ScopedHandle connectedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (pipe && connectedEvent) {
    ReapFinished(askers);
    // At the most askers, the next waits for one of them (each is bounded).
    if (askers.size() >= kPolicyAskersAtOnce) {
      // With 16 askers busy, this wait paces the loop: every 10 ms it looks again for finished
      // threads, and a stop still ends it.
      if (WaitForSingleObject(stopEvent, 10) == WAIT_OBJECT_0) {
        stopped = true;
        break;
      }
      continue;
    }
    OVERLAPPED connecting{};
    connecting.hEvent = connectedEvent.get();
    // An asker may connect between the instance's creation and this call; that is reported as an
    // error but is a connection.
    bool connected = ConnectNamedPipe(pipe.get(), &connecting) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
      // The stop event comes first because the lowest signalled index is returned: if both are
      // set, stopping wins.
      const HANDLE waitSet[2] = {stopEvent, connectedEvent.get()};
      const DWORD woken = WaitForMultipleObjects(2, waitSet, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0) {
        stopped = true;
        break;
      }
      if (woken != WAIT_OBJECT_0 + 1) break;
      DWORD ignored = 0;
      connected = GetOverlappedResult(pipe.get(), &connecting, &ignored, TRUE) != FALSE;
    }
    // If this fails, the asker already connected is still answered, and the loop then ends on the
    // empty handle.
    ScopedHandle next(CreatePolicyPipeInstance(pipePath));
    if (connected) {
      Hand(askers, std::move(pipe), answer, stopEvent);
    } else {
      DisconnectNamedPipe(pipe.get());
    }
    pipe = std::move(next);
  }
  // Saved first, since the joins may change this thread's last error.
  const DWORD error = GetLastError();
  for (Asker& asker : askers) asker.thread.join();
  SetLastError(error);
  return stopped;
}
