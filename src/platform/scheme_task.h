#pragma once
// One request of the app scheme as the web view hands it over, and the four ways to answer it.
// The web view's own task object sits behind SchemeTask; the handler sees only this.
// Rules for every caller: main thread only; one head, then pieces, then finish, or a failure;
// nothing at all once the web view has stopped the task.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/session.h"
#include "util/ascii.h"

namespace platform {

// A request body that arrives as a stream.
class SchemeBodyStream {
 public:
  virtual ~SchemeBodyStream() = default;
  virtual bool open() = 0;
  // Up to `most` bytes; an empty string at the end of the stream, none on a read error.
  virtual std::optional<std::string> read(size_t most) = 0;
  virtual void close() = 0;
};

struct SchemeRequest {
  std::string url;
  std::optional<std::string> method;  // none: the web view named no method
  Headers headers;
  std::optional<std::string> body;               // the body as bytes
  std::shared_ptr<SchemeBodyStream> bodyStream;  // or as a stream (only when body is none)
  std::optional<std::string> mainDocumentURL;    // present for loads that belong to a document

  // The first value of the header with that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (asciiEqualIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
  }
};

struct SchemeResponse {
  std::string url;
  int status = 200;
  std::string httpVersion = "HTTP/1.1";
  Headers headers;
};

// An error of the URL loading system's domain (the web view shows its own page for these).
struct SchemeError {
  int code = -1;  // -1001 timed out, -1003 host not found, -1004 cannot connect, -1005 lost, ...
  std::string message;
};
inline constexpr int kSchemeErrorCannotConnectToHost = -1004;

class SchemeTask {
 public:
  virtual ~SchemeTask() = default;
  virtual const SchemeRequest& request() const = 0;
  virtual void didReceiveResponse(const SchemeResponse& response) = 0;
  virtual void didReceiveData(std::string_view piece) = 0;
  virtual void didFinish() = 0;
  virtual void didFailWithError(const SchemeError& error) = 0;

  // Pacing a big body: the bytes given with didReceiveData that the web view has not read yet.
  // A task that takes every piece at once never holds any.
  virtual size_t unreadBytes() const { return 0; }
  // Runs `drained` once, on the main loop, when the web view's reads leave at most `mark` bytes
  // unread; a later call replaces the wish. Never runs from inside a write to the task; the wish
  // is dropped (never run) when the task stops, finishes or fails.
  virtual void onDrained(size_t mark, std::function<void()> drained) {
    (void)mark;
    (void)drained;
  }
};

}  // namespace platform
