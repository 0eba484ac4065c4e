/*
 * Tests named mutexes on three levels: between threads, between handles in one process and between
 * processes. Ownership belongs to a thread and is counted, so helper threads probe whether the
 * mutex is free while the main thread enters and releases it. The cross-process test forks a child
 * and uses two pipes to step both sides through holding and closing the name in a fixed order.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

// The process id keeps test runs at the same time from meeting in one machine-wide name. A forked
// child must use the string made before the fork, as calling this again there would give another
// name.
std::u16string UniqueName(const char* stem) {
  std::u16string name;
  for (const char c : std::string(stem) + "-" + std::to_string(getpid())) name += static_cast<char16_t>(c);
  return name;
}

// Runs as a thread procedure, so the result of the wait becomes the thread's exit code.
DWORD TryTake(LPVOID mutex) { return WaitForSingleObject(mutex, 0); }

// Needed because the owner's own wait would succeed recursively and prove nothing. The thread does
// not release what it takes, so after WAIT_OBJECT_0 the mutex is not handed back.
DWORD TakeFromAnotherThread(HANDLE mutex) {
  HANDLE thread = CreateThread(nullptr, 0, TryTake, mutex, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD result = 0;
  GetExitCodeThread(thread, &result);
  CloseHandle(thread);
  return result;
}

TEST(Mutex, InitialOwnerIsRecursiveAndExcludesOtherThreads) {
  const auto name = UniqueName("Mutex-Owner");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner enters again";
  EXPECT_EQ(TakeFromAnotherThread(mutex), WAIT_TIMEOUT);
  // Creation as owner and the wait above make a count of two. This release leaves one, the next
  // leaves none, and the third fails.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(TakeFromAnotherThread(mutex), WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(TakeFromAnotherThread(mutex), WAIT_OBJECT_0) << "free once released as often as entered";
  CloseHandle(mutex);
}

TEST(Mutex, ExistingNameInTheProcessSharesTheRecord) {
  const auto name = UniqueName("mutex-shared");
  HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  EXPECT_TRUE(ReleaseMutex(second)) << "the same mutex, owned through the first handle";

  const auto otherCase = UniqueName("MUTEX-shared");
  HANDLE distinct = CreateMutexW(nullptr, FALSE, otherCase.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "mutex names are case-sensitive";
  for (HANDLE handle : {first, second, distinct}) CloseHandle(handle);
}

TEST(Mutex, NameIsSeenByAnotherProcessUntilClosed) {
  const auto name = UniqueName("mutex-machine");
  // The parent signals the child through go, and the child answers through done.
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  // Forked before the parent creates the mutex, so the child has to find it by name and inherits
  // no handle to it.
  const pid_t child = fork();
  if (child == 0) {
    char byte;
    int failures = 0;
    // Step 1: the parent holds the name.
    if (read(go[0], &byte, 1) != 1) _exit(100);
    HANDLE seen = CreateMutexW(nullptr, TRUE, name.c_str());
    // Failures are collected as bits, 1 for the first step and 2 for the second, so exit code 3
    // means both. Codes from 100 up mean that the pipes broke.
    if (seen == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) failures |= 1;
    // The child's own handle would keep the name alive and spoil step 2.
    if (seen) CloseHandle(seen);
    if (write(done[1], "x", 1) != 1) _exit(101);
    // Step 2: the parent has closed it.
    if (read(go[0], &byte, 1) != 1) _exit(102);
    HANDLE fresh = CreateMutexW(nullptr, TRUE, name.c_str());
    if (fresh == nullptr || GetLastError() != ERROR_SUCCESS) failures |= 2;
    // Leaves without running the test framework's exit code a second time in the child.
    _exit(failures);
  }
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  char byte;
  ASSERT_EQ(write(go[1], "x", 1), 1);
  ASSERT_EQ(read(done[0], &byte, 1), 1);
  // Has to come before the second byte, which tells the child that the name is gone.
  CloseHandle(mutex);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
}

}  // namespace
