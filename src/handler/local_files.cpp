#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>

#include "handler/handler.h"
#include "handler/ranges.h"
#include "handler/upstream.h"
#include "platform/files.h"

namespace {

constexpr uint64_t kPiece = 512 * 1024;
// Pieces handed over together: every hand-over wakes the main loop, and on this machine the
// wake-up costs the reading thread about a sixth of the time it takes to read a piece.
constexpr size_t kBatch = 2;
// Hand-overs in flight: reading goes on while earlier pieces are delivered.
constexpr size_t kInFlight = 2;
constexpr size_t kBuffers = kBatch * kInFlight;

// Reads a byte range in pieces of 512 KiB into a ring of buffers; a piece stays valid until
// kBuffers more pieces have been read.
class PieceReader {
 public:
  PieceReader(const std::string& path, uint64_t start, uint64_t length)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), offset_(start), remaining_(length) {}
  ~PieceReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece; empty at the end of the range, or when the file is shorter than its size
  // said or could not be opened.
  std::string_view next() {
    if (fd_ < 0 || remaining_ == 0) return {};
    auto& buffer = buffers_[turn_++ % kBuffers];
    size_t most = static_cast<size_t>(std::min(remaining_, kPiece));
    if (!buffer) buffer = std::make_unique<char[]>(most);
    ssize_t n;
    do n = ::pread(fd_, buffer.get(), most, static_cast<off_t>(offset_));
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      remaining_ = 0;
      return {};
    }
    offset_ += static_cast<uint64_t>(n);
    remaining_ -= static_cast<uint64_t>(n);
    return {buffer.get(), static_cast<size_t>(n)};
  }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t remaining_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  size_t turn_ = 0;
};

}  // namespace

void KavroHandler::file(const std::string& path, const Task& task, bool head) {
  auto range = task->request().header("Range");
  // The disk work never touches the task itself: the URL travels with it.
  disk_->submit(
      [this, path, range, url = task->request().url, task, head] { serveFile(path, range, url, task, head); });
}

void KavroHandler::serveFile(const std::string& path, const std::optional<std::string>& range, const std::string& url,
                             const Task& task, bool head) {
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, platform::fileSize(path).value_or(0)));
  platform::Headers headers{
      {"Content-Type", contentTypeFor(path)}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "max-age=86400"}};
  ByteRange bytes = rangeFor(range, size);
  if (bytes.kind == ByteRange::Kind::unsatisfiable) {
    lifetime_.post([this, task, size] {
      this->task(task, 416, platform::Headers{{"Content-Range", unsatisfiableRange(size)}}, std::nullopt);
    });
    return;
  }
  int status = 200;
  if (bytes.kind == ByteRange::Kind::partial) {
    status = 206;
    headers.emplace_back("Content-Range", contentRange(bytes, size));
  }
  uint64_t length = size == 0 ? 0 : bytes.end - bytes.start + 1;
  headers.emplace_back("Content-Length", std::to_string(length));
  platform::SchemeResponse response{url, status, "HTTP/1.1", std::move(headers)};
  // Set on the main loop by the hand-overs; read here once one of them has returned.
  std::atomic<bool> serving = false;
  // Queued hand-overs use this function's locals, so none may be left queued when it returns;
  // a closed hand-over runs none of them.
  std::deque<HandOver::Pending> given;
  auto takeOldest = [&] {
    bool ran = handOver_.wait(given.front());
    given.pop_front();
    return ran;
  };
  given.push_back(handOver_.post([&] {
    serving = alive(task);
    if (serving) task->didReceiveResponse(response);
  }));
  PieceReader reader(path, bytes.start, head ? 0 : length);
  for (;;) {
    // The oldest pieces must be taken before their buffers are read into again.
    if (given.size() == kInFlight) {
      if (!takeOldest()) return;
      if (!serving) break;
    }
    std::array<std::string_view, kBatch> batch;
    size_t count = 0;
    while (count < kBatch && !(batch[count] = reader.next()).empty()) ++count;
    if (count == 0) break;
    given.push_back(handOver_.post([&, batch, count] {
      // One piece at a time: a stop during one of them is seen before the next.
      for (size_t i = 0; i < count; ++i) {
        if (serving && !alive(task)) serving = false;
        if (serving) task->didReceiveData(batch[i]);
      }
    }));
    if (count < kBatch) break;
  }
  while (!given.empty()) {
    if (!takeOldest()) return;
  }
  if (!serving) return;
  lifetime_.post([this, task] {
    if (!alive(task)) return;
    task->didFinish();
    over(task);
  });
}
