// A big body moves only as fast as the web view reads it: a local file is read from disk, and a
// passed-through body released by the server's window, at most a few MiB ahead of the reads.
#include <gtest/gtest.h>

#include "handler_fixture.h"

namespace handler {

using namespace handler_test;

namespace {

// Local files: the low-water mark, the batch handed over and the one read meanwhile.
constexpr size_t kFileAhead = 3 << 20;
// Pass-through: the stream's window and one hand-over of the network thread.
constexpr size_t kStreamAhead = (4 << 20) + (128 << 10);

struct Case {
  const char* name;
  const char* path;
  size_t ahead;
};

const Case kCases[] = {
    {"local file", "/packs/huge.bin", kFileAhead},
    {"pass-through", "/big.bin", kStreamAhead},
};

class Pacing : public HandlerWorld {
 protected:
  void SetUp() override {
    dataFiles["packs/huge.bin"] = warden_test::noise(16 << 20, 10);
    pages["big.bin"] = warden_test::noise(16 << 20, 11);
    startSynced();
  }

  const std::string& bytesOf(const Case& c) {
    return std::string(c.path) == "/big.bin" ? pages["big.bin"] : dataFiles["packs/huge.bin"];
  }

  std::shared_ptr<RecordingTask> startPaced(const Case& c) {
    auto task = std::make_shared<RecordingTask>(fromPage(c.path), *handler);
    task->paced = true;
    handler->startURLSchemeTask(task);
    return task;
  }

  // Lets the handler go as far ahead as it will: until it waits for the task to read, or ends.
  static bool untilWaiting(const RecordingTask& task) {
    return MainLoop::runUntil([&] { return task.wishing() || task.ended(); }, 20);
  }
};

}  // namespace

TEST_F(Pacing, TheHandlerStaysWithinAFewMebibytesOfWhatTheWebViewRead) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto task = startPaced(c);
    ASSERT_TRUE(untilWaiting(*task));
    settle(0.3);  // anything it would still send arrives meanwhile
    EXPECT_FALSE(task->ended()) << "the whole body went ahead of the reads";
    EXPECT_LE(task->unread, c.ahead);
    EXPECT_GE(task->drainMark, 64u << 10) << "a tiny mark would starve the reads";
    size_t read = 0;
    while (!task->ended() || task->unread > 0) {
      read += task->read(512 << 10);
      ASSERT_TRUE(untilWaiting(*task));
      ASSERT_LE(task->unread, c.ahead) << "after " << read << " bytes read";
    }
    EXPECT_LE(task->mostUnread, c.ahead);
    ASSERT_TRUE(task->finished);
    EXPECT_EQ(task->status(), 200);
    EXPECT_EQ(task->body, bytesOf(c));
    EXPECT_EQ(read, bytesOf(c).size());
    EXPECT_TRUE(handlerIdle());
  }
}

TEST_F(Pacing, AStopWhileWaitingForTheReadsEndsEverything) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto task = startPaced(c);
    ASSERT_TRUE(untilWaiting(*task));
    ASSERT_TRUE(task->wishing());
    task->read(1 << 20);
    task->stop();
    EXPECT_FALSE(task->wishing());
    settle(0.5);
    EXPECT_TRUE(handlerIdle());
    EXPECT_LT(task->received, bytesOf(c).size());
  }
  EXPECT_EQ(RecordingTask::writesAfterStop, 0);
}

TEST_F(Pacing, ATaskThatReadsEverythingAtOnceNeverWaits) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto task = answer(fromPage(c.path));
    ASSERT_TRUE(task->finished);
    EXPECT_EQ(task->body, bytesOf(c));
    EXPECT_TRUE(handlerIdle());
  }
}

}  // namespace handler
