#include "util/json.h"

#include <cmath>
#include <limits>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

std::optional<JsonDocument> JsonParse(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  JsonDocument doc;
  // Text that is not UTF-8 is refused; anything but white space after the value is an error.
  doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(bytes.data(), bytes.size());
  if (doc.HasParseError()) return std::nullopt;
  return doc;
}

std::optional<JsonDocument> JsonParseObject(std::string_view bytes) {
  auto doc = JsonParse(bytes);
  if (!doc || !doc->IsObject()) return std::nullopt;
  return doc;
}

std::string JsonWrite(const JsonValue& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

const JsonValue* JsonMember(const JsonValue& object, std::string_view key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(JsonValue(rapidjson::StringRef(key.data(), key.size())));
  return it == object.MemberEnd() ? nullptr : &it->value;
}

const JsonValue* JsonObject(const JsonValue& object, std::string_view key) {
  const JsonValue* v = JsonMember(object, key);
  return v && v->IsObject() ? v : nullptr;
}

const JsonValue* JsonArray(const JsonValue& object, std::string_view key) {
  const JsonValue* v = JsonMember(object, key);
  return v && v->IsArray() ? v : nullptr;
}

std::optional<std::string_view> JsonString(const JsonValue& object, std::string_view key) {
  const JsonValue* v = JsonMember(object, key);
  return v ? JsonStringOf(*v) : std::nullopt;
}

std::optional<double> JsonNumber(const JsonValue& object, std::string_view key) {
  const JsonValue* v = JsonMember(object, key);
  if (!v || !v->IsNumber()) return std::nullopt;
  return v->GetDouble();
}

std::optional<bool> JsonBool(const JsonValue& object, std::string_view key) {
  const JsonValue* v = JsonMember(object, key);
  if (!v || !v->IsBool()) return std::nullopt;
  return v->GetBool();
}

std::optional<int64_t> JsonInt64(const JsonValue& value) {
  if (value.IsInt64()) return value.GetInt64();
  if (value.IsUint64()) return std::numeric_limits<int64_t>::max();  // above the int64 range
  if (!value.IsNumber()) return std::nullopt;
  double d = std::trunc(value.GetDouble());
  if (std::isnan(d)) return std::nullopt;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<int64_t> JsonInt64(const JsonValue& object, std::string_view key) {
  const JsonValue* v = JsonMember(object, key);
  return v ? JsonInt64(*v) : std::nullopt;
}
