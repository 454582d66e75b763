/*
 * Exercises an ordered list of header fields that may hold one name several times and matches
 * names without regard to case. Lookups, edits and the running byte total are checked against each
 * other, then the limits on field count and bytes, where an addition that does not fit returns
 * false.
 */
#include "util/headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace util {

TEST(Headers, FindSetAndRemoveByNameWithoutCase) {
  Headers headers{{"Content-Type", "text/html"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"ETag", "\"x\""}};
  struct Case {
    const char* name;
    std::optional<std::string> found;
  };
  // Apart from case the name must match whole: one letter short or a trailing space finds nothing.
  const Case cases[] = {
      {"content-type", "text/html"},
      {"CONTENT-TYPE", "text/html"},
      {"Set-Cookie", "a=1"},  // the first of several
      {"etag", "\"x\""},
      {"Content-Typ", std::nullopt},
      {"Content-Type ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headers.find(c.name), c.found) << c.name;
    EXPECT_EQ(headers.contains(c.name), c.found.has_value()) << c.name;
  }

  headers.remove("SET-COOKIE");  // every field of the name
  EXPECT_EQ(headers, (Headers{{"Content-Type", "text/html"}, {"ETag", "\"x\""}}));
  headers.set("content-type", "text/plain");  // replaces, at the end, under the name given
  EXPECT_EQ(headers, (Headers{{"ETag", "\"x\""}, {"content-type", "text/plain"}}));
  headers.add("ETag", "\"y\"");  // kept beside the first
  EXPECT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers.find("etag"), "\"x\"");
  // The total counts names and values alone, with no separators: 4+3, 12+10 and 4+3 make 36.
  EXPECT_EQ(headers.bytes(), std::string("ETag\"x\"content-typetext/plainETag\"y\"").size());
  headers.remove("etag");
  headers.remove("absent");
  EXPECT_EQ(headers, (Headers{{"content-type", "text/plain"}}));
  EXPECT_EQ(headers.bytes(), std::string("content-typetext/plain").size());
}

TEST(Headers, ValuesAreEveryValueOfTheNameInTheOrderGiven) {
  // The last two names are one letter longer and one shorter than Content-Length, so a prefix
  // match would show up. The empty value must be reported, not skipped.
  const Headers headers{{"Content-Length", "10"}, {"ETag", "\"x\""},         {"content-length", ""},
                        {"CONTENT-LENGTH", "11"}, {"Content-Lengths", "12"}, {"Content-Lengt", "13"}};
  struct Case {
    const char* name;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"Content-Length", {"10", "", "11"}},
      {"content-LENGTH", {"10", "", "11"}},
      {"etag", {"\"x\""}},
      {"Content-Lengths", {"12"}},
      {"Location", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headers.values(c.name), c.values) << c.name;
    // The first of them is what find answers.
    EXPECT_EQ(headers.find(c.name), c.values.empty() ? std::nullopt : std::optional(c.values.front())) << c.name;
  }
  EXPECT_EQ(Headers().values("Content-Length"), std::vector<std::string>{});
}

TEST(Headers, LimitsOnFieldsAndBytes) {
  Headers many;
  // One-byte names with empty values keep the byte total low, so the field count is what runs out.
  for (size_t i = 0; i < Headers::kMaxFields; ++i) ASSERT_TRUE(many.add("X", ""));
  EXPECT_FALSE(many.add("X", ""));
  EXPECT_FALSE(many.set("Y", "1"));  // the earlier Y fields (none) go, the new one does not fit
  EXPECT_EQ(many.size(), Headers::kMaxFields);

  Headers big;
  std::string half(Headers::kMaxBytes / 2, 'v');
  EXPECT_TRUE(big.add("A", half));
  EXPECT_FALSE(big.add("B", half));  // one byte over with the name
  // A takes kMaxBytes / 2 + 1 bytes with its name, so this nameless field of kMaxBytes / 2 - 1
  // fills the list exactly. Reaching the limit is allowed; one byte more is not.
  EXPECT_TRUE(big.add("", std::string(Headers::kMaxBytes / 2 - 1, 'w')));
  EXPECT_EQ(big.bytes(), Headers::kMaxBytes);
  EXPECT_FALSE(big.extendLast("x"));
  // Removing A gives its bytes back, so the remaining field can grow again; extending adds to its
  // value and creates no new field.
  big.remove("A");
  EXPECT_TRUE(big.extendLast(" more"));
  EXPECT_EQ(big.size(), 1u);
  EXPECT_FALSE(Headers().extendLast("x"));  // nothing to continue
}

}  // namespace util
