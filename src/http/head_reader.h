#pragma once
// Reads response heads from the header lines curl hands over: one block per response (redirects
// and interim 1xx answers included), keeping only the latest block's status and headers, names
// and values as the server wrote them, in order. Lines after a block ends (trailers) are ignored.
#include <cstdint>
#include <string_view>

#include "http/session.h"

namespace http {

class HeadReader {
 public:
  // All the head lines of one transfer (interim, redirect and trailer lines included) may have
  // at most this many bytes and lines: a real head has a few dozen lines, a hostile one is endless.
  static constexpr size_t kMaxBytes = 256 * 1024;
  static constexpr size_t kMaxLines = 10000;

  // TooLarge: the lines so far are past a limit above; the transfer must fail.
  enum class Event { None, BlockComplete, TooLarge };

  // One header line as curl delivers it, line ending included.
  Event line(std::string_view text);

  // A final (not 1xx) block has been read completely.
  bool complete() const { return complete_; }
  // The block is a 3xx with a Location: curl may follow it, so it may not be the last one.
  bool mayRedirect() const;
  // The decoded body's size as announced by Content-Length: -1 when not announced, not a plain
  // number, or when a content coding makes the announced size that of the coded body.
  int64_t expectedBodyBytes() const;
  long status() const { return status_; }
  const util::Headers& headers() const { return headers_; }

 private:
  void startBlock(std::string_view statusLine);
  void addField(std::string_view text);

  size_t bytes_ = 0;
  size_t lines_ = 0;
  bool open_ = false;
  bool complete_ = false;
  long status_ = 0;
  util::Headers headers_;
};

// The headers name a content coding other than identity: the body they announce is not the bytes as they are.
bool isContentCoded(const util::Headers& headers);

// The status code of a line such as "HTTP/1.1 200 OK" or "HTTP/2 204", or 0.
long parseStatusLine(std::string_view text);

}  // namespace http
