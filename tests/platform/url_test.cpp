/*
 * Pins down URL splitting and percent coding, mostly through tables of inputs and expected
 * results. parseUrl lowercases the scheme and host but returns path, query and fragment as
 * written, with escapes and dot segments intact; decoding and encoding are separate calls. Bad
 * input to parseUrl or percentDecode gives an empty result rather than a partial one.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include "other_locale.h"

namespace platform {

TEST(Url, TakesPartsApartWithoutResolving) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    // -1 means the URL names no port; no default is filled in for the scheme.
    int port;
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
  };
  const Case cases[] = {
      {"kavro-app://www.kavro.example/play", "kavro-app", "www.kavro.example", -1, "/play", nullptr, nullptr},
      {"HTTPS://WWW.Kavro.Example:8443/a/../b%20c?x=%2F&y#frag%20", "https", "www.kavro.example", 8443, "/a/../b%20c",
       "x=%2F&y", "frag%20"},
      {"http://127.0.0.1:9000/", "http", "127.0.0.1", 9000, "/", nullptr, nullptr},
      {"http://127.0.0.1:9000", "http", "127.0.0.1", 9000, "", nullptr, nullptr},
      {"kavro-app://www.kavro.example/tex//x.png/?", "kavro-app", "www.kavro.example", -1, "/tex//x.png/", "", nullptr},
      {"about:blank", "about", "", -1, "blank", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = parseUrl(c.url);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    // A missing query and an empty one differ: the row ending in "/?" expects an empty string, the
    // others without a "?" expect nullopt.
    EXPECT_EQ(parts->query, c.query ? std::optional<std::string>(c.query) : std::nullopt);
    EXPECT_EQ(parts->fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt);
  }
}

// Scheme and host fold as ASCII whatever the locale: a Turkish one must not make "I" a dotless ı.
TEST(Url, SchemeAndHostFoldTheSameInAnotherLocale) {
  TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "the Turkish locale cannot be built here";
  auto parts = parseUrl("HTTPS://WWW.KAVRO.EXAMPLE:8443/Index.HTML");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "www.kavro.example");
  // Only scheme and host fold; the path keeps its capitals because its case can matter.
  EXPECT_EQ(parts->path, "/Index.HTML");
  EXPECT_EQ(parseUrl("KAVRO-APP://WWW.KAVRO.EXAMPLE/")->scheme, "kavro-app");
}

TEST(Url, RefusesWhatIsNotAUrl) {
  // The last entry opens a bracketed IPv6 host and never closes it.
  for (const char* text : {"", "no scheme here", "/just/a/path", "http://[::1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseUrl(text));
  }
}

TEST(Url, PercentDecoding) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: fails
  };
  const Case cases[] = {
      {"/tex/a%20b.png", "/tex/a b.png"},
      {"%2Fpacks%2fa", "/packs/a"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"plain", "plain"},
      {"", ""},
      {"/tex/a%zz.png", nullptr},  // malformed escape
      {"%", nullptr},
      {"%4", nullptr},
      {"%FF", nullptr},     // not UTF-8
      {"%C3%28", nullptr},  // invalid UTF-8 sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = percentDecode(c.in);
    // The pointer is tested, not the text: the row with an empty string must succeed and decode to
    // an empty string.
    if (c.out) {
      ASSERT_TRUE(out);
      EXPECT_EQ(*out, c.out);
    } else {
      EXPECT_FALSE(out);
    }
  }
}

TEST(Url, PathComponentEncodingKeepsThePathCharacters) {
  EXPECT_EQ(percentEncodePathComponent("a b.png"), "a%20b.png");
  EXPECT_EQ(percentEncodePathComponent("-._~!$&'()*+,=:@"), "-._~!$&'()*+,=:@");
  // A slash is escaped too, since the input is one component and a bare slash would split it.
  // Escaping "%" itself lets decoding give back the original text.
  EXPECT_EQ(percentEncodePathComponent("a/b?c#d%e"), "a%2Fb%3Fc%23d%25e");
  // Encoding works byte by byte, so a two-byte UTF-8 letter becomes two escapes.
  EXPECT_EQ(percentEncodePathComponent("caf\xC3\xA9"), "caf%C3%A9");
}

}  // namespace platform
