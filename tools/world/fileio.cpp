/*
 * Reads and replaces whole files, and compresses bytes to gzip in memory. Failure shows in the
 * result (nullopt, false or an empty string), not as an error text.
 */
#include "fileio.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <zlib.h>

namespace world {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit on bytes, not on in, so it yields an empty string and not
  // nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes) {
  std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out so that a write error, such as a full disk, shows in the check
    // below. The block then closes the file before the rename.
    out.flush();
    if (!out) {
      std::remove(part.c_str());
      return false;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string GzipCompress(std::string_view bytes) {
  z_stream zs{};
  // 15 window bits + 16 asks zlib for a gzip wrapper instead of a zlib one.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Even empty input yields a gzip header and trailer, so an empty result means failure.
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace world
