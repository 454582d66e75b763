#pragma once
// Typed JSON access: a value of the wrong type counts as absent. Every reader of network or
// disk JSON goes through these getters.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace util {

using JsonValue = rapidjson::Value;
using JsonDocument = rapidjson::Document;
// A parsed document that several owners, on any thread, read and none changes.
using SharedJson = std::shared_ptr<const JsonDocument>;
// A value inside a shared document, which keeps it alive: lent out without a copy.
struct SharedJsonValue {
  SharedJson document;
  const JsonValue* value = nullptr;
};

// Arrays and objects nest at most this deep in a document that JsonParse accepts.
constexpr size_t kJsonMaxDepth = 512;

// How an integer beyond 64 bits is read. Read: as the double nearest to it, for a document the
// shell reads. Keep: exactly as written, for a document the shell only passes on; it is then no
// number to the getters (they count it as absent) and JsonWrite and JsonWriter write it back as
// it came.
enum class JsonNumbers { Read, Keep };

// Parses with full-precision numbers; none when the bytes are empty, not JSON, not UTF-8 (escapes
// of lone surrogates included) or nested deeper than kJsonMaxDepth.
std::optional<JsonDocument> JsonParse(std::string_view bytes, JsonNumbers numbers = JsonNumbers::Read);
// A document parsed in place from its own copy of the bytes: its strings point into `text`, so
// the two live and move together.
struct JsonInPlace {
  std::unique_ptr<char[]> text;
  JsonDocument document;
};
// What JsonParse accepts, parsed without copying each string a second time.
std::optional<JsonInPlace> JsonParseInPlace(std::string_view bytes, JsonNumbers numbers = JsonNumbers::Read);
// Parses and keeps the result only when it is an object.
std::optional<JsonDocument> JsonParseObject(std::string_view bytes, JsonNumbers numbers = JsonNumbers::Read);
// Compact JSON text; room for `expectedSize` bytes is made at the start.
std::string JsonWrite(const JsonValue& value, size_t expectedSize = 0);

// RapidJSON's compact writer that writes an integer kept as written (JsonNumbers::Keep) as it came.
class JsonWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  using rapidjson::Writer<rapidjson::StringBuffer>::Writer;
  bool String(const char* text, rapidjson::SizeType length, bool copy = false);
};

// An integer kept as written: its text.
std::optional<std::string_view> JsonKeptNumber(const JsonValue& value);

const JsonValue* JsonMember(const JsonValue& object, std::string_view key);
const JsonValue* JsonObject(const JsonValue& object, std::string_view key);
const JsonValue* JsonArray(const JsonValue& object, std::string_view key);
std::optional<std::string_view> JsonString(const JsonValue& object, std::string_view key);
std::optional<double> JsonNumber(const JsonValue& object, std::string_view key);
std::optional<bool> JsonBool(const JsonValue& object, std::string_view key);

// A number as a 64-bit signed integer, any fraction cut toward zero, clamped to the range.
std::optional<int64_t> JsonInt64(const JsonValue& value);
std::optional<int64_t> JsonInt64(const JsonValue& object, std::string_view key);

// A kept integer is held as a string value marked by a first byte that no parsed string can
// begin with (0xFF is never UTF-8); it is no string to the getters.
inline constexpr char kJsonKeptNumberMark = '\xFF';

inline std::optional<std::string_view> JsonStringOf(const JsonValue& value) {
  if (!value.IsString()) return std::nullopt;
  std::string_view text(value.GetString(), value.GetStringLength());
  if (text.starts_with(kJsonKeptNumberMark)) return std::nullopt;
  return text;
}

}  // namespace util
