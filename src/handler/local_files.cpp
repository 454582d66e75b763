#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "handler/handler.h"
#include "handler/ranges.h"
#include "handler/upstream.h"
#include "platform/files.h"

namespace {

constexpr uint64_t kPiece = 512 * 1024;

// Reads a byte range in pieces of 512 KiB, alternating between two buffers, so one piece can
// be read while the main loop takes the one before it.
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
  // said or could not be opened. It stays valid until the call after next.
  std::string_view next() {
    if (fd_ < 0 || remaining_ == 0) return {};
    auto& buffer = buffers_[turn_ ^= 1];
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
  std::unique_ptr<char[]> buffers_[2];
  int turn_ = 1;
};

}  // namespace

void KavroHandler::file(const std::string& path, const Task& task, bool head) {
  auto range = task->request().header("Range");
  // The disk work never touches the task itself: the URL travels with it.
  disk_->submit([this, path, range, url = task->request().url, task, head] { serveFile(path, range, url, task, head); });
}

void KavroHandler::serveFile(const std::string& path, const std::optional<std::string>& range, const std::string& url,
                             const Task& task, bool head) {
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, platform::fileSize(path).value_or(0)));
  platform::Headers headers{
      {"Content-Type", contentTypeFor(path)}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "max-age=86400"}};
  ByteRange bytes = rangeFor(range, size);
  if (bytes.kind == ByteRange::Kind::unsatisfiable) {
    later([this, task, size] { this->task(task, 416, platform::Headers{{"Content-Range", unsatisfiableRange(size)}}, std::nullopt); });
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
  // Set on the main loop during a hand-over, read here once the hand-over has returned.
  bool serving = false;
  auto headGiven = handOver_.post([&] {
    serving = alive(task);
    if (serving) task->didReceiveResponse(response);
  });
  PieceReader reader(path, bytes.start, head ? 0 : length);
  std::string_view piece = reader.next();
  if (!handOver_.wait(headGiven) || !serving) return;
  while (!piece.empty()) {
    auto pieceGiven = handOver_.post([&, piece] {
      serving = alive(task);
      if (serving) task->didReceiveData(piece);
    });
    std::string_view following = reader.next();
    if (!handOver_.wait(pieceGiven) || !serving) return;
    piece = following;
  }
  later([this, task] {
    if (!alive(task)) return;
    task->didFinish();
    over(task);
  });
}
