/*
 * Checks a strict reader of whole numbers: the complete text must be digits and the value must fit
 * the target type, otherwise the result is nullopt. Leading zeros are allowed.
 */
#include "util/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace util {

namespace {

struct Case {
  std::string text;
  std::optional<long long> value;
};

TEST(WholeNumber, ReadsPlainDigitsOnly) {
  // The last case holds a NUL between two digits. Its explicit length of 3 keeps the text from
  // ending at the NUL, and the split literal keeps the 2 from joining the octal escape.
  const Case cases[] = {
      {.text = "0", .value = 0},
      {.text = "42", .value = 42},
      {.text = "007", .value = 7},
      {.text = "9223372036854775807", .value = INT64_MAX},
      {.text = "9223372036854775808", .value = std::nullopt},  // one past the range
      {.text = "", .value = std::nullopt},
      {.text = "-1", .value = std::nullopt},
      {.text = "+1", .value = std::nullopt},
      {.text = " 42", .value = std::nullopt},
      {.text = "42 ", .value = std::nullopt},
      {.text = "42\n", .value = std::nullopt},
      {.text = "1e6", .value = std::nullopt},
      {.text = "0x10", .value = std::nullopt},
      {.text = "12abc", .value = std::nullopt},
      {.text = "1.5", .value = std::nullopt},
      {.text = "1,5", .value = std::nullopt},
      {.text = std::string("4\0"
                           "2",
                           3),
       .value = std::nullopt},
  };
  // Comparing optionals keeps a refusal apart from a value of 0.
  for (const Case& c : cases) EXPECT_EQ(KavroWholeNumber<long long>(c.text), c.value) << '"' << c.text << '"';
}

TEST(WholeNumber, RangeIsTheTargetType) {
  EXPECT_EQ(KavroWholeNumber<std::uint8_t>("255"), 255);
  // The limit follows the template argument: 256 is refused here but would fit an int.
  EXPECT_EQ(KavroWholeNumber<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(KavroWholeNumber<int>("2147483647"), 2147483647);
  EXPECT_EQ(KavroWholeNumber<int>("2147483648"), std::nullopt);
  // "-1" never wraps into a huge unsigned value.
  EXPECT_EQ(KavroWholeNumber<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(KavroWholeNumber<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(KavroWholeNumber<std::uint64_t>("18446744073709551616"), std::nullopt);
}

}  // namespace

}  // namespace util
