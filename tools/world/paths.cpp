/*
 * Maps path text to files inside a folder and file names to content types. PageFile turns a page
 * path into one or two candidate names and hands them to FileUnder, which accepts a name only if
 * SafeRelative allows it and a regular file exists there. PercentDecode works on text alone and
 * can produce slashes or "..", so its result still needs those path checks.
 */
#include "paths.h"

#include <array>
#include <utility>

#include "fileio.h"

namespace world {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must lie within the text: "%4" is refused, while "a%41" decodes to "aA".
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // A zero byte would end the name early once it is passed on as a C string.
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

bool SafeRelative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The <= lets a trailing slash produce one last empty part, so "a/" is refused just like "a//b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> FileUnder(const std::string& folder, std::string_view relative) {
  if (!SafeRelative(relative)) return std::nullopt;
  std::string file = folder + "/" + std::string(relative);
  if (!IsRegularFile(file)) return std::nullopt;
  return file;
}

// "/docs/" looks for docs/index.html, while "/about" tries about first and then about.html. A path
// without a leading slash gives nullopt.
std::optional<std::string> PageFile(const std::string& folder, std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string relative(path.substr(1));
  if (relative.empty() || relative.back() == '/') return FileUnder(folder, relative + "index.html");
  if (auto file = FileUnder(folder, relative)) return file;
  return FileUnder(folder, relative + ".html");
}

std::string ContentTypeFor(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},
      {".wasm", "application/wasm"},
      {".zip", "application/zip"},
  }};
  // The comparison is case-sensitive, so ".PNG" is not recognised and gets the general type at the
  // end.
  for (const auto& [extension, type] : kTypes) {
    if (EndsWith(path, extension)) return std::string(type);
  }
  // Only the last extension counts: "codex_0_0.json.gz" is gzip, not JSON.
  if (EndsWith(path, ".gz")) return "application/gzip";
  return "application/octet-stream";
}

}  // namespace world
