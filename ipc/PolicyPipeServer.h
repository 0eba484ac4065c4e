// The server side of the policy protocol, what every policy broker of ours
// serves with: the pipe's instances, the bounded read of a question, and the
// loop that answers each asker on a thread of its own, so that an asker who
// connects and says nothing holds up nobody else. What the answer is, is the
// policy broker's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ipc/PolicyMessages.h"
#include "platform/handle.h"
#include "platform/scoped_handle.h"

// One overlapped instance of the pipe, sized for one request and one reply.
HANDLE CreatePolicyPipeInstance(const std::u16string& pipePath);

// How long an asker may take to send its question before it is let go.
constexpr DWORD kPolicyReadTimeoutMs = 5000;
// Askers answered at once; one more waits until one of them is done.
constexpr unsigned kPolicyAskersAtOnce = 16;

enum class PolicyRead { Complete, TooLong, Failed };

// Reads one request from a connected asker, waiting at most `timeoutMs` and
// not beyond `stopEvent`. TooLong: the message was larger than a request (its
// first bytes are in `request`, the rest is drained). Failed: the asker went,
// said nothing in time, or the server is stopping.
PolicyRead ReadPolicyRequest(HANDLE pipe, PolicyRequest& request, DWORD& size, DWORD timeoutMs, HANDLE stopEvent);

// Answers `request` with `result`, the reply echoing its type, and waits until
// the asker has it all.
void WritePolicyReply(HANDLE pipe, const PolicyRequest& request, int32_t result);

// Waits for askers on `pipe` and has `answer` answer each on a thread of its
// own, with the next instance made before this one is handed over so that the
// name never disappears between two askers. `answer` gets the connected
// instance and `stopEvent`, to end its own waits with. Returns true once
// `stopEvent` is signalled, false when an instance cannot be made or a wait
// fails (GetLastError says why); either way after every asker is done.
bool ServePolicyPipe(const std::u16string& pipePath, ScopedHandle pipe,
                     const std::function<void(HANDLE pipe, HANDLE stopEvent)>& answer, HANDLE stopEvent);
