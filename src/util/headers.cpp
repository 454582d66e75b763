/*
 * Keeps header fields in a vector and answers lookups by scanning it from the front, so the cost
 * grows with the number of fields. bytes_ mirrors the total length of the stored names and values,
 * and each method that changes fields_ adjusts it too, which lets the limit checks avoid a walk.
 * New fields enter through add, from the constructor and set alike.
 */
#include "util/headers.h"

#include <algorithm>

#include "util/ascii.h"

namespace util {

Headers::Headers(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) add(name, value);
}

std::optional<std::string> Headers::find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (asciiEqualIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [key, value] : fields_) {
    if (asciiEqualIgnoringCase(key, name)) found.push_back(value);
  }
  return found;
}

bool Headers::contains(std::string_view name) const { return find(name).has_value(); }

bool Headers::add(std::string_view name, std::string_view value) {
  size_t grown = bytes_ + name.size() + value.size();
  if (fields_.size() >= kMaxFields || grown > kMaxBytes) return false;
  fields_.emplace_back(std::string(name), std::string(value));
  bytes_ = grown;
  return true;
}

// Removing first gives back the old field's slot and bytes, so the replacement is measured against
// the limits without them.
bool Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  return add(name, value);
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) {
    if (!asciiEqualIgnoringCase(field.first, name)) return false;
    bytes_ -= field.first.size() + field.second.size();
    return true;
  });
}

bool Headers::extendLast(std::string_view more) {
  if (fields_.empty() || bytes_ + more.size() > kMaxBytes) return false;
  fields_.back().second.append(more);
  bytes_ += more.size();
  return true;
}

void Headers::clear() {
  fields_.clear();
  bytes_ = 0;
}

}  // namespace util
