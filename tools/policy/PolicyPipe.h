// The pipe that a policy broker serves: its name, its instances, the path of a
// question, and the loop that answers one asker per connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/handle.h"
#include "platform/scoped_handle.h"

// "\\.\pipe\XIPC_SRV\" followed by the policy broker's name.
std::u16string PolicyPipePath(const std::string& name);

// One instance of the pipe, sized for one request and one reply.
HANDLE CreatePolicyPipeInstance(const std::u16string& pipePath);

// The path of a path-check request: UTF-16 units up to the first zero, within
// the announced `length` bytes of its payload.
std::u16string PolicyRequestPath(const unsigned char* payload, uint32_t length);

// Waits for an asker on `pipe`, has `answer` answer it, and goes on with the
// next instance, made before this one closes so that the name never disappears
// between two askers. Returns once an instance cannot be made (GetLastError
// says why) or `stopping` is true after a connection.
void ServePolicyPipe(const std::u16string& pipePath, ScopedHandle pipe, const std::function<void(HANDLE)>& answer,
                     const std::function<bool()>& stopping);
