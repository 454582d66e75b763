// The handler against a kavro-world that means harm, for the two answers it reads whole: sealed
// pages and chunk answers. Whatever arrives, nothing crashes, memory stays bounded, the warden's
// data copy stays as it was, and the page gets what a failed fetch gives it.
#include <gtest/gtest.h>

#include "handler/upstream.h"
#include "handler_fixture.h"
#include "hostile_fault.h"
#include "peak_memory.h"

using namespace handler_test;

namespace {

constexpr size_t kGigabyte = size_t{1} << 30;
constexpr int kTooLarge = -1103;
constexpr int kCannotConnect = -1004;

world::Fault other(int status, bool reset, size_t shortBy, double stall, std::string location = "") {
  world::Fault fault;
  fault.status = status;
  fault.reset = reset;
  fault.shortBy = shortBy;
  fault.stallInBody = stall;
  fault.stallAfterBytes = 10;
  fault.location = std::move(location);
  return fault;
}

const std::string kElsewhere = "http://127.0.0.2:9/";  // another host, where nothing answers

// What the page got: "error <code>" for a failed task, "status <n>", or "sleep" for the sleep page.
std::string outcomeOf(const RecordingTask& task) {
  if (task.error) return "error " + std::to_string(task.error->code);
  if (!task.finished) return "unfinished";
  if (task.body.find("The world is asleep.") != std::string::npos) return "sleep";
  return "status " + std::to_string(task.status());
}

class HostileHandler : public HandlerWorld {
 protected:
  void SetUp() override {
    worldJson = R"({"game":"Quilm","v":5,"shell":{"min":"1.0","latest":"1.2"},"sealed":["/play","/js/app.js"]})";
    pages["js/app.js"] = "console.log('sealed');\n";
    startSynced();
    have = warden->sync().have();
  }

  // Serves fault on path, answers request, and checks what every hostile answer must leave alone.
  std::string outcomeWith(const std::string& path, const world::Fault& fault, platform::SchemeRequest request,
                          double capMiB, const char* what) {
    server->setFault(path, fault);
    PeakMemory memory;
    auto task = answer(std::move(request), 30);
    expectBounded(memory, capMiB, what);
    server->clearFaults();
    settle(0.05);
    EXPECT_TRUE(handlerIdle()) << what;
    EXPECT_EQ(warden->sync().have(), have) << what;
    return outcomeOf(*task);
  }

  platform::SchemeRequest vox() {
    auto request = fromPage("/api/vox", "POST");
    request.body = R"({"op":"chunks","chunks":["0,0","9,9"]})";
    request.headers = {{"Content-Type", "text/plain;charset=UTF-8"}};
    return request;
  }

  HaveMap have;
};

}  // namespace

TEST_F(HostileHandler, SealedPagesThatMeanHarm) {
  const double cap = kSealedPageMaxBytes / double(1 << 20);
  struct Case {
    const char* what;
    world::Fault fault;
    std::string page;    // what a page load of "/play" gets
    std::string script;  // what the page's "/js/app.js" gets
  };
  const std::string tooLarge = "error " + std::to_string(kTooLarge);
  const Case cases[] = {
      {"1 GB, no length", hostile(world::Hostile::HugeJson, kGigabyte, true), "sleep", tooLarge},
      {"1 GB, announced", hostile(world::Hostile::HugeJson, kGigabyte), "sleep", tooLarge},
      {"gzip bomb", hostile(world::Hostile::GzipBomb, kBomb), "sleep", tooLarge},
      {"100,000 header lines", hostile(world::Hostile::HeaderFlood, 100000), "sleep", tooLarge},
      {"reset", other(0, true, 0, 0), "sleep", "error -1005"},
      {"body shorter than its length", other(0, false, 5, 0), "sleep", "error -1005"},
      {"stall in the body, shorter than the time-out", other(0, false, 0, 1), "status 200", "status 200"},
      {"503 storm", other(503, false, 0, 0), "sleep", "status 503"},
      {"redirect to another host", other(0, false, 0, 0, kElsewhere), "sleep",
       "error " + std::to_string(kCannotConnect)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcomeWith("/play", c.fault, pageLoad("/play"), cap, c.what), c.page);
    EXPECT_EQ(outcomeWith("/js/app.js", c.fault, fromPage("/js/app.js"), cap, c.what), c.script);
  }
  EXPECT_TRUE(ui->matching("stop").empty());
}

TEST_F(HostileHandler, ChunkAnswersThatMeanHarm) {
  const double cap = kChunkAnswerMaxBytes / double(1 << 20);
  struct Case {
    const char* what;
    world::Fault fault;
    std::string outcome;
  };
  const std::string tooLarge = "error " + std::to_string(kTooLarge);
  const Case cases[] = {
      {"1 GB JSON, no length", hostile(world::Hostile::HugeJson, kGigabyte, true), tooLarge},
      {"1 GB JSON, announced", hostile(world::Hostile::HugeJson, kGigabyte), tooLarge},
      // Answers that arrive whole but do not parse pass to the page as the server sent them.
      {"JSON 100,000 deep", hostile(world::Hostile::DeepJson, 100000), "status 200"},
      {"invalid UTF-8", hostile(world::Hostile::BadUtf8, 0), "status 200"},
      {"gzip bomb", hostile(world::Hostile::GzipBomb, kBomb), tooLarge},
      {"100,000 header lines", hostile(world::Hostile::HeaderFlood, 100000), tooLarge},
      {"reset", other(0, true, 0, 0), "error -1005"},
      {"body shorter than its length", other(0, false, 5, 0), "error -1005"},
      {"stall in the body, shorter than the time-out", other(0, false, 0, 1), "status 200"},
      {"429 storm", other(429, false, 0, 0), "status 429"},
      {"503 storm", other(503, false, 0, 0), "status 503"},
      {"redirect to another host", other(0, false, 0, 0, kElsewhere), "error " + std::to_string(kCannotConnect)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcomeWith("/api/vox", c.fault, vox(), cap, c.what), c.outcome);
  }
  EXPECT_TRUE(ui->matching("stop").empty());
}
