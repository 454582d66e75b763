#include "platform/log_scrub.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace platform {
namespace {

constexpr std::string_view kEllipsis = "…";
// After a space, so that an address cut short still ends where it was cut.
constexpr std::string_view kCutMark = " …";
constexpr std::string_view kNotWritten = " (not written down)";
constexpr std::string_view kUnparsed = "(an address that does not parse)";
// The scheme GLib is given in front of a path, so that it parses a rooted reference.
constexpr std::string_view kPathScheme = "kavro-path:";

bool isNameChar(char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; }
bool isSchemeChar(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }
// Characters never found raw in an address, so one ends there. Others a query keeps as they are
// (",", ")", "'", ";", ...) belong to it.
bool endsAddress(char c) { return g_ascii_isspace(c) || c == '"' || c == '<' || c == '>'; }
// Where a rooted path may start: the line's start, or after a space or an opening mark.
bool opensPath(std::string_view line, size_t at) {
  if (line[at] != '/') return false;
  if (at == 0) return true;
  constexpr std::string_view opening = " \t\"'(<[=,:";
  return opening.find(line[at - 1]) != std::string_view::npos;
}

// Characters that would break the line or hide its text: C1 controls, line and paragraph
// separators, bidirectional embeddings, overrides and isolates.
bool isHidingCharacter(gunichar c) {
  return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
}

std::string oneLineOfText(std::string_view line) {
  gchar* valid = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
  std::string out;
  out.reserve(line.size());
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || c == 0x7f || isHidingCharacter(c)) {
      out.push_back(' ');
    } else {
      out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
  }
  g_free(valid);
  return out;
}

std::string scrubbedPath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view segment = path.substr(start, end - start);
    size_t parameters = segment.find(';');
    std::string_view name = segment.substr(0, parameters);
    // GLib encodes the "…" of a line scrubbed before; it stays what it was.
    bool scrubbedBefore = name == "%E2%80%A6";
    out.append(isTokenSegment(name) || scrubbedBefore ? kEllipsis : name);
    if (parameters != std::string_view::npos) out.append(";…");
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// One address written back from its parts; rooted says it was a path without a scheme.
std::string scrubbedAddress(std::string_view address, bool rooted) {
  std::string text = rooted ? std::string(kPathScheme) + std::string(address) : std::string(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::string(kUnparsed);
  std::string out;
  if (!rooted) out += std::string(g_uri_get_scheme(uri)) + ":";
  if (const char* host = g_uri_get_host(uri)) {
    out += "//";
    if (g_uri_get_userinfo(uri)) out += "…@";
    // GLib decodes a host's escapes ("%3F" is "?"): they are written escaped again.
    gchar* escaped = g_uri_escape_string(host, "!$&'()*+,;=:", FALSE);
    bool literalIPv6 = std::string_view(host).find(':') != std::string_view::npos;
    out += literalIPv6 ? "[" + std::string(escaped) + "]" : std::string(escaped);
    g_free(escaped);
    if (g_uri_get_port(uri) >= 0) out += ":" + std::to_string(g_uri_get_port(uri));
  }
  out += scrubbedPath(g_uri_get_path(uri));
  if (g_uri_get_query(uri)) out += "?…";
  if (g_uri_get_fragment(uri)) out += "#…";
  g_uri_unref(uri);
  return out;
}

// The start of the scheme in front of "://" at `mark`, or npos when there is none.
size_t schemeStart(std::string_view line, size_t mark) {
  size_t start = mark;
  while (start > 0 && isSchemeChar(line[start - 1])) --start;
  while (start < mark && !g_ascii_isalpha(line[start])) ++start;
  return start < mark ? start : std::string_view::npos;
}

std::string withoutAddressSecrets(std::string_view line) {
  std::string out;
  size_t copied = 0;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = std::string_view::npos;
    bool rooted = false;
    if (line.compare(at, 3, "://") == 0) {
      start = schemeStart(line, at);
      if (start != std::string_view::npos && start < copied) start = std::string_view::npos;
    } else if (opensPath(line, at)) {
      start = at;
      rooted = true;
    }
    if (start == std::string_view::npos) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && !endsAddress(line[end])) ++end;
    out.append(line.substr(copied, start - copied));
    out.append(scrubbedAddress(line.substr(start, end - start), rooted));
    copied = at = end;
  }
  out.append(line.substr(copied));
  return out;
}

// The end of the pair's separator after a name ending at `at` (quotes and spaces, then ":" or
// "="), or npos when no separator follows.
size_t separatorEnd(std::string_view line, size_t at) {
  if (at < line.size() && (line[at] == '"' || line[at] == '\'')) ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < line.size() && (line[at] == ':' || line[at] == '=')) return at + 1;
  return std::string_view::npos;
}

std::string withoutSecretPairs(const std::string& line) {
  size_t at = 0;
  while (at < line.size()) {
    if (!isNameChar(line[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && isNameChar(line[end])) ++end;
    size_t separator = separatorEnd(line, end);
    if (separator != std::string_view::npos && isSecretName(std::string_view(line).substr(at, end - at))) {
      return line.substr(0, separator) + std::string(kNotWritten);
    }
    at = end;
  }
  return line;
}

}  // namespace

std::string cutOnCharacter(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t keep = maxBytes >= kCutMark.size() ? maxBytes - kCutMark.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) --keep;
  text.resize(keep);
  if (maxBytes >= kCutMark.size()) text.append(kCutMark);
  return text;
}

bool isTokenSegment(std::string_view segment) {
  size_t start = 0;
  while (start < segment.size()) {
    size_t end = start;
    bool letter = false, digit = false, separator = false;
    for (; end < segment.size(); ++end) {
      char c = segment[end];
      if (g_ascii_isalpha(c)) {
        letter = true;
      } else if (g_ascii_isdigit(c)) {
        digit = true;
      } else if (c == '-' || c == '_') {
        separator = true;
      } else {
        break;
      }
    }
    size_t length = end - start;
    if ((length >= 16 && letter && digit) || (length >= 32 && !separator)) return true;
    start = end + 1;
  }
  return false;
}

bool isSecretName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = c == '_' ? '-' : g_ascii_tolower(c);
  std::string_view n = folded;
  if (n.starts_with("http-")) n.remove_prefix(5);  // as a CGI program's variable
  constexpr std::array<std::string_view, 10> exact = {
      "cookie",  "set-cookie", "cookie2", "set-cookie2", "authorization", "proxy-authorization",
      "session", "sessionid",  "sid",     "apikey"};
  if (std::find(exact.begin(), exact.end(), n) != exact.end()) return true;
  if (n == "api-key" || n.ends_with("-api-key") || n.ends_with("token")) return true;
  return n.find("secret") != std::string_view::npos || n.find("password") != std::string_view::npos ||
         n.find("passwd") != std::string_view::npos;
}

std::string scrubLogLine(std::string_view line) {
  return cutOnCharacter(withoutSecretPairs(withoutAddressSecrets(oneLineOfText(line))), kLogLineMaxBytes);
}

}  // namespace platform
