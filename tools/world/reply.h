#pragma once
#include <functional>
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
};

Reply TextReply(int status, std::string text);
Reply JsonReply(int status, std::string json);
Reply FileReply(std::string file);

// Writes the reply into res with the body faults of `fault` (gzip, stall in body, short body, chunked).
void Send(const Reply& reply, const Fault* fault, httplib::Response& res);

}  // namespace world
