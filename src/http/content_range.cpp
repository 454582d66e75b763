/*
 * Cuts the value at the unit, the slash and the dash, and gives up at the first part that does not
 * fit.
 */
#include "http/content_range.h"

#include "util/whole_number.h"

namespace http {

std::optional<ContentRange> parseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  // The match is exact, so "Bytes 0-1/2" is refused.
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view span = value.substr(0, slash);
  std::string_view length = value.substr(slash + 1);
  ContentRange range;
  if (length != "*") {
    range.complete = util::KavroWholeNumber<int64_t>(length);
    // A bad number must end here, or it would pass for the "*" that also leaves the length empty.
    if (!range.complete) return std::nullopt;
  }
  if (span == "*") {
    if (!range.complete) return std::nullopt;  // "*/*" says nothing
    return range;
  }
  size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  range.first = util::KavroWholeNumber<int64_t>(span.substr(0, dash));
  range.last = util::KavroWholeNumber<int64_t>(span.substr(dash + 1));
  if (!range.first || !range.last || *range.last < *range.first) return std::nullopt;
  // The last byte is included: "0-99/100" passes, "0-100/100" does not.
  if (range.complete && *range.last >= *range.complete) return std::nullopt;
  return range;
}

}  // namespace http
