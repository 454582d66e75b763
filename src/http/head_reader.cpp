#include "http/head_reader.h"

#include <algorithm>
#include <string>

#include "util/ascii.h"
#include "util/whole_number.h"

namespace http {
namespace {

std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

long parseStatusLine(std::string_view text) {
  if (text.substr(0, 5) != "HTTP/") return 0;
  auto space = text.find(' ');
  if (space == std::string_view::npos || text.size() < space + 4) return 0;
  // A status code's first digit is its class, 1 to 5 in use; "010" has none and is no status.
  if (text[space + 1] == '0') return 0;
  long code = 0;
  for (char c : text.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  if (text.size() > space + 4 && !isSpace(text[space + 4])) return 0;
  return code;
}

HeadReader::Event HeadReader::line(std::string_view text) {
  bytes_ += text.size();
  if (++lines_ > kMaxLines || bytes_ > kMaxBytes) return Event::TooLarge;
  text = withoutLineEnd(text);
  if (long code = parseStatusLine(text); code != 0) {
    startBlock(text);
    return Event::None;
  }
  if (!open_) return Event::None;  // trailers, or noise before a status line
  if (!text.empty()) {
    addField(text);
    return Event::None;
  }
  open_ = false;
  if (status_ >= 100 && status_ < 200) return Event::None;  // interim: the real head follows
  complete_ = true;
  return Event::BlockComplete;
}

bool isContentCoded(const util::Headers& headers) {
  return std::ranges::any_of(headers.values("Content-Encoding"), [](const std::string& coding) {
    return !util::asciiEqualIgnoringCase(coding, "identity");
  });
}

bool HeadReader::mayRedirect() const {
  if (status_ < 300 || status_ >= 400) return false;
  return std::ranges::any_of(headers_.values("Location"), [](const std::string& to) { return !to.empty(); });
}

int64_t HeadReader::expectedBodyBytes() const {
  if (isContentCoded(headers_)) return -1;
  int64_t length = -1;
  for (const auto& value : headers_.values("Content-Length")) {
    auto parsed = util::KavroWholeNumber<int64_t>(value);
    if (!parsed) return -1;
    if (length >= 0 && length != *parsed) return -1;  // disagreeing lengths: unknown
    length = *parsed;
  }
  return length;
}

void HeadReader::startBlock(std::string_view statusLine) {
  open_ = true;
  complete_ = false;
  status_ = parseStatusLine(statusLine);
  headers_.clear();
}

void HeadReader::addField(std::string_view text) {
  // An obsolete folded line continues the previous value.
  if (isSpace(text.front())) {
    auto more = trimmed(text);
    if (headers_.empty() || more.empty()) return;
    bool first = (headers_.end() - 1)->second.empty();
    headers_.extendLast(first ? std::string(more) : std::string(" ").append(more));
    return;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return;  // not a field: dropped
  headers_.add(text.substr(0, colon), trimmed(text.substr(colon + 1)));
}

}  // namespace http
