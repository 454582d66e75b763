// The handler against a kavro-world that means harm, for the two answers it reads whole: sealed
// pages and chunk answers. Whatever arrives, nothing crashes, memory stays bounded, the warden's
// data copy stays as it was, and the page gets what a failed fetch gives it.
#include <gtest/gtest.h>

#include "handler/upstream.h"
#include "handler_fixture.h"
#include "hostile_fault.h"
#include "peak_memory.h"

namespace handler {

using namespace handler_test;

namespace {

constexpr size_t kGigabyte = size_t{1} << 30;

// A fault of the ordinary kinds.
struct Other {
  int status = 0;
  bool reset = false;
  size_t shortBy = 0;
  double stallInBody = 0;  // after the body's first 10 bytes
  std::string location = {};
};

world::Fault other(const Other& kind) {
  world::Fault fault;
  fault.status = kind.status;
  fault.reset = kind.reset;
  fault.shortBy = kind.shortBy;
  fault.stallInBody = kind.stallInBody;
  fault.stallAfterBytes = 10;
  fault.location = kind.location;
  return fault;
}

const std::string kElsewhere = "http://127.0.0.2:9/";  // another host, where nothing answers

// What the page got: "error <failure>" for a failed task, "status <n>", or "sleep" for the sleep page.
std::string outcomeOf(const RecordingTask& task) {
  if (task.error) return std::string("error ") + nameOf(task.error->failure);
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
  std::string outcomeWith(const std::string& path, const world::Fault& fault, window::SchemeRequest request,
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

  window::SchemeRequest vox() {
    auto request = fromPage("/api/vox", "POST");
    request.body = R"({"op":"chunks","chunks":["0,0","9,9"]})";
    request.headers = {{"Content-Type", "text/plain;charset=UTF-8"}};
    return request;
  }

  warden::HaveMap have;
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
  const std::string tooLarge = "error TooLarge";
  const Case cases[] = {
      {.what = "1 GB, no length",
       .fault = hostile(world::Hostile::HugeJson, kGigabyte, true),
       .page = "sleep",
       .script = tooLarge},
      {.what = "1 GB, announced",
       .fault = hostile(world::Hostile::HugeJson, kGigabyte),
       .page = "sleep",
       .script = tooLarge},
      {.what = "gzip bomb", .fault = hostile(world::Hostile::GzipBomb, kBomb), .page = "sleep", .script = tooLarge},
      {.what = "100,000 header lines",
       .fault = hostile(world::Hostile::HeaderFlood, 100000),
       .page = "sleep",
       .script = tooLarge},
      {.what = "reset", .fault = other({.reset = true}), .page = "sleep", .script = "error ConnectionLost"},
      {.what = "body shorter than its length",
       .fault = other({.shortBy = 5}),
       .page = "sleep",
       .script = "error ConnectionLost"},
      {.what = "stall in the body, shorter than the time-out",
       .fault = other({.stallInBody = 1}),
       .page = "status 200",
       .script = "status 200"},
      {.what = "503 storm", .fault = other({.status = 503}), .page = "sleep", .script = "status 503"},
      {.what = "redirect to another host",
       .fault = other({.location = kElsewhere}),
       .page = "sleep",
       .script = "error CannotConnect"},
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
  const std::string tooLarge = "error TooLarge";
  const Case cases[] = {
      {"1 GB JSON, no length", hostile(world::Hostile::HugeJson, kGigabyte, true), tooLarge},
      {"1 GB JSON, announced", hostile(world::Hostile::HugeJson, kGigabyte), tooLarge},
      // Answers that arrive whole but do not parse pass to the page as the server sent them.
      {"JSON 100,000 deep", hostile(world::Hostile::DeepJson, 100000), "status 200"},
      {"invalid UTF-8", hostile(world::Hostile::BadUtf8, 0), "status 200"},
      {"gzip bomb", hostile(world::Hostile::GzipBomb, kBomb), tooLarge},
      {"100,000 header lines", hostile(world::Hostile::HeaderFlood, 100000), tooLarge},
      {"reset", other({.reset = true}), "error ConnectionLost"},
      {"body shorter than its length", other({.shortBy = 5}), "error ConnectionLost"},
      {"stall in the body, shorter than the time-out", other({.stallInBody = 1}), "status 200"},
      {"429 storm", other({.status = 429}), "status 429"},
      {"503 storm", other({.status = 503}), "status 503"},
      {"redirect to another host", other({.location = kElsewhere}), "error CannotConnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcomeWith("/api/vox", c.fault, vox(), cap, c.what), c.outcome);
  }
  EXPECT_TRUE(ui->matching("stop").empty());
}

}  // namespace handler
