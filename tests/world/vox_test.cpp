/*
 * Tests the chunk endpoint of the test world: which blocks it sends, when it leaves codex blocks
 * out, what it refuses and what it logs. Request builds a body, vox posts it and parses the
 * answer, and Blocks and NoCodex turn parts of the answer into compact JSON text for comparison.
 * The expected blocks come from the fixture's codex and edits, so a change there must be repeated
 * here.
 */
#include "world_fixture.h"

namespace world_test {
namespace {

class WorldVox : public WorldTest {
 protected:
  // Requires a JSON object whatever the status, so error answers are held to it as well. On
  // failure it returns a default document, and the caller's own checks then run on that.
  util::JsonDocument vox(const std::string& body, int expectStatus = 200) {
    auto answer = client().Post("/api/vox", body, "application/json");
    EXPECT_TRUE(answer);
    if (!answer) return util::JsonDocument();
    EXPECT_EQ(answer->status, expectStatus) << answer->body;
    auto json = util::JsonParseObject(answer->body);
    EXPECT_TRUE(json) << answer->body;
    return json ? std::move(*json) : util::JsonDocument();
  }

  // chunks and nocodex are raw JSON, while codex is bare text that gets its quotes here, without
  // escaping. An empty argument leaves its member out: with just ["0,0"] the body is
  // {"op":"chunks","chunks":["0,0"]}.
  static std::string Request(const std::string& chunks, const std::string& nocodex = "",
                             const std::string& codex = "") {
    std::string body = R"({"op":"chunks","chunks":)" + chunks;
    if (!nocodex.empty()) body += R"(,"nocodex":)" + nocodex;
    if (!codex.empty()) body += R"(,"codex":")" + codex + "\"";
    return body + "}";
  }

  // The answer's blocks for one chunk, as compact JSON ("" when the chunk is absent).
  static std::string Blocks(const util::JsonDocument& answer, const char* key) {
    const util::JsonValue* edits = util::JsonObject(answer, "edits");
    const util::JsonValue* blocks = edits ? util::JsonObject(*edits, key) : nullptr;
    return blocks ? util::JsonWrite(*blocks) : "";
  }

  // "absent" keeps a missing list apart from an empty one, which gives "[]".
  static std::string NoCodex(const util::JsonDocument& answer) {
    const util::JsonValue* list = util::JsonArray(answer, "nocodex");
    return list ? util::JsonWrite(*list) : "absent";
  }
};

TEST_F(WorldVox, FullChunksAreCodexBlocksWithTheWorldsEditsOnTop) {
  // Besides three chunks with content, this asks for one that has none, a number in place of a
  // key, and "0,0" twice. None of these is an error, and the answer holds three chunks.
  util::JsonDocument answer = vox(Request(R"(["0,0","7,7","-1,-33","9,9",5,"0,0"])"));
  EXPECT_EQ(util::JsonString(answer, "codex"), server().codexFingerprint());
  EXPECT_EQ(NoCodex(answer), "[]");
  // The world's "1,2,1" replaces the codex block; "5,5,5" is added.
  EXPECT_EQ(Blocks(answer, "0,0"), R"({"1,1,1":"stone","1,2,1":"brick","2,2,2":"sand","5,5,5":"glass"})");
  EXPECT_EQ(Blocks(answer, "7,7"), R"({"0,0,0":"gold"})");
  EXPECT_EQ(Blocks(answer, "-1,-33"), R"({"0,0,0":"stone"})");
  EXPECT_EQ(Blocks(answer, "9,9"), "");
  EXPECT_EQ(util::JsonObject(answer, "edits")->MemberCount(), 3u);
}

TEST_F(WorldVox, NocodexWithTheWorldsFingerprintLeavesCodexBlocksOut) {
  const std::string fp = server().codexFingerprint();
  util::JsonDocument answer = vox(Request(R"(["0,0","-1,-33","40,3"])", R"(["0,0","-1,-33"])", fp));
  EXPECT_EQ(NoCodex(answer), R"(["0,0","-1,-33"])");
  EXPECT_EQ(Blocks(answer, "0,0"), R"({"1,2,1":"brick","5,5,5":"glass"})");
  EXPECT_EQ(Blocks(answer, "-1,-33"), "");  // codex only: nothing left to send
  // Not listed in nocodex, so its codex blocks are sent even though the fingerprint matches.
  EXPECT_EQ(Blocks(answer, "40,3"), R"({"3,3,3":"water","4,4,4":"water"})");
}

// A client whose codex differs, or who names none, cannot fill in the missing blocks, so the
// nocodex list is ignored.
TEST_F(WorldVox, NocodexWithAnotherFingerprintGetsFullChunks) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"stale fingerprint", Request(R"(["0,0"])", R"(["0,0"])", std::string(64, 'a'))},
      {"no fingerprint", Request(R"(["0,0"])", R"(["0,0"])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::JsonDocument answer = vox(c.request);
    EXPECT_EQ(NoCodex(answer), "[]");
    EXPECT_EQ(Blocks(answer, "0,0"), R"({"1,1,1":"stone","1,2,1":"brick","2,2,2":"sand","5,5,5":"glass"})");
  }
}

TEST_F(WorldVox, ReportedCodexCanBeChanged) {
  const std::string fp = server().codexFingerprint();
  // The changed value is also the one requests are compared with: the real fingerprint now counts
  // as stale, and "changed-codex" gets the short answer.
  server().setReportedCodex("changed-codex");
  util::JsonDocument answer = vox(Request(R"(["0,0"])", R"(["0,0"])", fp));
  EXPECT_EQ(util::JsonString(answer, "codex"), "changed-codex");
  EXPECT_EQ(NoCodex(answer), "[]");
  EXPECT_EQ(Blocks(answer, "0,0"), R"({"1,1,1":"stone","1,2,1":"brick","2,2,2":"sand","5,5,5":"glass"})");

  answer = vox(Request(R"(["0,0"])", R"(["0,0"])", "changed-codex"));
  EXPECT_EQ(NoCodex(answer), R"(["0,0"])");

  server().setReportedCodex(std::nullopt);
  // An empty chunk list is a valid request and still reports the codex.
  EXPECT_EQ(util::JsonString(vox(Request("[]")), "codex"), fp);
}

TEST_F(WorldVox, MalformedRequestsAre400) {
  // In order: no body, no JSON, an array instead of an object, an unknown op, no op, no chunks,
  // and chunks that are not an array.
  const char* bodies[] = {"",
                          "not json",
                          "[]",
                          R"({"op":"blocks","chunks":[]})",
                          R"({"chunks":["0,0"]})",
                          R"({"op":"chunks"})",
                          R"({"op":"chunks","chunks":"0,0"})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    util::JsonDocument answer = vox(body, 400);
    EXPECT_TRUE(util::JsonString(answer, "error"));
  }
}

TEST_F(WorldVox, TheExactRequestIsLogged) {
  const std::string body = Request(R"(["0,0"])", R"(["0,0"])", "abc");
  // Posts without the vox helper, which takes neither a query nor headers.
  auto answer = client().Post("/api/vox?v=2", {{"X-Kavro-Test", "yes"}}, body, "application/json");
  ASSERT_TRUE(answer && answer->status == 200);
  // Looked up by path alone, though the logged target keeps its query.
  auto logged = server().lastRequest("/api/vox");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->method, "POST");
  EXPECT_EQ(logged->target, "/api/vox?v=2");
  EXPECT_EQ(logged->body, body);
  EXPECT_EQ(logged->header("content-type"), "application/json");
  // Sent as X-Kavro-Test, so header lookup must ignore case.
  EXPECT_EQ(logged->header("X-KAVRO-TEST"), "yes");
  EXPECT_FALSE(logged->header("REMOTE_ADDR"));
}

}  // namespace
}  // namespace world_test
