#pragma once
// One request of the app scheme as the web view hands it over, and the four ways to answer it.
// The web view's own task object sits behind SchemeTask; the handler sees only this.
// Rules for every caller: main thread only; one head, then pieces, then finish, or a failure;
// nothing at all once the web view has stopped the task.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/session.h"
#include "util/headers.h"

namespace window {

// A request body that arrives as a stream.
class SchemeBodyStream {
 public:
  virtual ~SchemeBodyStream() = default;
  virtual bool open() = 0;
  // Up to `most` bytes; an empty string at the end of the stream, none on a read error.
  virtual std::optional<std::string> read(size_t most) = 0;
  virtual void close() = 0;
};

// Bytes handed over whole, so that a task can keep them instead of copying them. Whoever holds
// them last gives them back through their release function, on whichever thread that is.
class Piece {
 public:
  using Release = void (*)(void* data);

  Piece() = default;
  Piece(char* data, size_t size, Release release) : data_(data), size_(size), release_(release) {}
  // `size` bytes from the heap, not yet written.
  static Piece allocate(size_t size) {
    auto* data = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (!data) throw std::bad_alloc();
    return Piece(data, size, freeHeap);
  }
  ~Piece() {
    if (data_) release_(data_);
  }
  Piece(Piece&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), release_(other.release_) {}
  Piece& operator=(Piece&& other) noexcept {
    Piece gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    release_ = other.release_;
    return *this;
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  char* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  // Keeps only the first `size` bytes, as after a short read.
  void shrink(size_t size) { size_ = std::min(size_, size); }
  // The bytes and their release leave the piece; the caller must release them.
  std::pair<char*, Release> detach() {
    size_ = 0;
    return {std::exchange(data_, nullptr), release_};
  }

 private:
  static void freeHeap(void* data) { std::free(data); }

  char* data_ = nullptr;
  size_t size_ = 0;
  Release release_ = freeHeap;
};

struct SchemeRequest {
  std::string url;
  std::optional<std::string> method;  // none: the web view named no method
  util::Headers headers;
  std::optional<std::string> body;               // the body as bytes
  std::shared_ptr<SchemeBodyStream> bodyStream;  // or as a stream (only when body is none)
  std::optional<std::string> mainDocumentURL;    // present for loads that belong to a document
  const void* view = nullptr;                    // the identity of the web view that asks

  // The first value of the header with that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const { return headers.find(name); }
};

struct SchemeResponse {
  std::string url;
  int status = 200;
  std::string httpVersion = "HTTP/1.1";
  util::Headers headers;
};

// Why a request failed, as the page's loader is told (for a document the web view shows its own
// error page with the message).
enum class SchemeFailure {
  BadURL,          // the address names nothing that can be fetched
  TimedOut,        // no data arrived in time
  HostNotFound,    // the server's name did not resolve
  CannotConnect,   // the server could not be reached
  ConnectionLost,  // the connection broke before the whole answer arrived
  TooManyRedirects,
  TLS,          // the secure connection failed
  BadResponse,  // the answer could not be read
  TooLarge,     // the answer is larger than the shell will hold
  Other,        // anything else: refused by the shell, failed inside it
};

struct SchemeError {
  SchemeFailure failure = SchemeFailure::Other;
  std::string message;
};

class SchemeTask {
 public:
  virtual ~SchemeTask() = default;
  virtual const SchemeRequest& request() const = 0;
  virtual void didReceiveResponse(const SchemeResponse& response) = 0;
  virtual void didReceiveData(std::string_view piece) = 0;
  // The same for bytes the task may keep as they are; a task that cannot keeps a copy.
  virtual void didReceivePiece(Piece piece) { didReceiveData(piece.view()); }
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

}  // namespace window
