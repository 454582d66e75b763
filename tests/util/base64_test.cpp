#include "util/base64.h"

#include <gtest/gtest.h>

namespace util {

TEST(Base64, StrictDecodeTable) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: refused
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zm9v\n", nullptr},  // a line break
      {"Zm9\nv", nullptr},
      {"Zm9v YmFy", nullptr},  // a space
      {"Zm9", nullptr},        // length not a multiple of four
      {"Zg=", nullptr},
      {"Zg", nullptr},
      {"Z===", nullptr},
      {"====", nullptr},
      {"Zg==Zm9v", nullptr},  // padding before the end
      {"Zm=v", nullptr},
      {"Zh==", nullptr},  // non-zero trailing bits
      {"Zm9=", nullptr},
      {"Zm9v-_==", nullptr},  // the URL-safe alphabet is not this one
      {"Zm9v*A==", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = KavroBase64Decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, c.bytes);
    } else {
      EXPECT_FALSE(out);
    }
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>(i * 37));
    auto text = KavroBase64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = KavroBase64Decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
  // A 64-byte signature is 88 characters with padding.
  EXPECT_EQ(KavroBase64Encode(std::string(64, '\x5a')).size(), 88u);
}

TEST(Base64, AnySingleForeignCharacterFailsTheDecode) {
  std::string good = KavroBase64Encode(std::string(64, '\x11'));
  for (char bad : {'\n', '\r', ' ', '\t', '-', '_', '.', '\0', '\x80'}) {
    for (size_t at : {size_t{0}, size_t{40}, size_t{85}}) {
      std::string text = good;
      text[at] = bad;
      EXPECT_FALSE(KavroBase64Decode(text)) << int(bad) << " at " << at;
    }
  }
}

}  // namespace util
