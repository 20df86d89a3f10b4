/*
 * Checks how parse_file_name splits a name into a base of eight bytes and an extension of three,
 * both padded with blanks, and how host_name joins them without the padding. One table holds names
 * that parse. The other holds names that must raise, with the code chosen by the second argument.
 */
#include "files/file_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "errors/failure.h"
#include "support/expect_raises.h"

namespace dictmerge {
namespace {

using testing_support::expect_raises;

// Without a dot, bytes nine to eleven become the extension and later ones are dropped:
// "abcdefghijklmno" gives "abcdefgh" and "ijk".
TEST(ParseFileName, NamesAndHostNames) {
  const struct {
    std::string_view name, base, extension, host_name;
  } cases[] = {
      {"dictiona", "dictiona", "   ", "dictiona"},
      {"update", "update  ", "   ", "update"},
      {"dictionary", "dictiona", "ry ", "dictiona.ry"},
      {"abcdefghijklmno", "abcdefgh", "ijk", "abcdefgh.ijk"},
      {"a.b", "a       ", "b  ", "a.b"},
      {"a.bcde", "a       ", "bcd", "a.bcd"},
      {"abcdefgh.txt", "abcdefgh", "txt", "abcdefgh.txt"},
      {"a.", "a       ", "   ", "a"},
      {"Dict", "Dict    ", "   ", "Dict"},
      {"", "        ", "   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.name << '"');
    const FileName parsed = parse_file_name(c.name, true);
    EXPECT_EQ(0, parsed.drive);
    EXPECT_EQ(c.base, std::string_view(parsed.base.data(), 8));
    EXPECT_EQ(c.extension, std::string_view(parsed.extension.data(), 3));
    EXPECT_EQ(c.host_name, parsed.host_name());
  }
  // Equality goes by the parsed parts, so a left-out dot makes no difference, but case does.
  EXPECT_EQ(parse_file_name("abcdefghijk", true),
            parse_file_name("abcdefgh.ijk", true));
  EXPECT_NE(parse_file_name("dictiona", true),
            parse_file_name("Dictiona", true));
}

TEST(ParseFileName, MalformedNames) {
  const std::string_view cases[] = {
      ".x",
      ".",
      "abcdefghi.txt",
      "a:b",
      "c:",
      "a/b",
      "a\tb",
      "ab\x1f",
      "abcdefghijkl\n",  // a control byte among the ignored ones
  };
  for (std::string_view name : cases) {
    SCOPED_TRACE(testing::Message() << '"' << name << '"');
    // The flag picks the code only; the name is refused either way.
    expect_raises(kBadFileNumber, [&] { parse_file_name(name, true); });
    expect_raises(kBadFileName, [&] { parse_file_name(name, false); });
  }
}

}  // namespace
}  // namespace dictmerge
