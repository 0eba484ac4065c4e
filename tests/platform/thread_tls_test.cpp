#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/error.h"
#include "platform/event.h"
#include "platform/handle.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace {

struct Gate {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD seenThreadId = 0;
  ~Gate() { CloseHandle(release); }
};

DWORD WaitAtGate(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  gate->seenThreadId = GetCurrentThreadId();
  WaitForSingleObject(gate->release, INFINITE);
  return 42;
}

TEST(Thread, HandleIsSignalledWhenTheProcedureReturns) {
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  SetEvent(gate.release);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(gate.seenThreadId, id);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, ClosingTheHandleEarlyLeavesTheThreadRunning) {
  static std::atomic<bool> ran;
  ran = false;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 64 * 1024,
      [](LPVOID event) -> DWORD {
        ran = true;
        SetEvent(event);
        return 0;
      },
      done, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  CloseHandle(done);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Tls, ValuesArePerThreadAndClearedByFree) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  int mine = 0;
  ASSERT_TRUE(TlsSetValue(index, &mine));
  EXPECT_EQ(TlsGetValue(index), &mine);

  struct Probe {
    DWORD index;
    LPVOID seen;
  } probe{index, &mine};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* probe = static_cast<Probe*>(p);
        probe->seen = TlsGetValue(probe->index);
        int other = 0;
        TlsSetValue(probe->index, &other);
        return 0;
      },
      &probe, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(probe.seen, nullptr);
  EXPECT_EQ(TlsGetValue(index), &mine) << "another thread's value stays its own";

  ASSERT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsFree(index));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const DWORD again = TlsAlloc();
  ASSERT_EQ(again, index) << "the lowest free index is reused";
  EXPECT_EQ(TlsGetValue(again), nullptr) << "a reused index starts empty";
  TlsFree(again);
}

TEST(Tls, AtLeast1088IndicesThenOutOfIndexes) {
  std::vector<DWORD> taken;
  for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
  EXPECT_GE(taken.size(), 1088u);
  EXPECT_FALSE(TlsSetValue(static_cast<DWORD>(taken.size()) + 5000, nullptr));
  EXPECT_EQ(TlsGetValue(TLS_OUT_OF_INDEXES), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (DWORD index : taken) TlsFree(index);
  const DWORD index = TlsAlloc();
  EXPECT_NE(index, TLS_OUT_OF_INDEXES);
  TlsFree(index);
}

TEST(CriticalSection, RecursiveForTheOwnerExclusiveForOthers) {
  struct Shared {
    CRITICAL_SECTION section;
    std::atomic<bool> otherEntered{false};
  } shared;
  InitializeCriticalSection(&shared.section);
  EnterCriticalSection(&shared.section);
  EnterCriticalSection(&shared.section);
  HANDLE other = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* shared = static_cast<Shared*>(p);
        EnterCriticalSection(&shared->section);
        shared->otherEntered = true;
        LeaveCriticalSection(&shared->section);
        return 0;
      },
      &shared, 0, nullptr);
  LeaveCriticalSection(&shared.section);
  EXPECT_EQ(WaitForSingleObject(other, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(shared.otherEntered);
  LeaveCriticalSection(&shared.section);
  EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(shared.otherEntered);
  CloseHandle(other);
  DeleteCriticalSection(&shared.section);
}

TEST(LocalMemory, ZeroInitAndFree) {
  auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(LocalFree(block), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
}

}  // namespace
