#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace util {

namespace {

struct Discard {
  void Put(char) {}
};

// Most names and strings are ASCII, which one pass over the bytes proves without decoding.
bool isAscii(const char* text, rapidjson::SizeType length) {
  unsigned char seen = 0;
  for (rapidjson::SizeType i = 0; i < length; ++i) seen |= static_cast<unsigned char>(text[i]);
  return seen < 0x80;
}

// Text the reader decoded: a "\u" escape of a lone surrogate decodes to bytes that are not UTF-8.
bool isUtf8(const char* text, rapidjson::SizeType length) {
  if (isAscii(text, length)) return true;
  rapidjson::MemoryStream input(text, length);
  Discard sink;
  while (input.Tell() < length) {
    if (!rapidjson::UTF8<>::Validate(input, sink)) return false;
  }
  return true;
}

// Passes the reader's events to the document, refusing one nested deeper than kJsonMaxDepth or
// holding a string that is not UTF-8.
// The reader itself runs iteratively, and so does building the document; the limit keeps the
// recursive walks over a document (writing, copying) within the stack, whatever the server sends.
class DepthLimit {
 public:
  DepthLimit(JsonDocument& document, JsonNumbers numbers) : document_(document), numbers_(numbers) {}
  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned i) { return document_.Uint(i); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t i) { return document_.Uint64(i); }
  bool Double(double d) { return document_.Double(d); }
  // Numbers arrive as their text and are converted by the standard library, correctly rounded:
  // RapidJSON 1.1's own full-precision conversion gives nonsense for a zero with an exponent.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::string_view number(text, length);
    const char* end = text + length;
    if (number.find_first_of(".eE") == std::string_view::npos) {
      int64_t i = 0;
      uint64_t u = 0;
      if (number.starts_with('-') && whole(std::from_chars(text, end, i), end)) return document_.Int64(i);
      if (!number.starts_with('-') && whole(std::from_chars(text, end, u), end)) return document_.Uint64(u);
      // Beyond 64 bits: kept as written, or read as a double below.
      if (numbers_ == JsonNumbers::Keep) return keep(number);
    }
    double d = 0;
    auto [ptr, error] = std::from_chars(text, end, d);
    if (ptr != end) return false;
    if (error == std::errc()) return document_.Double(d);
    // Out of range: too small is zero, too big is refused.
    bool tiny = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos ||
                number.starts_with("0.") || number.starts_with("-0.");
    return tiny && document_.Double(number.starts_with('-') ? -0.0 : 0.0);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return isUtf8(text, length) && document_.String(text, length, copy);
  }
  // A conversion that took every byte and fitted its type.
  static bool whole(std::from_chars_result result, const char* end) {
    return result.ptr == end && result.ec == std::errc();
  }
  bool keep(std::string_view number) {
    std::string marked(1, kJsonKeptNumberMark);
    marked.append(number);
    return document_.String(marked.data(), static_cast<rapidjson::SizeType>(marked.size()), true);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    return isUtf8(text, length) && document_.Key(text, length, copy);
  }
  bool StartObject() { return ++depth_ <= kJsonMaxDepth && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return ++depth_ <= kJsonMaxDepth && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  JsonDocument& document_;
  JsonNumbers numbers_;
  size_t depth_ = 0;
};

// A leading byte order mark is no part of the text.
size_t afterByteOrderMark(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

// Text that is not UTF-8 is refused; anything but white space after the value is an error.
template <unsigned extraFlags, typename Stream>
std::optional<JsonDocument> parseStream(Stream& input, JsonNumbers numbers) {
  JsonDocument doc;
  bool parsed = false;
  auto generate = [&](JsonDocument& handler) {
    DepthLimit limited(handler, numbers);
    rapidjson::Reader reader;
    parsed =
        !reader
             .Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag |
                    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | extraFlags>(input, limited)
             .IsError();
    return parsed;
  };
  doc.Populate(generate);
  if (!parsed) return std::nullopt;
  return doc;
}

// Where a written text starts when no size is expected, as RapidJSON's own buffer does.
constexpr size_t kWriteStart = 256;

// The in-place reader takes up to three bytes past a truncated UTF-8 sequence without looking.
constexpr size_t kInPlacePadding = 4;

}  // namespace

std::optional<JsonDocument> JsonParse(std::string_view bytes, JsonNumbers numbers) {
  if (bytes.empty()) return std::nullopt;
  bytes.remove_prefix(afterByteOrderMark(bytes));
  rapidjson::MemoryStream input(bytes.data(), bytes.size());
  return parseStream<0>(input, numbers);
}

std::optional<JsonInPlace> JsonParseInPlace(std::string_view bytes, JsonNumbers numbers) {
  if (bytes.empty()) return std::nullopt;
  bytes.remove_prefix(afterByteOrderMark(bytes));
  JsonInPlace parsed;
  parsed.text = std::make_unique_for_overwrite<char[]>(bytes.size() + kInPlacePadding);
  std::memcpy(parsed.text.get(), bytes.data(), bytes.size());
  std::memset(parsed.text.get() + bytes.size(), 0, kInPlacePadding);
  rapidjson::InsituStringStream input(parsed.text.get());
  auto doc = parseStream<rapidjson::kParseInsituFlag>(input, numbers);
  if (!doc) return std::nullopt;
  parsed.document.Swap(*doc);
  return parsed;
}

std::optional<JsonDocument> JsonParseObject(std::string_view bytes, JsonNumbers numbers) {
  auto doc = JsonParse(bytes, numbers);
  if (!doc || !doc->IsObject()) return std::nullopt;
  return doc;
}

std::string JsonWrite(const JsonValue& value, size_t expectedSize) {
  rapidjson::StringBuffer buffer(nullptr, std::max(expectedSize, kWriteStart));
  JsonWriter writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool JsonWriter::String(const char* text, rapidjson::SizeType length, bool copy) {
  if (length > 0 && text[0] == kJsonKeptNumberMark) return RawValue(text + 1, length - 1, rapidjson::kNumberType);
  return rapidjson::Writer<rapidjson::StringBuffer>::String(text, length, copy);
}

std::optional<std::string_view> JsonKeptNumber(const JsonValue& value) {
  if (!value.IsString() || value.GetStringLength() == 0 || value.GetString()[0] != kJsonKeptNumberMark) {
    return std::nullopt;
  }
  return std::string_view(value.GetString() + 1, value.GetStringLength() - 1);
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

}  // namespace util
