/*
 * Checks how a manifest's file list becomes usable entries, how the have map is read and written,
 * which names belong to kept downloads, and when a staged download may be put in place. The
 * parsing tests feed JSON text in and expect bad entries to drop out without spoiling the good
 * ones. The placing test writes a staged file, hands it over with the digest and byte count the
 * download reported, and then looks at the disk as well as the return value.
 */
#include "warden/data_files.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"
#include "util/seal.h"

namespace warden {

TEST(UsableEntry, Table) {
  const std::string sha = "ab12";
  struct Case {
    std::string json;
    std::optional<int64_t> size;  // none: not usable
  };
  // An entry is an array with the digest first and the size second; further elements are ignored.
  // A number may have a fraction, so 5.9 gives 5, while the text "5.0" is refused.
  const Case cases[] = {
      {R"(["ab12",5])", 5},
      {R"(["ab12","5","extra",{}])", 5},
      {R"(["ab12",5.9])", 5},  // a fraction is cut toward zero
      {R"(["ab12",0])", 0},
      {R"(["ab12","9223372036854775807"])", INT64_MAX},
      {R"(["ab12","9223372036854775808"])", std::nullopt},  // out of range
      {R"(["ab12","12x"])", std::nullopt},
      // A size in text is plain digits: no sign, space, exponent or other base.
      {R"(["ab12","-5"])", std::nullopt},
      {R"(["ab12","+5"])", std::nullopt},
      {R"(["ab12"," 5"])", std::nullopt},
      {R"(["ab12","5 "])", std::nullopt},
      {R"(["ab12","1e3"])", std::nullopt},
      {R"(["ab12","0x10"])", std::nullopt},
      {R"(["ab12","5.0"])", std::nullopt},
      {R"(["ab12",""])", std::nullopt},
      {R"(["ab12",null])", std::nullopt},
      {R"(["ab12",true])", std::nullopt},
      {R"(["ab12",[5]])", std::nullopt},
      {R"(["ab12"])", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"("just a string")", std::nullopt},
      {R"({"0":"ab12","1":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = util::JsonParse(c.json);
    ASSERT_TRUE(value);
    auto entry = usableEntry(*value);
    // Once both sides agree on having a value, the continue below makes both dereferences at the
    // end of the loop valid.
    ASSERT_EQ(entry.has_value(), c.size.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->sha, sha);
    EXPECT_EQ(entry->size, *c.size);
  }
}

TEST(FileMap, KeepsUsableEntriesUnderSafePathsOnly) {
  // Three of the ten entries survive. The others have a path that climbs out, starts with a slash,
  // lies under models or holds a backslash, or a value with no size or that is no array. For the
  // repeated key the first entry wins, so packs/twice keeps size 1.
  auto files = util::JsonParse(R"({
    "packs/a.json": ["d1", 10],
    "tex/b.png": ["d2", "20"],
    "packs/../escape": ["d3", 1],
    "/packs/abs": ["d4", 1],
    "models/m": ["d5", 1],
    "packs/\\win": ["d6", 1],
    "codex/codex_0_0.json.gz": ["d7"],
    "soundtrack/s.ogg": {"sha": "d8"},
    "packs/twice": ["first", 1],
    "packs/twice": ["second", 2]
  })");
  ASSERT_TRUE(files);
  auto map = fileMapOf(*files);
  std::map<std::string, std::pair<std::string, int64_t>> got;
  for (const auto& [path, entry] : map) got[path] = {entry.sha, entry.size};
  const std::map<std::string, std::pair<std::string, int64_t>> expected = {
      {"packs/a.json", {"d1", 10}}, {"tex/b.png", {"d2", 20}}, {"packs/twice", {"first", 1}}};
  EXPECT_EQ(got, expected);
  for (const char* notFiles : {"[]", "\"files\"", "null"}) {
    SCOPED_TRACE(notFiles);
    EXPECT_TRUE(fileMapOf(*util::JsonParse(notFiles)).empty());
  }
}

TEST(HaveFile, ReadsObjectsOnlyAndKeepsNonStringDigestsAsNone) {
  // The last text lacks its closing brace: a cut-off object gives an empty map, not the entries
  // read so far.
  for (const char* bytes : {"", "not json", "[\"packs/a\"]", "\"packs/a\"", "{\"packs/a\":\"x\""}) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(readHaveMap(bytes).empty());
  }
  // A digest that is a number or null keeps its key with no value, so the path stays listed but
  // matches no digest.
  HaveMap have = readHaveMap(R"({"packs/a":"ab","tex/b c.png":1,"codex/x":null,"packs/é\"q":"cd"})");
  const HaveMap expected = {
      {"packs/a", "ab"}, {"tex/b c.png", std::nullopt}, {"codex/x", std::nullopt}, {"packs/é\"q", "cd"}};
  EXPECT_EQ(have, expected);
  // What is written reads back the same.
  EXPECT_EQ(readHaveMap(haveMapJson(have)), expected);
  EXPECT_EQ(haveMapJson({}), "{}");
}

TEST(KeptDownloadFile, OnlyTheNamesKeptDownloadsAndTheirValidatorsHave) {
  const std::string digest(64, 'c');
  // An entry of exactly kResumableSize bytes already gets a kept name.
  FileEntry large{digest, kResumableSize};
  ASSERT_EQ(keptDownloadName(large), "kept-" + digest + ".part");
  struct Case {
    std::string name;
    bool kept;
  };
  // Between "kept-" and ".part" there must be 64 lowercase hex digits. The case with 62 digits and
  // "/x" is also 64 characters long, so length alone does not decide.
  const Case cases[] = {
      {"kept-" + digest + ".part", true},
      {"kept-" + digest + ".part.validator", true},
      {"kept-" + std::string(63, 'c') + ".part", false},
      {"kept-" + std::string(64, 'C') + ".part", false},
      {"kept-" + std::string(62, 'c') + "/x.part", false},
      {"kept-" + digest + ".validator", false},
      {"kept-" + digest + ".part.part", false},
      {"kavro-download-Ab12cd", false},
      {".part", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isKeptDownloadFile(c.name), c.kept) << c.name;
}

TEST(PlaceVerified, OnlyTheBytesTheDigestWasMadeOfAreEverPlaced) {
  const std::string body = "the bytes of a data file";
  const FileEntry entry{util::KavroSHA256Hex(body), static_cast<int64_t>(body.size())};
  struct Case {
    const char* what;
    std::string onDisk;  // what the staged file holds when it is placed
    std::string sha;     // the digest the download made as it wrote
    int64_t bytes;       // the bytes it wrote
    bool placed;
  };
  // The body is 24 bytes. The "fewer" and "more" cases report 23 and 25 with digests that truly
  // match those bytes, so the listed entry must refuse them. In the last two cases the report is
  // right but the disk holds 22 or 28 bytes.
  const Case cases[] = {
      {"whole and matching", body, entry.sha, entry.size, true},
      {"a digest of other bytes", body, util::KavroSHA256Hex("other"), entry.size, false},
      {"no digest", body, "", entry.size, false},
      {"fewer bytes written than listed", body.substr(1), util::KavroSHA256Hex(body.substr(1)), entry.size - 1, false},
      {"more bytes written than listed", body + "x", util::KavroSHA256Hex(body + "x"), entry.size + 1, false},
      // The file changed after it was hashed: it no longer holds the bytes the digest stands for.
      {"the file lost bytes since", body.substr(2), entry.sha, entry.size, false},
      {"the file gained bytes since", body + "tail", entry.sha, entry.size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so a file placed by an earlier one cannot satisfy the existence
    // check.
    TempDir dir;
    std::string staged = dir.file("staged");
    ASSERT_TRUE(platform::writeAtomically(staged, c.onDisk));
    std::string data = dir.file("data");
    bool placed = placeVerified({staged, c.sha, c.bytes}, data, "packs/p.bin", entry);
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(platform::fileExists(data + "/packs/p.bin"), c.placed);
    EXPECT_FALSE(platform::fileExists(data + "/packs/p.bin.part"));
    if (c.placed) {
      EXPECT_EQ(platform::readFile(data + "/packs/p.bin"), body);
    }
  }
  TempDir dir;
  // The entry describes an empty file, whose size of 0 equals a default byte count. A failed
  // download must still not pass for a complete empty file.
  EXPECT_FALSE(placeVerified({}, dir.path(), "packs/p.bin", {util::KavroSHA256Hex(""), 0})) << "a failed download";
  EXPECT_FALSE(placeVerified({dir.file("gone"), util::KavroSHA256Hex(""), 0}, dir.path(), "packs/p.bin",
                             {util::KavroSHA256Hex(""), 0}))
      << "a staged file that is no longer there";
}

}  // namespace warden
