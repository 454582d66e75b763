/*
 * Builds a small world in a temporary folder, serves it, and gives tests the same bytes to compare
 * with what a session delivers. A test makes a request with get(), passes recordInto() for a
 * stream or into() for a fetch, then turns the main loop with runUntil() until the record's done
 * flag is set. Both recorders set that flag last, so the other fields are complete once it is
 * seen.
 */
#pragma once
// A kavro-world made for the HTTP session tests: a page, a compressible text and a large file of
// known bytes, served on loopback; and helpers to record what a session hands back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/session.h"
#include "platform/mainloop.h"
#include "temp_dir.h"
#include "util/ascii.h"
#include "world/world.h"

namespace http_test {

inline constexpr size_t kBigSize = 16 << 20;

// Bytes that compress badly and show any reordering or loss.
inline std::string noise(size_t size, uint32_t seed) {
  // A linear congruential generator, wrapping at 32 bits: equal seeds give equal bytes. The top
  // byte is taken because the low bits repeat soon, the lowest eight after at most 256 steps. With
  // seed 0 the first byte is 1013904223 >> 24 = 60.
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The number makes each line distinct, so a lost or repeated one shows, while the shared words
// compress well.
inline std::string textLines(size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) out += "line " + std::to_string(i) + " of the kavro test text\n";
  return out;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes have left its buffer on
  // return.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  // Opening at the end makes tellg() the file's size. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Check error() before using server() or url(): when making the world fails, the constructor
// returns early and server_ stays null.
class TestWorld {
 public:
  TestWorld() : big_(noise(kBigSize, 7)), text_(textLines(20000)) {
    auto source = std::filesystem::path(dir_.path()) / "source";
    writeFile(source / "world.json", R"({"game": "Quilm"})");
    writeFile(source / "pages" / "hello.txt", hello());
    writeFile(source / "data" / "big.bin", big_);
    writeFile(source / "data" / "text.txt", text_);
    world::MakeOptions options;
    options.source = source.string();
    options.out = dir_.file("world");
    if (auto error = world::makeWorld(options)) {
      error_ = *error;
      return;
    }
    server_ = std::make_unique<world::World>(options.out);
    // A negative result means the server did not start; server_ exists then, but error_ is set.
    if (server_->start(0) < 0) error_ = server_->error();
  }

  const std::string& error() const { return error_; }
  world::World& server() { return *server_; }
  std::string url(const std::string& path) const { return server_->url() + path; }
  static std::string hello() { return "hello from the world\n"; }
  const std::string& big() const { return big_; }
  const std::string& text() const { return text_; }

 private:
  // Declared first and so destroyed last: the folder outlives the server that is given a path
  // inside it.
  TempDir dir_;
  std::string big_;
  std::string text_;
  std::unique_ptr<world::World> server_;
  std::string error_;
};

inline bool runUntil(const std::function<bool()>& done, double seconds = 15) {
  return platform::MainLoop::runUntil(done, seconds);
}

// Runs the main loop for a while, for checks that nothing more happens.
inline void runFor(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The limit is a second longer than the wait, so the clock condition ends the loop, not the
  // timeout.
  platform::MainLoop::runUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
}

inline http::HttpRequest get(std::string url, double timeout = 30) {
  http::HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

// Everything a stream handed over, in order.
struct StreamLog {
  std::vector<std::string> events;  // "head", "body", "done"
  std::optional<http::HttpResponse> head;
  std::string body;
  std::optional<http::HttpError> error;
  bool done = false;
  // Once set it stays set, so one callback on a wrong thread is enough to show.
  bool offMainThread = false;
  size_t bodyCalls = 0;
};

// The handlers share ownership of the log, so a late callback still has somewhere to write after a
// test has returned.
inline http::HttpSession::StreamHandlers recordInto(std::shared_ptr<StreamLog> log) {
  auto onMain = [log] {
    if (!platform::MainLoop::onMainThread()) log->offMainThread = true;
  };
  return {
      [log, onMain](const http::HttpResponse& response) {
        onMain();
        log->events.push_back("head");
        log->head = response;
        return true;
      },
      [log, onMain](std::string_view piece) {
        onMain();
        log->events.push_back("body");
        log->body.append(piece);
        ++log->bodyCalls;
      },
      [log, onMain](std::optional<http::HttpError> error) {
        onMain();
        log->events.push_back("done");
        log->error = std::move(error);
        log->done = true;
      },
  };
}

// What a fetch's completion handed over; done is set last.
struct Fetched {
  std::atomic<bool> done{false};
  std::string body;
  std::optional<http::HttpResponse> response;
  std::optional<http::HttpError> error;
};

// Holds only a reference, unlike recordInto(): the Fetched must live until the completion has run.
inline http::HttpSession::Completion into(Fetched& fetched) {
  return
      [&fetched](std::string body, std::optional<http::HttpResponse> response, std::optional<http::HttpError> error) {
        fetched.body = std::move(body);
        fetched.response = std::move(response);
        fetched.error = std::move(error);
        fetched.done = true;
      };
}

// The first header of that name, compared without case.
inline std::optional<std::string> headerOf(const util::Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (util::asciiEqualIgnoringCase(key, name)) return value;
  }
  // Absent is nullopt, whereas a header with an empty value gives an empty string.
  return std::nullopt;
}

}  // namespace http_test
