/*
 * Turns a Range header and a file size into the status, the headers and the slice of bytes to
 * send, without opening the file.
 */
#include "handler/file_answer.h"

#include <string>

#include "handler/ranges.h"

namespace handler {

FileAnswer fileAnswer(std::string_view path, std::optional<std::string_view> range, uint64_t size) {
  ByteRange bytes = rangeFor(range, size);
  if (bytes.kind == ByteRange::Kind::unsatisfiable) {
    return {416, util::Headers{{"Content-Range", unsatisfiableRange(size)}}, 0, 0};
  }
  FileAnswer answer;
  answer.headers = {
      {"Content-Type", contentTypeFor(path)}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "max-age=86400"}};
  if (bytes.kind == ByteRange::Kind::partial) {
    answer.status = 206;
    answer.headers.add("Content-Range", contentRange(bytes, size));
  }
  answer.start = bytes.start;
  // Both ends are inclusive: bytes 0 to 99 make 100. An empty file also has end 0, which would
  // otherwise count as one byte.
  answer.length = size == 0 ? 0 : bytes.end - bytes.start + 1;
  answer.headers.add("Content-Length", std::to_string(answer.length));
  return answer;
}

}  // namespace handler
