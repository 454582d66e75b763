/*
 * Checks the path rules around the data folder: which relative paths are accepted, how a request
 * path maps to a local file, which codex shard covers a coordinate pair, and how a path is encoded
 * for download. It also covers the size text shown to the player. Each rule is a table of inputs
 * and expected results, where nullptr stands for no result. The size table is repeated under every
 * locale in kPlayerLocales.
 */
#include "warden/paths.h"

#include <gtest/gtest.h>

#include "locale_scope.h"

namespace warden {

TEST(SafeRel, Table) {
  struct Case {
    std::string path;
    bool safe;
  };
  // A path needs one of the known top folders in exact case and something after it. Empty, "." and
  // ".." components are refused, but dots inside a name are fine, as in a..b. The "packs/" prefix
  // takes 6 of the 400 units allowed.
  const Case cases[] = {
      {"packs/a.json", true},
      {"codex/codex_0_0.json.gz", true},
      {"soundtrack/theme.wav", true},
      {"tex/a b.png", true},
      {"packs/.hidden", true},
      {"packs/a..b", true},
      {"packs/..x", true},
      {"packs", false},
      {"packs/", false},
      {"packs//a", false},
      {"/packs/a", false},
      {"packs/../a", false},
      {"packs/./a", false},
      {"packs/a/..", false},
      {"packs/a\\b", false},
      {"\\packs/a", false},
      {"models/a.bin", false},
      {"Packs/a", false},
      {"", false},
      {"packs/" + std::string(394, 'x'), true},   // 400 characters
      {"packs/" + std::string(395, 'x'), false},  // 401
      // Length counts UTF-16 units: "é" is one unit, a character beyond U+FFFF two.
      {"packs/" +
           [] {
             std::string s;
             // 394 units but 788 bytes, so a limit counted in bytes would refuse this path.
             for (int i = 0; i < 394; ++i) s += "\xC3\xA9";
             return s;
           }(),
       true},
      {"packs/" +
           [] {
             std::string s;
             // 197 characters of two units each make 394, and with the prefix exactly 400.
             for (int i = 0; i < 197; ++i) s += "\xF0\x9F\x98\x80";
             return s;
           }(),
       true},
      {"packs/x" +
           [] {
             std::string s;
             // The extra x makes the prefix 7 units: 7 + 394 = 401, one too many, although there
             // are only 204 characters.
             for (int i = 0; i < 197; ++i) s += "\xF0\x9F\x98\x80";
             return s;
           }(),
       false},
      {"packs/\xFF", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(SafeRel(c.path), c.safe);
  }
}

TEST(LocalDataPath, Table) {
  struct Case {
    const char* request;
    const char* path;  // nullptr: none
  };
  // Outer slashes are dropped and percent escapes decoded before the name is judged, so
  // packs%2Findex.json is refused just like packs/index.json. A broken escape such as %zz gives no
  // path. Codex files pass SafeRel but are not answered here.
  const Case cases[] = {
      {"/packs/a.json", "packs/a.json"},
      {"/tex/a%20b.png", "tex/a b.png"},
      {"/tex/a%zz.png", nullptr},
      {"//tex/x.png/", "tex/x.png"},
      {"/soundtrack/theme.wav", "soundtrack/theme.wav"},
      {"/packs/index.json", nullptr},
      {"/packs/logic.json", nullptr},
      {"/packs%2Findex.json", nullptr},
      {"/packs/index.json/", nullptr},
      {"/codex/codex_0_0.json.gz", nullptr},
      {"/models/a", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/texture/a.png", nullptr},
      {"/tex", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto path = localDataPathFor(c.request);
    if (c.path) {
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, c.path);
    } else {
      EXPECT_FALSE(path);
    }
  }
}

TEST(ShardFor, Table) {
  struct Case {
    const char* key;
    const char* shard;  // nullptr: none
  };
  // Each coordinate is divided by 32 and rounded down, not toward zero: -1 gives -1 and -33 gives
  // -2, so shard 0 covers just 0 to 31. Eight digits are accepted and nine refused. Only digits,
  // "-" and one comma may appear.
  const Case cases[] = {
      {"0,0", "codex/codex_0_0.json.gz"},
      {"31,31", "codex/codex_0_0.json.gz"},
      {"32,0", "codex/codex_1_0.json.gz"},
      {"-1,0", "codex/codex_-1_0.json.gz"},
      {"-32,-33", "codex/codex_-1_-2.json.gz"},
      {"-33,64", "codex/codex_-2_2.json.gz"},
      {"12345678,0", "codex/codex_385802_0.json.gz"},
      {"-9999999,0", "codex/codex_-312500_0.json.gz"},
      {"-,5", "codex/codex_0_0.json.gz"},   // a lone "-" reads as 0
      {"5-,7", "codex/codex_0_0.json.gz"},  // the run stops at the "-"
      {"40-3,7", "codex/codex_1_0.json.gz"},
      {"--5,0", "codex/codex_0_0.json.gz"},
      {"123456789,0", nullptr},
      {"1,2,3", nullptr},
      {"a,1", nullptr},
      {",5", nullptr},
      {"5,", nullptr},
      {"1, 2", nullptr},
      {"12", nullptr},
      {"", nullptr},
      {"+1,2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto shard = shardFor(c.key);
    if (c.shard) {
      ASSERT_TRUE(shard);
      EXPECT_EQ(*shard, c.shard);
    } else {
      EXPECT_FALSE(shard);
    }
  }
}

TEST(DownloadPath, EncodesEachComponent) {
  EXPECT_EQ(downloadPathFor("packs/a.json"), "/kavro-data/packs/a.json");
  // Space, # and ? are escaped since the last two would end the path part of a URL; the slashes
  // between components stay.
  EXPECT_EQ(downloadPathFor("tex/a b#c?.png"), "/kavro-data/tex/a%20b%23c%3F.png");
  EXPECT_EQ(downloadPathFor("soundtrack/caf\xC3\xA9 (1)+x=@.wav"), "/kavro-data/soundtrack/caf%C3%A9%20(1)+x=@.wav");
  // A percent sign in the name becomes %25, or it would be taken for the start of an escape.
  EXPECT_EQ(downloadPathFor("packs/100%.bin"), "/kavro-data/packs/100%25.bin");
}

TEST(SizeText, Table) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // The unit is picked before rounding, so 999999 bytes stay in KB and round up to 1000 KB. The
  // smallest text is 1 KB, even for 0 bytes. Only GB has a decimal.
  const Case cases[] = {
      {0, "1 KB"},
      {999, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999999, "1000 KB"},
      {1000000, "1 MB"},
      {150000000, "150 MB"},
      {999999999, "1000 MB"},
      {1000000000, "1.0 GB"},
      {1200000000, "1.2 GB"},
      {12345678901, "12.3 GB"},
  };
  // The note is shown in a page: a decimal point under every locale.
  for (const char* locale : kPlayerLocales) {
    LocaleScope scope(locale);
    ASSERT_TRUE(scope.ok()) << locale << " is not installed (tools/install-deps generates it)";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + std::to_string(c.bytes));
      EXPECT_EQ(sizeText(c.bytes), c.text);
    }
  }
}

}  // namespace warden
