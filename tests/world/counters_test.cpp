/*
 * Sends real HTTP requests to a running world server and compares them with the counts it keeps:
 * requests by path, a log of the latest ones, and open, peak and accepted connections. Clients and
 * raw sockets make the traffic, and the counts are read directly from server() in the same
 * process. The server may notice a closed connection a little later, so the tests wait for a lower
 * count, up to a limit, before they check it.
 */
#include <chrono>
#include <thread>

#include "world_fixture.h"

namespace world_test {
namespace {

using namespace std::chrono_literals;
using WorldCounters = WorldTest;

TEST_F(WorldCounters, RequestsAreCountedByDecodedPathAndLoggedAsSent) {
  auto c = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Get("/api/hello"));
  ASSERT_TRUE(c.Get("/tex/a%20b.png?size=2", {{"X-Probe", "1"}}));
  ASSERT_TRUE(c.Get("/missing"));
  EXPECT_EQ(server().requests("/api/hello"), 3);
  // The path is decoded and loses its query; the target in the log below keeps both as sent.
  EXPECT_EQ(server().requests("/tex/a b.png"), 1);
  EXPECT_EQ(server().requests("/missing"), 1);  // a 404 is still a request
  EXPECT_EQ(server().requests("/play"), 0);
  EXPECT_EQ(server().requestCounts(),
            (std::map<std::string, int>{{"/api/hello", 3}, {"/tex/a b.png", 1}, {"/missing", 1}}));

  std::vector<world::LoggedRequest> log = server().log();
  // Entries are in order of arrival: 0 to 2 are the hello requests, 3 the texture and 4 the
  // missing page.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3].method, "GET");
  EXPECT_EQ(log[3].path, "/tex/a b.png");
  EXPECT_EQ(log[3].target, "/tex/a%20b.png?size=2");
  // Sent as X-Probe and found as x-probe, so the lookup ignores case.
  EXPECT_EQ(log[3].header("x-probe"), "1");
  EXPECT_EQ(log[4].path, "/missing");

  server().resetCounters();
  EXPECT_EQ(server().requests("/api/hello"), 0);
  EXPECT_TRUE(server().log().empty());
  EXPECT_FALSE(server().lastRequest("/api/hello"));
}

TEST_F(WorldCounters, LogKeepsTheLast256Requests) {
  auto c = client();
  for (int i = 0; i < 260; ++i) ASSERT_TRUE(c.Get(("/n" + std::to_string(i)).c_str()));
  std::vector<world::LoggedRequest> log = server().log();
  ASSERT_EQ(log.size(), 256u);
  // 260 requests are 4 more than the log holds, so /n0 to /n3 have dropped out.
  EXPECT_EQ(log.front().path, "/n4");
  EXPECT_EQ(log.back().path, "/n259");
}

TEST_F(WorldCounters, OpenConnectionsAndTheirPeak) {
  {
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (int i = 0; i < 4; ++i) sockets.push_back(std::make_unique<RawSocket>(server().port()));
    EXPECT_TRUE(server().waitForOpenConnections(4, 5s));
    EXPECT_EQ(server().peakConnections(), 4);
    EXPECT_EQ(server().acceptedConnections(), 4);
    sockets.pop_back();
    EXPECT_TRUE(server().waitForOpenConnections(3, 5s));
    server().resetCounters();  // the peak starts again from the three still open
    EXPECT_EQ(server().peakConnections(), 3);
    // Only connections accepted after the reset count here, unlike the peak.
    EXPECT_EQ(server().acceptedConnections(), 0);
  }
  EXPECT_TRUE(server().waitForOpenConnections(0, 5s));
  EXPECT_EQ(server().peakConnections(), 3);
}

TEST_F(WorldCounters, KeptAliveRequestsShareOneConnection) {
  auto c = client();
  c.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Get("/api/hello"));
  // Three requests but one accepted connection, because the client keeps it open between them.
  EXPECT_EQ(server().acceptedConnections(), 1);
  EXPECT_EQ(server().openConnections(), 1);
  c.stop();
  EXPECT_TRUE(server().waitForOpenConnections(0, 5s));
}

TEST_F(WorldCounters, ParallelClientsAreAllCounted) {
  constexpr int kClients = 8, kEach = 20;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kClients; ++t) {
    // Each thread has its own client, which uses one connection at a time, so eight threads never
    // need more than eight.
    threads.emplace_back([&] {
      auto c = client();
      c.set_keep_alive(true);
      for (int i = 0; i < kEach; ++i) {
        auto answer = c.Get("/api/hello");
        if (answer && answer->status == 200) ++ok;
        EXPECT_LE(server().openConnections(), kClients);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 clients with 20 requests each make 160.
  EXPECT_EQ(ok, kClients * kEach);
  EXPECT_EQ(server().requests("/api/hello"), kClients * kEach);
  EXPECT_LE(server().peakConnections(), kClients);
  // How far the threads overlap is up to the scheduler, so the peak is only held between 1 and 8.
  EXPECT_GE(server().peakConnections(), 1);
}

}  // namespace
}  // namespace world_test
