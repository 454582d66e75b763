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

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Bytes read at offset; 0 at the end of the file, on an error, or when the file did not open.
  size_t readAt(char* into, size_t most, uint64_t offset) const {
    if (fd_ < 0) return 0;
    ssize_t n;
    do n = ::pread(fd_, into, most, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

 private:
  int fd_;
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
  bool serving = false;
  handOver_.run([&] {
    serving = alive(task);
    if (serving) task->didReceiveResponse(response);
  });
  if (!serving) return;
  if (!head && length > 0 && !sendPieces(path, bytes.start, length, task)) return;
  later([this, task] {
    if (!alive(task)) return;
    task->didFinish();
    over(task);
  });
}

bool KavroHandler::sendPieces(const std::string& path, uint64_t start, uint64_t length, const Task& task) {
  ReadOnlyFile file(path);
  auto buffer = std::make_unique<char[]>(static_cast<size_t>(std::min(length, kPiece)));
  uint64_t offset = start;
  uint64_t remaining = length;
  while (remaining > 0) {
    // A file shorter than its size said ends the body early; the answer still finishes.
    size_t got = file.readAt(buffer.get(), static_cast<size_t>(std::min(remaining, kPiece)), offset);
    if (got == 0) return true;
    bool serving = false;
    handOver_.run([&] {
      serving = alive(task);
      if (serving) task->didReceiveData(std::string_view(buffer.get(), got));
    });
    if (!serving) return false;
    offset += got;
    remaining -= got;
  }
  return true;
}
