// The handler's decisions as plain functions, by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "config/settings.h"
#include "handler/chunk_json.h"
#include "handler/file_answer.h"
#include "handler/ranges.h"
#include "handler/refusal.h"
#include "handler/routing.h"
#include "handler/upstream.h"
#include "http/url_host.h"
#include "other_locale.h"
#include "resources/resources.h"
#include "util/ascii.h"

namespace handler {

namespace {

// Writes a range the way the table below spells it. Both ends are inclusive, so a single first
// byte is "0-0".
std::string describe(const ByteRange& range) {
  switch (range.kind) {
    case ByteRange::Kind::whole:
      return "whole";
    case ByteRange::Kind::partial:
      return std::to_string(range.start) + "-" + std::to_string(range.end);
    case ByteRange::Kind::unsatisfiable:
      return "416";
  }
  // The switch has no default, so a compiler can warn when a kind is added without a case here.
  // This return is for a value outside the enumeration.
  return "?";
}

}  // namespace

// Three outcomes are kept apart: a header that is not exactly one well-formed byte range is
// ignored and the whole file is sent, a well-formed one that selects nothing gives 416, and the
// rest is cut to the file's size.
TEST(Ranges, HostileAndBoundaryValues) {
  struct Case {
    std::optional<std::string> range;
    uint64_t size;
    std::string expected;  // "whole", "416" or the first and last byte
  };
  // With 10 bytes the last valid start is 9, so "bytes=9-9" is the final byte and "bytes=10-10" is
  // already 416. A suffix counts from the end: "-1" gives 9-9, and "-11" asks for more than there
  // is and gives 0-9. Numbers too long for 64 bits must clamp and not wrap round, or a huge start
  // could land inside the file.
  const Case cases[] = {
      {.range = std::nullopt, .size = 10, .expected = "whole"},
      {.range = "", .size = 10, .expected = "whole"},
      {.range = "bytes=0-", .size = 0, .expected = "whole"},  // ranges are only looked at for a non-empty file
      {.range = "bytes=5-", .size = 0, .expected = "whole"},
      {.range = "bytes=0-0", .size = 1, .expected = "0-0"},
      {.range = "bytes=0-0", .size = 10, .expected = "0-0"},
      {.range = "bytes=9-9", .size = 10, .expected = "9-9"},
      {.range = "bytes=10-10", .size = 10, .expected = "416"},
      {.range = "bytes=-1", .size = 10, .expected = "9-9"},
      {.range = "bytes=-10", .size = 10, .expected = "0-9"},
      {.range = "bytes=-11", .size = 10, .expected = "0-9"},
      {.range = "bytes=3-2", .size = 10, .expected = "416"},
      {.range = "bytes=99999999999999999999999-", .size = 10, .expected = "416"},  // clamped to 2^63 - 1
      {.range = "bytes=0-99999999999999999999999", .size = 10, .expected = "0-9"},
      {.range = "bytes=-99999999999999999999999", .size = 10, .expected = "0-9"},
      {.range = "bytes=0-9223372036854775807", .size = 10, .expected = "0-9"},
      {.range = "bytes=1-2 ", .size = 10, .expected = "whole"},
      {.range = " bytes=1-2", .size = 10, .expected = "whole"},
      {.range = "bytes=1-2\n", .size = 10, .expected = "whole"},
      {.range = "bytes=+1-2", .size = 10, .expected = "whole"},
      {.range = "bytes=1--2", .size = 10, .expected = "whole"},
      {.range = "bytes=1-2-3", .size = 10, .expected = "whole"},
      {.range = "bytes=0x1-2", .size = 10, .expected = "whole"},
      {.range = "bytes=", .size = 10, .expected = "whole"},
      {.range = "bytes 1-2", .size = 10, .expected = "whole"},
      {.range = "bytes=1", .size = 10, .expected = "whole"},
      {.range = "BYTES=1-2", .size = 10, .expected = "whole"},
      {.range = "items=1-2", .size = 10, .expected = "whole"},
      {.range = "bytes=\xd9\xa1-2", .size = 10, .expected = "whole"},  // an Arabic-Indic one is no decimal digit here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)") + " of " + std::to_string(c.size));
    EXPECT_EQ(describe(rangeFor(c.range, c.size)), c.expected);
  }
  // The size after the slash is that of the whole file, not of the part sent.
  EXPECT_EQ(contentRange(rangeFor("bytes=100-199", 1000), 1000), "bytes 100-199/1000");
  // A 416 has no first and last byte to name, so a star takes their place and the size tells the
  // client what it could have asked for.
  EXPECT_EQ(unsatisfiableRange(1000), "bytes */1000");
}

TEST(Ranges, TheHeadOfAFileAnswer) {
  // Rows without a range send no Range header, and rows without a start expect the body to begin
  // at byte 0.
  struct Case {
    const char* path;
    std::optional<std::string> range = std::nullopt;
    uint64_t size;
    int status;
    util::Headers headers;
    uint64_t start = 0;
    uint64_t length;
  };
  // The four headers of a complete answer. Accept-Ranges is there although no range was served, so
  // the client learns that it may ask for one.
  auto common = [](const char* type, const char* length) {
    return util::Headers{{"Content-Type", type},
                         {"Accept-Ranges", "bytes"},
                         {"Cache-Control", "max-age=86400"},
                         {"Content-Length", length}};
  };
  // A 206 adds Content-Range, and its Content-Length counts the part alone: for 100-199 that is
  // 199 - 100 + 1 = 100.
  auto partial = [](const char* range, const char* length) {
    return util::Headers{{"Content-Type", "image/png"},
                         {"Accept-Ranges", "bytes"},
                         {"Cache-Control", "max-age=86400"},
                         {"Content-Range", range},
                         {"Content-Length", length}};
  };
  // A list of ranges such as "0-0,5-6" is answered with the whole file and 200. The 416 carries
  // Content-Range alone, without a type or a cache lifetime. The file of 2^40 bytes shows that the
  // length goes through 64 bits without being cut.
  const Case cases[] = {
      {.path = "/d/a.png", .size = 1000, .status = 200, .headers = common("image/png", "1000"), .length = 1000},
      {.path = "/d/a.png",
       .range = "bytes=100-199",
       .size = 1000,
       .status = 206,
       .headers = partial("bytes 100-199/1000", "100"),
       .start = 100,
       .length = 100},
      {.path = "/d/a.png",
       .range = "bytes=-1",
       .size = 1000,
       .status = 206,
       .headers = partial("bytes 999-999/1000", "1"),
       .start = 999,
       .length = 1},
      {.path = "/d/a.png",
       .range = "bytes=0-",
       .size = 1,
       .status = 206,
       .headers = partial("bytes 0-0/1", "1"),
       .length = 1},
      {.path = "/d/a.png",
       .range = "bytes=1000-",
       .size = 1000,
       .status = 416,
       .headers = {{"Content-Range", "bytes */1000"}},
       .length = 0},
      {.path = "/d/a.png",
       .range = "bytes=0-0,5-6",
       .size = 1000,
       .status = 200,
       .headers = common("image/png", "1000"),
       .length = 1000},
      {.path = "/d/a.json",
       .range = "bytes=0-",
       .size = 0,
       .status = 200,
       .headers = common("application/json", "0"),
       .length = 0},  // empty: the range is not looked at
      {.path = "/d/a.bin", .size = 0, .status = 200, .headers = common("application/octet-stream", "0"), .length = 0},
      {.path = "/d/a.bin",
       .size = 1ull << 40,
       .status = 200,
       .headers = common("application/octet-stream", "1099511627776"),
       .length = 1ull << 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range.value_or("(no range)") + " of " + std::to_string(c.size));
    // Start and length tell which bytes of the file to send, so they have to agree with the
    // headers: "bytes=-1" of 1000 starts at 999 and has length 1.
    FileAnswer answer = fileAnswer(c.path, c.range, c.size);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers, c.headers);
    EXPECT_EQ(answer.start, c.start);
    EXPECT_EQ(answer.length, c.length);
  }
}

// The text after the last dot of the last path component decides, in any letter case: "a.json.gz"
// is gzip, and the dot in "/d.png/noext" belongs to a directory and does not count. A name that is
// nothing but ".png" still has that extension, unlike with std::filesystem. Scripts and HTML get
// the same type as an unknown extension.
TEST(Ranges, ContentTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/a.flac", "audio/flac"},
      {"/d/a.glb", "model/gltf-binary"},
      {"/d/a.gltf", "model/gltf+json"},
      {"/d/a.json.gz", "application/gzip"},
      {"/d/a.jpeg", "image/jpeg"},
      {"/d/a.JPG", "image/jpeg"},
      {"/d/a.json", "application/json"},
      {"/d/a.ktx2", "image/ktx2"},
      {"/d/a.m4a", "audio/mp4"},
      {"/d/a.md", "text/plain"},
      {"/d/a.mp3", "audio/mpeg"},
      {"/d/a.oga", "audio/ogg"},
      {"/d/a.ogg", "audio/ogg"},
      {"/d/a.opus", "audio/ogg"},
      {"/d/a.PNG", "image/png"},
      {"/d/a.txt", "text/plain"},
      {"/d/a.wav", "audio/wav"},
      {"/d/a.webp", "image/webp"},
      {"/d/a.js", "application/octet-stream"},
      {"/d/a.html", "application/octet-stream"},
      {"/d/noext", "application/octet-stream"},
      {"/d.png/noext", "application/octet-stream"},
      {"/d/a.", "application/octet-stream"},
      {"/d/.png", "image/png"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

// Path and query are joined to the server's address as text. Decoding on the way would change the
// request: "c%2Fd" is one path component, "c/d" would be two.
TEST(Upstream, URLKeepsEscapesAndDropsTrailingSlashes) {
  struct Case {
    const char* server;
    const char* path;
    std::optional<std::string> query;
    const char* expected;
  };
  // All slashes at the end of the server's address go, since the path brings its own, but a base
  // path such as "/base" stays in front. An empty query is treated like none.
  const Case cases[] = {
      {"https://www.kavro.example", "/play", std::nullopt, "https://www.kavro.example/play"},
      {"https://www.kavro.example/", "/play", std::nullopt, "https://www.kavro.example/play"},
      {"https://www.kavro.example///", "/play", std::nullopt, "https://www.kavro.example/play"},
      {"http://127.0.0.1:8080/", "/a%20b/c%2Fd", "q=%41%2b&x", "http://127.0.0.1:8080/a%20b/c%2Fd?q=%41%2b&x"},
      {"https://h", "/", std::string(), "https://h/"},  // a bare "?" adds nothing
      {"https://h/base/", "/api/vox", "a=1", "https://h/base/api/vox?a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(upstreamURL(c.server, c.path, c.query), c.expected) << c.server << c.path;
}

// The host the HTTP client contacts for a request of the app scheme is the server's, whatever the
// request's URL holds; a URL that names no path of its own gets no upstream URL at all.
TEST(Upstream, TheClientOnlyEverContactsTheServer) {
  const std::string server = "http://127.0.0.1:9000";
  // The forms that could move the host: no "//" after the scheme, an "@" that would turn what
  // precedes it into user information, doubled or backward slashes, their percent-encoded
  // spellings, and another host in the URL itself.
  const char* const hostile[] = {
      "kavro-app:@evil.example/x",
      "kavro-app:evil.example/x",
      "kavro-app:.evil.example/x",
      "kavro-app:%40evil.example/x",
      "kavro-app:\\\\evil.example/x",
      "@evil.example/x",
      "kavro-app://www.kavro.example//evil.example/x",
      "kavro-app://www.kavro.example/@evil.example/x",
      "kavro-app://www.kavro.example/\\\\evil.example/x",
      "kavro-app://www.kavro.example/%2F%2Fevil.example/x",
      "kavro-app://www.kavro.example/%40evil.example",
      "kavro-app://www.kavro.example?@evil.example/x",
      "kavro-app://www.kavro.example#@evil.example/x",
      "kavro-app://evil.example/x",
      "kavro-app://user@evil.example:1/x",
  };
  for (const char* url : hostile) {
    SCOPED_TRACE(url);
    // The request goes through the same two steps as the handler's own, first targetOf, then
    // upstreamURL, so the pair is tested together.
    RequestTarget target = targetOf(url);
    auto upstream = upstreamURL(server, target.path, target.query);
    if (!target.path.starts_with('/')) {
      EXPECT_FALSE(upstream);
      continue;
    }
    ASSERT_TRUE(upstream);
    // The host is read back from the finished URL, without its port, because that is what decides
    // where the connection goes. An "@" or "//" after the first path slash is part of the path.
    EXPECT_EQ(http::hostToContact(*upstream), "127.0.0.1") << *upstream;
  }
  // The server's own parts stay as they are, an IPv6 literal and its port included.
  EXPECT_EQ(upstreamURL("http://[::1]:8080/", "//evil.example/x", std::nullopt), "http://[::1]:8080//evil.example/x");
  // An IPv6 literal keeps its brackets when the host is taken out of the URL.
  EXPECT_EQ(http::hostToContact("http://[::1]:8080//evil.example/x"), "[::1]");
  // A server address that is no URL gives no upstream URL, so the caller has to handle an empty
  // result for a good path too.
  EXPECT_FALSE(upstreamURL("not a url", "/play", std::nullopt));
}

// An allow list decides what leaves: the six named headers are taken from the page in any letter
// case and written with fixed names in a fixed order, their values untouched. A User-Agent is
// added last, whether or not the page sent one.
TEST(Upstream, SixHeadersInOrderAndTheUserAgentRule) {
  // The names stand in mixed case and in another order than the result. The cookie, Origin and
  // X-Other are there to be dropped.
  window::SchemeRequest page;
  page.headers = {
      {"cookie", "session=1"},
      {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"},
      {"accept-language", "fr"},
      {"Origin", "kavro-app://www.kavro.example"},
      {"If-None-Match", "\"e1\""},
      {"Accept", "text/html"},
      {"RANGE", "bytes=0-9"},
      {"Content-Type", "application/json"},
      {"User-Agent", "Mozilla/5.0 AppleWebKit"},
      {"X-Other", "1"},
  };
  // The page's User-Agent lacks the KavroMac tag, so it does not go out as it came: the result is
  // built with the configured tag.
  util::Headers expected = {
      {"Content-Type", "application/json"},
      {"Range", "bytes=0-9"},
      {"Accept", "text/html"},
      {"Accept-Language", "fr"},
      {"If-None-Match", "\"e1\""},
      {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"},
      {"User-Agent", "Mozilla/5.0 (Macintosh) " + config::KavroUserAgentTag()},
  };
  EXPECT_EQ(upstreamHeaders(page), expected);

  // A User-Agent that already carries the KavroMac tag is passed on as it is, so the tag is not
  // added twice. The lower-case header name is still recognised.
  window::SchemeRequest ours;
  ours.headers = {{"user-agent", "Mozilla/5.0 (X11) AppleWebKit KavroMac/1.2"}};
  EXPECT_EQ(upstreamHeaders(ours), (util::Headers{{"User-Agent", "Mozilla/5.0 (X11) AppleWebKit KavroMac/1.2"}}));
  // Without any headers from the page the configured User-Agent is the whole list.
  window::SchemeRequest bare;
  EXPECT_EQ(upstreamHeaders(bare), (util::Headers{{"User-Agent", config::KavroUserAgent()}}));

  // toServer joins the pieces: the URL from server, path and query, the method and body as given,
  // and a timeout of 30 that it sets itself, since the call passes none.
  auto request = toServer("http://h/", page, "/p", "q", "PUT", std::string("x"));
  EXPECT_EQ(request.url, "http://h/p?q");
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.body, "x");
  EXPECT_EQ(request.timeout, 30);
}

// Cookies, transport rules and headers that concern one connection stop here, in whatever case the
// server wrote them. What remains keeps its order and its spelling, as the lower-case
// cache-control shows.
TEST(Upstream, HeaderFilter) {
  util::Headers plain = {
      {"Content-Type", "text/html"},
      {"Content-Length", "12"},
      {"ETag", "\"a\""},
      {"Set-Cookie", "a=1"},
      {"set-cookie", "b=2"},
      {"STRICT-TRANSPORT-SECURITY", "max-age=1"},
      {"Alt-Svc", "h3=\":443\""},
      {"Connection", "keep-alive"},
      {"Keep-Alive", "timeout=5"},
      {"Transfer-Encoding", "chunked"},
      {"Content-Range", "bytes 0-1/2"},
      {"cache-control", "no-cache"},
  };
  EXPECT_EQ(headersFrom(plain), (util::Headers{{"Content-Type", "text/html"},
                                               {"Content-Length", "12"},
                                               {"ETag", "\"a\""},
                                               {"Content-Range", "bytes 0-1/2"},
                                               {"cache-control", "no-cache"}}));
  // A content coding hides the decoded length, wherever the two headers stand.
  util::Headers encoded = {{"content-length", "7"}, {"ETag", "\"b\""}, {"Content-Encoding", "gzip"}};
  // The 7 counted the gzip bytes, not the decoded ones. Content-Encoding goes with it, since it no
  // longer describes a decoded body. Here the length stands before the coding, so a filter that
  // decides on seeing each header in turn would let it through.
  EXPECT_EQ(headersFrom(encoded), (util::Headers{{"ETag", "\"b\""}}));
}

// Two groups count: 502 to 504, and a second one whose ends 520 and 530 are checked with their
// neighbours 519 and 531. A plain 500 is the server's own answer and not a gateway's.
TEST(Upstream, GatewayFailureStatuses) {
  for (long status : {502, 503, 504, 520, 521, 525, 530}) EXPECT_TRUE(isGatewayFailure(status)) << status;
  for (long status : {200, 426, 500, 501, 505, 519, 531, 404}) EXPECT_FALSE(isGatewayFailure(status)) << status;
}

// Wider than isGatewayFailure: 429 and everything sampled from 500 to 599 counts, so 500, 501 and
// 505 are worth another try here without being gateway failures.
TEST(Upstream, StatusesWorthAnotherTry) {
  for (long status : {429L, 500L, 501L, 502L, 503L, 504L, 505L, 520L, 530L, 599L})
    EXPECT_TRUE(isTryLater(status)) << status;
  // The neighbours on both sides of 429 and of the 500s. Status 0 and 426 do not count either, so
  // asking again is not the reply to an app that is too old.
  for (long status : {0L, 200L, 304L, 400L, 403L, 404L, 426L, 428L, 430L, 499L, 600L}) {
    EXPECT_FALSE(isTryLater(status)) << status;
  }
}

// Several kinds fold into one: a proxy failure is told as CannotConnect, while a full disk and a
// cancelled fetch both become Other. The message is then what still tells them apart.
TEST(Upstream, FetchFailuresBecomeWhatThePageIsTold) {
  using http::HttpFailure;
  using window::SchemeFailure;
  // Every kind, so a kind added later must be placed here.
  const std::pair<http::HttpError, SchemeFailure> cases[] = {
      {{HttpFailure::CannotConnect, "refused"}, SchemeFailure::CannotConnect},
      {{HttpFailure::Proxy, "proxy refused"}, SchemeFailure::CannotConnect},
      {{HttpFailure::HostNotFound, "no host"}, SchemeFailure::HostNotFound},
      {{HttpFailure::TimedOut, "slow"}, SchemeFailure::TimedOut},
      {{HttpFailure::ConnectionLost, "short"}, SchemeFailure::ConnectionLost},
      {{HttpFailure::TLS, "cert"}, SchemeFailure::TLS},
      {{HttpFailure::BadURL, "ftp"}, SchemeFailure::BadURL},
      {{HttpFailure::TooManyRedirects, "loop"}, SchemeFailure::TooManyRedirects},
      {{HttpFailure::BadResponse, "garbled"}, SchemeFailure::BadResponse},
      {{HttpFailure::TooLarge, "huge"}, SchemeFailure::TooLarge},
      {{HttpFailure::NoSpace, "disk full"}, SchemeFailure::Other},
      {{HttpFailure::Cancelled, "aborted"}, SchemeFailure::Other},
      {{HttpFailure::Other, "other"}, SchemeFailure::Other},
  };
  // schemeFailureFor gives the kind alone, schemeErrorFor the same kind together with the message,
  // which has to come through unchanged.
  for (const auto& [error, failure] : cases) {
    EXPECT_EQ(schemeFailureFor(error.failure), failure) << error.message;
    EXPECT_EQ(schemeErrorFor(error).failure, failure) << error.message;
    EXPECT_EQ(schemeErrorFor(error).message, error.message);
  }
}

TEST(RoutingDecisions, TargetsMethodsAndPageLoads) {
  struct Case {
    const char* url;
    const char* path;
    std::optional<std::string> query;
  };
  // The URL is split but not normalised: "%20", ".." and doubled slashes stay as they are. A
  // missing path becomes "/". A lone "?" gives an empty query, which differs from none. The
  // fragment is cut off first, so the "?" in "#x?y" starts no query.
  const Case cases[] = {
      {"kavro-app://www.kavro.example", "/", std::nullopt},
      {"kavro-app://www.kavro.example/", "/", std::nullopt},
      {"kavro-app://www.kavro.example?x=1", "/", "x=1"},
      {"kavro-app://www.kavro.example/play?", "/play", ""},
      {"kavro-app://www.kavro.example/a%20b/../c?q=%41#frag", "/a%20b/../c", "q=%41"},
      {"kavro-app://www.kavro.example/a#x?y", "/a", std::nullopt},
      {"kavro-app://www.kavro.example//tex//x.png", "//tex//x.png", std::nullopt},
  };
  for (const auto& c : cases) {
    RequestTarget target = targetOf(c.url);
    EXPECT_EQ(target.path, c.path) << c.url;
    EXPECT_EQ(target.query, c.query) << c.url;
  }
  // A request without a method is a GET. Others are folded to upper case, which the comparisons
  // below rely on.
  EXPECT_EQ(methodOf(std::nullopt), "GET");
  EXPECT_EQ(methodOf("post"), "POST");
  EXPECT_EQ(methodOf("Head"), "HEAD");

  // HEAD is allowed for a local file but not for a sealed page.
  EXPECT_TRUE(mayBeLocalFile("HEAD"));
  EXPECT_FALSE(mayBeSealedPage("HEAD"));
  // The chunk service takes one method and one exact path, so even a slash at the end sends the
  // request elsewhere.
  EXPECT_TRUE(mayBeChunkService("POST", "/api/vox"));
  EXPECT_FALSE(mayBeChunkService("POST", "/api/vox/"));
  EXPECT_FALSE(mayBeChunkService("PUT", "/api/vox"));

  // A page load is a GET, in any case or by default, whose URL equals the one given as third
  // argument. If that is missing or names another page, the request is something the page fetched.
  const std::string url = "kavro-app://www.kavro.example/play";
  EXPECT_TRUE(isPageLoad("GET", url, url));
  EXPECT_TRUE(isPageLoad("get", url, url));
  EXPECT_TRUE(isPageLoad(std::nullopt, url, url));
  EXPECT_FALSE(isPageLoad("POST", url, url));
  EXPECT_FALSE(isPageLoad("GET", url, std::nullopt));
  EXPECT_FALSE(isPageLoad("GET", url, "kavro-app://www.kavro.example/"));

  // The path is decoded before the comparison, "%61" being "a", so an escaped spelling is
  // recognised too. The prefix includes its closing slash and must stand at the start: neither
  // "/api" nor "/x/api/hello" counts.
  EXPECT_TRUE(isApiURL("kavro-app://h/api/hello"));
  EXPECT_TRUE(isApiURL("kavro-app://h/%61pi/hello"));
  EXPECT_FALSE(isApiURL("kavro-app://h/api"));
  EXPECT_FALSE(isApiURL("kavro-app://h/play"));
  EXPECT_FALSE(isApiURL("kavro-app://h/x/api/hello"));
}

// Methods fold as ASCII whatever the locale: in a Turkish one "post" must not become "POST" with a dotted İ.
TEST(RoutingDecisions, MethodsFoldTheSameInAnotherLocale) {
  // The object has to outlive the calls below, so it is a named local of the whole test.
  TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "the Turkish locale cannot be built here";
  // "options" is the telling word: it contains an "i", whose Turkish capital is not the ASCII "I".
  for (const char* method : {"post", "Post", "get", "head", "options", "delete", "PATCH"}) {
    std::string upper = methodOf(method);
    EXPECT_EQ(upper, util::asciiUpper(method)) << method;
    // Checks the bytes on their own, so a fault shared by methodOf and asciiUpper would still
    // show: a dotted capital takes two bytes in UTF-8, neither of them between A and Z.
    EXPECT_TRUE(std::all_of(upper.begin(), upper.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << method;
  }
  EXPECT_TRUE(mayBeChunkService(methodOf("post"), "/api/vox"));
}

// What the engine sends with a request of the app scheme tells a document's load from a fetch.
TEST(RoutingDecisions, DocumentLoadsByTheEnginesMark) {
  struct Case {
    const char* name;
    util::Headers headers;
    bool document;
  };
  // The mark is Upgrade-Insecure-Requests with the value 1, its name in any case. Accept cannot
  // serve, because a script's fetch may ask for text/html as well.
  const Case cases[] = {
      {.name = "the top frame's load",
       .headers = {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                   {"Upgrade-Insecure-Requests", "1"}},
       .document = true},
      {.name = "the name in another case", .headers = {{"upgrade-insecure-requests", "1"}}, .document = true},
      {.name = "a fetch",
       .headers = {{"Referer", "kavro-app://www.kavro.example/"}, {"Accept", "*/*"}},
       .document = false},
      {.name = "a fetch that asks for HTML", .headers = {{"Accept", "text/html"}}, .document = false},
      {.name = "another value", .headers = {{"Upgrade-Insecure-Requests", "0"}}, .document = false},
      {.name = "no headers", .headers = {}, .document = false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDocumentLoad(c.headers), c.document) << c.name;
}

TEST(Refusal, PagePathsGetTheNoticeOthersA403) {
  // The notice goes out with status 200, as an ordinary HTML page, so the player sees it in place
  // of the page that was refused.
  for (const char* path : {"/play", "/voxel", "/idle"}) {
    Refusal refusal = refusalFor(path);
    EXPECT_EQ(refusal.status, 200);
    EXPECT_EQ(refusal.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(refusal.body, resources::refusalHtml);
  }
  // The match is exact and case-sensitive: a slash at the end, a capital or an extension makes it
  // another path. "/" gets the short 403 as well.
  for (const char* path : {"/", "/play/", "/Play", "/js/app.js", "/play.html"}) {
    Refusal refusal = refusalFor(path);
    EXPECT_EQ(refusal.status, 403) << path;
    EXPECT_EQ(refusal.contentType, "text/plain");
    EXPECT_EQ(refusal.body, "not sealed");
  }
}

TEST(ChunkJson, RequestIsMarkedOnlyWhenAShardIsHeld) {
  // Takes the place of the warden's shards: two keys are held, and any other chunk is left to the
  // server.
  auto held = [](const std::string& key) { return key == "0,0" || key == "40,3"; };
  struct Case {
    const char* name;
    std::string body;
  };
  // In each of these there is nothing to mark, either because the body is no chunk request or
  // because no shard is held. In the last row 9,9 is unknown, and 7 and null are no keys at all.
  const Case declined[] = {
      {"empty", ""},
      {"not JSON", "{\"op\":"},
      {"an array", "[1]"},
      {"no op", R"({"chunks":["0,0"]})"},
      {"another op", R"({"op":"edit","chunks":["0,0"]})"},
      {"op not a string", R"({"op":1,"chunks":["0,0"]})"},
      {"chunks not an array", R"({"op":"chunks","chunks":"0,0"})"},
      {"nothing held", R"({"op":"chunks","chunks":["9,9",7,null]})"},
  };
  // An empty result tells the caller to send the page's own body on untouched.
  for (const auto& c : declined) EXPECT_FALSE(chunkRequestBody(c.body, held, "fp")) << c.name;

  // Of the five entries 5 is no string and "9,9" is not held, which leaves "40,3", "0,0" and
  // "40,3" again: the page's order is kept and repeats stay. The page's own nocodex and codex are
  // replaced, so it cannot set the marks itself, while chunks and the other members pass as they
  // were.
  auto marked = chunkRequestBody(
      R"({"op":"chunks","chunks":["40,3",5,"9,9","0,0","40,3"],"nocodex":1,"codex":2,"r":{"a":[1.5]}})", held, "fp");
  ASSERT_TRUE(marked);
  auto doc = util::JsonParseObject(*marked);
  ASSERT_TRUE(doc);
  EXPECT_EQ(util::JsonWrite((*doc)["nocodex"]), R"(["40,3","0,0","40,3"])");
  EXPECT_EQ(util::JsonString(*doc, "codex"), "fp");
  EXPECT_EQ(util::JsonWrite((*doc)["chunks"]), R"(["40,3",5,"9,9","0,0","40,3"])");
  EXPECT_EQ(util::JsonWrite((*doc)["r"]), R"({"a":[1.5]})");
  EXPECT_EQ(util::JsonString(*doc, "op"), "chunks");

  // The page's integers reach the server as written, however long; one among the chunk keys is
  // no key.
  auto big = chunkRequestBody(
      R"({"op":"chunks","chunks":[99999999999999999999,"0,0"],"seq":100000000000000000000,"n":-123456789012345678901234567890})",
      held, "fp");
  ASSERT_TRUE(big);
  // 99999999999999999999 is above 2^64 - 1 = 18446744073709551615, so a parser that stores numbers
  // would round it to a double. The text itself is searched because parsing the result again could
  // hide such a loss.
  EXPECT_NE(big->find(R"("chunks":[99999999999999999999,"0,0"])"), std::string::npos) << *big;
  EXPECT_NE(big->find(R"("seq":100000000000000000000)"), std::string::npos) << *big;
  EXPECT_NE(big->find(R"("n":-123456789012345678901234567890)"), std::string::npos) << *big;
  EXPECT_NE(big->find(R"("nocodex":["0,0"])"), std::string::npos) << *big;
}

TEST(ChunkJson, AnswersAreCompletedFromTheCodexAndLoseTheMarks) {
  // The returned value points into the parsed document and carries shared ownership of it, so the
  // blocks stay valid after the lambda's own pointer is gone.
  auto lent = [](std::string_view blocks) {
    auto shard = std::make_shared<util::JsonDocument>();
    shard->Parse(blocks.data(), blocks.size());
    return util::SharedJsonValue{shard, shard.get()};
  };
  // No value means that no codex blocks are available for the chunk. That differs from "4,0",
  // which is known and has an empty set of blocks.
  auto blocksFor = [&](const std::string& key) -> std::optional<util::SharedJsonValue> {
    if (key == "0,0") return lent(R"({"a":1,"b":2,"c":3,"d":4,"e":5})");
    if (key == "1,0") return lent(R"({"x":"codex"})");
    // Four of these names agree in their first eight bytes, "12,34,56", and "12,34,5" is shorter
    // than that. A merge that compares a short prefix must therefore go on to the length and the
    // rest, or it would take one block for another.
    if (key == "2,0" || key == "3,0")
      return lent(R"({"12,34,56":"c","12,34,567_":"c","12,34,567":"c","12,34,5":"c","12,34,5678":"c"})");
    if (key == "4,0") return lent(R"({})");
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::string answer;
    std::string page;  // what the page gets
    std::optional<std::string> codex = std::nullopt;
  };
  // In the second row the server sends e and f and the codex has a to e: e keeps the server's
  // value and a to d are added, six blocks in all. In the third the server's eight outnumber the
  // codex's five, so the merge is tried with either side larger: e and c are shared, which leaves
  // 8 + 3 = 11. A chunk that is empty on both sides is removed, because the page expects no entry
  // for it.
  const Case cases[] = {
      {.name = "integers beyond 64 bits pass as written",
       .answer =
           R"({"codex":"fp","edits":{"1,0":{"y":99999999999999999999}},"nocodex":["1,0"],"t":-100000000000000000000})",
       .page = R"({"edits":{"1,0":{"y":99999999999999999999,"x":"codex"}},"t":-100000000000000000000})",
       .codex = "fp"},
      {.name = "server blocks win over codex blocks",
       .answer = R"({"codex":"fp","edits":{"0,0":{"e":"server","f":6}},"nocodex":["0,0"],"t":1})",
       .page = R"({"edits":{"0,0":{"e":"server","f":6,"a":1,"b":2,"c":3,"d":4}},"t":1})",
       .codex = "fp"},
      {.name = "server blocks win when the server sent more than the codex holds",
       .answer =
           R"({"edits":{"0,0":{"u":0,"e":"server","q":1,"cc":2,"r":3,"c":"server","s":4,"t":5}},"nocodex":["0,0"]})",
       .page =
           R"({"edits":{"0,0":{"u":0,"e":"server","q":1,"cc":2,"r":3,"c":"server","s":4,"t":5,"a":1,"b":2,"d":4}}})"},
      {.name = "names alike in their first eight bytes",
       .answer =
           R"({"edits":{"2,0":{"12,34,567":"s","12,34,56":"s","12,34,5678":"s","12,34,567\u0000":"s"}},"nocodex":["2,0"]})",
       .page =
           R"({"edits":{"2,0":{"12,34,567":"s","12,34,56":"s","12,34,5678":"s","12,34,567\u0000":"s","12,34,567_":"c",)"
           R"("12,34,5":"c"}}})"},
      {.name = "the same names, the server side larger",
       .answer =
           R"({"edits":{"3,0":{"12,34,567":"s","x1":"s","12,34,5678":"s","x2":"s","x3":"s","x4":"s"}},"nocodex":["3,0"]})",
       .page =
           R"({"edits":{"3,0":{"12,34,567":"s","x1":"s","12,34,5678":"s","x2":"s","x3":"s","x4":"s","12,34,56":"c",)"
           R"("12,34,567_":"c","12,34,5":"c"}}})"},
      {.name = "a chunk nobody has blocks for disappears",
       .answer = R"({"codex":"fp","edits":{"2,2":{}},"nocodex":["2,2","3,3"]})",
       .page = R"({"edits":{}})",
       .codex = "fp"},
      {.name = "codex blocks only", .answer = R"({"nocodex":["1,0"]})", .page = R"({"edits":{"1,0":{"x":"codex"}}})"},
      {.name = "edits of another kind are replaced",
       .answer = R"({"edits":[1],"nocodex":["1,0",4]})",
       .page = R"({"edits":{"1,0":{"x":"codex"}}})"},
      {.name = "a chunk's edits of another kind are replaced",
       .answer = R"({"edits":{"1,0":"x"},"nocodex":["1,0"]})",
       .page = R"({"edits":{"1,0":{"x":"codex"}}})"},
      {.name = "nocodex of another kind is removed, nothing merged",
       .answer = R"({"nocodex":"0,0","edits":{"9,9":{"q":1}}})",
       .page = R"({"edits":{"9,9":{"q":1}}})"},
      // The page's parser takes the last of repeated names: it must get the completed one alone.
      {.name = "repeated edits: the first is completed, the others go",
       .answer = R"({"edits":[1],"nocodex":["1,0"],"codex":"fp","edits":{"1,0":{"y":2}},"t":1})",
       .page = R"({"edits":{"1,0":{"x":"codex"}},"t":1})",
       .codex = "fp"},
      {.name = "a chunk named twice: the first is completed, the other goes",
       .answer = R"({"edits":{"1,0":{"y":1},"9,9":{},"1,0":{"z":2}},"nocodex":["1,0"]})",
       .page = R"({"edits":{"1,0":{"y":1,"x":"codex"},"9,9":{}}})"},
      {.name = "a chunk named twice in nocodex is completed once",
       .answer = R"({"edits":{"1,0":{"y":1}},"nocodex":["1,0","0,0","1,0"]})",
       .page = R"({"edits":{"1,0":{"y":1,"x":"codex"},"0,0":{"a":1,"b":2,"c":3,"d":4,"e":5}}})"},
      {.name = "an empty codex chunk leaves the server's blocks as they are",
       .answer = R"({"edits":{"4,0":{"q":[1,{"r":null}]}},"nocodex":["4,0"],"t":{"u":"\u00e9\n"}})",
       .page = R"({"edits":{"4,0":{"q":[1,{"r":null}]}},"t":{"u":"\u00e9\n"}})"},
      {.name = "a string codex alone is removed",
       .answer = R"({"codex":"other","edits":{}})",
       .page = R"({"edits":{}})",
       .codex = "other"},
      {.name = "a codex of another kind stays",
       .answer = R"({"codex":5, "edits":{}})",
       .page = R"({"codex":5, "edits":{}})"},
      {.name = "no marks: unchanged to the byte", .answer = R"({ "edits" : {} })", .page = R"({ "edits" : {} })"},
      {.name = "not an object", .answer = R"([{"codex":"fp"}])", .page = R"([{"codex":"fp"}])"},
      {.name = "not JSON", .answer = "<html>", .page = "<html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkAnswer result = completeChunkAnswer(c.answer, blocksFor);
    // Parsed values are compared, so the place where the merge puts the added blocks does not
    // matter.
    auto got = util::JsonParse(result.body);
    auto want = util::JsonParse(c.page);
    // An expected text that does not parse, such as "<html>", can only be compared as text.
    if (want) {
      ASSERT_TRUE(got) << result.body;
      EXPECT_TRUE(*got == *want) << result.body;
    } else {
      EXPECT_EQ(result.body, c.page);
    }
    // Where nothing is to change, the bytes must be the same. The comparison above would accept a
    // rewritten body that lost the spaces in { "edits" : {} }.
    if (c.page == c.answer) {
      EXPECT_EQ(result.body, c.answer);
    }
    // The fingerprint the server reported is handed back apart from the body it was removed from.
    // It is empty when the answer had none or when it was no string, as with the number 5.
    EXPECT_EQ(result.codex, c.codex);
  }
}

}  // namespace handler
