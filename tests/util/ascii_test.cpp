#include "util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace util {

TEST(Ascii, EqualIgnoringCaseTable) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"CONTENT-TYPE", "Content-Type", true},
      {"get", "GET", true},
      {"Range", "Range", true},
      {"Range", "Ranges", false},  // a prefix is not the name
      {"Ranges", "Range", false},
      {"", "a", false},
      {"ETag", "E-Tag", false},
      {"a-b", "a_b", false},  // only letters fold
      {"[", "{", false},      // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},
      {"^", "~", false},
      {"\xC9", "\xE9", false},                                 // Latin-1 É and é: not ASCII
      {"K", "\xE2\x84\xAA", false},                            // the Kelvin sign is no K
      {std::string("a\0b", 3), std::string("A\0B", 3), true},  // a NUL byte does not end the name
      {std::string("a\0b", 3), std::string("A\0C", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiEqualIgnoringCase(c.a, c.b), c.equal) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    EXPECT_EQ(asciiEqualIgnoringCase(c.b, c.a), c.equal) << "\"" << c.b << "\" vs \"" << c.a << "\"";
  }
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"get", "get", "GET"},
      {"iI", "ii", "II"},                                            // no dotless or dotted i in any locale
      {"@[`{", "@[`{", "@[`{"},                                      // neighbours of the letters stay
      {"\xC9\xE9\xDD\xFD", "\xC9\xE9\xDD\xFD", "\xC9\xE9\xDD\xFD"},  // bytes above ASCII stay
      {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiLower(c.text), c.lower) << c.text;
    EXPECT_EQ(asciiUpper(c.text), c.upper) << c.text;
  }
}

}  // namespace util
