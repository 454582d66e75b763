// KavroGunzip against zlib's streaming inflate under the same ceiling. Whatever zlib inflates,
// KavroGunzip must give byte for byte. The other way round is allowed: libdeflate accepts a few
// Huffman code descriptions that zlib refuses, and the trailer's CRC-32 still vouches for the bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/gunzip.h"

namespace {

std::optional<std::string> zlibGunzip(std::string_view gz) {
  if (gz.size() < 18) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  stream.avail_in = static_cast<uInt>(gz.size());
  std::string out(util::KavroGunzipStartSize(gz.size()), '\0');
  size_t produced = 0;
  int code = Z_OK;
  while (code == Z_OK) {
    if (produced == out.size()) {
      if (out.size() >= util::KavroGunzipCeiling(gz.size())) break;
      out.resize(out.size() * 2);
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    code = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  if (code != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view gz(reinterpret_cast<const char*>(data), size);
  auto out = util::KavroGunzip(gz);
  if (out && out->size() > util::KavroGunzipCeiling(size)) __builtin_trap();
  auto reference = zlibGunzip(gz);
  if (reference && (!out || *out != *reference)) __builtin_trap();
  return 0;
}
