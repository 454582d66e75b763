/*
 * Runs a KavroWarden against a local test server and checks how release checks end, through the
 * returned status, the calls a recording UI receives, the requests the server counted and the
 * stored rollback floor. Each test starts the server before it makes a warden, then shapes the
 * next answer with setRelease or setFault and runs a check. Answers arrive through the main loop,
 * so a test that calls warden->check directly has to pump that loop or move a virtual clock before
 * it looks at the outcome.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "platform/clock.h"
#include "util/seal.h"
#include "warden_fixture.h"

namespace warden {

using namespace warden_test;
using platform::MainLoop;

// Both checks are asked for before the main loop runs, so the second joins the first one's
// request. The callbacks write into the UI's own call list, which puts reports and completions in
// one sequence whose order can be compared.
TEST_F(WardenWorld, JoinedChecksMakeOneRequestAndCallWaitersInOrderAfterTheUI) {
  startWorld();
  world::ReleaseOptions release;
  release.shellLatest = "1.3";
  server->setRelease(release);
  makeWarden();
  std::vector<std::string> order;
  warden->check([&](ReleaseStatus s) { ui->calls.push_back("A " + std::string(releaseStatusText(s))); });
  warden->check([&](ReleaseStatus s) { ui->calls.push_back("B " + std::string(releaseStatusText(s))); });
  EXPECT_TRUE(warden->releaseCheck().checking());
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 20));
  // Runs what is still queued once checking() turns false, so both completions are in the list
  // before its tail is read.
  MainLoop::drain();
  EXPECT_EQ(releaseRequests(), 1);
  auto& calls = ui->calls;
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "A ok");
  EXPECT_EQ(calls[calls.size() - 1], "B ok");
  EXPECT_EQ(ui->matching("available").size(), 1u);
  // The notice must stand before "A ok", which is at size - 2: with exactly three calls that is
  // index 1, so the notice has to be at index 0.
  EXPECT_LT(std::find(calls.begin(), calls.end(), ui->matching("available")[0]) - calls.begin(),
            static_cast<long>(calls.size() - 2));
  // follow() started before the waiters ran: the manifest fetch is under way or done.
  EXPECT_TRUE(warden->sync().syncing() || warden->sync().manifestSha());
}

TEST_F(WardenWorld, ACheckWithoutCompletionStillRequests) {
  startWorld();
  makeWarden();
  warden->check();
  ASSERT_TRUE(MainLoop::runUntil([&] { return !warden->releaseCheck().checking(); }, 20));
  EXPECT_EQ(releaseRequests(), 1);
  EXPECT_TRUE(warden->sealedHashFor("/play"));
}

TEST_F(WardenWorld, TheRequestIsAPlainGetWithTheShellsUserAgent) {
  startWorld();
  makeWarden(server->url() + "//");  // trailing slashes are dropped before the path
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  auto request = server->lastRequest("/api/release");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  // An exact match, so neither a leftover slash nor a query string may reach the server.
  EXPECT_EQ(request->target, "/api/release");
  EXPECT_EQ(request->header("User-Agent"), "Mozilla/5.0 (Macintosh) KavroMac/1.2");
  EXPECT_FALSE(request->header("Cookie"));
}

TEST_F(WardenWorld, RollbackFloorRisesPerKeyAndRefusesOlderReleases) {
  startWorld();
  makeWarden();
  const std::string vKey = warden->releaseCheck().vKey();
  // The floor is stored under a name derived from the public key's hash, which is what gives each
  // key its own entry.
  EXPECT_EQ(vKey, "KavroReleaseV." + util::KavroSHA256Hex(devKey()).substr(0, 8));
  EXPECT_EQ(defaults->integer(vKey), 0);
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_EQ(defaults->integer(vKey), 5);

  world::ReleaseOptions release;
  release.v = 8;
  server->setRelease(release);
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_EQ(defaults->integer(vKey), 8);

  // 7 is below the stored 8, so the check is Bad although the release was acceptable in every
  // other way. The refusal drops the release already held and leaves the floor at 8.
  release.v = 7;
  server->setRelease(release);
  EXPECT_EQ(check(), ReleaseStatus::Bad);
  EXPECT_EQ(ui->matching("stop"), std::vector<std::string>{"stop rollback"});
  EXPECT_EQ(defaults->integer(vKey), 8);
  EXPECT_FALSE(warden->release());
  EXPECT_FALSE(warden->sealedHashFor("/play"));
  EXPECT_TRUE(warden->shell());  // the shell section outlives a bad check

  // Another key keeps a floor of its own: a world signed with it starts from 0.
  release.v = 1;
  release.keyPath = world::otherPrivateKeyPath();
  server->setRelease(release);
  makeWarden("", rawPublicKey(world::otherPublicKeyPath()));
  EXPECT_NE(warden->releaseCheck().vKey(), vKey);
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_EQ(defaults->integer(warden->releaseCheck().vKey()), 1);
  EXPECT_EQ(defaults->integer(vKey), 8);
}

TEST_F(WardenWorld, ASealByAnotherKeyStopsAndClearsTheRelease) {
  startWorld();
  makeWarden();
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_TRUE(warden->sealedHashFor("/play"));
  world::ReleaseOptions release;
  release.keyPath = world::otherPrivateKeyPath();
  server->setRelease(release);
  EXPECT_EQ(check(), ReleaseStatus::Bad);
  EXPECT_EQ(ui->matching("stop"), std::vector<std::string>{"stop seal"});
  EXPECT_FALSE(warden->sealedHashFor("/play"));
  EXPECT_FALSE(warden->release());
  // A stop is not final: the next properly sealed release brings back the release and its hashes.
  server->setRelease({});
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_TRUE(warden->sealedHashFor("/play"));
}

TEST_F(WardenWorld, VersionGates) {
  startWorld();
  makeWarden();
  struct Case {
    std::optional<std::string> min, latest;
    const char* expected;  // "needed", "available" or "" for neither
  };
  // The shell counts as 1.2, and a version equal to it triggers nothing. Parts compare as numbers,
  // so 1.10 is newer than 1.2 because 10 > 2. When both gates apply, as with 2.0 and 2.1, only
  // "needed" is reported.
  const Case cases[] = {
      {"1.2", std::nullopt, ""},          {"1.2.1", std::nullopt, "needed"}, {"1.10", std::nullopt, "needed"},
      {std::nullopt, "1.3", "available"}, {"2.0", "2.1", "needed"},          {"1.0", "1.2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min.value_or("-") + " / " + c.latest.value_or("-"));
    world::ReleaseOptions release;
    release.shellMin = c.min.value_or("");
    release.shellLatest = c.latest.value_or("");
    server->setRelease(release);
    ui->calls.clear();
    // Even a release that needs a newer shell ends Ok; the gate shows only in the UI calls.
    ASSERT_EQ(check(), ReleaseStatus::Ok);
    auto needed = ui->matching("needed").size();
    auto available = ui->matching("available").size();
    EXPECT_EQ(needed, std::string(c.expected) == "needed" ? 1u : 0u);
    EXPECT_EQ(available, std::string(c.expected) == "available" ? 1u : 0u);
  }
}

TEST_F(WardenWorld, ClockNoticeFromTheServersTime) {
  startWorld();
  makeWarden();
  world::ReleaseOptions release;
  // 900 / 60 gives the 15 minutes in the note; the server is ahead, so the computer is "behind".
  release.skewSeconds = 900;
  server->setRelease(release);
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_EQ(
      ui->matching("note clock"),
      std::vector<std::string>{
          "note clock: This computer's clock is 15 minutes behind. Kavro keeps its own time, so the game is fine."});
  release.skewSeconds = 0;
  server->setRelease(release);
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  // The list still holds the first note, so only its last entry tells that the note was removed.
  EXPECT_EQ(ui->matching("note clock").back(), "note clock removed");
}

TEST_F(WardenWorld, FailuresAreUnreachableAndChangeNothing) {
  startWorld();
  makeWarden();
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  // The sync reports to the UI too, so it has to finish before the calls are cleared, or a late
  // report would look like one from a failed check.
  ASSERT_TRUE(waitUntilSynced());
  auto note = warden->release();
  ui->calls.clear();
  // A redirect counts as a failure just like an error status. Unlike a Bad answer, none of these
  // drops the held release.
  for (int status : {500, 404, 302}) {
    SCOPED_TRACE(status);
    world::Fault fault;
    fault.status = status;
    server->setFault("/api/release", fault);
    EXPECT_EQ(check(), ReleaseStatus::Unreachable);
  }
  server->clearFaults();
  world::Fault reset;
  reset.reset = true;
  server->setFault("/api/release", reset);
  EXPECT_EQ(check(), ReleaseStatus::Unreachable);
  EXPECT_TRUE(ui->calls.empty());
  EXPECT_EQ(warden->release(), note);
}

TEST_F(WardenWorld, TheRecheckTimerStartsAfterTheFirstCheckWhateverItsOutcome) {
  // Made before the warden, so that the recheck delay can be stepped by hand.
  platform::VirtualClock clock(platform::clockNow());
  startWorld();
  world::Fault down;
  down.status = 503;
  server->setFault("/api/release", down);
  makeWarden();
  EXPECT_EQ(check(), ReleaseStatus::Unreachable);
  EXPECT_EQ(releaseRequests(), 1);
  // One second short of the 600-second interval nothing is sent; the next second triggers the
  // recheck, although the first check failed.
  clock.advance(599);
  EXPECT_EQ(releaseRequests(), 1);
  server->clearFaults();
  clock.advance(1);
  // The server counts a request before its answer is handled, so the count alone would not mean
  // that the check has ended.
  ASSERT_TRUE(MainLoop::runUntil([&] { return releaseRequests() == 2 && !warden->releaseCheck().checking(); }, 20));
  EXPECT_TRUE(warden->release());
  clock.advance(600);
  ASSERT_TRUE(MainLoop::runUntil([&] { return releaseRequests() == 3 && !warden->releaseCheck().checking(); }, 20));
}

TEST_F(WardenWorld, AnUnreachableServerAnswersUnreachable) {
  startWorld();
  std::string url = server->url();
  server->stop();
  makeWarden(url);
  EXPECT_EQ(check(), ReleaseStatus::Unreachable);
  EXPECT_TRUE(ui->calls.empty());
}

TEST_F(WardenWorld, ReportsReachTheUIThatMadeTheWardenThoughNothingSharesIt) {
  startWorld();
  world::ReleaseOptions release;
  release.shellLatest = "1.3";
  server->setRelease(release);
  // A UI owned in place, as the application owns its warden: nothing holds it by shared pointer.
  RecordingUI owner;
  std::string why;
  auto net = http::HttpSession::create(&why);
  ASSERT_NE(net, nullptr) << why;
  warden = std::make_unique<KavroWarden>(server->url(), dataDir(), devKey(), owner, std::move(net), *defaults);
  ASSERT_EQ(check(), ReleaseStatus::Ok);
  ASSERT_TRUE(waitUntilSynced());
  EXPECT_EQ(owner.matching("available").size(), 1u);
  EXPECT_EQ(owner.matching("note data: Kavro's world is saved").size(), 1u);
  EXPECT_TRUE(ui->calls.empty());
  // The warden belongs to the fixture and would outlive the local owner it reports to, so it is
  // destroyed while owner still exists.
  warden.reset();
}

// A server that sends a byte every 7 seconds never trips the 8-second silence limit: the check's
// own deadline ends it "unreachable" after 30 seconds, for every waiter, and closes the request.
TEST_F(WardenWorld, ATricklingServerEndsTheCheckUnreachableAtItsDeadline) {
  platform::VirtualClock clock(platform::clockNow());
  startWorld();
  world::Fault trickle;
  trickle.secondsPerByte = 7;
  server->setFault("/api/release", trickle);
  makeWarden();
  std::vector<std::string> got;
  warden->check([&](ReleaseStatus s) { got.push_back("A " + std::string(releaseStatusText(s))); });
  // The request must have reached the server before time moves; the second waiter then joins a
  // check already under way and shares its deadline.
  ASSERT_TRUE(server->waitForRequests("/api/release", 1, std::chrono::seconds(10)));
  warden->check([&](ReleaseStatus s) { got.push_back("B " + std::string(releaseStatusText(s))); });
  clock.advance(29.9);
  EXPECT_TRUE(warden->releaseCheck().checking());
  EXPECT_TRUE(got.empty());
  // 29.9 + 0.2 = 30.1 passes the 30-second deadline, and both waiters are answered within advance,
  // with no further pumping of the loop.
  clock.advance(0.2);
  EXPECT_FALSE(warden->releaseCheck().checking());
  EXPECT_EQ(got, (std::vector<std::string>{"A unreachable", "B unreachable"}));
  EXPECT_TRUE(ui->calls.empty());
  EXPECT_TRUE(server->waitForOpenConnections(0, std::chrono::seconds(10))) << "the trickling request is closed";

  // The next check is a new one; ending in time, it leaves no deadline to cut a later one short.
  server->clearFaults();
  EXPECT_EQ(check(), ReleaseStatus::Ok);
  EXPECT_TRUE(warden->release());
  clock.advance(20);
  server->setFault("/api/release", trickle);
  std::optional<ReleaseStatus> late;
  warden->check([&](ReleaseStatus s) { late = s; });
  // The third request, after the trickled one and the good one.
  ASSERT_TRUE(server->waitForRequests("/api/release", 3, std::chrono::seconds(10)));
  // 20 + 10.1 = 30.1 seconds since the good check, so a deadline left over from it would fire
  // here. The current check is only 10.1 seconds old and ends after the next 20.
  clock.advance(10.1);
  EXPECT_TRUE(warden->releaseCheck().checking());
  EXPECT_FALSE(late);
  clock.advance(20);
  EXPECT_EQ(late, ReleaseStatus::Unreachable);
  // The first two waiters were called once each and are not called again by later checks.
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace warden
