#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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
// never holds more than this and one batch, and the reader is never idle for long.
constexpr size_t kLowWater = 1 << 20;

// Reads a byte range in pieces of 512 KiB.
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

  // The next piece; empty at the end of the range, or when the file is shorter than its size
  // said or could not be opened.
  std::string next() {
    if (done()) return {};
    std::string piece(static_cast<size_t>(std::min(remaining_, kPiece)), '\0');
    ssize_t n;
    do n = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(offset_));
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      remaining_ = 0;
      return {};
    }
    piece.resize(static_cast<size_t>(n));
    offset_ += static_cast<uint64_t>(n);
    remaining_ -= static_cast<uint64_t>(n);
    return piece;
  }

  std::vector<std::string> batch() {
    std::vector<std::string> pieces;
    while (pieces.size() < kBatch && !done()) {
      std::string piece = next();
      if (piece.empty()) break;
      pieces.push_back(std::move(piece));
    }
    return pieces;
  }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t remaining_;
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
                                 std::vector<std::string> batch) {
  // One piece at a time: a stop during one of them is seen before the next.
  for (const auto& piece : batch) {
    if (!alive(task)) return;
    task->didReceiveData(piece);
  }
  if (!alive(task)) return;
  if (body->reader.done() || batch.size() < kBatch) {
    task->didFinish();
    over(task);
    return;
  }
  if (task->unreadBytes() <= kLowWater) {
    readFileBatch(task, body);
    return;
  }
  // Nothing else holds the task meanwhile; the task drops its wish when it stops or ends.
  task->onDrained(kLowWater, lifetime_.guard([this, task, body] { readFileBatch(task, body); }));
}
