// The client's payload text against the broker's own CQueryString: what one side
// writes, the other reads back unchanged, and both write the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "client/MapiResultNames.h"
#include "client/QueryText.h"
#include "ipc/QueryString.h"

namespace {

// Holds the client's QueryText to the broker's CQueryString: the same name and parameters go
// through both serializers, which must give identical bytes, and each side's parser must then
// recover them. This helper supplies the broker's half of that comparison. Parsing rules that
// serialized text never exercises have their own table, and result codes are checked for their
// printed names.
std::string BrokerSerialized(const QueryText& query) {
  CQueryString broker;
  broker.name = CEncodedString(query.name.c_str());
  for (const auto& [key, value] : query.params)
    broker.params[CEncodedString(key.c_str())] = CEncodedString(value.c_str());
  return CEncodedString::utf8Copy(broker.serialize()).asUtf8();
}

TEST(QueryTextTest, TheBrokerReadsWhatTheClientWritesAndBack) {
  std::string everyByte;
  // Zero is left out because the values are passed on as C strings, which it would end. The case
  // below takes the first 0x7F bytes, 1 to 127, since higher bytes standing alone are not UTF-8;
  // the two-byte character in front covers that range.
  for (int value = 1; value < 256; ++value) everyByte += static_cast<char>(value);
  const QueryText cases[] = {
      {"SendMailResponse", {{"error", "0"}, {"result", "1"}}},
      {"SendMail",
       {{"subject", "a b&c=d?e+f%g"},
        {"to", "Anna;Ben"},
        {"message",
         "Gr\xC3\xBC\xC3\x9F"
         "e\r\n\t"}}},
      {"n", {}},
      {"AutoCompleteFileName", {{"displayName", ""}}},
      {"OutlookGetAddrs", {{"ShowAddressBook", "1"}, {"bcc", "x"}, {"caption", "~/:'()*!,-._"}}},
      {"x", {{"allBytes", "\xC3\xA9" + everyByte.substr(0, 0x7F)}}},
  };
  for (const QueryText& query : cases) {
    SCOPED_TRACE(query.name);
    const std::string written = query.serialize();
    EXPECT_EQ(written, BrokerSerialized(query));
    CQueryString broker;
    broker.parse(CEncodedString(written.c_str()));
    EXPECT_EQ(CEncodedString::utf8Copy(broker.name).asUtf8(), query.name);
    // The loop below looks up expected keys only, so an extra parameter would go unnoticed without
    // this count.
    ASSERT_EQ(broker.params.size(), query.params.size());
    for (const auto& [key, value] : query.params) {
      auto found = broker.params.find(CEncodedString(key.c_str()));
      ASSERT_NE(found, broker.params.end()) << key;
      EXPECT_EQ(CEncodedString::utf8Copy(found->second).asUtf8(), value) << key;
    }
    std::optional<QueryText> back = QueryText::parse(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, query.name);
    EXPECT_EQ(back->params, query.params);
  }
}

// In "n?=1&a=1&a=2&&b=b=c&" the pair without a key and the empty pieces are dropped, the later a
// wins, and b is split at its first equals sign, giving a=2 and b="b=c". A plus sign stays a plus,
// and %00 ends the value. One incomplete or non-hex escape rejects the whole text, even when a
// good pair follows.
TEST(QueryTextTest, ParsingFollowsTheBrokersRules) {
  const struct {
    const char* text;
    std::optional<QueryText> expected;
  } cases[] = {
      {"n", QueryText{"n", {}}},
      {"?a=1", QueryText{"", {{"a", "1"}}}},
      {"n?a", QueryText{"n", {{"a", ""}}}},
      {"n?=1&a=1&a=2&&b=b=c&", QueryText{"n", {{"a", "2"}, {"b", "b=c"}}}},
      {"n?x=a+b&y=%4a%4A", QueryText{"n", {{"x", "a+b"}, {"y", "JJ"}}}},
      {"n?x=ab%00cd", QueryText{"n", {{"x", "ab"}}}},
      {"n?x=%4", std::nullopt},
      {"n?x=%4&y=1", std::nullopt},
      {"n?x=%zz", std::nullopt},
      {"n?x=%", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<QueryText> parsed = QueryText::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, c.expected->name);
    EXPECT_EQ(parsed->params, c.expected->params);
  }
}

// Codes are signed 32-bit values, so failures are negative: -2147221229 is 0x80040113. An unknown
// code has an empty name and is described by its eight hex digits alone, without parentheses.
TEST(MapiResultNamesTest, KnownCodesByNameOthersAsHex) {
  EXPECT_EQ(DescribeMapiResult(0), "S_OK (0x00000000)");
  EXPECT_EQ(DescribeMapiResult(-2147221229), "MAPI_E_USER_CANCEL (0x80040113)");
  EXPECT_EQ(DescribeMapiResult(static_cast<int32_t>(0x8004666Du)), "SENDMAIL_E_SUBMIT_LIMIT (0x8004666D)");
  EXPECT_EQ(DescribeMapiResult(static_cast<int32_t>(0x00040380u)), "MAPI_W_ERRORS_RETURNED (0x00040380)");
  EXPECT_EQ(DescribeMapiResult(static_cast<int32_t>(0x80041234u)), "0x80041234");
  EXPECT_EQ(MapiResultName(static_cast<int32_t>(0x80041234u)), "");
}

}  // namespace
