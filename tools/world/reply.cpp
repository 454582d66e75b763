/*
 * Turns a Reply into an httplib response and applies the faults that shape a body. ApplyRange,
 * when used, must run before Send: it adds the file's version headers and may turn the reply into
 * a 206 or a 416. Send picks the body source, works out which bytes go out and how fast, and
 * leaves that in a shared Stream. httplib then calls Provide repeatedly, after Send has returned,
 * until the body is complete or Provide returns false.
 */
#include "reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "connection.h"
#include "fileio.h"
#include "paths.h"

namespace world {
namespace {

// The most that one Provide call reads and writes.
constexpr size_t kPiece = 64 * 1024;

// The bytes of a body, from memory or from an open file.
class Body {
 public:
  // bytes_ is declared before size_, so size_ is taken from the already filled member and not from
  // the moved-from argument.
  explicit Body(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}
  Body(size_t size, std::function<std::string(size_t, size_t)> generate)
      : generate_(std::move(generate)), size_(size) {}
  struct FromFile {};
  // The file stays open for the life of the Body, so the size and the bytes come from the same
  // file even if its path is later replaced.
  Body(FromFile, const std::string& file) : fromFile_(true), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = static_cast<size_t>(st.st_size);
  }
  ~Body() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  bool ok() const { return !fromFile_ || fd_ >= 0; }
  size_t size() const { return size_; }

  // Fills out with exactly length bytes or returns false. The caller keeps offset + length within
  // size().
  bool read(size_t offset, size_t length, std::string& out) const {
    if (generate_) {
      out = generate_(offset, length);
      return out.size() == length;
    }
    if (!fromFile_) {
      out.assign(bytes_, offset, length);
      return true;
    }
    out.resize(length);
    size_t done = 0;
    // pread may return fewer bytes than asked, hence the loop. End of file counts as a failure,
    // which happens when the file has shrunk since it was measured.
    while (done < length) {
      ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  std::string bytes_;
  std::function<std::string(size_t, size_t)> generate_;
  bool fromFile_ = false;
  int fd_ = -1;
  size_t size_ = 0;
};

// State kept across the Provide calls of one answer. Offsets are relative to the answer; base
// shifts them into the body.
struct Stream {
  std::shared_ptr<Body> body;
  size_t base = 0;  // where the answer's bytes start in the body (a range)
  size_t size = 0;  // the answer's bytes
  std::atomic<int64_t>* sent = nullptr;
  size_t limit = 0;  // bytes sent before the connection is closed
  size_t stallAfter = 0;
  double stallSeconds = 0;
  bool stalled = false;
  size_t bytesPerSecond = 0;
  double secondsPerByte = 0;
};

// Sends one piece starting at offset. The piece may be shorter than length, and httplib then asks
// again from the new offset; false ends the connection.
bool Provide(Stream& s, size_t offset, size_t length, httplib::DataSink& sink) {
  if (offset >= s.limit) return false;  // the rest is held back; httplib then closes
  size_t end = std::min({offset + length, s.limit, offset + kPiece});
  if (s.stallSeconds > 0 && !s.stalled) {
    if (offset >= s.stallAfter) {
      s.stalled = true;
      Connection* connection = Connection::current();
      if (connection && !connection->pause(s.stallSeconds)) return false;
    } else {
      // Ends the piece right at the stall point, so the pause falls after exactly that many bytes.
      // With stallAfter 1000, the first piece is bytes 0 to 999 and the next call, at offset 1000,
      // pauses once.
      end = std::min(end, s.stallAfter);
    }
  }
  if (s.bytesPerSecond > 0) {
    // At most a tenth of a second's worth at a time, each piece followed by its share of the second.
    end = std::min(end, offset + std::max<size_t>(1, s.bytesPerSecond / 10));
    Connection* connection = Connection::current();
    // At 1000 bytes per second a piece is at most 100 bytes and costs 0.1 seconds. Below 10 bytes
    // per second the piece is still one byte, so the body keeps moving.
    double seconds = static_cast<double>(end - offset) / static_cast<double>(s.bytesPerSecond);
    if (connection && !connection->pause(seconds)) return false;
  }
  if (s.secondsPerByte > 0) {
    end = offset + 1;
    Connection* connection = Connection::current();
    if (connection && !connection->pause(s.secondsPerByte)) return false;
  }
  std::string piece;
  if (!s.body->read(s.base + offset, end - offset, piece)) return false;
  if (!sink.write(piece.data(), piece.size())) return false;
  // Counted after the write has succeeded, so held back or failed pieces do not add to the total.
  if (s.sent) *s.sent += static_cast<int64_t>(piece.size());
  return true;
}

}  // namespace

Reply TextReply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(text);
  return reply;
}

Reply JsonReply(int status, std::string json) {
  Reply reply;
  reply.status = status;
  reply.contentType = "application/json";
  reply.body = std::move(json);
  return reply;
}

Reply FileReply(std::string file) {
  Reply reply;
  reply.contentType = ContentTypeFor(file);
  reply.file = std::move(file);
  return reply;
}

void Send(const Reply& reply, const Fault* fault, httplib::Response& res, std::atomic<int64_t>* sent) {
  // A generator wins over a file, and a file over the in-memory body.
  auto body = reply.generate       ? std::make_shared<Body>(reply.generatedSize, reply.generate)
              : reply.file.empty() ? std::make_shared<Body>(reply.body)
                                   : std::make_shared<Body>(Body::FromFile{}, reply.file);
  if (!body->ok()) {
    res.status = 500;
    res.set_content("cannot read the file\n", "text/plain; charset=utf-8");
    return;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (fault && fault->gzip) {
    std::string bytes;
    if (body->read(0, body->size(), bytes)) body = std::make_shared<Body>(GzipCompress(bytes));
    res.set_header("Content-Encoding", "gzip");
  }
  Stream stream;
  stream.body = body;
  stream.sent = sent;
  stream.size = body->size();
  if (reply.range && !(fault && fault->gzip)) {
    stream.base = reply.range->first;
    // Both ends of the range are inclusive: 100 to 199 gives base 100 and size 100.
    stream.size = reply.range->second + 1 - reply.range->first;
  }
  // Lowers the limit but not the size, so the client is promised more than it gets: size 1000 with
  // shortBy 200 announces 1000 bytes and stops after 800. The inner min keeps the unsigned
  // subtraction from wrapping.
  stream.limit = stream.size - std::min(stream.size, fault ? fault->shortBy : 0);
  if (fault && fault->cutAfter > 0) stream.limit = std::min(stream.limit, fault->cutAfter);
  if (fault) stream.bytesPerSecond = fault->bytesPerSecond;
  if (fault) stream.secondsPerByte = fault->secondsPerByte;
  if (fault && fault->stallInBody > 0) {
    stream.stallAfter = fault->stallAfterBytes;
    stream.stallSeconds = fault->stallInBody;
  }
  if (stream.size == 0) {
    // An empty body has no pieces for Provide to delay, so a stall is served here.
    Connection* connection = Connection::current();
    if (stream.stallSeconds > 0 && connection) connection->pause(stream.stallSeconds);
    res.set_content("", reply.contentType.c_str());
    return;
  }
  // The provider outlives this call and httplib stores it in a copyable function, so the copies
  // share one Stream and its stalled flag.
  auto shared = std::make_shared<Stream>(std::move(stream));
  if (fault && fault->chunked) {
    // httplib compresses a chunked answer of a text type on its own; an opaque type keeps its bytes.
    res.set_chunked_content_provider("application/octet-stream", [shared](size_t offset, httplib::DataSink& sink) {
      // Reached when the whole answer went out. If limit is below size, Provide returns false
      // first and the final chunk is not sent.
      if (offset >= shared->size) {
        sink.done();
        return true;
      }
      return Provide(*shared, offset, kPiece, sink);
    });
    return;
  }
  // A sized content provider also keeps httplib from compressing the body on its own.
  res.set_content_provider(shared->size, reply.contentType,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return Provide(*shared, offset, length, sink);
                           });
}

namespace {

// ApplyRange compares this text with If-Range character by character, so its format must stay the
// one sent as Last-Modified.
std::string HttpDate(time_t when) {
  char text[64];
  struct tm utc {};
  gmtime_r(&when, &utc);
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// "bytes=S-" or "bytes=S-E": the first and last byte, the last clipped to the file.
std::optional<std::pair<size_t, size_t>> RangeOf(const std::string& header, size_t size) {
  // No value means the header is ignored and the whole file is sent. That covers several ranges
  // and, below, the suffix form "bytes=-500".
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return std::nullopt;
  std::string bounds = header.substr(6);
  size_t dash = bounds.find('-');
  if (dash == 0 || dash == std::string::npos) return std::nullopt;
  try {
    size_t first = std::stoull(bounds.substr(0, dash));
    if (first >= size) return std::pair{first, first};  // past the end: 416
    size_t last = dash + 1 < bounds.size() ? std::stoull(bounds.substr(dash + 1)) : size - 1;
    if (last < first) return std::nullopt;
    // For a file of 1000 bytes, "bytes=900-2000" becomes 900 to 999.
    return std::pair{first, std::min(last, size - 1)};
  } catch (...) {
    // stoull throws on text without a leading number and on overflow.
    return std::nullopt;
  }
}

}  // namespace

void ApplyRange(Reply& reply, const std::string& rangeHeader, const std::string& ifRange) {
  struct stat st {};
  if (reply.status != 200 || reply.file.empty() || ::stat(reply.file.c_str(), &st) != 0) return;
  auto size = static_cast<size_t>(st.st_size);
  // Size and modification time, with nanoseconds, make up the version, so the file need not be
  // read: 1000 bytes changed at second 50 gives "1000-50.0".
  std::string etag = "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + "\"";
  std::string modified = HttpDate(st.st_mtim.tv_sec);
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Last-Modified", modified);
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (rangeHeader.empty() || (!ifRange.empty() && ifRange != etag && ifRange != modified)) return;
  // Any start is past the end of an empty file, so without this check the answer would be 416
  // instead of an empty 200.
  if (size == 0) return;
  auto range = RangeOf(rangeHeader, size);
  if (!range) return;
  if (range->first >= size) {
    // Replaces the whole reply, including the version headers added above, so Content-Range has to
    // be added afterwards.
    reply = TextReply(416, "range not satisfiable\n");
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  reply.status = 206;
  reply.range = range;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                  std::to_string(range->second) + "/" + std::to_string(size));
}

}  // namespace world
