/*
 * Sets faults on the running server and checks what a client then meets: chosen statuses, stalls,
 * cut bodies, resets, hostile content, compression and redirects. A fault is stored under a key,
 * which is an exact path, a prefix ending in * or the key for any data file, and requests that
 * match it get the changed answer. Some faults last until cleared, others are used up after a
 * number of requests. Timed tests run the slow request on another thread and wait until the server
 * has counted it before they go on.
 */
#include <chrono>
#include <future>
#include <thread>

#include "util/gunzip.h"
#include "world_fixture.h"

namespace world_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The address of the file; kBigPath is its path within the data folder.
constexpr const char* kBig = "/kavro-data/packs/big.bin";

class WorldFaults : public WorldTest {
 protected:
  void set(const std::string& key, world::Fault fault) { server().setFault(key, fault); }
  int status(const std::string& target) { return RawGet(server().port(), target).status(); }
};

world::Fault Status(int code, int times = -1) {
  world::Fault fault;
  fault.status = code;
  // With -1 the fault is not used up and stays until it is cleared or replaced.
  fault.times = times;
  return fault;
}

TEST_F(WorldFaults, StatusFaultsMatchByPathPrefixOrAnyDataFile) {
  struct Case {
    const char* target;
    int status;
  };
  set("/kavro-data/*", Status(418));
  set(world::kAnyDataFile, Status(503));
  set("/kavro-data/tex/a b.png", Status(410));  // keys are decoded paths
  set("/api/*", Status(500));
  set("/api/hello", Status(429));
  // The keys were set in mixed order, so the winner is chosen by kind: exact path first, then any
  // data file, then prefix.
  const Case cases[] = {
      {"/kavro-data/tex/a%20b.png", 410},  // exact beats the rest
      {kBig, 503},                         // any data file beats a prefix
      {"/kavro-data/manifest.json", 418},  // the manifest is not a data file
      {"/api/hello", 429},
      {"/api/news", 500},
      {"/play", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(status(c.target), c.status);
  }
  server().clearFault("/api/hello");
  EXPECT_EQ(status("/api/hello"), 500);
  server().clearFaults();
  for (const Case& c : cases) EXPECT_EQ(status(c.target), 200) << c.target;
}

TEST_F(WorldFaults, BusyAnswersTheNextRequestsThenRecovers) {
  // The two 503 answers are shared by all data files, not given to each one. The big pack takes
  // the first and the index the second, so the big pack then answers 200.
  server().busy(world::kAnyDataFile, 503, 2);
  server().busy("/api/hello", 429, 1);
  EXPECT_EQ(status(kBig), 503);
  EXPECT_EQ(status("/kavro-data/manifest.json"), 200);  // not counted against the data files
  EXPECT_EQ(status("/kavro-data/packs/index.json"), 503);
  EXPECT_EQ(status(kBig), 200);
  EXPECT_EQ(status("/api/hello"), 429);
  EXPECT_EQ(status("/api/hello"), 200);
}

TEST_F(WorldFaults, StatusesAnswerTheNextRequestsInTurnThenRecover) {
  world::Fault turns;
  // A 0 stands for a normal answer but still takes its turn. The turns belong to the key, so the
  // request for /api/news takes the third.
  turns.statuses = {503, 0, 404, 503};
  set("/api/*", turns);
  const std::pair<const char*, int> expected[] = {
      {"/api/hello", 503}, {"/api/hello", 200}, {"/api/news", 404}, {"/api/hello", 503}, {"/api/hello", 200},
  };
  for (const auto& [target, code] : expected) EXPECT_EQ(status(target), code) << target;
}

TEST_F(WorldFaults, StallBeforeHeadHoldsOnlyThatRequest) {
  world::Fault stall;
  stall.stallBeforeHead = 1.5;
  set("/api/hello", stall);
  auto start = Clock::now();
  auto stalled = std::async(std::launch::async, [&] { return RawGet(server().port(), "/api/hello"); });
  // Without this wait the other request could be finished before the stalled one had even arrived.
  ASSERT_TRUE(server().waitForRequests("/api/hello", 1, 5s));

  auto other = client().Get("/play");  // another connection is answered meanwhile
  double otherDone = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(other && other->status == 200);

  Wire wire = stalled.get();
  EXPECT_EQ(wire.status(), 200);
  EXPECT_EQ(wire.body(), R"({"game":"Quilm"})");
  // A little under the 1.5 seconds set, as a margin for timing.
  EXPECT_GE(wire.firstByte, 1.4);
  // A server that handled one request at a time would not answer the other before the stall ended.
  EXPECT_LT(otherDone, wire.firstByte);
}

TEST_F(WorldFaults, StallInBodyPausesAfterTheGivenBytes) {
  world::Fault stall;
  stall.stallAfterBytes = 1000;
  stall.stallInBody = 1.0;
  set(kBig, stall);
  Wire wire = RawGet(server().port(), kBig);
  ASSERT_EQ(wire.status(), 200);
  EXPECT_EQ(wire.body(), ReadFile(dataFile(kBigPath)));
  // The 2 bytes are the empty line between the head and the body.
  const size_t head = wire.head().size() + 2;
  // The pause lies between byte 1000 and byte 1001 of the body, so the gap between their arrivals
  // is about the full second.
  double before = wire.reached(head + 1000), after = wire.reached(head + 1001);
  ASSERT_GE(before, 0);
  EXPECT_LT(before, 0.9);
  EXPECT_GE(after - before, 0.9);
}

TEST_F(WorldFaults, ShortBodyAnnouncesTheFullLengthAndCloses) {
  world::Fault cut;
  cut.shortBy = 10;
  set(kBig, cut);
  Wire wire = RawGet(server().port(), kBig);
  EXPECT_EQ(wire.status(), 200);
  EXPECT_EQ(wire.contentLength(), kBigSize);
  EXPECT_EQ(wire.body(), ReadFile(dataFile(kBigPath)).substr(0, kBigSize - 10));
  // The server closes the connection itself, so the reader learns of the cut without waiting out
  // its time limit.
  EXPECT_TRUE(wire.closed);
  EXPECT_FALSE(wire.timedOut);

  auto answer = client().Get(kBig);  // a real client sees a failed read
  EXPECT_FALSE(answer);
}

TEST_F(WorldFaults, ResetClosesAbruptlyWithoutAnAnswer) {
  world::Fault reset;
  reset.reset = true;
  set("/api/news", reset);
  Wire wire = RawGet(server().port(), "/api/news");
  EXPECT_TRUE(wire.reset);
  EXPECT_EQ(wire.bytes, "");
  // The reset applies to its own path only; the server goes on answering others.
  EXPECT_EQ(status("/api/hello"), 200);
}

// What size means depends on the kind: bytes of body for HugeJson and GzipBomb, depth for
// DeepJson, number of headers for HeaderFlood.
world::Fault Hostile(world::Hostile kind, size_t size, bool chunked = false) {
  world::Fault fault;
  fault.hostile = kind;
  fault.hostileSize = size;
  fault.chunked = chunked;
  return fault;
}

TEST_F(WorldFaults, HostileAnswersAreWhatTheySay) {
  auto c = client();
  // The compressed bomb must arrive as sent, or its small size could not be checked.
  c.set_decompress(false);
  const size_t big = 3'000'000;

  set("/api/release", Hostile(world::Hostile::HugeJson, big, true));
  auto huge = c.Get("/api/release");
  ASSERT_TRUE(huge && huge->status == 200);
  EXPECT_EQ(huge->get_header_value("Transfer-Encoding"), "chunked");
  // A chunked answer carries no length in its head; the same body sent without chunks does, as
  // checked next.
  EXPECT_FALSE(huge->has_header("Content-Length"));
  EXPECT_EQ(huge->body.size(), big);
  auto parsed = util::JsonParseObject(huge->body);
  ASSERT_TRUE(parsed);
  // The body is exactly the size asked for: 30 bytes of JSON around a pad of 2,999,970.
  EXPECT_EQ(util::JsonString(*parsed, "pad").value_or("").size(), big - 30);

  set("/api/release", Hostile(world::Hostile::HugeJson, big));
  auto sized = c.Get("/api/release");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->get_header_value("Content-Length"), std::to_string(big));
  EXPECT_EQ(sized->body, huge->body);

  set("/api/release", Hostile(world::Hostile::DeepJson, 5));
  auto deep = c.Get("/api/release");
  ASSERT_TRUE(deep);
  // Depth 5 gives five opening and five closing brackets.
  EXPECT_EQ(deep->body, "[[[[[]]]]]");

  set("/api/release", Hostile(world::Hostile::BadUtf8, 0));
  auto bad = c.Get("/api/release");
  ASSERT_TRUE(bad);
  // The byte 0xff cannot occur in valid UTF-8, so the parser has to refuse the body.
  EXPECT_NE(bad->body.find('\xff'), std::string::npos);
  EXPECT_FALSE(util::JsonParse(bad->body));

  set("/api/release", Hostile(world::Hostile::GzipBomb, big));
  auto bomb = c.Get("/api/release");
  ASSERT_TRUE(bomb);
  EXPECT_EQ(bomb->get_header_value("Content-Encoding"), "gzip");
  // Less than 30,000 bytes on the wire unpack to 3,000,000 zero bytes.
  EXPECT_LT(bomb->body.size(), big / 100);
  EXPECT_EQ(util::KavroGunzip(bomb->body), std::string(big, '\0'));

  set("/api/hello", Hostile(world::Hostile::HeaderFlood, 1000));
  auto flood = c.Get("/api/hello");
  ASSERT_TRUE(flood && flood->status == 200);
  // The headers are numbered from 0, so the last of 1000 is X-Flood-999.
  EXPECT_EQ(flood->get_header_value("X-Flood-999"), "v");
  EXPECT_FALSE(flood->has_header("X-Flood-1000"));
  EXPECT_NE(flood->body.find("Quilm"), std::string::npos);
}

TEST_F(WorldFaults, GzipSendsTheCompressedBodyWithItsEncoding) {
  world::Fault gzip;
  gzip.gzip = true;
  gzip.times = 1;
  set("/kavro-data/packs/index.json", gzip);
  auto c = client();
  c.set_decompress(false);
  auto answer = c.Get("/kavro-data/packs/index.json");
  ASSERT_TRUE(answer && answer->status == 200);
  EXPECT_EQ(answer->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  // The length counts the compressed bytes, as they are what travels.
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
  EXPECT_EQ(util::KavroGunzip(answer->body), R"({"packs":["big"]})");

  auto plain = c.Get("/kavro-data/packs/index.json");  // the fault was for one request
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->body, R"({"packs":["big"]})");
}

TEST_F(WorldFaults, RedirectsCarryTheirLocation) {
  world::Fault moved;
  moved.location = "/api/hello?from=old";
  set("/old", moved);
  // Copies the location, so the two redirects differ only in status. A fault with no status of its
  // own redirects with 302.
  world::Fault permanent = moved;
  permanent.status = 301;
  set("/old-for-good", permanent);

  Wire wire = RawGet(server().port(), "/old");
  EXPECT_EQ(wire.status(), 302);
  EXPECT_NE(wire.head().find("Location: /api/hello?from=old\r\n"), std::string::npos);
  EXPECT_EQ(RawGet(server().port(), "/old-for-good").status(), 301);

  auto c = client();
  // httplib does not follow redirects unless told to.
  c.set_follow_location(true);
  auto followed = c.Get("/old");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, R"({"game":"Quilm"})");
  EXPECT_EQ(server().lastRequest("/api/hello")->target, "/api/hello?from=old");
}

TEST_F(WorldFaults, FaultsCombine) {
  world::Fault fault;
  fault.status = 503;
  fault.gzip = true;
  fault.shortBy = 5;
  set("/api/hello", fault);
  Wire wire = RawGet(server().port(), "/api/hello");
  EXPECT_EQ(wire.status(), 503);
  EXPECT_NE(wire.head().find("Content-Encoding: gzip\r\n"), std::string::npos);
  ASSERT_TRUE(wire.contentLength());
  // The cut is taken from the compressed body: the full length is announced and 5 bytes fewer
  // arrive.
  EXPECT_EQ(wire.body().size(), *wire.contentLength() - 5);
}

TEST_F(WorldFaults, ServerSeesAStalledClientLeave) {
  world::Fault stall;
  stall.stallBeforeHead = 30;
  set("/api/hello", stall);
  {
    RawSocket socket(server().port());
    ASSERT_TRUE(socket.send("GET /api/hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(server().waitForRequests("/api/hello", 1, 5s));
    EXPECT_EQ(server().openConnections(), 1);
  }
  // The stall would last 30 seconds, so a count of 0 within 3 shows that the server notices the
  // closed socket while it is still stalling.
  EXPECT_TRUE(server().waitForOpenConnections(0, 3s));
}

TEST_F(WorldFaults, StopEndsStalledRequestsPromptly) {
  world::Fault stall;
  stall.stallBeforeHead = 30;
  set("/api/hello", stall);
  // The reader's limit of 20 seconds is below the stall of 30, so without stop() it would time
  // out.
  auto stalled = std::async(std::launch::async, [&] { return RawGet(server().port(), "/api/hello", 20); });
  ASSERT_TRUE(server().waitForRequests("/api/hello", 1, 5s));
  auto start = Clock::now();
  server().stop();
  EXPECT_LT(Clock::now() - start, 3s);
  Wire wire = stalled.get();
  // The connection was ended by the server, not given up by the reader.
  EXPECT_FALSE(wire.timedOut);
  EXPECT_EQ(wire.bytes, "");
}

TEST_F(WorldFaults, SwitchesCanChangeWhileRequestsRun) {
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int i = 0; !done; ++i) {
      // Even rounds clear the faults and odd ones make the next request busy, so settings change
      // while requests are being answered.
      if (i % 2) {
        server().busy("/api/hello", 503, 1);
      } else {
        server().clearFaults();
      }
      server().setRelease({});
      std::this_thread::sleep_for(1ms);
    }
  });
  auto c = client();
  int answered = 0;
  for (int i = 0; i < 50; ++i) {
    auto answer = c.Get("/api/hello");
    // Whether a request meets the fault is chance, so both statuses count. Only a lost or
    // different answer lowers the number.
    if (answer && (answer->status == 200 || answer->status == 503)) ++answered;
  }
  // Must come before the join, since the thread loops until it sees the flag.
  done = true;
  flipper.join();
  EXPECT_EQ(answered, 50);
}

}  // namespace
}  // namespace world_test
