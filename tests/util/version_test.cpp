/*
 * Checks version comparison through one table, running every pair in both orders so that swapping
 * the sides must negate the result. Components compare as numbers, so 1.2 is below 1.10, and
 * absent ones count as 0.
 */
#include "util/version.h"

#include <gtest/gtest.h>

namespace util {

TEST(VersionCompare, Table) {
  struct Case {
    const char* a;  // nullptr: missing
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.2", "1.10", -1},
      {"1.2.1", "1.2", 1},
      {"1.02", "1.2", 0},
      {"1.2-beta", "1.2", 0},
      {"1.2", "2", -1},
      {nullptr, "0.0", 0},
      {nullptr, nullptr, 0},
      {"1.2", "1.2.x", 0},
      {"1.2", "", 1},
      {"1..2", "1.0.2", 0},  // an empty component is worth 0
      {"2b", "2", 0},
      {"beta", "0", 0},
      {" 3", "3", 0},  // leading white space is skipped
      {"+4", "4", 0},
      {"-1", "0", -1},
      {"1.2.1", "1.2.0.9", 1},
      {"1.2", "1.2.0.0.1", -1},
      {"99999999999999999999", "9223372036854775807", 0},  // clamped to the int64 range
      {"-99999999999999999999", "-9223372036854775808", 0},
      {"99999999999999999999", "9223372036854775806", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(missing)") + " vs " + (c.b ? c.b : "(missing)"));
    // Keeps a missing version (nullopt) apart from an empty one, though both compare as 0. A
    // string_view made from a null pointer would be undefined behaviour.
    auto opt = [](const char* s) { return s ? std::optional<std::string_view>(s) : std::nullopt; };
    EXPECT_EQ(KavroVersionCompare(opt(c.a), opt(c.b)), c.expected);
    EXPECT_EQ(KavroVersionCompare(opt(c.b), opt(c.a)), -c.expected);
  }
}

}  // namespace util
