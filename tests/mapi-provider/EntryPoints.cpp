// The exported entry points. Built with -DPOSTERN_TEST_MAPI_WITHOUT_INITIALIZE,
// _WITHOUT_ALLOCATION or _WITHOUT_ADMINPROFILES, the library lacks those.
#include <chrono>
#include <thread>

#include "Blocks.h"
#include "CallLog.h"
#include "Counted.h"
#include "ProfAdmin.h"
#include "Script.h"
#include "Session.h"
#include "mapi/EntryPoints.h"

// Each exported MAPI call follows one pattern: build a log record, ask the script for the result,
// do the real work only when that result is not negative, then log the outcome. The script is read
// again when no initialization is active, so a test can change it between runs but not during one.
// Live object and block totals are kept per thread and reported when that thread uninitializes.
#define POSTERN_EXPORT extern "C" __attribute__((visibility("default")))

namespace testmapi {
namespace {

// Sums the initializations of all threads, while the thread-local count below covers one. If
// thread A initializes twice and B once, this is 3, A's count is 2 and B's is 1.
std::atomic<long> activeInitializations{0};
thread_local long threadInitializations = 0;

const char* variantName() {
#if defined(POSTERN_TEST_MAPI_WITHOUT_INITIALIZE)
  return "no-initialize";
#elif defined(POSTERN_TEST_MAPI_WITHOUT_ALLOCATION)
  return "no-allocation";
#elif defined(POSTERN_TEST_MAPI_WITHOUT_ADMINPROFILES)
  return "no-adminprofiles";
#else
  return "full";
#endif
}

// A call outside any initialisation still sees the current script.
void ensureScript() {
  // With no initialization active, each such call reloads; once one is active, the script stays as
  // it is.
  if (activeInitializations.load() == 0) reloadScript();
}

// Runs when the library is loaded, before a caller can reach an entry point, so each load leaves a
// record even if nothing is called.
__attribute__((constructor)) void libraryLoaded() {
  Json entry = callRecord("load");
  entry["variant"] = variantName();
  logCall(entry);
}

__attribute__((destructor)) void libraryUnloaded() { logCall(callRecord("unload")); }

}  // namespace
}  // namespace testmapi

using namespace testmapi;

#if !defined(POSTERN_TEST_MAPI_WITHOUT_INITIALIZE)
POSTERN_EXPORT HRESULT MAPIInitialize(LPVOID initRecord) {
  if (activeInitializations.load() == 0) reloadScript();
  Json entry = callRecord("MAPIInitialize");
  entry["initRecord"] = initRecord != nullptr;
  HRESULT result = scriptedResult("MAPIInitialize", S_OK);
  if (result >= 0) {
    // Only the step from 0 to 1 clears the thread's totals; a nested initialization must keep
    // them, or blocks and objects already live would drop out of the count. A scripted failure
    // changes neither counter.
    if (threadInitializations++ == 0) {
      resetThreadCounts();
      resetThreadObjects();
    }
    ++activeInitializations;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}
#endif

POSTERN_EXPORT void MAPIUninitialize() {
  Json entry = callRecord("MAPIUninitialize");
  // Totals are taken at each call, nested ones included, and cover this thread only.
  entry["liveObjects"] = liveObjectsOfThread();
  entry["liveBlocks"] = liveBlocksOfThread();
  // Without this check an unmatched call would push both counters below zero, and a later
  // initialization would no longer find 0 and reload the script.
  if (threadInitializations == 0) {
    entry["error"] = "not initialized";
  } else {
    --threadInitializations;
    --activeInitializations;
  }
  logCall(entry);
}

POSTERN_EXPORT HRESULT MAPILogonEx(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags,
                                   LPMAPISESSION* session) {
  ensureScript();
  Json entry = callRecord("MAPILogonEx");
  entry["uiParam"] = uiParam;
  // A null pointer is logged as JSON null, which keeps it distinct from an empty string.
  entry["profileName"] = profileName ? Json(profileName) : Json();
  entry["password"] = password ? Json(password) : Json();
  entry["flags"] = flags;
  if (session) *session = nullptr;
  HRESULT result = scriptedResult("MAPILogonEx", session ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    auto* created = new Session();
    entry["session"] = created->id();
    *session = created;
    // Holds the logon until that many sessions live at once (or 30 s pass), to
    // show that requests of several connections run side by side.
    int64_t barrier = jsonNumber(scriptValue("logonBarrier"));
    // A timeout does not fail the logon: it still returns its result, and only "barrierReached"
    // being false shows it.
    if (barrier > 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (peakSessions() < barrier && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      entry["barrierReached"] = peakSessions() >= barrier;
    }
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

#if !defined(POSTERN_TEST_MAPI_WITHOUT_ALLOCATION)
POSTERN_EXPORT SCODE MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
  Json entry = callRecord("MAPIAllocateBuffer");
  entry["size"] = size;
  SCODE result = scriptedResult("MAPIAllocateBuffer", S_OK);
  if (result >= 0) {
    result = allocateBuffer(size, buffer);
  } else if (buffer) {
    *buffer = nullptr;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}

POSTERN_EXPORT SCODE MAPIAllocateMore(ULONG size, LPVOID object, LPVOID* buffer) {
  return allocateMore(size, object, buffer);
}

POSTERN_EXPORT ULONG MAPIFreeBuffer(LPVOID buffer) {
  Json entry = callRecord("MAPIFreeBuffer");
  entry["null"] = buffer == nullptr;
  ULONG result = freeBuffer(buffer);
  // The cast logs a failure code as the same signed number that the other entry points write.
  entry["result"] = static_cast<HRESULT>(result);
  logCall(entry);
  return result;
}
#endif

#if !defined(POSTERN_TEST_MAPI_WITHOUT_ADMINPROFILES)
POSTERN_EXPORT HRESULT MAPIAdminProfiles(ULONG flags, LPPROFADMIN* profileAdmin) {
  ensureScript();
  Json entry = callRecord("MAPIAdminProfiles");
  entry["flags"] = flags;
  if (profileAdmin) *profileAdmin = nullptr;
  HRESULT result = scriptedResult("MAPIAdminProfiles", profileAdmin ? S_OK : MAPI_E_INVALID_PARAMETER);
  if (result >= 0) {
    auto* created = new ProfAdmin();
    entry["profAdmin"] = created->id();
    *profileAdmin = created;
  }
  entry["result"] = result;
  logCall(entry);
  return result;
}
#endif
