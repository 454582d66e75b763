#include "util/gunzip.h"

#include <zlib.h>

namespace {

constexpr size_t kMinimumGzip = 18;  // 10-byte header and 8-byte trailer
constexpr size_t kMinimumBuffer = 65536;
constexpr size_t kGrowthLimit = 100663296;  // 96 MiB

class InflateStream {
 public:
  InflateStream() = default;
  ~InflateStream() {
    if (open_) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool open(std::string_view input) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    open_ = inflateInit2(&stream_, 31) == Z_OK;  // 31: gzip wrapper only
    return open_;
  }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool open_ = false;
};

}  // namespace

size_t KavroGunzipStartSize(size_t inputLength) {
  size_t six = inputLength * 6;
  return six > kMinimumBuffer ? six : kMinimumBuffer;
}

std::optional<std::string> KavroGunzip(std::string_view gz) {
  if (gz.size() < kMinimumGzip) return std::nullopt;
  InflateStream inflater;
  if (!inflater.open(gz)) return std::nullopt;
  z_stream& stream = inflater.get();

  std::string out;
  out.resize(KavroGunzipStartSize(gz.size()));
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() > kGrowthLimit) return std::nullopt;
      out.resize(out.size() * 2);
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    int code = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
    if (code == Z_STREAM_END) {
      out.resize(produced);
      return out;
    }
    if (code != Z_OK) return std::nullopt;
  }
}
