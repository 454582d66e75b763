#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "handler/handler.h"
#include "handler/ranges.h"
#include "handler/upstream.h"
#include "platform/files.h"

namespace {

constexpr uint64_t kPiece = 512 * 1024;
// Pieces read in one turn of the disk pool: every turn wakes the main loop once.
constexpr size_t kBatch = 2;
// The next batch is read once the web view has left at most this many bytes unread, so a task
// never holds more than this and two batches (one read ahead), and the reader is never idle for long.
constexpr size_t kLowWater = 1 << 20;

// Reads a byte range a batch at a time into two buffers of its own, made once and used in turn:
// the scheme task copies what it is given, so while one batch is handed over on the main loop
// the next can be read into the other.
class PieceReader {
 public:
  PieceReader(const std::string& path, uint64_t start, uint64_t length)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), offset_(start), remaining_(length) {}
  ~PieceReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  bool done() const { return fd_ < 0 || remaining_ == 0; }

  // Up to kBatch pieces of the range into the buffer; fewer at the end of the range, or when the
  // file is shorter than its size said or could not be opened. The views last until the next call.
  std::vector<std::string_view> batch() {
    std::vector<std::string_view> pieces;
    if (done()) return pieces;
    std::vector<char>& buffer = buffers_[turn_++ % 2];
    if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min<uint64_t>(remaining_, kPiece * kBatch)));
    size_t used = 0;
    while (pieces.size() < kBatch && !done()) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, kPiece));
      ssize_t n;
      do n = ::pread(fd_, buffer.data() + used, want, static_cast<off_t>(offset_));
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        remaining_ = 0;
        break;
      }
      pieces.emplace_back(buffer.data() + used, static_cast<size_t>(n));
      used += static_cast<size_t>(n);
      offset_ += static_cast<uint64_t>(n);
      remaining_ -= static_cast<uint64_t>(n);
    }
    return pieces;
  }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t remaining_;
  std::vector<char> buffers_[2];
  unsigned turn_ = 0;
};

}  // namespace

// One file answer under way; only one disk turn uses the reader at a time.
struct KavroHandler::FileBody {
  FileBody(const std::string& path, uint64_t start, uint64_t length) : reader(path, start, length) {}
  PieceReader reader;
};

void KavroHandler::file(const std::string& path, const Task& task, bool head) {
  auto range = task->request().header("Range");
  // The disk work never touches the task itself: the URL travels with it.
  disk_->submit([this, life = lifetime_.ref(), path, range, url = task->request().url, task, head] {
    serveFile(life, path, range, url, task, head);
  });
}

void KavroHandler::serveFile(const platform::Lifetime::Ref& life, const std::string& path,
                             const std::optional<std::string>& range, const std::string& url, const Task& task,
                             bool head) {
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, platform::fileSize(path).value_or(0)));
  platform::Headers headers{
      {"Content-Type", contentTypeFor(path)}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "max-age=86400"}};
  ByteRange bytes = rangeFor(range, size);
  if (bytes.kind == ByteRange::Kind::unsatisfiable) {
    life.post([this, task, size] {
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
  auto body = std::make_shared<FileBody>(path, bytes.start, head ? 0 : length);
  auto first = body->reader.batch();
  life.post([this, task, body, response = std::move(response), first = std::move(first)]() mutable {
    if (!alive(task)) return;
    task->didReceiveResponse(response);
    fileBatchRead(task, body, std::move(first));
  });
}

void KavroHandler::readFileBatch(const Task& task, const std::shared_ptr<FileBody>& body) {
  if (!alive(task)) return;
  disk_->submit([this, life = lifetime_.ref(), task, body] {
    life.post(
        [this, task, body, batch = body->reader.batch()]() mutable { fileBatchRead(task, body, std::move(batch)); });
  });
}

void KavroHandler::fileBatchRead(const Task& task, const std::shared_ptr<FileBody>& body,
                                 std::vector<std::string_view> batch) {
  if (!alive(task)) return;
  // Decided before a disk turn may use the reader again.
  bool last = body->reader.done() || batch.size() < kBatch;
  // A web view that keeps up gets the next batch read while this one is handed over; the task
  // then holds at most the low-water mark and two batches.
  bool ahead = !last && task->unreadBytes() <= kLowWater;
  if (ahead) readFileBatch(task, body);
  // One piece at a time: a stop during one of them is seen before the next.
  for (const auto& piece : batch) {
    if (!alive(task)) return;
    task->didReceiveData(piece);
  }
  if (!alive(task)) return;
  if (last) {
    task->didFinish();
    over(task);
    return;
  }
  if (ahead) return;
  if (task->unreadBytes() <= kLowWater) {
    readFileBatch(task, body);
    return;
  }
  // Nothing else holds the task meanwhile; the task drops its wish when it stops or ends.
  task->onDrained(kLowWater, lifetime_.guard([this, task, body] { readFileBatch(task, body); }));
}
