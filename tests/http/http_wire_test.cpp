// What goes over the wire: response heads byte for byte from a canned loopback server, and
// redirects from it to kavro-world.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "canned_server.h"
#include "http/session.h"
#include "http_world.h"

namespace http {

namespace {

using namespace http_test;

// Packs text as a gzip body in one call. Window bits 31 means the largest window, 15, plus 16,
// which asks zlib for a gzip wrapper instead of a zlib one. An empty result means failure, since
// even empty input gives a gzip header and trailer; the caller asserts on that.
std::string gzipped(const std::string& plain) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound is the worst-case size for this stream's settings, so it has to come after
  // deflateInit2, and it is what lets a single deflate with Z_FINISH reach Z_STREAM_END.
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // Cuts the buffer from the bound to the bytes produced; the test takes its Content-Length from
  // this size.
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

TEST(HttpWire, HeadersArriveAsWrittenTheBodyDecodedAndCookiesAreNeitherKeptNorSent) {
  const std::string plain = textLines(2000);
  const std::string coded = gzipped(plain);
  ASSERT_FALSE(coded.empty());
  // The first answer mixes header cases, sets two cookies, and has an empty value and one with
  // inner double spaces, so that any tidying by the session shows. Its Content-Length counts the
  // compressed bytes.
  CannedServer server({
      "HTTP/1.1 200 OK\r\n"
      "x-lower: a\r\n"
      "Content-Type: text/plain\r\n"
      "Set-Cookie: session=1; Path=/\r\n"
      "Content-Encoding: gzip\r\n"
      "SET-COOKIE: b=2\r\n"
      "X-Empty:\r\n"
      "X-Spaced:   kept  inside  \r\n"
      "Content-Length: " +
          std::to_string(coded.size()) +
          "\r\n"
          "Connection: close\r\n"
          "\r\n" +
          coded,
      "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n",
  });
  ASSERT_TRUE(server.ok());

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  session->stream(get(server.url("/first")), recordInto(log));
  ASSERT_TRUE(runUntil([&] { return log->done; }));
  ASSERT_FALSE(log->error.has_value()) << log->error->message;
  EXPECT_EQ(log->body, plain);
  ASSERT_TRUE(log->head.has_value());
  // Names keep their case and repeated ones stay apart; only the blanks around a value go, so "
  // kept  inside  " becomes "kept  inside". Content-Encoding and Content-Length still describe the
  // compressed body, although the log holds the decoded text.
  EXPECT_EQ(log->head->headers, (util::Headers{
                                    {"x-lower", "a"},
                                    {"Content-Type", "text/plain"},
                                    {"Set-Cookie", "session=1; Path=/"},
                                    {"Content-Encoding", "gzip"},
                                    {"SET-COOKIE", "b=2"},
                                    {"X-Empty", ""},
                                    {"X-Spaced", "kept  inside"},
                                    {"Content-Length", std::to_string(coded.size())},
                                    {"Connection", "close"},
                                }));

  // The same session asks again after being given two cookies; a new session would have none to
  // send and would prove nothing.
  Fetched second;
  session->fetch(get(server.url("/second")), into(second));
  ASSERT_TRUE(runUntil([&] { return second.done.load(); }));
  ASSERT_TRUE(second.response.has_value());
  EXPECT_EQ(second.response->status, 204);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // rfind with position 0 can match only at the start, so this checks the request line as a
  // prefix.
  EXPECT_EQ(requests[0].rfind("GET /first HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept-Encoding: "), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("gzip"), std::string::npos) << requests[0];
  // Both requests are searched, as the second is the one that could carry cookies. "If-" covers
  // conditional headers such as If-None-Match.
  for (const auto& request : requests) {
    EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
    EXPECT_EQ(request.find("Cache-Control"), std::string::npos) << request;
    EXPECT_EQ(request.find("Pragma"), std::string::npos) << request;
    EXPECT_EQ(request.find("If-"), std::string::npos) << request;
  }
}

// httplib ignores the body of a GET, so this one is looked at on the wire.
TEST(HttpWire, AGetWithABodyStaysAGet) {
  CannedServer server({"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"});
  ASSERT_TRUE(server.ok());
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto request = get(server.url("/query"));
  request.body = "{\"q\":1}";
  Fetched fetched;
  session->fetch(request, into(fetched));
  ASSERT_TRUE(runUntil([&] { return fetched.done.load(); }));
  EXPECT_FALSE(fetched.error.has_value());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /query HTTP/1.1\r\n", 0), 0u) << requests[0];
  // The body {"q":1} is 7 bytes long; the length shows that it was announced while the method
  // stayed GET.
  EXPECT_NE(requests[0].find("\r\nContent-Length: 7\r\n"), std::string::npos) << requests[0];
}

// One world serves the whole suite, because building it writes a 16 MiB file. Its request counts
// therefore add up across the tests that use it.
class HttpRedirect : public testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new TestWorld(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  static TestWorld* world_;
};
TestWorld* HttpRedirect::world_ = nullptr;

TEST_F(HttpRedirect, FollowedToTheEndAndOnlyTheFinalAnswerIsShown) {
  // Has to come before url(), which dereferences a server that does not exist when making the
  // world failed.
  ASSERT_EQ(world_->error(), "");
  const std::string target = world_->url("/hello.txt");
  // Each hop has its own header and a 6-byte body, "moved\n", so a redirect that leaks into the
  // result is visible in either place.
  auto hop = [&](int status, const std::string& location) {
    return "HTTP/1.1 " + std::to_string(status) + " Elsewhere\r\nLocation: " + location +
           "\r\nX-Hop: yes\r\nContent-Length: 6\r\nConnection: close\r\n\r\nmoved\n";
  };
  // A relative hop on the same server, then one to another server; once for each shape.
  CannedServer server({hop(302, "/second"), hop(301, target), hop(307, "/second"), hop(308, target)});
  ASSERT_TRUE(server.ok());

  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  auto log = std::make_shared<StreamLog>();
  session->stream(get(server.url("/")), recordInto(log));
  ASSERT_TRUE(runUntil([&] { return log->done; }));
  // The stream uses up the first two answers and the fetch the last two, so the stream must be
  // done before the fetch starts.
  Fetched fetched;
  session->fetch(get(server.url("/")), into(fetched));
  ASSERT_TRUE(runUntil([&] { return fetched.done.load(); }));

  ASSERT_FALSE(log->error.has_value()) << log->error->message;
  // A hop that was shown would add a second "head" event, and its body would stand before the
  // final text.
  EXPECT_EQ(std::count(log->events.begin(), log->events.end(), "head"), 1);
  ASSERT_TRUE(log->head.has_value());
  EXPECT_EQ(log->head->status, 200);
  EXPECT_EQ(log->head->url, target);
  EXPECT_FALSE(headerOf(log->head->headers, "X-Hop").has_value());
  EXPECT_EQ(log->body, TestWorld::hello());

  ASSERT_FALSE(fetched.error.has_value()) << fetched.error->message;
  ASSERT_TRUE(fetched.response.has_value());
  EXPECT_EQ(fetched.response->status, 200);
  EXPECT_EQ(fetched.response->url, target);
  EXPECT_FALSE(headerOf(fetched.response->headers, "X-Hop").has_value());
  EXPECT_EQ(fetched.body, TestWorld::hello());

  // Two runs of two hops make 4 requests here; the last step of each run goes to the world, which
  // counts 2.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].rfind("GET / HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(requests[1].rfind("GET /second HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(world_->server().requests("/hello.txt"), 2);
}

}  // namespace

}  // namespace http
