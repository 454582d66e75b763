// Local data files answered from disk: ranges, pieces, types, and a stop mid-answer.
#include <gtest/gtest.h>

#include "handler_fixture.h"

using namespace handler_test;

namespace {

class LocalFiles : public HandlerWorld {
 protected:
  void SetUp() override {
    dataFiles["packs/k.bin"] = warden_test::noise(1000, 7);
    dataFiles["packs/big.bin"] = warden_test::noise(1300000, 8);
    dataFiles["packs/huge.bin"] = warden_test::noise(8 << 20, 10);
    dataFiles["packs/empty.bin"] = "";
    dataFiles["tex/LOUD.PNG"] = warden_test::noise(10, 9);
    dataFiles["packs/app.js"] = "let a = 1;\n";
    dataFiles["packs/page.html"] = "<p>\n";
    startSynced();
    server->resetCounters();
  }

  std::shared_ptr<RecordingTask> get(const std::string& path, std::optional<std::string> range = std::nullopt,
                                     const char* method = "GET") {
    auto request = fromPage(path, method);
    if (range) request.headers.emplace_back("Range", *range);
    return answer(std::move(request));
  }
};

}  // namespace

TEST_F(LocalFiles, RangeTable) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::optional<std::string> contentRange;
    std::string contentLength;
  };
  const Case cases[] = {
      {std::nullopt, 200, std::nullopt, "1000"},
      {"bytes=0-", 206, "bytes 0-999/1000", "1000"},
      {"bytes=100-199", 206, "bytes 100-199/1000", "100"},
      {"bytes=900-5000", 206, "bytes 900-999/1000", "100"},
      {"bytes=-100", 206, "bytes 900-999/1000", "100"},
      {"bytes=-5000", 206, "bytes 0-999/1000", "1000"},
      {"bytes=-", 206, "bytes 0-999/1000", "1000"},
      {"bytes=1000-", 416, "bytes */1000", "0"},
      {"bytes=-0", 416, "bytes */1000", "0"},
      {"bytes=500-100", 416, "bytes */1000", "0"},
      {"bytes=0-99,200-299", 200, std::nullopt, "1000"},
      {"bytes = 0-99", 200, std::nullopt, "1000"},
      {"Bytes=0-99", 200, std::nullopt, "1000"},
  };
  const std::string& file = dataFiles["packs/k.bin"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no range)"));
    auto task = get("/packs/k.bin", c.range);
    ASSERT_TRUE(task->finished);
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->header("Content-Range"), c.contentRange);
    EXPECT_EQ(task->header("Content-Length"), c.contentLength);
    EXPECT_EQ(task->body.size(), std::stoul(c.contentLength));
    if (c.status == 416) {
      EXPECT_EQ(task->head->headers.size(), 2u);  // Content-Range and Content-Length only
      continue;
    }
    EXPECT_EQ(task->header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(task->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(task->header("Cache-Control"), "max-age=86400");
    uint64_t start = c.status == 206 ? std::stoul(c.contentRange->substr(6)) : 0;
    EXPECT_EQ(task->body, file.substr(start, task->body.size()));
    EXPECT_EQ(task->head->url, KavroAppURL("/packs/k.bin"));
    EXPECT_EQ(task->head->httpVersion, "HTTP/1.1");
  }
  EXPECT_EQ(server->requestCounts().size(), 0u);  // nothing went to the server
  EXPECT_TRUE(handlerIdle());
}

TEST_F(LocalFiles, HeadGetsTheSameHeadersWithoutABody) {
  auto get = this->get("/packs/k.bin", "bytes=100-199");
  auto head = this->get("/packs/k.bin", "bytes=100-199", "HEAD");
  ASSERT_TRUE(head->finished);
  EXPECT_EQ(head->status(), 206);
  EXPECT_EQ(head->head->headers, get->head->headers);
  EXPECT_TRUE(head->pieces.empty());
}

TEST_F(LocalFiles, EmptyFileIgnoresRanges) {
  for (const char* range : {"bytes=0-", "bytes=-5", "bytes=3-1"}) {
    auto task = get("/packs/empty.bin", range);
    ASSERT_TRUE(task->finished);
    EXPECT_EQ(task->status(), 200);
    EXPECT_EQ(task->header("Content-Length"), "0");
    EXPECT_FALSE(task->header("Content-Range"));
    EXPECT_TRUE(task->pieces.empty());
  }
}

TEST_F(LocalFiles, PiecesOfHalfAMebibyte) {
  auto task = get("/packs/big.bin?v=2");  // a query plays no part
  ASSERT_TRUE(task->finished);
  EXPECT_EQ(task->pieces, (std::vector<size_t>{524288, 524288, 251424}));
  EXPECT_EQ(task->body, dataFiles["packs/big.bin"]);
  EXPECT_EQ(server->requestCounts().size(), 0u);
}

TEST_F(LocalFiles, ContentTypes) {
  EXPECT_EQ(get("/tex/LOUD.PNG")->header("Content-Type"), "image/png");
  EXPECT_EQ(get("/packs/app.js")->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/packs/page.html")->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/tex/a%20b.png")->header("Content-Type"), "image/png");
}

TEST_F(LocalFiles, AStopMidBodyEndsTheReading) {
  auto request = fromPage("/packs/huge.bin");
  auto task = std::make_shared<RecordingTask>(request, *handler);
  task->stopAfterBytes(1);
  handler->startURLSchemeTask(task);
  ASSERT_TRUE(waitFor(*task));
  settle();
  EXPECT_TRUE(task->stopped);
  EXPECT_FALSE(task->finished);
  // Reading runs at most four pieces ahead of the main loop.
  EXPECT_LE(task->body.size(), 4u * 524288);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}

TEST_F(LocalFiles, AStopBeforeTheHeadWritesNothing) {
  auto task = start(fromPage("/packs/big.bin"));
  task->stop();  // before the disk work hands over its head
  settle();
  EXPECT_FALSE(task->head);
  EXPECT_EQ(RecordingTask::writesAfterStop.load(), 0);
  EXPECT_TRUE(handlerIdle());
}
