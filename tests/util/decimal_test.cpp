/*
 * Checks that numbers are written with a decimal point under each player locale, and that the
 * German locale used as a control really changes printf's output.
 */
#include "util/decimal.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "locale_scope.h"

namespace util {

TEST(Decimal, APointWhateverTheLocale) {
  struct Case {
    double value;
    int digits;  // -1: the shortest text
    const char* text;
  };
  // Ties at zero digits go to the even neighbour: 0.5 gives "0" and 1.5 gives "2". A negative
  // count is only this table's marker; it selects the one-argument overload below.
  const Case cases[] = {
      {-1, 6, "-1.000000"}, {0.25, 6, "0.250000"},     {1, 6, "1.000000"},   {0.5, 0, "0"},        {1.5, 0, "2"},
      {1.2, 1, "1.2"},      {12.345678901, 1, "12.3"}, {999.999, 0, "1000"}, {15, 0, "15"},        {1e6, 0, "1000000"},
      {8, -1, "8"},         {0.5, -1, "0.5"},          {120, -1, "120"},     {-0.25, -1, "-0.25"},
  };
  for (const char* locale : kPlayerLocales) {
    LocaleScope scope(locale);
    // Stops the test, since under some other locale the rows could pass without proving anything.
    ASSERT_TRUE(scope.ok()) << locale << " is not installed (tools/install-deps generates it)";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.text);
      EXPECT_EQ(c.digits < 0 ? KavroDecimal(c.value) : KavroDecimal(c.value, c.digits), c.text);
    }
  }
}

// The locale really is one that printf follows: otherwise the table above proves nothing.
TEST(Decimal, TheGermanLocaleWritesADecimalCommaThroughPrintf) {
  LocaleScope scope("de_DE.UTF-8");
  ASSERT_TRUE(scope.ok());
  char text[32];
  std::snprintf(text, sizeof text, "%f", -1.0);
  EXPECT_STREQ(text, "-1,000000");
}

}  // namespace util
