#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "world.h"

namespace world {

// An answer before it is written: a body held in memory, or a file streamed from disk.
struct Reply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string file;  // when set, the body is this file's bytes
  // When set, the body is generatedSize bytes made piece by piece: generate(offset, length).
  std::function<std::string(size_t, size_t)> generate;
  size_t generatedSize = 0;
  // A file's byte range [rangeStart, rangeEnd] is sent instead of the whole file (a 206 answer).
  std::optional<std::pair<size_t, size_t>> range;
};

Reply TextReply(int status, std::string text);
Reply JsonReply(int status, std::string json);
Reply FileReply(std::string file);

// Writes the reply into res with the body faults of `fault` (gzip, stall in body, short body, cut,
// chunked); every body byte written is added to sent.
void Send(const Reply& reply, const Fault* fault, httplib::Response& res, std::atomic<int64_t>* sent = nullptr);

// A file reply answers the request's Range (one range, "bytes=S-" or "bytes=S-E") unless the
// request's If-Range names another version than the file's ETag or Last-Modified, which every file
// reply carries. A range that starts past the end is 416.
void ApplyRange(Reply& reply, const std::string& rangeHeader, const std::string& ifRange);

}  // namespace world
