/*
 * Checks what a freshly made world serves when no fault is set: the manifest, the generated files,
 * the codex shards, and the answer for each kind of path and method. Expected bodies come mostly
 * from the world's folder on disk, so a test compares the bytes sent with the bytes made. The
 * manifest test also follows each listed path back to the server and checks digest and size. Raw
 * requests are used where the exact target or header lines matter.
 */
#include "util/gunzip.h"
#include "world_fixture.h"

namespace world_test {
namespace {

using WorldData = WorldTest;

// Percent-encodes every byte outside the unreserved set, keeping "/".
std::string Encoded(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive, as isalnum and the table lookups below
  // require.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first, then the low four: a space, 0x20, becomes %20.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST_F(WorldData, ManifestListsEveryDataFileWithTheDigestAndSizeServed) {
  auto c = client();
  auto answer = c.Get(server().manifestUrl());
  ASSERT_TRUE(answer && answer->status == 200);
  auto manifest = util::JsonParseObject(answer->body);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(util::JsonString(*manifest, "kind"), "kavro-data");
  const util::JsonValue* files = util::JsonObject(*manifest, "files");
  ASSERT_TRUE(files);

  std::set<std::string> listed;
  for (const auto& entry : files->GetObject()) {
    std::string path = entry.name.GetString();
    SCOPED_TRACE(path);
    listed.insert(path);
    // An entry is a pair: the digest in hex, then the size in bytes.
    ASSERT_TRUE(entry.value.IsArray() && entry.value.Size() == 2);
    // Manifest paths are plain text, so "tex/a b.png" must be encoded before it can stand in a
    // request.
    auto served = c.Get(("/kavro-data/" + Encoded(path)).c_str());
    ASSERT_TRUE(served && served->status == 200);
    EXPECT_EQ(entry.value[0].GetString(), util::KavroSHA256Hex(served->body));
    EXPECT_EQ(entry.value[1].GetUint64(), served->body.size());
  }
  // Comparing whole sets catches a file too many as well as one missing.
  const std::set<std::string> expected = {"codex/codex_-1_-2.json.gz",
                                          "codex/codex_0_0.json.gz",
                                          "codex/codex_1_0.json.gz",
                                          "packs/big.bin",
                                          "packs/index.json",
                                          "soundtrack/theme.wav",
                                          "tex/a b.png"};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(util::JsonString(*manifest, "codex"), server().codexFingerprint());
  // A SHA-256 digest is 32 bytes, so 64 hex digits.
  EXPECT_EQ(server().codexFingerprint().size(), 64u);
}

TEST_F(WorldData, GeneratedAssetsAreRealPngAndWav) {
  std::string png = ReadFile(dataFile("tex/a b.png"));
  std::string wav = ReadFile(dataFile("soundtrack/theme.wav"));
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The first chunk of a PNG starts after the 8-byte signature with a 4-byte length, which puts
  // its type at offset 12.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // For the exact size below, 22050 * 50 / 1000 is cut down to 1102 samples. At 2 bytes each and
  // with the header that makes 2248 bytes.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // 50 ms of 16-bit mono samples at 22050 Hz, after the 44-byte header.
  EXPECT_EQ(wav.size(), 44u + 2 * (22050 * 50 / 1000));
}

TEST_F(WorldData, ShardsHoldTheirChunksAsGzipJson) {
  struct Case {
    const char* shard;
    std::vector<const char*> chunks;
  };
  // A shard covers 32 by 32 chunks, and its number is the chunk's divided by 32 and rounded down.
  // So 31 is still in shard 0 and 40 in shard 1, while -1,-33 belongs to -1,-2; rounding towards
  // zero would give 0,-1.
  const Case cases[] = {
      {"codex/codex_0_0.json.gz", {"0,0", "31,31"}},
      {"codex/codex_-1_-2.json.gz", {"-1,-33"}},
      {"codex/codex_1_0.json.gz", {"40,3"}},
  };
  auto codex = util::JsonParseObject(kCodex);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shard);
    auto json = util::KavroGunzip(ReadFile(dataFile(c.shard)));
    ASSERT_TRUE(json);
    auto shard = util::JsonParseObject(*json);
    ASSERT_TRUE(shard);
    // With the loop below this proves that the shard holds these chunks and no others.
    EXPECT_EQ(shard->MemberCount(), c.chunks.size());
    for (const char* key : c.chunks) {
      const util::JsonValue* chunk = util::JsonObject(*shard, key);
      ASSERT_TRUE(chunk) << key;
      // Both sides are written out again by the same writer, so spacing in the source does not
      // count.
      EXPECT_EQ(util::JsonWrite(*chunk), util::JsonWrite(*util::JsonObject(*codex, key)));
    }
  }
}

TEST_F(WorldData, PathsAnswerTheRightFileOrNothing) {
  struct Case {
    const char* target;
    int status;
    const char* type;  // Content-Type, when 200
    // Left empty for the error rows, whose bodies are not compared.
    std::string body;  // expected body, when not empty
  };
  const std::string page = ReadFile(folder() + "/pages/index.html");
  const std::string big = ReadFile(dataFile(kBigPath));
  // A query does not change which file is served, and textures, sounds and packs also answer
  // without /kavro-data, but codex shards do not. Folders answer 404, as do paths that climb out
  // with "..", whether written plainly or as %2e and %2f. A broken escape such as %zz is a bad
  // request, 400.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", page},
      {"/play", 200, "text/html; charset=utf-8", ReadFile(folder() + "/pages/play.html")},
      {"/js/app.js", 200, "text/javascript; charset=utf-8", "console.log('quilm');\n"},
      {"/api/hello", 200, "application/json", R"({"game":"Quilm"})"},
      {"/api/news", 200, "application/json", ReadFile(folder() + "/news.json")},
      {"/kavro-data/packs/big.bin", 200, "application/octet-stream", big},
      {"/kavro-data/packs/big.bin?x=1", 200, "application/octet-stream", big},
      {"/kavro-data/tex/a%20b.png", 200, "image/png", ReadFile(dataFile("tex/a b.png"))},
      {"/tex/a%20b.png", 200, "image/png", ReadFile(dataFile("tex/a b.png"))},
      {"/soundtrack/theme.wav", 200, "audio/wav", ReadFile(dataFile("soundtrack/theme.wav"))},
      {"/packs/index.json", 200, "application/json", R"({"packs":["big"]})"},
      {"/download/kavro-mac.zip", 200, "application/zip", ReadFile(folder() + "/download/kavro-mac.zip")},
      {"/nothing-here", 404, nullptr, ""},
      {"/api/nothing", 404, nullptr, ""},
      {"/kavro-data/packs", 404, nullptr, ""},
      {"/kavro-data/packs/", 404, nullptr, ""},
      {"/kavro-data/../key.pem", 404, nullptr, ""},
      {"/kavro-data/%2e%2e/key.pem", 404, nullptr, ""},
      {"/kavro-data/packs/%2e%2e/%2e%2e/key.pem", 404, nullptr, ""},
      {"/download/..%2fkey.pem", 404, nullptr, ""},
      {"/..%2fkey.pem", 404, nullptr, ""},
      {"/codex/codex_0_0.json.gz", 404, nullptr, ""},
      {"/kavro-data/tex/a%zz.png", 400, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Wire wire = RawGet(server().port(), c.target);
    // The head is printed on failure; the checks below make sense only with the right status.
    ASSERT_EQ(wire.status(), c.status) << wire.head();
    if (c.type) {
      EXPECT_NE(wire.head().find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(wire.body(), c.body);
    }
  }
}

TEST_F(WorldData, MethodsOtherThanTheEndpointsAreRefused) {
  auto c = client();
  auto vox = c.Get("/api/vox");
  ASSERT_TRUE(vox);
  EXPECT_EQ(vox->status, 405);
  // A 405 answer has to name the methods that would work.
  EXPECT_EQ(vox->get_header_value("Allow"), "POST");
  auto post = c.Post("/api/release", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  auto page = c.Post("/play", "x", "text/plain");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 405);
}

TEST_F(WorldData, HeadAnnouncesTheLengthWithoutABody) {
  RawSocket socket(server().port());
  // Connection: close makes the server end the connection, so readAll does not have to wait for
  // its time limit.
  ASSERT_TRUE(socket.send("HEAD /kavro-data/packs/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  Wire wire = socket.readAll(5);
  EXPECT_EQ(wire.status(), 200);
  // HEAD announces the size that a GET would send, although no body follows.
  EXPECT_EQ(wire.contentLength(), kBigSize);
  EXPECT_EQ(wire.body(), "");
}

TEST_F(WorldData, BodiesAreNotCompressedUnlessAsked) {
  auto c = client();
  // Otherwise the client would unpack a compressed body itself and hide what was sent.
  c.set_decompress(false);
  auto answer = c.Get("/kavro-data/packs/index.json", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(answer && answer->status == 200);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(answer->body, R"({"packs":["big"]})");
}

}  // namespace
}  // namespace world_test
