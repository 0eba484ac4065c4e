// The value of an address header (To, Cc, Bcc) as GMime's list encoder folds
// it, written here without a GMime object an address: a name in the form
// GMime's phrase encoder gives it, then each address as its own text. It is
// the header's raw value as a GMime message holds it, from the space after
// the colon to the final newline, with GMime's default options (LF lines,
// a fold at 78 columns). Each address must be GMime's own form of itself (a
// domain in ASCII form: GMime would convert any other through IDNA).
#pragma once

#include <string>
#include <string_view>

namespace postern::provider {

class FoldedAddresses {
 public:
  // Whether the GMime loaded folds by these rules: those of its 3.2 series,
  // which the tests compare with the GMime they run with. With another the
  // headers are GMime's to write.
  static bool FoldsLikeTheLoadedGMime();

  // The line starts with "`header`: ".
  explicit FoldedAddresses(std::string_view header);
  // `name` UTF-8 as the caller has it (empty: the address alone).
  void add(std::string_view name, std::string_view address);
  bool empty() const { return count_ == 0; }
  // The raw value, newline at its end; the object is spent.
  std::string take();

 private:
  void wrap();
  void appendFoldedName(std::string_view name);

  std::string text_;
  size_t column_;
  size_t count_ = 0;
};

}  // namespace postern::provider
