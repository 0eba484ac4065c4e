// The per-request MAPI binding against the scriptable provider: which entry
// points it calls, with what, and that it leaves nothing behind.
#include "mail/MapiObject.h"

#include <gtest/gtest.h>

#include <thread>

#include "mail/MapiAllocator.h"
#include "mapi/Codes.h"
#include "tests/mail/TestProvider.h"

namespace {

using postern::testing::ExpectTwoSessionsHeldAtOnceAndEndedClean;
using postern::testing::Json;
using postern::testing::TestProvider;

QueryParams Params(std::initializer_list<std::pair<const char*, const char*>> entries) {
  QueryParams params;
  for (const auto& [key, value] : entries) params[CEncodedString(key)] = CEncodedString(value);
  return params;
}

// All three ways of having no usable MAPI must look the same to a caller: initialized stays 0, the
// request carries MAPI_E_NO_SUPPORT and there is no session. Only the provider's log tells them
// apart.
TEST(MapiObjectTest, UnusableMapiGivesNoSupportAndCallsNothingMore) {
  struct Case {
    const char* name;
    const char* variant;  // null: no library at all
    Json script;
  } cases[] = {
      {"library missing", nullptr, Json::object()},
      {"MAPIInitialize missing", "no-initialize", Json::object()},
      {"MAPIInitialize fails", "", {{"results", {{"MAPIInitialize", "0x80004005"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider(c.variant ? c.variant : "");
    if (c.variant == nullptr) provider.useEmptyFolder();
    provider.writeScript(c.script);
    {
      // The inner scope destroys the binding before the log is compared, so a call made by its
      // destructor would show up in the sequence too.
      CMapiObject binding;
      binding.load(nullptr);
      // The test reads the outcome of load from this field, and a failed load must still allow
      // openRequest and unload to be called.
      EXPECT_EQ(binding.initialized, 0);
      CMapiRequestContext context = binding.openRequest(Params({{"parent", "5"}}));
      EXPECT_EQ(context.status, MAPI_E_NO_SUPPORT);
      EXPECT_EQ(context.session, nullptr);
      // The context refers back to its binding even when the request failed.
      EXPECT_EQ(context.mapiObject, &binding);
      binding.unload();
      EXPECT_EQ(binding.library, nullptr);
    }
    // The expected log grows with how far loading got: nothing without a library, "load" and
    // "unload" when the entry point is missing, and MAPIInitialize between them when it exists but
    // fails. MAPIUninitialize is in none of them, since a failed initialization must not be
    // undone.
    std::vector<std::string> expected;
    if (c.variant != nullptr) expected = {"load"};
    if (c.variant != nullptr && *c.variant == '\0') expected.push_back("MAPIInitialize");
    if (c.variant != nullptr) expected.push_back("unload");
    EXPECT_EQ(provider.callSequence(), expected);
  }
}

TEST(MapiObjectTest, LogonReadsParentWithUnsignedScan) {
  struct Case {
    const char* name;
    QueryParams request;
    uint64_t window;
  } cases[] = {
      {"absent", Params({}), 0},
      {"digits", Params({{"parent", "4711"}}), 4711},
      {"digits then letters", Params({{"parent", "123abc"}}), 123},
      {"letters", Params({{"parent", "abc"}}), 0},
      {"largest", Params({{"parent", "4294967295"}}), 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    CMapiObject binding;
    binding.load(nullptr);
    ASSERT_EQ(binding.initialized, 1);
    CMapiRequestContext context = binding.openRequest(c.request);
    EXPECT_NE(context.session, nullptr);
    EXPECT_EQ(context.status, 0);
    binding.unload();
    std::vector<Json> logons = provider.calls("MAPILogonEx");
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_EQ(logons[0]["uiParam"], c.window);
    EXPECT_EQ(logons[0]["flags"], 0x63);
    EXPECT_TRUE(logons[0]["profileName"].is_null());
    EXPECT_TRUE(logons[0]["password"].is_null());
  }
}

// The two unload calls must together produce one logoff, one release and one uninitialization.
TEST(MapiObjectTest, UnloadLogsOffReleasesUninitializesOnceAndFreesTheLibrary) {
  TestProvider provider;
  CMapiObject binding;
  binding.load(nullptr);
  CMapiRequestContext context = binding.openRequest(Params({}));
  ASSERT_NE(context.session, nullptr);
  EXPECT_EQ(binding.logon(Params({})), context.session);  // a second logon reuses the session
  binding.unload();
  binding.unload();  // a second unload finds nothing to undo

  // The order matters: the session is logged off while MAPI is still initialized, and
  // MAPIUninitialize is called before the library that contains it is unloaded. Release is not
  // part of this sequence and is checked separately below.
  EXPECT_EQ(provider.callSequence(), (std::vector<std::string>{"load", "MAPIInitialize", "MAPILogonEx",
                                                               "IMAPISession::Logoff", "MAPIUninitialize", "unload"}));
  std::vector<Json> logoffs = provider.calls("IMAPISession::Logoff");
  ASSERT_EQ(logoffs.size(), 1u);
  EXPECT_EQ(logoffs[0]["uiParam"], 0);
  EXPECT_EQ(logoffs[0]["flags"], 0);
  EXPECT_EQ(logoffs[0]["reserved"], 0);
  std::vector<Json> releases = provider.calls("IMAPISession::Release");
  ASSERT_EQ(releases.size(), 1u);
  // A count of 0 shows that the binding gave back the last reference to the session.
  EXPECT_EQ(releases[0]["refs"], 0);
  std::vector<Json> ends = provider.calls("MAPIUninitialize");
  ASSERT_EQ(ends.size(), 1u);
  // The counts are taken at MAPIUninitialize, so the session must already have been released by
  // then, not merely at some later point.
  EXPECT_EQ(ends[0]["liveObjects"], 0);
  EXPECT_EQ(ends[0]["liveBlocks"], 0);
  EXPECT_EQ(ends[0].count("error"), 0u);
}

// After a failed logon the status stays 0, unlike with an unusable MAPI, so a caller has to look
// at the session pointer to notice it. Unload then skips the logoff but still balances the
// successful initialization.
TEST(MapiObjectTest, FailedLogonLeavesNoSessionAndStatusUntouched) {
  TestProvider provider;
  provider.writeScript({{"results", {{"MAPILogonEx", "0x80040113"}}}});
  CMapiObject binding;
  binding.load(nullptr);
  CMapiRequestContext context = binding.openRequest(Params({}));
  EXPECT_EQ(context.session, nullptr);
  EXPECT_EQ(context.status, 0);
  binding.unload();
  EXPECT_EQ(provider.calls("IMAPISession::Logoff").size(), 0u);
  EXPECT_EQ(provider.calls("MAPIUninitialize").size(), 1u);
}

TEST(MapiObjectTest, AllocatorForwardsAndNeverCallsAMissingEntryPoint) {
  {
    TestProvider provider;
    CMapiObject binding;
    binding.load(nullptr);
    ASSERT_NE(binding.allocator, nullptr);
    LPVOID block = nullptr;
    EXPECT_EQ(binding.allocator->allocateBuffer(32, &block), S_OK);
    EXPECT_NE(block, nullptr);
    binding.allocator->freeBuffer(block);
    // A null pointer is passed on as well, which is why two MAPIFreeBuffer calls are expected for
    // one allocation.
    binding.allocator->freeBuffer(nullptr);
    binding.unload();
    ASSERT_EQ(provider.calls("MAPIAllocateBuffer").size(), 1u);
    EXPECT_EQ(provider.calls("MAPIAllocateBuffer")[0]["size"], 32);
    EXPECT_EQ(provider.calls("MAPIFreeBuffer").size(), 2u);
    EXPECT_EQ(provider.calls("MAPIUninitialize")[0]["liveBlocks"], 0);
  }
  {
    TestProvider provider("no-allocation");
    CMapiObject binding;
    binding.load(nullptr);
    EXPECT_EQ(binding.initialized, 1);  // allocation is not part of the availability test
    ASSERT_NE(binding.allocator, nullptr);
    // Starting from a non-null value makes the check below meaningful: a refused allocation must
    // set the caller's pointer to null.
    LPVOID block = reinterpret_cast<LPVOID>(1);
    EXPECT_EQ(binding.allocator->allocateBuffer(32, &block), MAPI_E_CALL_FAILED);
    EXPECT_EQ(block, nullptr);
    int local = 0;
    binding.allocator->freeBuffer(&local);  // nothing to call: ignored
    binding.unload();
  }
  // A free entry point without its allocating partner would hand out blocks
  // nobody could free; one without the other refuses.
  MapiAllocator halfAllocator(nullptr, [](LPVOID) -> ULONG { return 0; });
  LPVOID block = nullptr;
  EXPECT_EQ(halfAllocator.allocateBuffer(8, &block), MAPI_E_CALL_FAILED);
}

TEST(MapiObjectTest, TwoRequestsHoldSessionsAtOnce) {
  TestProvider provider;
  // Each logon waits until two sessions are alive: only bindings that share
  // nothing get there.
  provider.writeScript({{"logonBarrier", 2}});
  // Each thread takes its own binding through the whole path from load to unload, so the two share
  // no binding or session.
  auto request = [](const char* parent) {
    CMapiObject binding;
    binding.load(nullptr);
    CMapiRequestContext context = binding.openRequest(Params({{"parent", parent}}));
    EXPECT_NE(context.session, nullptr);
    binding.unload();
  };
  // Both threads must be running before either is joined, because the first logon does not return
  // until the second session exists.
  std::thread first(request, "1");
  std::thread second(request, "2");
  first.join();
  second.join();
  ExpectTwoSessionsHeldAtOnceAndEndedClean(provider);
}

}  // namespace
