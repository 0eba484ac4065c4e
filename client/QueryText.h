// The payload text of the broker's requests and answers, name?key=value&key=value,
// on the client's side: UTF-8 in, UTF-8 out. Every byte outside the 74
// unreserved characters (letters, digits and ! ' ( ) * , - . / : _ ~) is written
// as "%" and two lower-case hex digits, so "+" is "%2b" and a space "%20".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct QueryText {
  std::string name;
  std::map<std::string, std::string> params;  // key order is byte order, as the broker sorts them

  std::string serialize() const;
  // Nullopt on a bad escape ("%" not followed by two hex digits). Empty segments
  // and segments with an empty key are skipped; a repeated key keeps its last
  // value; the text ends at its first zero byte, as it does for the broker.
  static std::optional<QueryText> parse(std::string_view text);
};

void PercentEncode(std::string& out, std::string_view text);
