#pragma once
// The one header type: fields in the order they were given, names and values as written, names
// compared the way HTTP compares them (ASCII letters without regard to case, whatever the locale).
// A set of headers holds at most kMaxFields fields and kMaxBytes of names and values: a real head
// has a few dozen lines, a hostile one is endless.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;
  static constexpr size_t kMaxFields = 10000;
  static constexpr size_t kMaxBytes = 256 * 1024;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // The first value under that name.
  std::optional<std::string> find(std::string_view name) const;
  // Every value under that name, in the order given: for a question about all of them.
  std::vector<std::string> values(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Adds a field after the others, keeping any of the same name; false (and nothing added) when
  // it would pass a limit.
  bool add(std::string_view name, std::string_view value);
  // One field under that name, after the others, in place of every earlier one.
  bool set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Continues the last field's value (an obsolete folded line); false past a limit or with none.
  bool extendLast(std::string_view more);
  void clear();

  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  // Bytes of names and values held, counted against kMaxBytes.
  size_t bytes() const { return bytes_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  // The same fields in the same order, names and values byte for byte.
  bool operator==(const Headers& other) const { return fields_ == other.fields_; }

 private:
  std::vector<Field> fields_;
  size_t bytes_ = 0;
};

}  // namespace util
