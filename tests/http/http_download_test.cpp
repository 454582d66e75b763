// Downloads hash their bytes as they write them: the digest handed over is the digest of exactly
// the file's bytes however the body arrives, and a body cut short or a disk that fills hands over
// no file and no digest.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "http/kept_download.h"
#include "http/session.h"
#include "http_world.h"
#include "temp_dir.h"
#include "util/seal.h"

namespace http {

namespace {

using namespace http_test;

// What a download's completion saw, with the file's bytes read while it still existed.
struct Downloaded {
  std::atomic<bool> done{false};
  DownloadedFile file;
  std::string bytesOnDisk;
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

int64_t fileSizeOf(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

int filesIn(const std::string& folder) {
  int count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

TEST(KeptDownloadFiles, AValidatorBelongsToThePartItIsBesideAndEveryOtherNameToItself) {
  EXPECT_EQ(http::validatorPathOf("/s/kept-ab.part"), "/s/kept-ab.part.validator");
  struct Case {
    const char* name;
    const char* download;
  };
  const Case cases[] = {
      {"/s/kept-ab.part", "/s/kept-ab.part"},
      {"/s/kept-ab.part.validator", "/s/kept-ab.part"},
      {"kept-ab.part.validator", "kept-ab.part"},
      {"kept-ab.part.validator.validator", "kept-ab.part.validator"},
      {"kept-ab.part.validatorx", "kept-ab.part.validatorx"},
      {"kept-ab.part.Validator", "kept-ab.part.Validator"},
      {".validator", ""},
      {"validator", "validator"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::keptDownloadOf(c.name), c.download) << c.name;
  EXPECT_EQ(http::keptDownloadOf(http::validatorPathOf("/s/x.part")), "/s/x.part");
}

class HttpDownloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new TestWorld(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(world_->error(), "");
    server().clearFaults();
    session_ = HttpSession::create();
    ASSERT_NE(session_, nullptr);
  }

  // Downloads path into folder and waits for the completion.
  void download(const std::string& path, const std::string& folder, Downloaded& into,
                const std::string& resumePath = {}) {
    session_->download(
        get(world().url(path)), folder,
        [&into](const DownloadedFile& file, std::optional<HttpResponse> response, std::optional<HttpError> error) {
          into.file = file;
          if (!file.path.empty()) into.bytesOnDisk = readFile(file.path);
          into.response = std::move(response);
          into.error = std::move(error);
          into.done = true;
        },
        resumePath);
    ASSERT_TRUE(runUntil([&] { return into.done.load(); }, 60));
  }

  static world::World& server() { return world_->server(); }
  static TestWorld& world() { return *world_; }

  static TestWorld* world_;
  std::unique_ptr<HttpSession> session_;
  TempDir staging_;
};
TestWorld* HttpDownloadTest::world_ = nullptr;

struct ShapeCase {
  const char* name;
  const char* path;
  world::Fault fault;
};

class DownloadShapeTest : public HttpDownloadTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(DownloadShapeTest, TheDigestIsOfExactlyTheDecodedBytesWrittenHoweverTheyArrive) {
  const ShapeCase& c = GetParam();
  server().setFault(c.path, c.fault);
  Downloaded got;
  download(c.path, staging_.path(), got);

  ASSERT_FALSE(got.error.has_value()) << got.error->message;
  ASSERT_TRUE(got.response.has_value());
  EXPECT_EQ(got.response->status, 200);
  const std::string& expected = std::string(c.path) == "/kavro-data/big.bin" ? world().big() : world().text();
  EXPECT_TRUE(got.bytesOnDisk == expected);
  EXPECT_EQ(got.file.bytes, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(got.file.sha256, util::KavroSHA256Hex(expected));
  EXPECT_EQ(got.file.sha256, util::KavroSHA256Hex(got.bytesOnDisk));
  EXPECT_TRUE(runUntil([&] { return filesIn(staging_.path()) == 0; }, 5));
}

world::Fault faultWith(void (*set)(world::Fault&)) {
  world::Fault fault;
  set(fault);
  return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DownloadShapeTest,
    testing::Values(
        // 16 MiB in curl's pieces of at most 16 KiB: a thousand updates of the digest.
        ShapeCase{"Plain", "/kavro-data/big.bin", {}},
        ShapeCase{"Chunked", "/kavro-data/big.bin", faultWith([](world::Fault& f) { f.chunked = true; })},
        // The wire carries gzip; the file and its digest hold the decoded text.
        ShapeCase{"Gzipped", "/kavro-data/text.txt", faultWith([](world::Fault& f) { f.gzip = true; })},
        ShapeCase{"PausedMidBody", "/kavro-data/big.bin", faultWith([](world::Fault& f) {
                    f.stallAfterBytes = 100001;  // mid-piece, off every block boundary
                    f.stallInBody = 0.3;
                  })}),
    [](const testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

TEST_F(HttpDownloadTest, ARedirectsOwnBodyNeverReachesTheFileOrItsDigest) {
  world::Fault moved;
  moved.location = "/kavro-data/text.txt";
  server().setFault("/moved/to-text", moved);
  Downloaded got;
  download("/moved/to-text", staging_.path(), got);
  ASSERT_FALSE(got.error.has_value()) << got.error->message;
  EXPECT_TRUE(got.bytesOnDisk == world().text());
  EXPECT_EQ(got.file.bytes, static_cast<int64_t>(world().text().size()));
  EXPECT_EQ(got.file.sha256, util::KavroSHA256Hex(world().text()));
}

TEST_F(HttpDownloadTest, ABodyCutShortHandsOverNoFileAndNoDigest) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    world::Fault cut;
    cut.shortBy = 5000;
    cut.chunked = chunked;
    server().setFault("/kavro-data/big.bin", cut);
    Downloaded got;
    download("/kavro-data/big.bin", staging_.path(), got);
    ASSERT_TRUE(got.error.has_value());
    EXPECT_EQ(got.file.path, "");
    EXPECT_EQ(got.file.sha256, "");
    EXPECT_EQ(got.file.bytes, 0);
    EXPECT_TRUE(runUntil([&] { return filesIn(staging_.path()) == 0; }, 5));
  }
}

TEST_F(HttpDownloadTest, ADiskThatFillsFailsTheDownloadWithNoFileAndNoDigest) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a 1 MiB tmpfs as the staging folder needs root";
  TempDir mountPoint;
  if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint.path()};

  struct Case {
    const char* name;
    bool chunked;
    const char* why;  // in the error's message
  };
  // With its size announced the body is refused before a byte is written; without, the write
  // that finds the disk full fails it.
  const Case cases[] = {{"size announced", false, "do not fit"}, {"chunked", true, "would leave less than"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world::Fault chunked;
    chunked.chunked = c.chunked;
    server().setFault("/kavro-data/big.bin", chunked);
    server().resetCounters();
    Downloaded got;
    download("/kavro-data/big.bin", mountPoint.path(), got);  // 16 MiB into 1 MiB
    ASSERT_TRUE(got.error.has_value());
    EXPECT_EQ(got.error->failure, HttpFailure::NoSpace) << got.error->message;
    EXPECT_NE(got.error->message.find(c.why), std::string::npos) << got.error->message;
    EXPECT_EQ(got.file.path, "");
    EXPECT_EQ(got.file.sha256, "");
    EXPECT_TRUE(runUntil([&] { return filesIn(mountPoint.path()) == 0; }, 5));
  }
  server().clearFaults();

  // The same session downloads whole once there is room again.
  Downloaded small;
  download("/kavro-data/text.txt", mountPoint.path(), small);
  ASSERT_FALSE(small.error.has_value()) << small.error->message;
  EXPECT_EQ(small.file.sha256, util::KavroSHA256Hex(world().text()));
}

// A download cut off mid-way goes on from its kept bytes, and starts over whenever those bytes
// cannot be trusted to be the start of the file the server has now.
TEST_F(HttpDownloadTest, ACutDownloadGoesOnFromWhereItStopped) {
  const std::string bigFile = server().folder() + "/data/big.bin";
  const std::string original = world().big();
  const std::string changed = noise(kBigSize, 99);
  struct Case {
    const char* name;
    std::function<void()> between;  // what changes before the second attempt
    const char* range;              // the second request's Range; null: none sent
    bool resumed;                   // the second answer went on from the kept bytes
    const std::string* whole;       // the file the second attempt ends with
  };
  world::Fault ignoring;
  ignoring.ignoreRange = true;
  world::Fault missing;
  missing.status = 503;
  missing.times = 1;
  const Case cases[] = {
      {"the server goes on", [] {}, "bytes=5242880-", true, &original},
      {"the server ignores the range", [&] { server().setFault("/kavro-data/big.bin", ignoring); }, "bytes=5242880-",
       false, &original},
      {"the file changed", [&] { writeFile(bigFile, changed); }, "bytes=5242880-", false, &changed},
      {"an error answer drops the kept bytes",
       [&] {
         server().setFault("/kavro-data/big.bin", missing);
         Downloaded refused;
         download("/kavro-data/big.bin", staging_.path(), refused, staging_.file("big.part"));
         EXPECT_EQ(refused.response->status, 503);
         EXPECT_FALSE(std::filesystem::exists(staging_.file("big.part"))) << "a range that fails is not asked again";
         EXPECT_FALSE(std::filesystem::exists(staging_.file("big.part.validator")));
       },
       nullptr, false, &original},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(bigFile, original);
    server().clearFaults();
    world::Fault cut;
    cut.cutAfter = 5 << 20;
    cut.times = 1;
    server().setFault("/kavro-data/big.bin", cut);
    const std::string part = staging_.file("big.part");
    std::filesystem::remove(part);
    std::filesystem::remove(part + ".validator");

    Downloaded first;
    download("/kavro-data/big.bin", staging_.path(), first, part);
    ASSERT_TRUE(first.error.has_value());
    EXPECT_EQ(first.error->failure, HttpFailure::ConnectionLost) << first.error->message;
    EXPECT_EQ(first.file.path, "");
    EXPECT_EQ(fileSizeOf(part), 5 << 20) << "what arrived is kept";
    EXPECT_TRUE(std::filesystem::exists(http::validatorPathOf(part)));
    // A sweep that keeps the kept download's files keeps all that the cut left.
    for (const auto& left : std::filesystem::directory_iterator(staging_.path()))
      EXPECT_EQ(http::keptDownloadOf(left.path().string()), part) << left.path();

    c.between();
    server().resetCounters();
    Downloaded second;
    download("/kavro-data/big.bin", staging_.path(), second, part);
    ASSERT_FALSE(second.error.has_value()) << second.error->message;
    EXPECT_EQ(second.response->status, c.resumed ? 206 : 200);
    EXPECT_EQ(second.file.sha256, util::KavroSHA256Hex(*c.whole));
    EXPECT_EQ(second.bytesOnDisk, *c.whole);
    EXPECT_EQ(second.file.bytes, static_cast<int64_t>(kBigSize));
    auto request = server().lastRequest("/kavro-data/big.bin");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Range"), c.range ? std::optional<std::string>(c.range) : std::nullopt);
    EXPECT_EQ(request->header("If-Range").has_value(), c.range != nullptr);
    // A coded part could not be joined to the kept bytes: a range asks for the bytes as they are.
    if (c.range) {
      EXPECT_EQ(request->header("Accept-Encoding"), "identity");
    }
    EXPECT_EQ(server().bodyBytesSent(),
              c.resumed ? static_cast<int64_t>(kBigSize - (5 << 20)) : static_cast<int64_t>(kBigSize));
    EXPECT_FALSE(std::filesystem::exists(part)) << "a whole download is handed over and goes";
    EXPECT_FALSE(std::filesystem::exists(part + ".validator"));
  }
  writeFile(bigFile, original);
  server().clearFaults();
}

// A download dropped before its body ended, by cancelling it or by closing its session (the
// program quitting), keeps what arrived; the next attempt, from a new session, asks for the rest.
TEST_F(HttpDownloadTest, ADroppedDownloadKeepsItsBytesForTheNextAttempt) {
  const std::string part = staging_.file("big.part");
  for (bool closeSession : {false, true}) {
    SCOPED_TRACE(closeSession ? "the session closed" : "cancelled");
    std::filesystem::remove(part);
    std::filesystem::remove(part + ".validator");
    world::Fault stall;
    stall.stallAfterBytes = 3 << 20;
    stall.stallInBody = 10;
    stall.times = 1;
    server().setFault("/kavro-data/big.bin", stall);
    std::atomic<bool> called{false};
    auto id = session_->download(
        get(world().url("/kavro-data/big.bin")), staging_.path(),
        [&](const DownloadedFile&, std::optional<HttpResponse>, std::optional<HttpError>) { called = true; }, part);
    ASSERT_TRUE(runUntil([&] { return fileSizeOf(part) == (3 << 20); }, 30));
    if (closeSession) {
      session_.reset();
      session_ = HttpSession::create();
    } else {
      session_->cancel(id);
    }
    server().resetCounters();
    Downloaded next;
    download("/kavro-data/big.bin", staging_.path(), next, part);
    ASSERT_FALSE(next.error.has_value()) << next.error->message;
    EXPECT_FALSE(called);
    EXPECT_EQ(next.response->status, 206);
    EXPECT_EQ(server().lastRequest("/kavro-data/big.bin")->header("Range"), "bytes=3145728-");
    EXPECT_EQ(server().bodyBytesSent(), static_cast<int64_t>(kBigSize - (3 << 20)));
    EXPECT_EQ(next.file.sha256, util::KavroSHA256Hex(world().big()));
    EXPECT_EQ(next.bytesOnDisk, world().big());
  }
  server().clearFaults();
}

// Kept bytes with the validator of the file the server has now, as a cut download leaves them.
class KeptBytesTest : public HttpDownloadTest {
 protected:
  std::string part() const { return staging_.file("big.part"); }

  // A first download of big.bin cut after `bytes`, leaving them and their validator.
  void keepFirst(size_t bytes) {
    std::filesystem::remove(part());
    std::filesystem::remove(part() + ".validator");
    world::Fault cut;
    cut.cutAfter = bytes;
    cut.times = 1;
    server().setFault("/kavro-data/big.bin", cut);
    Downloaded first;
    download("/kavro-data/big.bin", staging_.path(), first, part());
    ASSERT_TRUE(first.error.has_value());
    ASSERT_EQ(fileSizeOf(part()), static_cast<int64_t>(bytes));
    server().clearFaults();
    server().resetCounters();
  }

  // The validator the server gives big.bin now.
  std::string etag() {
    Downloaded probe;
    std::string etag;
    session_->fetch(get(world().url("/kavro-data/big.bin")),
                    [&](std::string, std::optional<HttpResponse> response, std::optional<HttpError>) {
                      etag = response ? response->headers.find("ETag").value_or("") : "";
                      probe.done = true;
                    });
    EXPECT_TRUE(runUntil([&] { return probe.done.load(); }));
    return etag;
  }
};

// A part that cannot be the rest of the kept bytes drops them, and the same download asks again for
// the whole file: it ends whole, never stuck on the kept bytes.
TEST_F(KeptBytesTest, APartThatCannotGoOnStartsTheDownloadOverClean) {
  const int64_t size = static_cast<int64_t>(kBigSize);
  struct Case {
    const char* name;
    world::Fault fault;  // on the ranged request only
  };
  auto with = [](std::vector<std::pair<std::string, std::string>> headers, int status = 0, bool gzip = false) {
    world::Fault fault;
    fault.headers = std::move(headers);
    fault.status = status;
    fault.gzip = gzip;
    fault.times = 1;
    return fault;
  };
  const std::string rest = std::to_string(5 << 20) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  const Case cases[] = {
      {"a part in a content coding", with({}, 0, true)},
      {"a part of another version", with({{"ETag", "\"another-version\""}})},
      {"a part with no validator", with({{"ETag", "W/\"weak\""}, {"Last-Modified", "Mon, 01 Jan 2001 00:00:00 GMT"}})},
      {"a part from another byte",
       with({{"Content-Range", "bytes 1-" + std::to_string(size - 1) + "/" + std::to_string(size)}})},
      {"a part past the end",
       with({{"Content-Range", "bytes 5242880-" + std::to_string(size) + "/" + std::to_string(size)}})},
      {"a part with a signed start", with({{"Content-Range", "bytes +" + rest}})},
      {"a part with no range", with({{"Content-Range", ""}})},
      {"a 416 for a longer file", with({{"Content-Range", "bytes */" + std::to_string(size + 10)}}, 416)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keepFirst(5 << 20);
    server().setFault("/kavro-data/big.bin", c.fault);
    Downloaded got;
    download("/kavro-data/big.bin", staging_.path(), got, part());
    ASSERT_FALSE(got.error.has_value()) << got.error->message;
    EXPECT_EQ(got.response->status, 200);
    EXPECT_FALSE(got.file.continued);
    EXPECT_EQ(got.file.sha256, util::KavroSHA256Hex(world().big()));
    EXPECT_TRUE(got.bytesOnDisk == world().big());
    EXPECT_EQ(server().requests("/kavro-data/big.bin"), 2) << "the range, then the whole file";
    auto again = server().lastRequest("/kavro-data/big.bin");
    EXPECT_EQ(again->header("Range"), std::nullopt);
    EXPECT_EQ(again->header("If-Range"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_FALSE(std::filesystem::exists(part() + ".validator"));
  }
  server().clearFaults();
}

// Kept bytes stay only when the connection was cut or never made; any other failure drops them and
// their validator, so the next attempt asks for the whole file instead of the same failing range.
TEST_F(KeptBytesTest, KeptBytesStayOnlyWhenTheConnectionWasCut) {
  struct Case {
    const char* name;
    world::Fault fault;
    bool kept;
  };
  auto fault = [](void (*set)(world::Fault&)) {
    world::Fault f;
    set(f);
    f.times = 1;
    return f;
  };
  const Case cases[] = {
      {"busy", fault([](world::Fault& f) { f.status = 503; }), false},
      {"missing", fault([](world::Fault& f) { f.status = 404; }), false},
      {"a server error page", fault([](world::Fault& f) { f.status = 500, f.html = true; }), false},
      {"cut again", fault([](world::Fault& f) { f.cutAfter = 1 << 20; }), true},
      {"reset before an answer", fault([](world::Fault& f) { f.reset = true; }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keepFirst(5 << 20);
    server().setFault("/kavro-data/big.bin", c.fault);
    Downloaded failed;
    download("/kavro-data/big.bin", staging_.path(), failed, part());
    EXPECT_TRUE(failed.error || (failed.response && failed.response->status != 206));
    EXPECT_FALSE(failed.file.continued);
    EXPECT_EQ(std::filesystem::exists(part()), c.kept);
    EXPECT_EQ(std::filesystem::exists(part() + ".validator"), c.kept);
    EXPECT_TRUE(runUntil([&] { return filesIn(staging_.path()) == (c.kept ? 2 : 0); }, 5))
        << "an error page's own file goes after its completion";

    server().clearFaults();
    server().resetCounters();
    Downloaded next;
    download("/kavro-data/big.bin", staging_.path(), next, part());
    ASSERT_FALSE(next.error.has_value()) << next.error->message;
    EXPECT_EQ(next.file.sha256, util::KavroSHA256Hex(world().big()));
    auto request = server().lastRequest("/kavro-data/big.bin");
    EXPECT_EQ(request->header("Range").has_value(), c.kept);
  }
}

// A kept file that is already whole (cut after its last byte, or kept by a step that failed later)
// gets a 416 for the bytes after its end, naming its own length: it is handed over, not thrown away.
TEST_F(KeptBytesTest, A416ForTheKeptFilesOwnLengthHandsTheKeptFileOver) {
  std::filesystem::remove(part());
  writeFile(part(), world().big());
  writeFile(part() + ".validator", etag());
  server().resetCounters();
  Downloaded got;
  download("/kavro-data/big.bin", staging_.path(), got, part());
  ASSERT_FALSE(got.error.has_value()) << got.error->message;
  EXPECT_EQ(got.response->status, 416);
  EXPECT_TRUE(got.file.continued);
  EXPECT_EQ(got.file.bytes, static_cast<int64_t>(kBigSize));
  EXPECT_EQ(got.file.sha256, util::KavroSHA256Hex(world().big()));
  EXPECT_TRUE(got.bytesOnDisk == world().big()) << "the 416's own body is not the file's";
  EXPECT_EQ(server().lastRequest("/kavro-data/big.bin")->header("Range"), "bytes=" + std::to_string(kBigSize) + "-");
  EXPECT_LT(server().bodyBytesSent(), 100);
  EXPECT_FALSE(std::filesystem::exists(part())) << "handed over and removed like any download";
  EXPECT_FALSE(std::filesystem::exists(part() + ".validator"));
}

// The kept file may live on another file system than the staging folder: its room is what counts,
// before the first byte and, with no length given, while the body is written.
TEST_F(KeptBytesTest, TheRoomIsThatOfTheFileSystemTheBodyIsWrittenTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir mountPoint;
  if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint.path()};
  const std::string kept = mountPoint.path() + "/big.part";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no length" : "length given");
    world::Fault shape;
    shape.chunked = chunked;
    server().setFault("/kavro-data/big.bin", shape);
    server().resetCounters();
    Downloaded got;
    // 16 MiB; the staging folder has room, the kept file's disk 4 MiB.
    download("/kavro-data/big.bin", staging_.path(), got, kept);
    ASSERT_TRUE(got.error.has_value());
    EXPECT_EQ(got.error->failure, HttpFailure::NoSpace) << got.error->message;
    EXPECT_NE(got.error->message.find(mountPoint.path()), std::string::npos) << got.error->message;
    EXPECT_EQ(filesIn(mountPoint.path()), 0) << "no kept bytes hold the full disk";
    EXPECT_NE(got.error->message.find(chunked ? "would leave less than" : "do not fit"), std::string::npos);
  }
  server().clearFaults();
}

}  // namespace

}  // namespace http
