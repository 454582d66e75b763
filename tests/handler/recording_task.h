#pragma once
// A scheme task that records what the handler writes, checks the order of the answer (one head,
// pieces, then finish; or a failure), and can be stopped the way the web view stops one: at any
// turn of the main loop, after which every write fails the test. A paced task leaves the pieces
// unread until the test reads them, as a web view that has not caught up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handler/handler.h"
#include "platform/mainloop.h"
#include "util/ascii.h"
#include "window/scheme_task.h"

namespace handler_test {

inline const char* nameOf(window::SchemeFailure failure) {
  using window::SchemeFailure;
  switch (failure) {
    case SchemeFailure::BadURL:
      return "BadURL";
    case SchemeFailure::TimedOut:
      return "TimedOut";
    case SchemeFailure::HostNotFound:
      return "HostNotFound";
    case SchemeFailure::CannotConnect:
      return "CannotConnect";
    case SchemeFailure::ConnectionLost:
      return "ConnectionLost";
    case SchemeFailure::TooManyRedirects:
      return "TooManyRedirects";
    case SchemeFailure::TLS:
      return "TLS";
    case SchemeFailure::BadResponse:
      return "BadResponse";
    case SchemeFailure::TooLarge:
      return "TooLarge";
    case SchemeFailure::Other:
      return "Other";
  }
  return "?";
}

class RecordingTask : public window::SchemeTask, public std::enable_shared_from_this<RecordingTask> {
 public:
  RecordingTask(window::SchemeRequest request, handler::KavroHandler& handler)
      : request_(std::move(request)), handler_(handler) {}
  // The web view's task object may be let go on the main thread only.
  ~RecordingTask() override {
    if (!platform::MainLoop::onMainThread()) ++releasedOffMain;
  }

  const window::SchemeRequest& request() const override { return request_; }

  void didReceiveResponse(const window::SchemeResponse& response) override {
    if (!writable("head")) return;
    if (head) ADD_FAILURE() << request_.url << ": a second head";
    head = response;
    if (stopAtHead_) stopSoon();
    if (stopInsideHead_) stop();
  }
  void didReceiveData(std::string_view piece) override {
    if (!writable("data")) return;
    if (!head) ADD_FAILURE() << request_.url << ": data before the head";
    received += piece.size();
    if (paced) {
      unread += piece.size();
      mostUnread = std::max(mostUnread, unread);
    }
    if (keepBody) {
      body.append(piece);
      pieces.push_back(piece.size());
    }
    if (stopAfter_ && received >= *stopAfter_) stopSoon();
  }
  void didFinish() override {
    if (!writable("finish")) return;
    if (!head) ADD_FAILURE() << request_.url << ": finished without a head";
    finished = true;
    drained_ = nullptr;
  }
  void didFailWithError(const window::SchemeError& failure) override {
    if (!writable("failure")) return;
    error = failure;
    drained_ = nullptr;
  }

  size_t unreadBytes() const override { return unread; }
  void onDrained(size_t mark, std::function<void()> drained) override {
    if (stopped) ADD_FAILURE() << request_.url << ": a drained wish after the stop";
    if (!paced) ADD_FAILURE() << request_.url << ": a drained wish without unread bytes";
    drainMark = mark;
    drained_ = std::move(drained);
  }
  // The web view reads up to `count` bytes; a wish whose mark is reached is granted at once.
  size_t read(size_t count) {
    size_t n = std::min(count, unread);
    unread -= n;
    if (drained_ && unread <= drainMark) std::exchange(drained_, nullptr)();
    return n;
  }
  bool wishing() const { return drained_ != nullptr; }

  // The web view's stop: the handler hears of it, and nothing may be written from now on. A
  // task that has already ended is not stopped (the web view stops only running tasks).
  void stop() {
    if (ended()) return;
    stopped = true;
    drained_ = nullptr;
    handler_.stopURLSchemeTask(shared_from_this());
  }
  // Stops on the next turn of the main loop, as the web view would after a write.
  void stopSoon() {
    platform::MainLoop::post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->stop();
    });
  }
  void stopAtHead() { stopAtHead_ = true; }
  // A web view that stops the task from inside the call that hands over the head.
  void stopInsideHead() { stopInsideHead_ = true; }
  void stopAfterBytes(size_t count) { stopAfter_ = count; }

  bool ended() const { return finished || error.has_value() || stopped; }
  int status() const { return head ? head->status : 0; }
  // A header of the answer's head, by name without regard to case.
  std::optional<std::string> header(const std::string& name) const {
    if (!head) return std::nullopt;
    for (const auto& [key, value] : head->headers) {
      if (util::asciiEqualIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
  }

  bool keepBody = true;  // off: only count the bytes
  std::optional<window::SchemeResponse> head;
  size_t received = 0;
  std::string body;
  std::vector<size_t> pieces;
  bool finished = false;
  std::optional<window::SchemeError> error;
  bool stopped = false;
  bool paced = false;
  size_t unread = 0;      // paced: received and not yet read
  size_t mostUnread = 0;  // paced: the most that was ever unread
  size_t drainMark = 0;
  static inline std::atomic<int> writesAfterStop{0};
  static inline std::atomic<int> releasedOffMain{0};

 private:
  bool writable(const char* what) {
    if (!platform::MainLoop::onMainThread()) ADD_FAILURE() << request_.url << ": " << what << " off the main thread";
    if (stopped) {
      ++writesAfterStop;
      ADD_FAILURE() << request_.url << ": " << what << " written after the stop";
      return false;
    }
    if (finished || error) {
      ADD_FAILURE() << request_.url << ": " << what << " after the answer ended";
      return false;
    }
    return true;
  }

  window::SchemeRequest request_;
  handler::KavroHandler& handler_;
  bool stopAtHead_ = false;
  bool stopInsideHead_ = false;
  std::optional<size_t> stopAfter_;
  std::function<void()> drained_;
};

// A request body that arrives as a stream, `piece` bytes at most per read; it can fail after
// `failAfter` bytes.
class StringBodyStream : public window::SchemeBodyStream {
 public:
  StringBodyStream(std::string bytes, size_t piece, std::optional<size_t> failAfter = std::nullopt)
      : bytes_(std::move(bytes)), piece_(piece), failAfter_(failAfter) {}
  bool open() override {
    opened = true;
    return true;
  }
  std::optional<std::string> read(size_t most) override {
    EXPECT_TRUE(opened);
    EXPECT_LE(most, 65536u);
    if (failAfter_ && offset_ >= *failAfter_) return std::nullopt;
    std::string piece = bytes_.substr(offset_, std::min(most, piece_));
    offset_ += piece.size();
    return piece;
  }
  void close() override { closed = true; }

  bool opened = false;
  bool closed = false;

 private:
  std::string bytes_;
  size_t piece_;
  std::optional<size_t> failAfter_;
  size_t offset_ = 0;
};

}  // namespace handler_test
