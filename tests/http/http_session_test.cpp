// HTTP sessions against kavro-world on loopback: the three shapes, cancelling, time-outs,
// decoding and the per-host connection limit.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "http/session.h"
#include "http_world.h"
#include "platform/mainloop.h"
#include "util/seal.h"

namespace http {

namespace {

using namespace http_test;
using platform::MainLoop;
using Clock = std::chrono::steady_clock;

// Each test process gets a temporary folder of its own, so leftover download files can be
// counted exactly. Set before anything asks GLib for the temporary folder.
struct PrivateTmp {
  PrivateTmp() {
    char pattern[] = "/tmp/kavro-http-test-XXXXXX";
    if (char* made = mkdtemp(pattern)) {
      path = made;
      g_setenv("TMPDIR", made, TRUE);
    }
    // As in the application, the main context (and its wake-up descriptor) exists before any
    // session thread posts to it; made lazily later, ThreadSanitizer cannot see GLib's locking.
    g_main_context_default();
  }
  ~PrivateTmp() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};
const PrivateTmp gPrivateTmp;

int downloadFilesLeft() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g_get_tmp_dir(), ec)) {
    if (entry.path().filename().string().rfind("kavro-download-", 0) == 0) ++count;
  }
  return count;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class HttpSessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new TestWorld(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(gPrivateTmp.path, g_get_tmp_dir());
    ASSERT_EQ(world_->error(), "");
    server().clearFaults();
    // Connections of the previous test may still be closing.
    ASSERT_TRUE(server().waitForOpenConnections(0, std::chrono::seconds(5)));
    server().resetCounters();
  }

  static world::World& server() { return world_->server(); }
  static TestWorld& world() { return *world_; }

  static TestWorld* world_;
};
TestWorld* HttpSessionTest::world_ = nullptr;

TEST_F(HttpSessionTest, StreamHandsOverHeadPiecesAndEndInOrderOnTheMainLoop) {
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  session->stream(get(world().url("/kavro-data/big.bin")), recordInto(log));
  ASSERT_TRUE(runUntil([&] { return log->done; }, 60));

  EXPECT_FALSE(log->error.has_value());
  EXPECT_FALSE(log->offMainThread);
  ASSERT_TRUE(log->head.has_value());
  EXPECT_EQ(log->head->status, 200);
  EXPECT_EQ(log->head->url, world().url("/kavro-data/big.bin"));
  EXPECT_EQ(headerOf(log->head->headers, "Content-Length"), std::to_string(kBigSize));
  ASSERT_GE(log->events.size(), 4u);  // several pieces
  EXPECT_EQ(log->events.front(), "head");
  EXPECT_EQ(log->events.back(), "done");
  for (size_t i = 1; i + 1 < log->events.size(); ++i) EXPECT_EQ(log->events[i], "body") << i;
  EXPECT_TRUE(log->body == world().big()) << "the pieces do not add up to the file";
}

TEST_F(HttpSessionTest, StreamHoldsTheBodyUntilTheHeadIsAllowedAndNeverRunsFarAhead) {
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  FetchId id = session->stream(get(world().url("/kavro-data/big.bin")), recordInto(log));

  // The main loop does not run: the head's decision is pending, so no body is taken.
  ASSERT_TRUE(server().waitForRequests("/kavro-data/big.bin", 1, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto held = session->progressOf(id);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->received, 0);
  EXPECT_EQ(held->expected, static_cast<int64_t>(kBigSize));

  // Once allowed, the body flows, but only a bounded way ahead of what the main loop has taken.
  ASSERT_TRUE(runUntil([&] { return !log->body.empty(); }));
  size_t taken = log->body.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto ahead = session->progressOf(id);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_GT(ahead->received, static_cast<int64_t>(taken));
  EXPECT_LE(ahead->received - static_cast<int64_t>(taken), 5 << 20);
  EXPECT_LT(ahead->received, static_cast<int64_t>(kBigSize));

  ASSERT_TRUE(runUntil([&] { return log->done; }, 60));
  EXPECT_FALSE(log->error.has_value());
  EXPECT_TRUE(log->body == world().big());
}

// Pieces are gathered into larger hand-overs, but what has arrived never waits for more.
TEST_F(HttpSessionTest, StreamHandsOverWhatArrivedWhileTheServerPauses) {
  world::Fault pause;
  pause.stallAfterBytes = 1000;
  pause.stallInBody = 4;
  server().setFault("/kavro-data/big.bin", pause);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  session->stream(get(world().url("/kavro-data/big.bin")), recordInto(log));
  auto start = Clock::now();
  ASSERT_TRUE(runUntil([&] { return log->body.size() >= 1000; }, 3)) << "the first bytes waited for the pause to end";
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_EQ(log->body, world().big().substr(0, log->body.size()));
  EXPECT_FALSE(log->done);

  ASSERT_TRUE(runUntil([&] { return log->done; }, 60));
  EXPECT_FALSE(log->error.has_value());
  EXPECT_TRUE(log->body == world().big());
}

// Ways to stop a stream while the server is still sending.
enum class StopBy { RefusingTheHead, CancelInsideFirstPiece, CancelFromMainLoopAfterFirstPiece };

gboolean cancelFromOutside(gpointer cancel) {
  (*static_cast<std::function<void()>*>(cancel))();
  return G_SOURCE_REMOVE;
}

void PrintTo(StopBy stopBy, std::ostream* out) {
  const char* names[] = {"RefusingTheHead", "CancelInsideFirstPiece", "CancelFromMainLoopAfterFirstPiece"};
  *out << names[static_cast<int>(stopBy)];
}

class StreamCancelTest : public HttpSessionTest, public testing::WithParamInterface<StopBy> {};

TEST_P(StreamCancelTest, NoCallbackRunsAfterwardsAndTheServerSeesTheConnectionGo) {
  world::Fault stall;
  stall.stallAfterBytes = 3 << 20;  // plenty of pieces already posted when the cancel comes
  stall.stallInBody = 20;
  server().setFault("/kavro-data/big.bin", stall);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  auto handlers = recordInto(log);
  size_t eventsAtCancel = 0;
  bool cancelled = false;
  bool asked = false;
  FetchId id = 0;
  int64_t postedAtCancel = 0;  // bytes handed to the main loop but not yet to onBody
  std::function<void()> cancelNow = [&] {
    eventsAtCancel = log->events.size();
    if (auto progress = session->progressOf(id))
      postedAtCancel = progress->received - static_cast<int64_t>(log->body.size());
    session->cancel(id);
    cancelled = true;
  };
  StopBy stopBy = GetParam();
  if (stopBy == StopBy::RefusingTheHead) {
    handlers.onHead = [log, &cancelled, &eventsAtCancel](const HttpResponse&) {
      log->events.push_back("head");
      eventsAtCancel = log->events.size();
      cancelled = true;
      return false;
    };
  } else {
    auto record = handlers.onBody;
    handlers.onBody = [&, record](std::string_view piece) {
      record(piece);
      if (asked) return;
      asked = true;
      // Either way, the network thread posts more pieces before the cancel runs.
      auto postMore = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
      if (stopBy == StopBy::CancelInsideFirstPiece) {
        postMore();
        cancelNow();
      } else {
        // Like a user's click, handled between two batches of posted work.
        g_idle_add_full(G_PRIORITY_HIGH, cancelFromOutside, &cancelNow, nullptr);
        postMore();
      }
    };
  }
  id = session->stream(get(world().url("/kavro-data/big.bin")), handlers);

  ASSERT_TRUE(runUntil([&] { return cancelled; }));
  EXPECT_FALSE(session->progressOf(id).has_value());
  EXPECT_TRUE(server().waitForOpenConnections(0, std::chrono::seconds(5)));
  runFor(0.3);
  EXPECT_EQ(log->events.size(), eventsAtCancel) << "a callback ran after the cancel";
  if (stopBy != StopBy::RefusingTheHead) {
    EXPECT_GT(postedAtCancel, 0) << "no piece was waiting: the case shows nothing";
  }
  EXPECT_FALSE(log->done);
  EXPECT_EQ(server().requests("/kavro-data/big.bin"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, StreamCancelTest,
                         testing::Values(StopBy::RefusingTheHead, StopBy::CancelInsideFirstPiece,
                                         StopBy::CancelFromMainLoopAfterFirstPiece));

TEST_F(HttpSessionTest, CancelledFetchAndDownloadNeverCompleteAndLeaveNoFile) {
  world::Fault stall;
  stall.stallAfterBytes = 64 << 10;
  stall.stallInBody = 20;
  server().setFault("/kavro-data/big.bin", stall);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::atomic<int> completions{0};
  FetchId fetchId =
      session->fetch(get(world().url("/kavro-data/big.bin")),
                     [&](std::string, std::optional<HttpResponse>, std::optional<HttpError>) { ++completions; });
  FetchId downloadId = session->download(
      get(world().url("/kavro-data/big.bin")), g_get_tmp_dir(),
      [&](const DownloadedFile&, std::optional<HttpResponse>, std::optional<HttpError>) { ++completions; });
  ASSERT_TRUE(runUntil([&] {
    auto a = session->progressOf(fetchId), b = session->progressOf(downloadId);
    return a && b && a->received == (64 << 10) && b->received == (64 << 10);
  }));
  EXPECT_EQ(downloadFilesLeft(), 1);
  session->cancel(fetchId);
  session->cancel(downloadId);

  EXPECT_TRUE(server().waitForOpenConnections(0, std::chrono::seconds(5)));
  runFor(0.3);
  EXPECT_EQ(completions.load(), 0);
  EXPECT_EQ(downloadFilesLeft(), 0);
  EXPECT_FALSE(session->progressOf(fetchId).has_value());
}

TEST_F(HttpSessionTest, DestroyingASessionCancelsEverythingWithoutWaitingForTheServer) {
  world::Fault stall;
  stall.stallAfterBytes = 64 << 10;
  stall.stallInBody = 30;
  server().setFault("/kavro-data/big.bin", stall);
  world::Fault silent;
  silent.stallBeforeHead = 30;
  server().setFault("/hello.txt", silent);

  auto log = std::make_shared<StreamLog>();
  std::atomic<int> completions{0};
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  session->stream(get(world().url("/kavro-data/big.bin")), recordInto(log));
  session->stream(get(world().url("/hello.txt")), recordInto(log));
  session->fetch(get(world().url("/hello.txt")),
                 [&](std::string, std::optional<HttpResponse>, std::optional<HttpError>) { ++completions; });
  session->download(
      get(world().url("/kavro-data/big.bin")), g_get_tmp_dir(),
      [&](const DownloadedFile&, std::optional<HttpResponse>, std::optional<HttpError>) { ++completions; });
  ASSERT_TRUE(server().waitForOpenConnections(4, std::chrono::seconds(5)));
  ASSERT_TRUE(runUntil([&] { return !log->body.empty(); }));
  size_t eventsBefore = log->events.size();

  auto start = Clock::now();
  session.reset();
  EXPECT_LT(secondsSince(start), 2.0);

  EXPECT_TRUE(server().waitForOpenConnections(0, std::chrono::seconds(5)));
  runFor(0.3);
  EXPECT_EQ(log->events.size(), eventsBefore);
  EXPECT_EQ(completions.load(), 0);
  EXPECT_EQ(downloadFilesLeft(), 0);
}

// Which shape waits, and where the server goes quiet.
struct IdleCase {
  const char* name;
  enum { Stream, Fetch, Download } shape;
  double stallBeforeHead;
  double stallInBody;
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

class IdleTimeoutTest : public HttpSessionTest, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTimeoutTest, FiresWhenNoDataArrivesForTheTimeout) {
  const IdleCase& c = GetParam();
  world::Fault stall;
  stall.stallBeforeHead = c.stallBeforeHead;
  stall.stallInBody = c.stallInBody;
  stall.stallAfterBytes = 1000;
  server().setFault("/kavro-data/big.bin", stall);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto request = get(world().url("/kavro-data/big.bin"), 1);
  std::mutex mutex;
  std::optional<std::optional<HttpError>> outcome;
  auto keep = [&](std::optional<HttpError> error) {
    std::lock_guard lock(mutex);
    outcome = std::move(error);
  };
  auto start = Clock::now();
  switch (c.shape) {
    case IdleCase::Stream: {
      auto log = std::make_shared<StreamLog>();
      auto handlers = recordInto(log);
      handlers.onDone = keep;
      session->stream(request, handlers);
      break;
    }
    case IdleCase::Fetch:
      session->fetch(request,
                     [&](std::string, std::optional<HttpResponse>, std::optional<HttpError> error) { keep(error); });
      break;
    case IdleCase::Download:
      session->download(
          request, g_get_tmp_dir(),
          [&](const DownloadedFile&, std::optional<HttpResponse>, std::optional<HttpError> error) { keep(error); });
      break;
  }
  ASSERT_TRUE(runUntil(
      [&] {
        std::lock_guard lock(mutex);
        return outcome.has_value();
      },
      30));
  double waited = secondsSince(start);
  ASSERT_TRUE(outcome->has_value()) << "finished although the server went quiet";
  EXPECT_EQ((*outcome)->failure, HttpFailure::TimedOut) << (*outcome)->message;
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0) << "fired long after the time-out";
}

INSTANTIATE_TEST_SUITE_P(Shapes, IdleTimeoutTest,
                         testing::Values(IdleCase{"StreamQuietBeforeHead", IdleCase::Stream, 6, 0},
                                         IdleCase{"FetchQuietInBody", IdleCase::Fetch, 0, 6},
                                         IdleCase{"DownloadQuietInBody", IdleCase::Download, 0, 6}),
                         [](const testing::TestParamInfo<IdleCase>& param) { return std::string(param.param.name); });

TEST_F(HttpSessionTest, PausesShorterThanTheTimeoutDoNotFailEvenWhenTheWholeTakesLonger) {
  world::Fault slow;
  slow.stallBeforeHead = 1.2;
  slow.stallAfterBytes = 1000;
  slow.stallInBody = 1.2;
  server().setFault("/kavro-data/text.txt", slow);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::atomic<bool> done{false};
  std::optional<HttpError> error;
  std::string body;
  auto start = Clock::now();
  session->fetch(get(world().url("/kavro-data/text.txt"), 2),
                 [&](std::string got, std::optional<HttpResponse>, std::optional<HttpError> failure) {
                   body = std::move(got);
                   error = std::move(failure);
                   done = true;
                 });
  ASSERT_TRUE(runUntil([&] { return done.load(); }));
  EXPECT_GT(secondsSince(start), 2.0);
  EXPECT_FALSE(error.has_value()) << error->message;
  EXPECT_EQ(body, world().text());
}

// While the head's decision is pending the transfer waits for us, not for the server.
TEST_F(HttpSessionTest, ASlowDecisionOnTheHeadIsNotIdleTime) {
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  auto handlers = recordInto(log);
  auto record = handlers.onHead;
  handlers.onHead = [record](const HttpResponse& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return record(response);
  };
  session->stream(get(world().url("/kavro-data/big.bin"), 1), handlers);
  ASSERT_TRUE(runUntil([&] { return log->done; }, 30));
  EXPECT_FALSE(log->error.has_value()) << log->error->message;
  EXPECT_TRUE(log->body == world().big());
}

TEST_F(HttpSessionTest, GzippedAnswerArrivesDecodedWithItsHeadersAsSent) {
  world::Fault gzip;
  gzip.gzip = true;
  server().setFault("/kavro-data/text.txt", gzip);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::atomic<bool> done{false};
  std::string body;
  std::optional<HttpResponse> response;
  session->fetch(get(world().url("/kavro-data/text.txt")),
                 [&](std::string got, std::optional<HttpResponse> head, std::optional<HttpError> error) {
                   EXPECT_FALSE(error.has_value());
                   body = std::move(got);
                   response = std::move(head);
                   done = true;
                 });
  auto log = std::make_shared<StreamLog>();
  session->stream(get(world().url("/kavro-data/text.txt")), recordInto(log));
  ASSERT_TRUE(runUntil([&] { return done && log->done; }));

  EXPECT_EQ(body, world().text());
  EXPECT_EQ(log->body, world().text());
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(headerOf(response->headers, "Content-Encoding"), "gzip");
  bool exactName = false;
  for (const auto& [name, value] : response->headers) exactName |= name == "Content-Encoding";
  EXPECT_TRUE(exactName) << "the header name is not as the server wrote it";
  // The announced length is that of the compressed body.
  auto length = headerOf(response->headers, "Content-Length");
  ASSERT_TRUE(length.has_value());
  EXPECT_LT(std::stoll(*length), static_cast<long long>(world().text().size()) / 4);
  ASSERT_TRUE(log->head.has_value());
  EXPECT_EQ(log->head->headers, response->headers);

  auto sent = server().lastRequest("/kavro-data/text.txt");
  ASSERT_TRUE(sent.has_value());
  EXPECT_NE(sent->header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

// The queued fetches wait about a second for a connection, then a second for the answer: more
// than their time-out in all, but never that long without data once they run.
TEST_F(HttpSessionTest, RedirectsAreFollowedInEveryShapeAndOnlyTheLastAnswerCounts) {
  world::Fault first;
  first.status = 301;
  first.location = "/moved/twice";
  server().setFault("/moved/once", first);
  world::Fault second;
  second.location = world().url("/hello.txt");  // 302, absolute
  server().setFault("/moved/twice", second);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  session->stream(get(world().url("/moved/once")), recordInto(log));
  Fetched fetched;
  session->fetch(get(world().url("/moved/once")), into(fetched));
  std::atomic<bool> downloaded{false};
  std::string downloadedBody, downloadedDigest;
  std::optional<HttpResponse> downloadedHead;
  session->download(get(world().url("/moved/once")), g_get_tmp_dir(),
                    [&](const DownloadedFile& file, std::optional<HttpResponse> response, std::optional<HttpError>) {
                      downloadedBody = readFile(file.path);
                      downloadedDigest = file.sha256;
                      downloadedHead = std::move(response);
                      downloaded = true;
                    });
  ASSERT_TRUE(runUntil([&] { return log->done && fetched.done && downloaded; }));

  const std::string target = world().url("/hello.txt");
  EXPECT_EQ(std::count(log->events.begin(), log->events.end(), "head"), 1);
  for (const auto& head : {log->head, fetched.response, downloadedHead}) {
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->url, target);
    EXPECT_FALSE(headerOf(head->headers, "Location").has_value());
  }
  EXPECT_EQ(log->body, TestWorld::hello());
  EXPECT_EQ(fetched.body, TestWorld::hello());
  EXPECT_EQ(downloadedBody, TestWorld::hello());
  EXPECT_EQ(downloadedDigest, util::KavroSHA256Hex(TestWorld::hello()));  // no redirect's own body in it
  EXPECT_EQ(server().requests("/moved/once"), 3);
  EXPECT_EQ(server().requests("/moved/twice"), 3);
  EXPECT_EQ(server().requests("/hello.txt"), 3);
}

TEST_F(HttpSessionTest, NeverMoreThanSixConnectionsToOneHostAndQueuedFetchesDoNotTimeOut) {
  world::Fault slow;
  slow.stallBeforeHead = 1;
  server().setFault("/hello.txt", slow);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::atomic<int> ok{0}, failed{0};
  auto start = Clock::now();
  for (int i = 0; i < 12; ++i) {
    session->fetch(get(world().url("/hello.txt"), 1.5),
                   [&](std::string body, std::optional<HttpResponse> response, std::optional<HttpError> error) {
                     bool good = !error && response && response->status == 200 && body == TestWorld::hello();
                     ++(good ? ok : failed);
                   });
  }
  ASSERT_TRUE(runUntil([&] { return ok + failed == 12; }, 30));
  EXPECT_EQ(ok.load(), 12);
  EXPECT_GE(secondsSince(start), 1.9);
  EXPECT_EQ(server().requests("/hello.txt"), 12);
  EXPECT_EQ(server().peakConnections(), 6);
}

TEST_F(HttpSessionTest, CompletionsRunOffTheMainThreadOneAtATimeOnOneWorker) {
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> inside{0}, mostInside{0}, onMain{0}, finished{0};
  auto observe = [&] {
    if (MainLoop::onMainThread()) ++onMain;
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    int now = ++inside;
    int seen = mostInside.load();
    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    ++finished;
  };
  for (int i = 0; i < 6; ++i) {
    session->fetch(get(world().url("/hello.txt")),
                   [&](std::string, std::optional<HttpResponse>, std::optional<HttpError>) { observe(); });
    session->download(get(world().url("/kavro-data/text.txt")), g_get_tmp_dir(),
                      [&](const DownloadedFile&, std::optional<HttpResponse>, std::optional<HttpError>) { observe(); });
  }
  ASSERT_TRUE(runUntil([&] { return finished == 12; }, 30));
  EXPECT_EQ(onMain.load(), 0);
  EXPECT_EQ(mostInside.load(), 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(HttpSessionTest, DownloadCountsBytesWhileItRunsAndRemovesTheFileAfterTheCompletion) {
  constexpr int64_t kBeforeStall = 3 << 20;
  world::Fault stall;
  stall.stallAfterBytes = kBeforeStall;
  stall.stallInBody = 1.5;
  server().setFault("/kavro-data/big.bin", stall);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::atomic<bool> done{false};
  std::string file, contents;
  std::optional<HttpSession::Progress> progressInside;
  std::optional<HttpError> error;
  std::atomic<FetchId> id{0};
  id = session->download(
      get(world().url("/kavro-data/big.bin")), g_get_tmp_dir(),
      [&](const DownloadedFile& downloaded, std::optional<HttpResponse> response, std::optional<HttpError> failure) {
        file = downloaded.path;
        contents = readFile(downloaded.path);
        progressInside = session->progressOf(id);
        error = std::move(failure);
        EXPECT_EQ(response ? response->status : 0, 200);
        done = true;
      });

  // Read from another thread while the server pauses mid-body.
  std::optional<HttpSession::Progress> whileStalled;
  std::thread reader([&] {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      auto progress = session->progressOf(id);
      if (progress && progress->received == kBeforeStall) {
        whileStalled = progress;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  reader.join();
  ASSERT_TRUE(whileStalled.has_value()) << "never saw the bytes sent before the pause";
  EXPECT_EQ(whileStalled->expected, static_cast<int64_t>(kBigSize));

  ASSERT_TRUE(runUntil([&] { return done.load(); }, 30));
  EXPECT_FALSE(error.has_value());
  EXPECT_TRUE(contents == world().big());
  ASSERT_TRUE(progressInside.has_value());
  EXPECT_EQ(progressInside->received, static_cast<int64_t>(kBigSize));
  EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(g_get_tmp_dir()));
  EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(file); }, 5));
  EXPECT_FALSE(session->progressOf(id).has_value());  // forgotten before the file goes
}

TEST_F(HttpSessionTest, FailedDownloadHandsOverNoPathAndLeavesNoFile) {
  world::Fault cut;
  cut.shortBy = 1000;
  server().setFault("/kavro-data/big.bin", cut);

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  std::atomic<bool> done{false};
  std::string file = "unset";
  std::optional<HttpError> error;
  session->download(
      get(world().url("/kavro-data/big.bin")), g_get_tmp_dir(),
      [&](const DownloadedFile& downloaded, std::optional<HttpResponse>, std::optional<HttpError> failure) {
        file = downloaded.path + downloaded.sha256;
        error = std::move(failure);
        done = true;
      });
  ASSERT_TRUE(runUntil([&] { return done.load(); }, 30));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->failure, HttpFailure::ConnectionLost) << error->message;
  EXPECT_EQ(file, "");
  EXPECT_TRUE(runUntil([] { return downloadFilesLeft() == 0; }, 5));
}

TEST_F(HttpSessionTest, RequestGoesOutAsAskedAndAnHttpErrorStatusIsNoFailure) {
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  http::HttpRequest request = get(world().url("/api/hello?x=1"));
  request.method = "POST";
  request.body = R"({"op":"hi"})";
  request.headers = {{"Content-Type", "application/json"}, {"X-Kavro-Test", "yes"}};
  std::atomic<bool> done{false};
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
  session->fetch(request, [&](std::string, std::optional<HttpResponse> head, std::optional<HttpError> failure) {
    response = std::move(head);
    error = std::move(failure);
    done = true;
  });
  ASSERT_TRUE(runUntil([&] { return done.load(); }));
  EXPECT_FALSE(error.has_value());
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 405);
  EXPECT_EQ(headerOf(response->headers, "Allow"), "GET, HEAD");

  auto sent = server().lastRequest("/api/hello");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->method, "POST");
  EXPECT_EQ(sent->target, "/api/hello?x=1");
  EXPECT_EQ(sent->body, R"({"op":"hi"})");
  EXPECT_EQ(sent->header("Content-Type"), "application/json");
  EXPECT_EQ(sent->header("X-Kavro-Test"), "yes");
  EXPECT_FALSE(sent->header("Expect").has_value());
  EXPECT_FALSE(sent->header("Cookie").has_value());
  EXPECT_FALSE(sent->header("Cache-Control").has_value());
  EXPECT_FALSE(sent->header("Pragma").has_value());
}

TEST_F(HttpSessionTest, EachMethodGoesOutAsAskedWithItsBody) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    long status;
  };
  const Case cases[] = {
      {"GET", std::nullopt, 200},    {"HEAD", std::nullopt, 200}, {"PUT", "put body", 405},
      {"DELETE", std::nullopt, 405}, {"POST", std::nullopt, 405}, {"PATCH", "patch body", 405},
  };
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  for (const auto& c : cases) {
    http::HttpRequest request = get(world().url("/hello.txt"));
    request.method = c.method;
    request.body = c.body;
    Fetched fetched;
    session->fetch(request, into(fetched));
    ASSERT_TRUE(runUntil([&] { return fetched.done.load(); }, 10)) << c.method;
    EXPECT_FALSE(fetched.error.has_value()) << c.method;
    EXPECT_EQ(fetched.response ? fetched.response->status : 0, c.status) << c.method;
    if (std::string(c.method) == "HEAD") {
      EXPECT_EQ(fetched.body, "");
    }
    auto sent = server().lastRequest("/hello.txt");
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->method, c.method);
    EXPECT_EQ(sent->body, c.body.value_or("")) << c.method;
  }
}

TEST_F(HttpSessionTest, BadRequestFailsClearlyWithoutReachingTheServer) {
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  http::HttpRequest request = get(world().url("/hello.txt"));
  request.headers = {{"X-Split", "a\r\nInjected: yes"}};
  auto log = std::make_shared<StreamLog>();
  session->stream(request, recordInto(log));
  ASSERT_TRUE(runUntil([&] { return log->done; }));
  ASSERT_TRUE(log->error.has_value());
  EXPECT_NE(log->error->message.find("X-Split"), std::string::npos) << log->error->message;
  EXPECT_EQ(log->events, std::vector<std::string>{"done"});
  EXPECT_EQ(server().requests("/hello.txt"), 0);
}

TEST_F(HttpSessionTest, FetchIdsAreUniqueAcrossSessionsAndThreads) {
  auto first = HttpSession::create();
  auto second = HttpSession::create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::mutex mutex;
  std::vector<FetchId> ids;
  auto startMany = [&](HttpSession& session) {
    for (int i = 0; i < 50; ++i) {
      FetchId id = session.fetch(get(world().url("/api/hello")), [](std::string, auto, auto) {});
      std::lock_guard lock(mutex);
      ids.push_back(id);
    }
  };
  std::thread a([&] { startMany(*first); });
  std::thread b([&] { startMany(*second); });
  startMany(*first);
  startMany(*second);
  a.join();
  b.join();
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(std::set<FetchId>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), FetchId{0}), 0);
}

}  // namespace

}  // namespace http
