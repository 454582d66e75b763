// Failure kinds: curl's result codes as the session reports them, and the same kinds as they
// arrive from real failing servers and refused requests.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canned_server.h"
#include "http/failure.h"
#include "http_world.h"

namespace http {

namespace {

using namespace http_test;

// Assertions compare these names rather than the enum values, so a mismatch prints two readable
// words. The switch has no default, which lets a compiler that checks enum switches point out an
// enumerator without a case.
const char* nameOf(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::TimedOut:
      return "TimedOut";
    case HttpFailure::BadURL:
      return "BadURL";
    case HttpFailure::HostNotFound:
      return "HostNotFound";
    case HttpFailure::CannotConnect:
      return "CannotConnect";
    case HttpFailure::ConnectionLost:
      return "ConnectionLost";
    case HttpFailure::TooManyRedirects:
      return "TooManyRedirects";
    case HttpFailure::TLS:
      return "TLS";
    case HttpFailure::BadResponse:
      return "BadResponse";
    case HttpFailure::TooLarge:
      return "TooLarge";
    case HttpFailure::Cancelled:
      return "Cancelled";
    case HttpFailure::NoSpace:
      return "NoSpace";
    case HttpFailure::Proxy:
      return "Proxy";
    case HttpFailure::Other:
      return "Other";
  }
  // Reached when no case matches. A kind added to HttpFailure needs its own case above, because
  // two unlisted kinds would both give "?" and compare equal.
  return "?";
}

// Checks the mapping alone, without a session or a server, so codes that are hard to provoke over
// a real connection can be covered too.
TEST(HttpFailure, CurlCodesTable) {
  struct Case {
    CURLcode code;
    HttpFailure failure;
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, HttpFailure::TimedOut},
      {CURLE_UNSUPPORTED_PROTOCOL, HttpFailure::BadURL},
      {CURLE_URL_MALFORMAT, HttpFailure::BadURL},
      {CURLE_COULDNT_RESOLVE_HOST, HttpFailure::HostNotFound},
      {CURLE_COULDNT_CONNECT, HttpFailure::CannotConnect},
      {CURLE_PARTIAL_FILE, HttpFailure::ConnectionLost},
      {CURLE_SEND_ERROR, HttpFailure::ConnectionLost},
      {CURLE_RECV_ERROR, HttpFailure::ConnectionLost},
      {CURLE_GOT_NOTHING, HttpFailure::ConnectionLost},
      {CURLE_TOO_MANY_REDIRECTS, HttpFailure::TooManyRedirects},
      {CURLE_SSL_CONNECT_ERROR, HttpFailure::TLS},
      {CURLE_PEER_FAILED_VERIFICATION, HttpFailure::TLS},
      {CURLE_WEIRD_SERVER_REPLY, HttpFailure::BadResponse},
      {CURLE_BAD_CONTENT_ENCODING, HttpFailure::BadResponse},
      {CURLE_ABORTED_BY_CALLBACK, HttpFailure::Cancelled},
      // Failures on this side of the connection.
      {CURLE_WRITE_ERROR, HttpFailure::Other},
      {CURLE_OUT_OF_MEMORY, HttpFailure::Other},
      {CURLE_FAILED_INIT, HttpFailure::Other},
      {CURLE_BAD_FUNCTION_ARGUMENT, HttpFailure::Other},
      {CURLE_COULDNT_RESOLVE_PROXY, HttpFailure::Proxy},
      {CURLE_PROXY, HttpFailure::Proxy},
      {CURLE_HTTP2, HttpFailure::Other},
  };
  // The tables hold bare codes, so curl's own text for the code is added to tell which row failed.
  for (const auto& c : cases) {
    EXPECT_STREQ(nameOf(http::failureOf(c.code)), nameOf(c.failure)) << curl_easy_strerror(c.code);
  }
}

// One fetch, waited for; its error, which the test requires.
http::HttpError failureOfFetch(HttpSession& session, http::HttpRequest request) {
  // Copied before the request is moved into fetch, since the messages below still need the URL.
  std::string url = request.url;
  Fetched fetched;
  // The outcome arrives through `fetched` and not as a return value, so the wait has to come
  // before error is read.
  session.fetch(std::move(request), into(fetched));
  EXPECT_TRUE(runUntil([&] { return fetched.done.load(); })) << url;
  EXPECT_TRUE(fetched.error.has_value()) << url;
  return fetched.error.value_or(http::HttpError{HttpFailure::Other, "no error"});
}

TEST(HttpFailure, FailingServersAndRefusedRequests) {
  struct Case {
    const char* what;
    std::vector<std::string> replies;  // none: no server
    HttpFailure failure;
  };
  // The redirect points back to the path that was asked for, so following it never leads to a
  // final answer. 21 copies cover the first request and 20 followed redirects.
  const std::string loop = "HTTP/1.1 302 Again\r\nLocation: /\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // The short body announces 100 bytes and sends 5 before the close. The false gzip body is
  // exactly the 12 bytes announced, so the transfer itself is complete and decoding is what fails.
  const Case cases[] = {
      {"short body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort"},
       HttpFailure::ConnectionLost},
      {"closed without a word", {""}, HttpFailure::ConnectionLost},
      {"gzip that is not",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\nConnection: close\r\n\r\nnot gzipped!"},
       HttpFailure::BadResponse},
      {"redirect loop", std::vector<std::string>(21, loop), HttpFailure::TooManyRedirects},
  };
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  // Each case has its own server but shares the session, so a failed fetch must leave the session
  // usable for the next one.
  for (const auto& c : cases) {
    CannedServer server(c.replies);
    ASSERT_TRUE(server.ok());
    auto error = failureOfFetch(*session, get(server.url("/")));
    EXPECT_STREQ(nameOf(error.failure), nameOf(c.failure)) << c.what << ": " << error.message;
  }

  // Nothing listens on the discard port of the loopback interface.
  auto refused = failureOfFetch(*session, get("http://127.0.0.1:9/"));
  EXPECT_STREQ(nameOf(refused.failure), "CannotConnect") << refused.message;
  // The scheme decides here: the expected kind is BadURL and not CannotConnect, so the answer must
  // not depend on whether an FTP server is there.
  auto ftp = failureOfFetch(*session, get("ftp://127.0.0.1/file"));
  EXPECT_STREQ(nameOf(ftp.failure), "BadURL") << ftp.message;
  auto split = get("http://127.0.0.1:9/");
  // Sent as it stands, this value would end its line and add a second header. The URL is the
  // refusing port from above, so getting Other instead of CannotConnect shows that the request was
  // turned down before a connection was tried.
  split.headers = {{"X-Split", "a\r\nInjected: yes"}};
  auto refusedRequest = failureOfFetch(*session, split);
  EXPECT_STREQ(nameOf(refusedRequest.failure), "Other") << refusedRequest.message;
}

// A head of `lines` header lines of the given value, then a short body.
std::string headOfLines(size_t lines, const std::string& value) {
  std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n";
  // The index makes the names differ, X-0, X-1 and so on, so the lines stay separate headers.
  for (size_t i = 0; i < lines; ++i) reply += "X-" + std::to_string(i) + ": " + value + "\r\n";
  // The last header line already ends in a line break, so one more makes the blank line that
  // closes the head. The two bytes after it match the announced length.
  return reply + "\r\nok";
}

TEST(HttpFailure, OversizedHeadsAndBodiesFailAsTooLarge) {
  constexpr int64_t kCap = 1000;
  const std::string body(2000, 'x');
  // Left without its blank line, so a case can add more header lines or close the head at once
  // with "\r\n".
  const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string reply;
    // Copied to maxBodyBytes. With 0 there is no cap on the body, so in those rows the size of the
    // head is the reason to fail.
    int64_t cap;
  };
  // The chunk size 7d0 is hexadecimal for 2000, the length of the body. The 5000000000 bytes never
  // follow, so that row must fail on the announcement, before the close could count as a lost
  // connection. The last row has few lines but 40 * 8000 = 320000 bytes of values, more than 256
  // KiB = 262144.
  const Case cases[] = {
      {"announced past the cap", closing + "Content-Length: 2000\r\n\r\n" + body, kCap},
      {"announced past the cap, never sent", closing + "Content-Length: 5000000000\r\n\r\n", kCap},
      {"no length, grows past the cap", closing + "\r\n" + body, kCap},
      {"chunked, grows past the cap", closing + "Transfer-Encoding: chunked\r\n\r\n7d0\r\n" + body + "\r\n0\r\n\r\n",
       kCap},
      {"a length that lies low", closing + "Content-Length: 10\r\n\r\n" + body, 5},
      {"100,000 header lines", headOfLines(100000, "v"), 0},
      {"a head past 256 KiB in few lines", headOfLines(40, std::string(8000, 'v')), 0},
  };
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  for (const auto& c : cases) {
    CannedServer server({c.reply});
    ASSERT_TRUE(server.ok());
    auto request = get(server.url("/"));
    request.maxBodyBytes = c.cap;
    auto error = failureOfFetch(*session, request);
    EXPECT_STREQ(nameOf(error.failure), "TooLarge") << c.what << ": " << error.message;
  }
}

// The other side of the limits: a body of 1000 bytes under a cap of 1000 is accepted, so the cap
// is inclusive, whether or not a length was announced.
TEST(HttpFailure, BodiesUpToTheCapAndOrdinaryHeadsArrive) {
  const std::string body(1000, 'x');
  const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> replies;
    int64_t cap;
    std::string expected;
  };
  // In the redirect row the first page has 2000 bytes against a cap of 10, yet the fetch succeeds:
  // the cap applies to the final body, here the 2 bytes "ok", and the redirect's page must not
  // leak into it.
  const Case cases[] = {
      {"exactly the cap, announced", {closing + "Content-Length: 1000\r\n\r\n" + body}, 1000, body},
      {"exactly the cap, not announced", {closing + "\r\n" + body}, 1000, body},
      {"no cap", {closing + "\r\n" + body}, 0, body},
      {"a big redirect page is not the body",
       {"HTTP/1.1 302 Found\r\nLocation: /next\r\nConnection: close\r\nContent-Length: 2000\r\n\r\n" +
            std::string(2000, 'r'),
        closing + "Content-Length: 2\r\n\r\nok"},
       10,
       "ok"},
      {"a hundred header lines", {headOfLines(100, "a value of some length")}, 0, "ok"},
  };
  auto session = HttpSession::create();
  ASSERT_NE(session, nullptr);
  for (const auto& c : cases) {
    CannedServer server(c.replies);
    ASSERT_TRUE(server.ok());
    auto request = get(server.url("/"));
    request.maxBodyBytes = c.cap;
    Fetched fetched;
    session->fetch(std::move(request), into(fetched));
    // An unfinished fetch ends the test here, before its error and body are read.
    ASSERT_TRUE(runUntil([&] { return fetched.done.load(); })) << c.what;
    EXPECT_FALSE(fetched.error.has_value()) << c.what << ": " << (fetched.error ? fetched.error->message : "");
    EXPECT_EQ(fetched.body, c.expected) << c.what;
  }
}

}  // namespace

}  // namespace http
