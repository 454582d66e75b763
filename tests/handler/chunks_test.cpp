// The chunk service against kavro-world's "/api/vox" and the warden's real shards.
#include <gtest/gtest.h>

#include "handler_fixture.h"
#include "warden/paths.h"

namespace handler {

using namespace handler_test;

namespace {

class Chunks : public HandlerWorld {
 protected:
  void SetUp() override {
    codex = R"({"0,0":{"blocks":{"a":"stone","b":"sand","c":"dirt","d":"clay","e":"gold"}},)"
            R"("40,3":{"blocks":{"w":"water"}}})";
    edits = R"({"0,0":{"blocks":{"e":"air","f":"torch"}},"500,500":{"blocks":{"z":"sign"}}})";
    startSynced();
    ASSERT_TRUE(warden->hasShardFor("0,0"));
    ASSERT_TRUE(warden->hasShardFor("40,3"));
    ASSERT_FALSE(warden->hasShardFor("500,500"));
    server->resetCounters();
  }

  window::SchemeRequest vox(const std::string& body, const std::string& path = "/api/vox",
                            const char* method = "POST") {
    auto request = fromPage(path, method);
    request.body = body;
    request.headers = {{"Content-Type", "text/plain;charset=UTF-8"}};
    return request;
  }

  static util::JsonDocument json(const std::string& text) {
    auto doc = util::JsonParse(text);
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(*doc) : util::JsonDocument();
  }
};

}  // namespace

TEST_F(Chunks, HeldChunksAreAskedWithoutTheirCodexAndFilledInLocally) {
  auto task = answer(vox(R"({"op":"chunks","chunks":["0,0","500,500","40,3","1,1"],"radius":3,"who":{"n":[1,2.5]}})"));
  auto sent = server->lastRequest("/api/vox");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("Content-Type"), "application/json");
  auto request = json(sent->body);
  EXPECT_EQ(util::JsonWrite(request["nocodex"]), R"(["0,0","40,3","1,1"])");
  EXPECT_EQ(util::JsonString(request, "codex"), server->codexFingerprint());
  EXPECT_EQ(util::JsonWrite(request["chunks"]), R"(["0,0","500,500","40,3","1,1"])");
  EXPECT_EQ(util::JsonWrite(request["who"]), R"({"n":[1,2.5]})");
  EXPECT_EQ(util::JsonString(request, "op"), "chunks");

  ASSERT_TRUE(task->finished);
  EXPECT_EQ(task->status(), 200);
  EXPECT_EQ(task->header("Content-Length"), std::to_string(task->body.size()));
  auto page = json(task->body);
  EXPECT_FALSE(page.HasMember("codex"));
  EXPECT_FALSE(page.HasMember("nocodex"));
  // Five codex blocks and two of the server's, one under the same key: six, the server's wins.
  EXPECT_TRUE(page["edits"]["0,0"] == json(R"({"a":"stone","b":"sand","c":"dirt","d":"clay","e":"air","f":"torch"})"));
  EXPECT_TRUE(page["edits"]["40,3"] == json(R"({"w":"water"})"));
  EXPECT_TRUE(page["edits"]["500,500"] == json(R"({"z":"sign"})"));
  EXPECT_FALSE(page["edits"].HasMember("1,1"));  // no block anywhere
  EXPECT_EQ(page["edits"].MemberCount(), 3u);
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Chunks, DeclinedRequestsReachTheServerByteForByte) {
  const std::string bodies[] = {
      "",
      "op=chunks",
      R"([ "0,0" ])",
      R"({"op":"edit","chunks":["0,0"]})",
      R"({"op":"chunks","chunks":"0,0"})",
      R"({ "op" : "chunks", "chunks" : ["500,500", 7, "x"] })",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto task = answer(vox(body));
    auto sent = server->lastRequest("/api/vox");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, body);
    EXPECT_EQ(sent->header("Content-Type"), "text/plain;charset=UTF-8");
    EXPECT_TRUE(task->finished);
  }
  // The server's answer to a declined request comes through as it is, marks included.
  auto task = answer(vox(R"({"op":"chunks","chunks":["500,500"]})"));
  EXPECT_TRUE(json(task->body).HasMember("nocodex"));
}

TEST_F(Chunks, TheServersFingerprintIsReported) {
  int releases = releaseRequests();
  answer(vox(R"({"op":"chunks","chunks":["0,0"]})"));
  settle();
  EXPECT_EQ(releaseRequests(), releases);  // the same codex: nothing to do

  server->setReportedCodex("a-newer-codex");
  auto task = answer(vox(R"({"op":"chunks","chunks":["0,0"]})"));
  ASSERT_TRUE(MainLoop::runUntil([&] { return releaseRequests() == releases + 1; }, 10));
  // The server did not know our codex, so it sent every block itself.
  auto page = json(task->body);
  EXPECT_FALSE(page.HasMember("codex"));
  EXPECT_EQ(page["edits"]["0,0"].MemberCount(), 6u);
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 10));
  answer(vox(R"({"op":"chunks","chunks":["0,0"]})"));
  settle();
  EXPECT_EQ(releaseRequests(), releases + 1);  // at most once in 120 seconds
}

TEST_F(Chunks, OtherAnswersPassUnchanged) {
  world::Fault failure;
  failure.status = 500;
  server->setFault("/api/vox", failure);
  auto task = answer(vox(R"({"op":"chunks","chunks":["0,0"]})"));
  EXPECT_EQ(task->status(), 500);
  EXPECT_EQ(task->body, "kavro-world fault: status 500\n");
  EXPECT_EQ(task->header("Content-Length"), std::to_string(task->body.size()));

  failure.status = 426;
  server->setFault("/api/vox", failure);
  auto old = answer(vox(R"({"op":"chunks","chunks":["0,0"]})"));
  EXPECT_EQ(old->status(), 426);
  EXPECT_TRUE(old->finished);
  EXPECT_EQ(ui->matching("needed"), (std::vector<std::string>{R"(needed {"min":"1.0","latest":"1.2"})"}));

  world::Fault reset;
  reset.reset = true;
  server->setFault("/api/vox", reset);
  EXPECT_TRUE(answer(vox(R"({"op":"chunks","chunks":["0,0"]})"))->error);
}

TEST_F(Chunks, AStopWhileTheAnswerIsRewrittenDropsIt) {
  auto task = start(vox(R"({"op":"chunks","chunks":["0,0","40,3"]})"));
  ASSERT_TRUE(server->waitForRequests("/api/vox", 1, 5s));
  // The main loop stands still while the answer arrives and is rewritten off it; the stop
  // comes once the rewritten answer waits on the main loop, before it can be handed over.
  ASSERT_TRUE(waitForPostedWork(5));
  task->stop();
  settle();
  EXPECT_FALSE(task->head);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

TEST_F(Chunks, AChangedShardIsNotUsedUntilItsNewCopyIsInPlace) {
  const std::string ask = R"({"op":"chunks","chunks":["0,0","40,3"]})";
  auto before = answer(vox(ask));
  EXPECT_EQ(util::JsonString(json(before->body)["edits"]["0,0"], "a"), "stone");
  ASSERT_EQ(warden->shards().size(), 2u);  // both shards parsed and cached

  // The same server with a new world: the shard of "0,0" changed, that of "40,3" did not; the
  // changed shard cannot be fetched for now.
  codex = R"({"0,0":{"blocks":{"a":"granite"}},"40,3":{"blocks":{"w":"water"}}})";
  const int port = server->port();
  server->stop();
  startWorld(port);
  world::Fault missing;
  missing.status = 404;
  server->setFault("/kavro-data/" + *warden::shardFor("0,0"), missing);
  ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  ASSERT_EQ(warden->codexFingerprint(), server->codexFingerprint());
  ASSERT_EQ(warden->sync().failed(), 1);
  EXPECT_FALSE(warden->hasShardFor("0,0"));
  EXPECT_TRUE(warden->hasShardFor("40,3"));
  EXPECT_EQ(warden->shards().size(), 1u);  // the outdated parse is gone

  // Asked without the old shard: the server sends the new blocks itself.
  auto during = answer(vox(ask));
  EXPECT_EQ(util::JsonWrite(json(server->lastRequest("/api/vox")->body)["nocodex"]), R"(["40,3"])");
  auto page = json(during->body);
  EXPECT_TRUE(page["edits"]["0,0"] == json(R"({"a":"granite","e":"air","f":"torch"})")) << during->body;
  EXPECT_TRUE(page["edits"]["40,3"] == json(R"({"w":"water"})")) << during->body;

  // Once the new shard is in place, it completes the answers.
  server->clearFaults();
  ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  ASSERT_EQ(warden->sync().failed(), 0);
  EXPECT_TRUE(warden->hasShardFor("0,0"));
  auto after = answer(vox(ask));
  EXPECT_EQ(util::JsonWrite(json(server->lastRequest("/api/vox")->body)["nocodex"]), R"(["0,0","40,3"])");
  page = json(after->body);
  EXPECT_TRUE(page["edits"]["0,0"] == json(R"({"a":"granite","e":"air","f":"torch"})")) << after->body;
  EXPECT_TRUE(handlerIdle());
}

}  // namespace handler
