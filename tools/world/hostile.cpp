/*
 * Turns a prepared reply into one that strains or breaks a client's parser, as the fault asks. The
 * large JSON answers are not built in memory: Generated() stores a total size and a function that
 * makes any requested byte range on demand. The gzip answer is compressed up front, since its
 * compressed form is small, and the header flood only adds to the reply's head.
 */
#include "hostile.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace world {
namespace {

// The bytes [offset, offset + length) of prefix, then size - prefix - suffix times fill, then suffix.
std::string Spread(const std::string& prefix, char fill, const std::string& suffix, size_t size, size_t offset,
                   size_t length) {
  std::string out;
  out.reserve(length);
  // size must be at least prefix and suffix together, or the middle would end before it starts.
  // With a prefix of 28, a suffix of 2 and size 100, offset 20 and length 20 give 8 prefix bytes
  // and 12 fill bytes.
  size_t middleEnd = size - suffix.size();
  for (size_t at = offset; at < offset + length && at < size;) {
    if (at < prefix.size()) {
      size_t n = std::min(prefix.size() - at, offset + length - at);
      out.append(prefix, at, n);
      at += n;
    } else if (at < middleEnd) {
      size_t n = std::min(middleEnd - at, offset + length - at);
      out.append(n, fill);
      at += n;
    } else {
      size_t n = std::min(size - at, offset + length - at);
      out.append(suffix, at - middleEnd, n);
      at += n;
    }
  }
  return out;
}

// gzip of `size` zero bytes, deflated a MiB at a time: about a thousandth of size.
std::string GzipOfZeros(size_t size) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  size_t left = size;
  int rc = Z_OK;
  // Runs at least once, so size 0 still makes a complete gzip stream. For 2.5 MiB it takes passes
  // of 1, 1 and 0.5 MiB, the last with Z_FINISH.
  do {
    size_t n = std::min(left, zeros.size());
    left -= n;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(n);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// Changes only the status, type and body source; headers already on the reply stay. size has to
// match what make yields over the whole range.
void Generated(Reply& reply, size_t size, std::function<std::string(size_t, size_t)> make) {
  reply.status = 200;
  reply.contentType = "application/json";
  reply.file.clear();
  reply.body.clear();
  reply.generatedSize = size;
  reply.generate = std::move(make);
}

}  // namespace

void MakeHostile(const Fault& fault, Reply& reply) {
  const size_t n = fault.hostileSize;
  switch (fault.hostile) {
    case Hostile::None:
      return;
    case Hostile::HugeJson: {
      const std::string prefix = R"({"kind":"kavro-data","pad":")", suffix = R"("})";
      // Raises a small n to the 30 bytes of prefix and suffix, which gives an empty pad.
      size_t size = std::max(n, prefix.size() + suffix.size());
      Generated(reply, size, [prefix, suffix, size](size_t offset, size_t length) {
        return Spread(prefix, 'x', suffix, size, offset, length);
      });
      return;
    }
    case Hostile::DeepJson:
      // n opening brackets, then n closing ones: n = 3 gives [[[]]], 6 bytes. n is captured by
      // value because the function runs after MakeHostile has returned.
      Generated(reply, 2 * n, [n](size_t offset, size_t length) {
        std::string out;
        for (size_t at = offset; at < offset + length && at < 2 * n; ++at) out += at < n ? '[' : ']';
        return out;
      });
      return;
    case Hostile::BadUtf8:
      // 0xff and 0xfe occur nowhere in UTF-8, 0xc3 lacks its second byte, and 0xed 0xa0 0x80 would
      // encode a surrogate.
      reply =
          JsonReply(200, "{\"kind\":\"kavro-data\",\"note\":\"\xff\xfe\xc3(\",\"sig\":\"\xed\xa0\x80\",\"files\":{}}");
      return;
    case Hostile::GzipBomb:
      reply = TextReply(200, GzipOfZeros(n));
      reply.contentType = "application/octet-stream";
      reply.headers.emplace_back("Content-Encoding", "gzip");
      return;
    case Hostile::HeaderFlood:
      for (size_t i = 0; i < n; ++i) reply.headers.emplace_back("X-Flood-" + std::to_string(i), "v");
      return;
  }
}

}  // namespace world
