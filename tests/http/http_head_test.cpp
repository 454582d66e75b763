// Response heads as curl hands their lines over, and requests refused before they go out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/content_range.h"
#include "http/head_reader.h"
#include "http/request_check.h"

namespace http {

namespace platform::http {
namespace {

// A status counts only as three digits with a first digit other than 0, so 2000, 20, 2x0 and 010
// all give 0, the value for "not a status line". The version may lack a minor part and the reason
// may be missing, as in HTTP/2, but the lower-case "http" is not accepted.
TEST(StatusLine, Table) {
  struct Case {
    const char* line;
    long status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.0 404 Not Found\r\n", 404},
      {"HTTP/2 204 \r\n", 204},
      {"HTTP/2 301\r\n", 301},
      {"HTTP/1.1 100 Continue\r\n", 100},
      {"HTTP/1.1 2000 Big\r\n", 0},
      {"HTTP/1.1 20 Short\r\n", 0},
      {"HTTP/1.1 2x0 OK\r\n", 0},
      {"HTTP/1.1 010 Continue\r\n", 0},
      {"HTTP/1.1 000 None\r\n", 0},
      {"HTTP/1.1\r\n", 0},
      {"Content-Type: text/html\r\n", 0},
      {"http/1.1 200 OK\r\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // The parser is given the line without its ending. Trimming shortens only this view, so c.line
    // still shows the full text in a failure message.
    std::string_view line(c.line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    EXPECT_EQ(parseStatusLine(line), c.status) << c.line;
  }
}

// What a HeadReader reports after its last line, held by value so that it outlives the reader.
struct Read {
  long status;
  util::Headers headers;
  bool complete;
  bool mayRedirect;
  // Counts BlockComplete events, not blank lines: interim answers and trailers end in blank lines
  // that do not count.
  int blocksCompleted;
};

// Feeds one fresh reader in the order given, because the meaning of a line depends on those before
// it: the same text may be a header, a fold or a trailer.
Read readLines(const std::vector<std::string>& lines) {
  HeadReader reader;
  int blocks = 0;
  for (const auto& line : lines) {
    if (reader.line(line) == HeadReader::Event::BlockComplete) ++blocks;
  }
  return {reader.status(), reader.headers(), reader.complete(), reader.mayRedirect(), blocks};
}

// Repeated names stay separate entries in the order received and the case of names is kept. Spaces
// and tabs around a value are trimmed, and a header without a value is kept with an empty one.
TEST(HeadReader, KeepsNamesValuesAndOrderAsSent) {
  auto read = readLines({"HTTP/1.1 200 OK\r\n", "content-type: text/plain\r\n", "Set-Cookie: a=1\r\n",
                         "X-Odd-CASE:   padded value \t\r\n", "Set-Cookie: b=2\r\n", "X-Empty:\r\n", "\r\n"});
  EXPECT_EQ(read.status, 200);
  EXPECT_TRUE(read.complete);
  EXPECT_EQ(read.blocksCompleted, 1);
  EXPECT_EQ(read.headers, (util::Headers{{"content-type", "text/plain"},
                                         {"Set-Cookie", "a=1"},
                                         {"X-Odd-CASE", "padded value"},
                                         {"Set-Cookie", "b=2"},
                                         {"X-Empty", ""}}));
}

// A status line after a finished block starts afresh, so Location and X-Hop from the earlier hops
// are gone. The count still covers the whole chain: two redirects and the final answer make 3.
TEST(HeadReader, KeepsOnlyTheLastResponseOfARedirectChain) {
  auto read =
      readLines({"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "X-Hop: 1\r\n", "\r\n", "HTTP/1.1 301 Moved\r\n",
                 "Location: /last\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.blocksCompleted, 3);
  EXPECT_FALSE(read.mayRedirect);
  EXPECT_EQ(read.headers, (util::Headers{{"Content-Length", "3"}}));
}

// Three blank lines give one completed block. The one after the 100 belongs to an interim answer,
// and the one after the trailer comes when the head is already complete; the trailer itself must
// not join the headers.
TEST(HeadReader, SkipsInterimAnswersAndTrailers) {
  auto read = readLines({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "A: 1\r\n", "\r\n",
                         "X-Trailer: late\r\n", "\r\n"});
  EXPECT_EQ(read.status, 201);
  EXPECT_EQ(read.blocksCompleted, 1);
  EXPECT_EQ(read.headers, (util::Headers{{"A", "1"}}));
}

TEST(HeadReader, IncompleteUntilTheBlankLine) {
  auto read = readLines({"HTTP/1.1 200 OK\r\n", "A: 1\r\n"});
  EXPECT_FALSE(read.complete);
  // A blank line alone is not enough: the 103 block is closed, but the real answer is still to
  // come.
  auto interimOnly = readLines({"HTTP/1.1 103 Early Hints\r\n", "Link: </a.css>\r\n", "\r\n"});
  EXPECT_FALSE(interimOnly.complete);
}

// A line that starts with a space or tab continues the value before it, joined by a single space
// whatever the indent was: "one" and "\t two" give "one two". Lines without a colon or a name are
// skipped without ending the head, and a bare "\n" ends a line as well.
TEST(HeadReader, FoldedLinesJoinThePreviousValueAndJunkIsDropped) {
  auto read = readLines(
      {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "\t two\r\n", "no colon here\r\n", ": no name\r\n", "B: 2\n", "\r\n"});
  EXPECT_EQ(read.headers, (util::Headers{{"X-Long", "one two"}, {"B", "2"}}));
}

// It takes both a 3xx status and a Location that is not empty. An empty Location does not hide a
// later one with a value, as the last row shows, and the name matches in any case.
TEST(HeadReader, MayRedirectOnlyFor3xxWithALocation) {
  struct Case {
    std::vector<std::string> lines;
    bool mayRedirect;
  };
  const Case cases[] = {
      {{"HTTP/1.1 302 Found\r\n", "location: /x\r\n", "\r\n"}, true},
      {{"HTTP/1.1 308 Permanent\r\n", "Location: http://a/\r\n", "\r\n"}, true},
      {{"HTTP/1.1 304 Not Modified\r\n", "\r\n"}, false},
      {{"HTTP/1.1 302 Found\r\n", "Location:\r\n", "\r\n"}, false},
      {{"HTTP/1.1 200 OK\r\n", "Location: /x\r\n", "\r\n"}, false},
      {{"HTTP/1.1 201 Created\r\n", "Location: /x\r\n", "\r\n"}, false},
      {{"HTTP/1.1 302 Found\r\n", "Location:\r\n", "LOCATION: /y\r\n", "\r\n"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(readLines(c.lines).mayRedirect, c.mayRedirect) << c.lines[0];
}

// The result is -1 when the size cannot be known. The largest int64_t is accepted and one more is
// not; equal repeats agree on a length, while 10 and 11 contradict each other. With gzip or br the
// length counts encoded bytes and says nothing about the decoded size, whichever header comes
// first.
TEST(HeadReader, ExpectedBodyBytes) {
  struct Case {
    util::Headers headers;
    int64_t expected;
  };
  const Case cases[] = {
      {{{"Content-Length", "1234"}}, 1234},
      {{{"content-length", "0"}}, 0},
      {{}, -1},
      {{{"Content-Length", "12a"}}, -1},
      {{{"Content-Length", "-5"}}, -1},
      {{{"Content-Length", ""}}, -1},
      {{{"Content-Length", "99999999999999999999999"}}, -1},
      {{{"Content-Length", "9223372036854775807"}}, 9223372036854775807LL},
      {{{"Content-Length", "9223372036854775808"}}, -1},
      {{{"Content-Length", "+5"}}, -1},
      {{{"Content-Length", "1e3"}}, -1},
      {{{"Content-Length", "0x10"}}, -1},
      {{{"Content-Length", "10"}, {"Content-Length", "10"}}, 10},
      {{{"Content-Length", "10"}, {"Content-Length", "11"}}, -1},
      {{{"Content-Encoding", "gzip"}, {"Content-Length", "10"}}, -1},
      {{{"Content-Length", "10"}, {"Content-Encoding", "br"}}, -1},
      {{{"Content-Encoding", "identity"}, {"Content-Length", "10"}}, 10},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines{"HTTP/1.1 200 OK\r\n"};
    // The headers go in as raw lines, so the reader's parsing is tested along with the length.
    for (const auto& [name, value] : c.headers) lines.push_back(name + ": " + value + "\r\n");
    lines.push_back("\r\n");
    HeadReader reader;
    for (const auto& line : lines) reader.line(line);
    // The row without headers has no first entry to show, so begin() must not be dereferenced for
    // it.
    EXPECT_EQ(reader.expectedBodyBytes(), c.expected) << (c.headers.empty() ? "" : c.headers.begin()->second);
  }
}

// One coding other than identity is enough, wherever it stands among repeated headers. Name and
// value are compared without regard to case, but the name must match as a whole: Content-Encodings
// does not count.
TEST(ContentCoding, AnyCodingButIdentityIsACoding) {
  struct Case {
    util::Headers headers;
    bool coded;
  };
  const Case cases[] = {
      {{}, false},
      {{{"Content-Length", "10"}}, false},
      {{{"Content-Encoding", "identity"}}, false},
      {{{"content-encoding", "IDENTITY"}}, false},
      {{{"Content-Encoding", "identity"}, {"Content-Encoding", "identity"}}, false},
      {{{"Content-Encoding", "gzip"}}, true},
      {{{"CONTENT-ENCODING", "br"}}, true},
      {{{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}}, true},
      {{{"Content-Encoding", "gzip"}, {"Content-Encoding", "identity"}}, true},
      {{{"Content-Encoding", ""}}, true},  // not the identity: the cautious reading
      {{{"Content-Encodings", "gzip"}}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.headers) shown += name + ": " + value + "; ";
    EXPECT_EQ(isContentCoded(c.headers), c.coded) << shown;
  }
}

TEST(HeadReader, RefusesEndlessHeads) {
  struct Case {
    const char* what;
    size_t lines;       // header lines after the status line
    std::string field;  // each line's text, line ending included
    bool refused;
  };
  // Four such values make up kMaxBytes, less at most 3 bytes lost in the division. The "X: " and
  // line ending of each line add 20 bytes, which carries the four lines past the limit.
  const std::string wide(HeadReader::kMaxBytes / 4, 'v');
  // The row at the limit leaves room for the status line and the closing blank line: 1 +
  // (kMaxLines - 2) + 1 = kMaxLines, which is still accepted. In the last row each line is a new
  // status line, so starting a new block must not set the limits back.
  const Case cases[] = {
      {"a few dozen lines", 40, "X-A: b\r\n", false},
      {"lines up to the limit", HeadReader::kMaxLines - 2, "X: \r\n", false},
      {"100,000 lines", 100000, "X: \r\n", true},
      {"four wide lines", 4, "X: " + wide + "\r\n", true},
      {"one endless interim block after another", 100000, "HTTP/1.1 100 Continue\r\n", true},
  };
  for (const auto& c : cases) {
    HeadReader reader;
    auto event = reader.line("HTTP/1.1 200 OK\r\n");
    // Stops at the first TooLarge, so that a later line cannot overwrite the verdict.
    for (size_t i = 0; i < c.lines && event != HeadReader::Event::TooLarge; ++i) event = reader.line(c.field);
    // The blank line is fed only to a head not yet refused, and its own event then decides the
    // case.
    if (event != HeadReader::Event::TooLarge) event = reader.line("\r\n");
    EXPECT_EQ(event == HeadReader::Event::TooLarge, c.refused) << c.what;
  }
}

// requestProblem returns a description of what is wrong, or nothing for an acceptable request. The
// check works on the request alone, so nothing is sent.
TEST(RequestProblem, Table) {
  struct Case {
    HttpRequest request;
    bool acceptable;
  };
  // Fills in a URL that passes by default, so a row can vary the method or headers and have only
  // that part to blame.
  auto with = [](std::string method, util::Headers headers, std::string url = "http://127.0.0.1/") {
    HttpRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    request.headers = std::move(headers);
    return request;
  };
  // The row with a zero byte passes the length 3 explicitly. Built from the literal alone, the
  // string would stop at the zero and become "a", an ordinary value. Empty header values are
  // accepted, empty names are not.
  const Case cases[] = {
      {with("GET", {}), true},
      {with("POST", {{"Content-Type", "application/json"}, {"X-Empty", ""}}), true},
      {with("PROPFIND", {{"X-Kavro", "a: b; c"}}), true},
      {with("GET", {}, ""), false},
      {with("GET", {}, "http://127.0.0.1/a b"), false},
      {with("GET", {}, "http://127.0.0.1/\r\nX: y"), false},
      {with("", {}), false},
      {with("GE T", {}), false},
      {with("GET\r\n", {}), false},
      {with("GET", {{"X-Bad", "a\r\nInjected: yes"}}), false},
      {with("GET", {{"X-Bad", std::string("a\0b", 3)}}), false},
      {with("GET", {{"Bad Name", "v"}}), false},
      {with("GET", {{"Bad:Name", "v"}}), false},
      {with("GET", {{"", "v"}}), false},
  };
  for (const auto& c : cases) {
    auto problem = requestProblem(c.request);
    EXPECT_EQ(!problem.has_value(), c.acceptable)
        << c.request.method << " " << c.request.url << " " << problem.value_or("");
  }
}

}  // namespace
}  // namespace platform::http

namespace {

// Content-Range is read strictly: plain digits, a last byte inside the file, nothing around them.
TEST(ContentRange, IsReadStrictly) {
  struct Case {
    const char* value;
    std::optional<int64_t> first, last, complete;
    // When false, the three numbers above are not compared.
    bool valid;
  };
  // Positions start at 0 and the last one is included, so 0-9/10 is a whole file of 10 bytes while
  // 0-10/10 points one past its end. For the same reason the largest length that fits int64_t has
  // 9223372036854775806 as its last position. With "*" on both sides nothing is known, so that is
  // refused.
  const Case cases[] = {
      {"bytes 0-9/10", 0, 9, 10, true},
      {"bytes 5-9/*", 5, 9, std::nullopt, true},
      {"bytes */10", std::nullopt, std::nullopt, 10, true},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", 9223372036854775806LL,
       9223372036854775806LL, 9223372036854775807LL, true},
      {"bytes */*", {}, {}, {}, false},
      {"bytes 5-4/10", {}, {}, {}, false},
      {"bytes 0-10/10", {}, {}, {}, false},
      {"bytes +5-9/10", {}, {}, {}, false},
      {"bytes -5-9/10", {}, {}, {}, false},
      {"bytes  5-9/10", {}, {}, {}, false},
      {"bytes 5-9 /10", {}, {}, {}, false},
      {"bytes 5-9/10 ", {}, {}, {}, false},
      {"bytes 0x5-9/10", {}, {}, {}, false},
      {"bytes 5e0-9/10", {}, {}, {}, false},
      {"bytes 5-9/1e3", {}, {}, {}, false},
      {"bytes 5-9", {}, {}, {}, false},
      {"bytes 5/10", {}, {}, {}, false},
      {"Bytes 5-9/10", {}, {}, {}, false},
      {"items 5-9/10", {}, {}, {}, false},
      {"bytes 0-99999999999999999999/100000000000000000000", {}, {}, {}, false},
      {"", {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto range = parseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.valid);
    // A value that was rightly refused has no range to look into.
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->complete, c.complete);
  }
}

}  // namespace

}  // namespace http
