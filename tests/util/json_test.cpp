#include "util/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace util {

TEST(Json, GettersTreatTheWrongTypeAsAbsent) {
  auto doc = JsonParseObject(R"({"s":"text","n":7.9,"neg":-7.9,"b":true,"o":{"k":1},"a":[1,2],"null":null,"ns":"12"})");
  ASSERT_TRUE(doc);
  const JsonValue& v = *doc;
  EXPECT_EQ(JsonString(v, "s"), "text");
  EXPECT_FALSE(JsonString(v, "n"));
  EXPECT_FALSE(JsonString(v, "null"));
  EXPECT_FALSE(JsonString(v, "missing"));
  EXPECT_EQ(JsonNumber(v, "n"), 7.9);
  EXPECT_FALSE(JsonNumber(v, "ns"));  // a numeric string is not a number
  EXPECT_FALSE(JsonNumber(v, "b"));
  EXPECT_EQ(JsonBool(v, "b"), true);
  EXPECT_FALSE(JsonBool(v, "n"));
  EXPECT_TRUE(JsonObject(v, "o"));
  EXPECT_FALSE(JsonObject(v, "a"));
  EXPECT_TRUE(JsonArray(v, "a"));
  EXPECT_FALSE(JsonArray(v, "o"));
  EXPECT_FALSE(JsonMember(*JsonArray(v, "a"), "0"));  // an array has no members
}

TEST(Json, IntegersAreCutTowardZeroAndClamped) {
  auto doc = JsonParseObject(
      R"({"a":7.9,"b":-7.9,"c":9223372036854775807,"d":1e300,"e":-1e300,"f":18446744073709551615,"g":"7"})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(JsonInt64(*doc, "a"), 7);
  EXPECT_EQ(JsonInt64(*doc, "b"), -7);
  EXPECT_EQ(JsonInt64(*doc, "c"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(JsonInt64(*doc, "d"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(JsonInt64(*doc, "e"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(JsonInt64(*doc, "f"), std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(JsonInt64(*doc, "g"));
}

// Integers beyond 64 bits: a document the shell reads takes the nearest double (never 0); one it
// only passes on keeps the integer exactly as written.
TEST(Json, IntegersBeyondSixtyFourBits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string text;
    double read;    // the double a read document holds
    int64_t int64;  // JsonInt64 of it
    bool kept;      // a passed-on document keeps it as text (it is no number to the getters)
  };
  const Case cases[] = {
      {"99999999999999999999", 1e20, kMax, true},
      {"-99999999999999999999", -1e20, kMin, true},
      {"18446744073709551616", 18446744073709551616.0, kMax, true},
      {"-9223372036854775809", -9223372036854775808.0, kMin, true},
      {"123456789012345678901234567890123456789012345678901234567890", 1.2345678901234568e59, kMax, true},
      {"18446744073709551615", 18446744073709551615.0, kMax, false},  // the largest 64-bit integer
      {"-9223372036854775808", -9223372036854775808.0, kMin, false},
      {"1e20", 1e20, kMax, false},  // not written as an integer: a double in both
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = R"({"v":)" + c.text + R"(,"a":[)" + c.text + "]}";
    auto read = JsonParseObject(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(JsonNumber(*read, "v"), c.read);
    EXPECT_EQ(JsonInt64(*read, "v"), c.int64);

    auto kept = JsonParseObject(text, JsonNumbers::Keep);
    ASSERT_TRUE(kept);
    auto inPlace = JsonParseInPlace(text, JsonNumbers::Keep);
    ASSERT_TRUE(inPlace);
    if (c.kept) {
      EXPECT_EQ(JsonWrite(*kept), text);
      EXPECT_EQ(JsonWrite(inPlace->document), text);
      EXPECT_EQ(JsonKeptNumber((*kept)["v"]), c.text);
      EXPECT_FALSE(JsonNumber(*kept, "v"));
      EXPECT_FALSE(JsonInt64(*kept, "v"));
      EXPECT_FALSE(JsonString(*kept, "v"));  // no string either
    } else {
      EXPECT_EQ(JsonNumber(*kept, "v"), c.read);
      EXPECT_FALSE(JsonKeptNumber((*kept)["v"]));
    }
  }
  // A string that looks like a number stays a string.
  auto strings = JsonParseObject(R"({"s":"99999999999999999999"})", JsonNumbers::Keep);
  ASSERT_TRUE(strings);
  EXPECT_EQ(JsonString(*strings, "s"), "99999999999999999999");
  EXPECT_FALSE(JsonKeptNumber((*strings)["s"]));
  EXPECT_EQ(JsonWrite(*strings), R"({"s":"99999999999999999999"})");
}

TEST(Json, ParsingRefusesWhatIsNotOneJsonValue) {
  for (const char* text : {"", " ", "{", "{} {}", "{}x", "[1,]", "nul", "{\"a\":1,}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(JsonParse(text));
  }
  EXPECT_TRUE(JsonParse(" {\"a\":[1]}\n"));
  EXPECT_TRUE(JsonParse("3"));
  EXPECT_FALSE(JsonParseObject("[1]"));
  EXPECT_FALSE(JsonParseObject("\"s\""));
}

TEST(Json, WritesCompactTextThatKeepsFullPrecision) {
  auto doc = JsonParse(R"({ "x" : [ 1 , 2.5, "é\"" ], "big": 12345678901234567890123 })");
  ASSERT_TRUE(doc);
  std::string text = JsonWrite(*doc);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto again = JsonParse(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(JsonWrite(*again), text);
  EXPECT_EQ(JsonStringOf((*again)["x"][2]), "é\"");
}

// An escaped lone surrogate would decode to bytes that are not UTF-8: refused, in keys too; a
// pair is one character.
TEST(Json, EscapedLoneSurrogatesAreRefused) {
  for (const char* text :
       {R"(["\ude00"])", R"(["a\ud83d"])", R"(["\ud83d\u0041"])", R"({"\udfff":1})", R"(["\ud66d\ude00"])"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(JsonParse(text));
  }
  auto pair = JsonParse(R"(["\ud83d\ude00"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(JsonStringOf((*pair)[0]), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(JsonParse(JsonWrite(*pair)));
}

// Zero digits with an exponent, and a value too small for a double, read as zero.
TEST(Json, ZeroWithAnExponentIsZero) {
  for (const char* text : {"0e308", "0.0e300", "-0.000e-400", "0e-324", "1e-400", "0.00000000000000000000000e5"}) {
    SCOPED_TRACE(text);
    auto doc = JsonParse(std::string("[") + text + "]");
    ASSERT_TRUE(doc);
    ASSERT_TRUE((*doc)[0].IsNumber());
    EXPECT_EQ((*doc)[0].GetDouble(), 0.0);
  }
}

TEST(Json, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  auto nested = [](size_t depth, char open, char close, const std::string& inner) {
    std::string text(depth, open);
    text += inner;
    text.append(depth, close);
    return text;
  };
  EXPECT_TRUE(JsonParse(nested(kJsonMaxDepth, '[', ']', "1")));
  EXPECT_FALSE(JsonParse(nested(kJsonMaxDepth + 1, '[', ']', "1")));
  // What a hostile server sends: far deeper than any stack could recurse, closed or not.
  EXPECT_FALSE(JsonParse(nested(200'000, '[', ']', "")));
  EXPECT_FALSE(JsonParse(std::string(200'000, '[')));

  std::string objects;
  for (size_t i = 0; i < 100'000; ++i) objects += "{\"a\":";
  objects += "1";
  objects.append(100'000, '}');
  EXPECT_FALSE(JsonParse(objects));

  // At the limit the document is whole and can be written out again.
  auto deepest = JsonParse(nested(kJsonMaxDepth, '[', ']', "\"x\""));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(JsonWrite(*deepest), nested(kJsonMaxDepth, '[', ']', "\"x\""));
}

// The in-place parse takes exactly what JsonParse takes and reads the same document, whatever the
// bytes end with: a cut UTF-8 sequence at the very end makes the reader take bytes past it.
TEST(Json, ParsingInPlaceAgreesWithParsing) {
  const std::string cases[] = {
      "",
      " {\"a\":[1,2.5,\"\\u00e9\\\"\"],\"b\":{\"c\":null,\"d\":true}}\n",
      "{}x",
      "[\"\\ud83d\\ude00\"]",
      "[\"\\ude00\"]",
      "[0e308,-0.000e-400,12345678901234567890123,-7]",
      "[1e400]",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\xEF{\"half a mark\":1}",
      "\xBB\xBF[]",
      "[\"\xE2\x82\xAC\"]",
      "[\"\xE2\x82\"]",
      "[\"\xF0",
      "[\"\xF4\x8F\xBF",
      "[\"a\"]\xF0",
      std::string("{}\0x", 4),
      std::string("[\"a\0b\"]", 7),
      std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']'),
      std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']'),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto parsed = JsonParse(text);
    auto inPlace = JsonParseInPlace(text);
    ASSERT_EQ(inPlace.has_value(), parsed.has_value());
    if (parsed) {
      EXPECT_EQ(JsonWrite(inPlace->document), JsonWrite(*parsed));
    }
  }
  EXPECT_TRUE(JsonParse("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(JsonParse("\xEF{}"));

  // The document's strings live in the parse's own copy of the bytes.
  std::string bytes = R"({"key":"a longer string value than fits in a value"})";
  auto moved = JsonParseInPlace(bytes);
  bytes.assign(bytes.size(), 'x');
  JsonInPlace kept = std::move(*moved);
  EXPECT_EQ(JsonString(kept.document, "key"), "a longer string value than fits in a value");
}

}  // namespace util
