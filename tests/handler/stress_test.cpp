// A thousand tasks of every kind at once, stopped at random moments: nothing is written after a
// stop, every task ends, and the handler's books are empty afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "handler_fixture.h"

namespace handler {

using namespace handler_test;

namespace {

class Stress : public HandlerWorld {
 protected:
  void SetUp() override {
    worldJson = R"({"game":"Quilm","v":5,"shell":{"min":"1.0","latest":"1.2"},"sealed":["/play","/js/sealed.js"]})";
    dataFiles["packs/one.bin"] = warden_test::noise(100000, 21);
    dataFiles["packs/two.bin"] = warden_test::noise(1200000, 22);
    pages["small.txt"] = "small\n";
    pages["mid.bin"] = warden_test::noise(600000, 23);
    pages["js/sealed.js"] = "sealed();\n";
    startWorld();
    world::ReleaseOptions options;
    options.pageDigests = {{"/js/sealed.js", std::string(64, 'f')}};  // never matches
    server->setRelease(options);
    world::Fault busy;
    busy.status = 503;
    server->setFault("/sleepy", busy);
    world::Fault reset;
    reset.reset = true;
    server->setFault("/gone", reset);
    world::Fault slow;
    slow.stallBeforeHead = 0.2;
    server->setFault("/slow.txt", slow);
    makeWarden();
    ASSERT_EQ(check(), warden::ReleaseStatus::Ok);
    ASSERT_TRUE(waitUntilSynced());
    makeHandler();
  }

  window::SchemeRequest kind(int which, std::mt19937& random) {
    switch (which) {
      case 0: {
        auto request = fromPage("/packs/two.bin");
        if (random() % 2) request.headers = {{"Range", "bytes=" + std::to_string(random() % 1300000) + "-"}};
        return request;
      }
      case 1:
        return fromPage("/packs/one.bin", "HEAD");
      case 2:
        return pageLoad("/play");
      case 3:
        return fromPage("/js/sealed.js");
      case 4:
        return fromPage("/small.txt");
      case 5:
        return fromPage("/mid.bin");
      case 6:
        return pageLoad("/sleepy");
      case 7:
        return random() % 2 ? pageLoad("/gone") : fromPage("/gone");
      case 8: {
        auto request = fromPage("/api/vox", "POST");
        request.body = R"({"op":"chunks","chunks":["0,0","40,3","9,9"]})";
        return request;
      }
      case 9: {
        auto request = fromPage("/api/vox", "POST");
        request.body = R"({"op":"chunks","chunks":["900,900"]})";  // declined: no shard held
        return request;
      }
      default:
        return fromPage("/slow.txt");
    }
  }
};

}  // namespace

TEST_F(Stress, AThousandTasksWithRandomStops) {
  unsigned seed = std::getenv("KAVRO_STRESS_SEED") ? std::atoi(std::getenv("KAVRO_STRESS_SEED")) : 20261216u;
  std::mt19937 random(seed);
  SCOPED_TRACE("KAVRO_STRESS_SEED=" + std::to_string(seed));
  std::vector<std::shared_ptr<RecordingTask>> tasks;
  for (int i = 0; i < 1000; ++i) {
    auto task = std::make_shared<RecordingTask>(kind(static_cast<int>(random() % 11), random), *handler);
    task->keepBody = false;
    switch (random() % 6) {
      case 0:
        task->stopAtHead();
        break;
      case 1:
        task->stopAfterBytes(1 + random() % 700000);
        break;
      case 2: {
        double delay = (random() % 3000) / 1000.0;  // up to 3 s: also inside the sealed re-check wait
        MainLoop::after(delay, [weak = std::weak_ptr<RecordingTask>(task)] {
          if (auto alive = weak.lock()) alive->stop();
        });
        break;
      }
      default:
        break;  // runs to its end
    }
    handler->startURLSchemeTask(task);
    if (random() % 20 == 0) task->stop();  // stopped before anything could happen
    tasks.push_back(task);
  }
  ASSERT_TRUE(MainLoop::runUntil(
      [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t->ended(); }); }, 120));
  settle(3.5);  // late callbacks, and any second sealed fetch, have had their chance
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_EQ(handler->liveCount(), 0u);
  EXPECT_EQ(handler->answeredCount(), 0u);
  EXPECT_EQ(handler->upstreamCount(), 0u);
  EXPECT_EQ(handler->streamsCount(), 0u);
  EXPECT_EQ(handler->timersCount(), 0u);
  int stopped = 0, finished = 0, failed = 0;
  for (const auto& t : tasks) {
    stopped += t->stopped;
    finished += t->finished;
    failed += t->error.has_value();
  }
  std::printf("stress: %d finished, %d failed, %d stopped\n", finished, failed, stopped);
  EXPECT_GT(stopped, 100);
  EXPECT_GT(finished, 100);
}

// Chunk requests and sealed page loads stopped again and again while their whole-body fetches run:
// the test keeps no task, so the handler's references are the last, and none of them may be let
// go on a network or worker thread (the web view's task object lives on the main thread).
TEST_F(Stress, StoppedTasksAreLetGoOnTheMainThreadOnly) {
  world::Fault slow;
  slow.stallBeforeHead = 0.03;
  server->setFault("/api/vox", slow);
  server->setFault("/play", slow);
  std::mt19937 random(20261217u);
  std::vector<std::weak_ptr<RecordingTask>> tasks;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 12; ++i) {
      window::SchemeRequest request;
      if (i % 3 == 0) {
        request = pageLoad("/play");
      } else {
        request = fromPage("/api/vox", "POST");
        request.body = R"({"op":"chunks","chunks":["0,0","40,3"]})";
      }
      auto task = std::make_shared<RecordingTask>(std::move(request), *handler);
      task->keepBody = false;
      handler->startURLSchemeTask(task);
      // Some run to their end; the others stop before, during or after the server's answer.
      if (i % 4 != 3) {
        MainLoop::after((random() % 60) / 1000.0, [weak = std::weak_ptr<RecordingTask>(task)] {
          if (auto alive = weak.lock()) alive->stop();
        });
      }
      tasks.push_back(task);
    }
    settle(0.02);
  }
  ASSERT_TRUE(MainLoop::runUntil(
      [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.expired(); }); }, 60))
      << "a task is still held";
  EXPECT_EQ(RecordingTask::releasedOffMain.load(), 0);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  settle(0.3);
  EXPECT_TRUE(handlerIdle());
}

}  // namespace handler
