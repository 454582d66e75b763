/*
 * Tests that a running server takes up a rebuilt world only on reload(), and keeps its present one
 * when reload fails. The test builds a world, notes its release number, manifest digest and codex
 * fingerprint, rebuilds it in the same folder, and compares these values before and after reload.
 * Served and VoxCodex read them over HTTP, so the checks see what clients get.
 */
#include "world_fixture.h"

namespace world_test {
namespace {

// Returns makeWorld's error, so an empty result means success.
std::optional<std::string> Make(const std::string& source, const std::string& out) {
  world::MakeOptions options;
  options.source = source;
  options.out = out;
  return world::makeWorld(options);
}

// The release number and the data section's manifest digest the server signs now.
std::pair<int64_t, std::string> Served(httplib::Client& client) {
  auto answer = client.Get("/api/release");
  auto envelope = JsonOf(answer);
  auto note =
      envelope ? util::JsonParseObject(std::string(util::JsonString(*envelope, "note").value_or(""))) : std::nullopt;
  // No release number in these tests is -1, so an unreadable answer cannot pass for a real one.
  if (!note) return {-1, ""};
  const util::JsonValue* data = util::JsonObject(*note, "data");
  return {util::JsonInt64(*note, "v").value_or(-1),
          data ? std::string(util::JsonString(*data, "sha256").value_or("")) : ""};
}

std::string VoxCodex(httplib::Client& client) {
  auto answer = client.Post("/api/vox", R"({"op":"chunks","chunks":["0,0"]})", "application/json");
  auto json = JsonOf(answer);
  return json ? std::string(util::JsonString(*json, "codex").value_or("")) : "";
}

// A world made anew at its place is served from the next request on, after reload(); a folder
// that cannot be read leaves the old world served.
TEST(WorldReload, ServesTheWorldMadeAnewAndKeepsTheOldOneOnAFailure) {
  // Declared before the server, so it is destroyed after it.
  TempDir dir;
  const std::string source = dir.file("source"), out = dir.file("world");
  WriteSource(source);
  ASSERT_FALSE(Make(source, out));
  world::World server(out);
  ASSERT_GT(server.start(0), 0) << server.error();
  httplib::Client client("127.0.0.1", server.port());
  auto [v1, manifest1] = Served(client);
  std::string codex1 = server.codexFingerprint();
  ASSERT_EQ(v1, 5);
  ASSERT_EQ(VoxCodex(client), codex1);

  std::string config = ReadFile(fs::path(source) / "world.json");
  // Replaces the six characters of "v": 5. If the fixture's spacing changes, find gives npos and
  // replace throws.
  config.replace(config.find("\"v\": 5"), 6, "\"v\": 6");
  WriteFile(fs::path(source) / "world.json", config);
  WriteFile(fs::path(source) / "codex.json", R"({"0,0":{"blocks":{"1,1,1":"gold"}}})");
  ASSERT_FALSE(Make(source, out));
  EXPECT_EQ(Served(client).first, 5) << "the old world until reload";
  ASSERT_FALSE(server.reload());
  auto [v2, manifest2] = Served(client);
  EXPECT_EQ(v2, 6);
  EXPECT_NE(manifest2, manifest1);
  EXPECT_NE(server.codexFingerprint(), codex1);
  EXPECT_EQ(VoxCodex(client), server.codexFingerprint());

  // Without this file the folder cannot be loaded, so reload must return an error. The world kept
  // is then the second one, with release number 6.
  fs::remove(fs::path(out) / "release.json");
  EXPECT_TRUE(server.reload());
  EXPECT_EQ(Served(client).first, 6);
  EXPECT_EQ(VoxCodex(client), server.codexFingerprint());
}

}  // namespace
}  // namespace world_test
