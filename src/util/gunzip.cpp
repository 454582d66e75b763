#include "util/gunzip.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace util {

namespace {

constexpr size_t kMinimumGzip = 18;  // 10-byte header and 8-byte trailer
constexpr size_t kMinimumBuffer = 65536;
constexpr size_t kGrowthLimit = 100663296;    // 96 MiB
constexpr size_t kDeflateMostPerByte = 1032;  // a 258-byte match coded in two bits
constexpr unsigned char kHeaderCrcFlag = 0x02;
constexpr uintptr_t kHugePage = 2 << 20;

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

// The last four bytes as a little-endian count: the member's length modulo 4 GiB when nothing
// follows the member, anything at all when something does.
size_t trailerLength(std::string_view gz) {
  size_t length = 0;
  for (size_t i = 1; i <= 4; ++i) length = length << 8 | static_cast<unsigned char>(gz[gz.size() - i]);
  return length;
}

// The trailer's length is only a hint for the first buffer: a wrong one costs a retry, never bytes.
size_t firstBufferSize(std::string_view gz, size_t ceiling) {
  size_t hint = trailerLength(gz);
  bool possible = hint > 0 && hint <= ceiling && hint / kDeflateMostPerByte <= gz.size();
  return possible ? hint : KavroGunzipStartSize(gz.size());
}

// libdeflate skips a header CRC-16 without checking it; zlib checks it before the first block.
bool headerCrcHolds(std::string_view gz) {
  if (!(static_cast<unsigned char>(gz[3]) & kHeaderCrcFlag)) return true;
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return false;  // 31: gzip wrapper only
  char first = 0;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  stream.avail_in = static_cast<uInt>(std::min<size_t>(gz.size(), UINT_MAX));
  stream.next_out = reinterpret_cast<Bytef*>(&first);
  stream.avail_out = 1;
  int code = inflate(&stream, Z_NO_FLUSH);
  inflateEnd(&stream);
  return code == Z_OK || code == Z_STREAM_END || code == Z_BUF_ERROR;
}

// A zeroed buffer of `size` bytes. Faulting in tens of megabytes a 4 KiB page at a time costs more
// than inflating them, so the buffer's whole 2 MiB pages are asked to be huge pages.
std::string outputBuffer(size_t size) {
  std::string out;
  out.reserve(size);
  auto first = (reinterpret_cast<uintptr_t>(out.data()) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<uintptr_t>(out.data()) + size) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // advice only
  out.resize(size);
  return out;
}

}  // namespace

size_t KavroGunzipStartSize(size_t inputLength) {
  size_t six = inputLength * 6;
  return six > kMinimumBuffer ? six : kMinimumBuffer;
}

size_t KavroGunzipCeiling(size_t inputLength) {
  size_t size = KavroGunzipStartSize(inputLength);
  while (size <= kGrowthLimit) size *= 2;
  return size;
}

std::optional<std::string> KavroGunzip(std::string_view gz) {
  if (gz.size() < kMinimumGzip || !headerCrcHolds(gz)) return std::nullopt;
  Decompressor inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  const size_t ceiling = KavroGunzipCeiling(gz.size());
  const size_t start = KavroGunzipStartSize(gz.size());
  // libdeflate inflates whole buffers only: a buffer that turns out too small means starting over.
  for (size_t size = firstBufferSize(gz, ceiling);; size = std::min(std::max(size * 2, start), ceiling)) {
    std::string out = outputBuffer(size);
    size_t consumed = 0;
    size_t produced = 0;
    auto result = libdeflate_gzip_decompress_ex(inflater.get(), gz.data(), gz.size(), out.data(), out.size(), &consumed,
                                                &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      out.resize(produced);
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || size == ceiling) return std::nullopt;
  }
}

}  // namespace util
