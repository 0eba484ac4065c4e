// One request message in, one response message out, in process: a server
// channel without a pipe, owned by a real connection handler, against the
// scriptable provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "broker/SendMailConnectionHandler.h"
#include "broker/SendMailServerChannel.h"
#include "foundation/Exceptions.h"
#include "ipc/Message.h"
#include "ipc/QueryString.h"
#include "ipc/ServerContext.h"
#include "mail/RequestDispatch.h"
#include "mail/RequestHandling.h"
#include "mapi/Codes.h"
#include "platform/process.h"
#include "tests/mail/TestProvider.h"

namespace {

using postern::testing::ExpectInitializationsEndedClean;
using postern::testing::Json;
using postern::testing::ProfileRow;
using postern::testing::TestProvider;

// The members are constructed in the order they are declared, and owner and channel take the
// addresses of earlier ones. context therefore has to stay ahead of owner, and owner ahead of
// channel.
class RequestHandlingTest : public ::testing::Test {
 protected:
  RequestHandlingTest()
      : owner("handling-test", "1", nullptr, &context),
        channel(&context, "handling-test", INVALID_HANDLE_VALUE, &owner, nullptr) {}

  // The response payload exactly as it would go on the wire.
  std::string handle(const std::string& text, uint32_t id = 7) {
    // A new message per call, so nothing of an earlier request can leak into the next.
    CMessage request;
    // As readMessage delivers it: the payload with a terminating zero byte counted.
    request.setContent(id, 1, reinterpret_cast<const unsigned char*>(text.c_str()),
                       static_cast<uint32_t>(text.size() + 1));
    CMessage response;
    channel.handleRequest(request, response);
    lastId = response.id;
    // Built from the stated length and not up to the first zero byte, so a terminating zero
    // counted by mistake would show up in the comparison.
    return std::string(reinterpret_cast<const char*>(response.payload), response.dataLength);
  }

  static CQueryString parse(const std::string& payload) {
    CQueryString query;
    // Goes back through the program's own parser, so values are seen decoded: "Not%20Supported"
    // reads as "Not Supported".
    query.parse(CEncodedString(payload.c_str()));
    return query;
  }

  static std::string value(CQueryString& query, const char* key) {
    auto found = query.params.find(CEncodedString(key));
    // "<absent>" separates a missing parameter from one that is present but empty. The text is
    // copied into the std::string before the temporary it points into is gone.
    return found == query.params.end() ? "<absent>" : std::string(CEncodedString(found->second).asUtf8());
  }

  TestProvider provider;
  CServerContext context;
  CSendMailConnectionHandler owner;
  CSendMailServerChannel channel;
  uint32_t lastId = 0;
};

TEST_F(RequestHandlingTest, ResponseCarriesTheIdentifierAndNoTrailingZero) {
  provider.writeScript({{"profileTable", {ProfileRow("Work", true)}}});
  // An identifier other than the default 7 shows that it is taken from the request.
  std::string payload = handle("AutoCompleteFileName?displayName=x", 4242);
  EXPECT_EQ(lastId, 4242u);
  EXPECT_EQ(payload, "SendMailResponse?displayName=Work&error=0");
  EXPECT_EQ(payload.find('\0'), std::string::npos);
}

TEST_F(RequestHandlingTest, NamesWithoutHandlerAreNotSupported) {
  // Names are matched whole and with case: a shortened, lengthened or lower-case form of a known
  // name is as unknown as "Other" or no name at all.
  for (const char* name : {"sendmail", "SendMai", "SendMailX", "outlookgetaddrs", "AutoCompleteFileNam", "Other", ""}) {
    SCOPED_TRACE(name);
    CQueryString response = parse(handle(std::string(name) + "?to=a%40b"));
    EXPECT_EQ(std::string(response.name.asUtf8()), "SendMailResponse");
    // The error stands alone; the parameters of the request are not echoed.
    EXPECT_EQ(response.params.size(), 1u);
    EXPECT_EQ(value(response, "error"), "Not Supported");
  }
}

// Covers three ways to have no MAPI: no library, a library without the entry point, and an
// initialization that returns an error.
TEST_F(RequestHandlingTest, UnusableMapiAnswersEveryNameWithNoSupportOnly) {
  struct Setup {
    const char* name;
    const char* variant;  // null: no library
    Json script;
  } setups[] = {
      {"library missing", nullptr, Json::object()},
      {"MAPIInitialize missing", "no-initialize", Json::object()},
      {"MAPIInitialize fails", "", {{"results", {{"MAPIInitialize", -2147467259}}}}},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    // Null takes the library away, while an empty variant name keeps it and lets the script make
    // the initialization fail.
    if (setup.variant == nullptr) {
      provider.useEmptyFolder();
    } else {
      provider.useVariant(setup.variant);
    }
    provider.writeScript(setup.script);
    provider.clearLog();
    for (const char* request : {"SendMail?to=a", "AutoCompleteFileName?displayName=x", "sendmail"}) {
      SCOPED_TRACE(request);
      // -2147221246 is 0x80040102 read as a signed 32-bit number. "sendmail" gets it too instead
      // of "Not Supported", so MAPI is checked before the name is looked up.
      EXPECT_EQ(handle(request), "SendMailResponse?error=-2147221246");
    }
    EXPECT_EQ(provider.calls("MAPILogonEx").size(), 0u);
    EXPECT_EQ(provider.calls("MAPIAdminProfiles").size(), 0u);
    // An initialization that did not succeed must not be paired with an uninitialize.
    EXPECT_EQ(provider.calls("MAPIUninitialize").size(), 0u);
  }
}

TEST_F(RequestHandlingTest, EveryRequestLoadsInitializesAndReleasesMapiByItself) {
  // Even a name without a handler goes through a full load and unload, and nothing is kept for the
  // next request: three requests give three of each.
  for (int i = 0; i < 3; ++i) handle("Other?parent=12");
  EXPECT_EQ(provider.calls("load").size(), 3u);
  EXPECT_EQ(provider.calls("unload").size(), 3u);
  EXPECT_EQ(provider.calls("MAPIInitialize").size(), 3u);
  ExpectInitializationsEndedClean(provider, 3);
  // The request's "parent" parameter reaches the logon as its window value.
  for (const Json& logon : provider.calls("MAPILogonEx")) EXPECT_EQ(logon["uiParam"], 12);
}

TEST_F(RequestHandlingTest, ChannelWithoutOwnerThrowsWithoutTouchingMapi) {
  CSendMailServerChannel orphan(&context, "handling-test", INVALID_HANDLE_VALUE, nullptr, nullptr);
  CMessage request;
  // Six bytes: the five letters and the terminating zero.
  request.setContent(1, 1, reinterpret_cast<const unsigned char*>("Other"), 6);
  CMessage response;
  // Caught by hand instead of with EXPECT_THROW, so that the message of the exception can be
  // compared as well.
  try {
    orphan.handleRequest(request, response);
    ADD_FAILURE() << "no exception";
  } catch (QXException& error) {
    EXPECT_STREQ(error.getMessage().asUtf8(), "Global MAPI Object not created");
  }
  EXPECT_EQ(provider.calls("load").size(), 0u);
}

TEST_F(RequestHandlingTest, EmptyPayloadIsAnUnknownName) {
  CMessage request;  // a frame of length 0 keeps identifier 0 and no payload
  CMessage response;
  channel.handleRequest(request, response);
  // The identifier is copied even when it is 0, and the empty payload is answered like any unknown
  // name, not rejected.
  EXPECT_EQ(response.id, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.payload), response.dataLength),
            "SendMailResponse?error=Not%20Supported");
}

TEST(ResponseSizeTest, LimitIsExclusive) {
  EXPECT_NO_THROW(CheckResponseSize(kResponseSizeLimit - 1));
  // 2 to the power of 32 becomes 0 when cut to 32 bits and would then pass, so the check has to
  // work on the full 64-bit size.
  for (uint64_t size : {uint64_t{kResponseSizeLimit}, uint64_t{kResponseSizeLimit} + 1, uint64_t{1} << 32}) {
    SCOPED_TRACE(size);
    try {
      CheckResponseSize(size);
      ADD_FAILURE() << "no exception";
    } catch (QXException& error) {
      EXPECT_STREQ(error.getMessage().asUtf8(), "Size overflow exception");
    }
  }
  // The second argument replaces the default limit and is exclusive as well: 999 fits below 1000,
  // 1000 does not.
  EXPECT_NO_THROW(CheckResponseSize(999, 1000));
  EXPECT_THROW(CheckResponseSize(1000, 1000), QXException);
}

// Parameters come out sorted by key, not in the order they were set, and escapes use lower-case
// hex digits.
TEST(FillResponseTest, TheMessageHoldsTheSerialisedTextAsUtf8FromThisProcess) {
  CQueryString reply;
  reply.name = CEncodedString("SendMailResponse");
  reply.params[CEncodedString("error")] = CEncodedString("0");
  // The single byte E9 is not valid UTF-8 here, so it is taken as ANSI and leaves as the two bytes
  // C3 A9, the same result as for the wide character below.
  reply.params[CEncodedString("ansi")] = CEncodedString("caf\xE9 & more");
  reply.params[CEncodedString("utf8")] = CEncodedString("\xE2\x82\xAC=1");
  reply.params[CEncodedString("wide")] = CEncodedString::fromWide(u"\u00E9?");
  reply.params[CEncodedString("empty")] = CEncodedString();
  CMessage response;
  // Earlier content must be replaced, not appended to, when the response is filled.
  response.setContent(1, 1, reinterpret_cast<const unsigned char*>("old"), 3);
  FillResponse(reply, 77, response);
  EXPECT_EQ(response.id, 77u);
  EXPECT_EQ(response.senderProcessId, GetCurrentProcessId());
  const std::string expected =
      "SendMailResponse?ansi=caf%c3%a9%20%26%20more&empty=&error=0&utf8=%e2%82%ac%3d1&wide=%c3%a9%3f";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.payload), response.dataLength), expected);
  // Serialising again gives the same text, so filling the response has not changed the reply.
  CEncodedString serialized = reply.serialize();
  EXPECT_EQ(std::string(serialized.asUtf8(), serialized.length()), expected);
}

}  // namespace
