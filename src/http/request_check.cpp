#include "http/request_check.h"

#include <string_view>

namespace http {
namespace {

// RFC 9110 token characters.
bool isToken(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kExtra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool isFieldValue(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> requestProblem(const HttpRequest& request) {
  if (request.url.empty()) return "the request has no URL";
  if (!isFieldValue(request.url) || request.url.find(' ') != std::string::npos) {
    return "the URL holds a space or a line break";
  }
  if (!isToken(request.method)) return "the method \"" + request.method + "\" is not a token";
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return "the header name \"" + name + "\" is not a token";
    if (!isFieldValue(value)) return "the value of header \"" + name + "\" holds a line break";
  }
  return std::nullopt;
}

}  // namespace http
