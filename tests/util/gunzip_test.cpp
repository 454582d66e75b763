#include "util/gunzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace util {

namespace {

// Deflates `content` with the given window bits: 31 gzip, 15 zlib, -15 raw; a gzip header's
// fields when `header` is given.
std::string deflateWith(std::string_view content, int windowBits, gz_header* header = nullptr) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (header) {
    EXPECT_EQ(deflateSetHeader(&s, header), Z_OK);
  }
  std::string out(deflateBound(&s, content.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  s.avail_in = static_cast<uInt>(content.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string gzip(std::string_view content) { return deflateWith(content, 31); }

// Many zero bytes, compressed without holding them all in memory.
std::string gzipOfZeros(size_t count) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    size_t piece = std::min(left, zeros.size());
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    s.next_in = reinterpret_cast<Bytef*>(zeros.data());
    s.avail_in = static_cast<uInt>(piece);
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer);
      s.avail_out = sizeof buffer;
      deflate(&s, flush);
      out.append(buffer, sizeof buffer - s.avail_out);
    } while (s.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&s);
  return out;
}

// Four bytes little-endian, as a gzip trailer holds its length.
std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string withLastFour(std::string bytes, uint32_t value) {
  bytes.replace(bytes.size() - 4, 4, le32(value));
  return bytes;
}

// Text that compresses well but not to nothing.
std::string sampleText(size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * i / 7) % 26);
  return text;
}

}  // namespace

TEST(Gunzip, InflatesAGzipFile) {
  std::string json = R"({"0,0":{"blocks":{"1,2,3":"stone"}}})";
  auto out = KavroGunzip(gzip(json));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, json);
}

TEST(Gunzip, SizeEdges) {
  std::string empty = gzip("");
  ASSERT_EQ(empty.size(), 20u);  // the smallest complete gzip file
  auto out = KavroGunzip(empty);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_FALSE(KavroGunzip(empty.substr(0, 17)));
  EXPECT_FALSE(KavroGunzip(""));
}

TEST(Gunzip, EveryTruncationFails) {
  std::string content(5000, 'k');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * i) % 26);
  std::string gz = gzip(content);
  for (size_t length = 0; length < gz.size(); ++length) {
    ASSERT_FALSE(KavroGunzip(std::string_view(gz).substr(0, length))) << "cut at " << length;
  }
}

TEST(Gunzip, OtherWrappersAndDamagedTrailersFail) {
  std::string content = "codex codex codex codex codex";
  EXPECT_FALSE(KavroGunzip(deflateWith(content, 15)));   // zlib wrapper
  EXPECT_FALSE(KavroGunzip(deflateWith(content, -15)));  // raw deflate
  std::string gz = gzip(content);
  std::string badCrc = gz;
  badCrc[gz.size() - 8] ^= 0x01;
  EXPECT_FALSE(KavroGunzip(badCrc));
  std::string badLength = gz;
  badLength[gz.size() - 4] ^= 0x01;
  EXPECT_FALSE(KavroGunzip(badLength));
  std::string badData = gz;
  badData[12] ^= 0x55;
  EXPECT_FALSE(KavroGunzip(badData));
}

// The last four bytes of the input are the first buffer's size when they are plausible. They are
// the trailer's length only when nothing follows the first member, and even then they can lie:
// a lie gives none when they are the member's own trailer, and the right bytes otherwise.
TEST(Gunzip, TheLastFourBytesAreOnlyAHint) {
  const std::string text = sampleText(3000);
  const std::string gz = gzip(text);
  const std::string big = sampleText(1 << 20);  // past the 64 KiB starting buffer, so it grows
  const std::string bigGz = gzip(big);
  const uint32_t size = static_cast<uint32_t>(text.size());
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"own trailer, exact", gz, text},
      {"own trailer, one short", withLastFour(gz, size - 1), std::nullopt},
      {"own trailer, one over", withLastFour(gz, size + 1), std::nullopt},
      {"own trailer, zero", withLastFour(gz, 0), std::nullopt},
      {"own trailer, 4 GiB - 1", withLastFour(gz, 0xffffffffu), std::nullopt},
      {"followed by a hint of 1", gz + le32(1), text},
      {"followed by a hint one short", gz + le32(size - 1), text},
      {"followed by a hint of 0", gz + le32(0), text},
      {"followed by a hint one over", gz + le32(size + 1), text},
      {"followed by a large but possible hint", gz + le32(1000 * static_cast<uint32_t>(gz.size())), text},
      {"followed by a hint past the ceiling", gz + le32(0xffffffffu), text},
      {"grows from a hint of 1", bigGz + le32(1), big},
      {"grows from a hint of 0", bigGz + le32(0), big},
      {"grows from a hint of half", bigGz + le32(static_cast<uint32_t>(big.size() / 2)), big},
      {"grows, own trailer half", withLastFour(bigGz, static_cast<uint32_t>(big.size() / 2)), std::nullopt},
      {"two members", gzip("first") + gzip("second"), "first"},
      {"a smaller second member", bigGz + gzip("x"), big},
      {"a larger second member", gzip("first") + bigGz, "first"},
      {"an empty second member", gzip("first") + gzip(""), "first"},
      {"an empty first member", gzip("") + gz, ""},
      {"garbage after the trailer", gzip("only") + "garbage after the trailer", "only"},
      {"a second member cut short", gzip("first") + bigGz.substr(0, 100), "first"},
  };
  for (const auto& c : cases) {
    auto out = KavroGunzip(c.input);
    ASSERT_EQ(out.has_value(), c.expected.has_value()) << c.name;
    if (out) {
      EXPECT_TRUE(*out == *c.expected) << c.name << ": " << out->size() << " bytes";
    }
  }
}

// The header's own CRC-16 (flag FHCRC) is checked, like every other part of the file.
TEST(Gunzip, HeaderCrcIsChecked) {
  const std::string text = "codex codex codex";
  char name[] = "codex_0_0.json";
  gz_header header{};
  header.name = reinterpret_cast<Bytef*>(name);
  header.hcrc = 1;
  const std::string gz = deflateWith(text, 31, &header);
  ASSERT_EQ(gz[3] & 0x0a, 0x0a);  // a name and a header CRC
  const size_t crcAt = 10 + sizeof name;
  auto flipped = [&](size_t at) {
    std::string bad = gz;
    bad[at] ^= 0x20;
    return bad;
  };
  auto out = KavroGunzip(gz);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, text);
  EXPECT_FALSE(KavroGunzip(flipped(12))) << "a name byte";
  EXPECT_FALSE(KavroGunzip(flipped(crcAt))) << "the CRC's first byte";
  EXPECT_FALSE(KavroGunzip(flipped(crcAt + 1))) << "the CRC's second byte";
  EXPECT_FALSE(KavroGunzip(flipped(4))) << "the modification time";
}

TEST(Gunzip, StartingBufferIsSixTimesTheInputOrAtLeast64KiB) {
  EXPECT_EQ(KavroGunzipStartSize(0), 65536u);
  EXPECT_EQ(KavroGunzipStartSize(10922), 65536u);
  EXPECT_EQ(KavroGunzipStartSize(10923), 65538u);
  EXPECT_EQ(KavroGunzipStartSize(20000), 120000u);
}

TEST(Gunzip, CeilingIsTheFirstDoublingPast96MiB) {
  const std::pair<size_t, size_t> cases[] = {
      {0, 134217728},         // 64 KiB doubled 11 times
      {10922, 134217728},     // still the 64 KiB start
      {10923, 134221824},     // 65,538 doubled 11 times
      {20000, 122880000},     // 120,000 doubled 10 times
      {174763, 134217984},    // 6L doubled 7 times
      {16777216, 201326592},  // 6L is exactly 96 MiB: it may still double once
      {16777217, 100663302},  // 6L is past 96 MiB: the start is the ceiling
  };
  for (auto [input, ceiling] : cases) EXPECT_EQ(KavroGunzipCeiling(input), ceiling) << "input " << input;
}

// The working buffer may double while it is at most 96 MiB, so the largest output is the first
// size past 96 MiB that doubling reaches from the starting size. Bytes after the first member
// count toward the input's length, which lets the test place the ceiling exactly.
TEST(Gunzip, OutputPastTheCeilingIsRefused) {
  auto large = KavroGunzip(gzipOfZeros(100000000));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), 100000000u);
  large.reset();

  // Input length L starts the buffer at 6L; 6L * 128 = 768L is the first doubling past 96 MiB.
  const size_t inputLength = 174763;
  const size_t ceiling = 768 * inputLength;  // 134,217,984 bytes
  ASSERT_EQ(KavroGunzipCeiling(inputLength), ceiling);
  // The padding's last four bytes are the first buffer's hint: "xxxx" is past the ceiling.
  auto padded = [&](const std::string& gz, std::optional<uint32_t> hint) {
    EXPECT_LT(gz.size() + 4, inputLength);
    std::string input = gz;
    input.resize(inputLength, 'x');
    return hint ? withLastFour(std::move(input), *hint) : input;
  };
  const std::string atCeiling = gzipOfZeros(ceiling);
  const std::string pastCeiling = gzipOfZeros(ceiling + 1);
  for (auto hint : {std::optional<uint32_t>(), std::optional<uint32_t>(ceiling), std::optional<uint32_t>(1 << 20)}) {
    auto out = KavroGunzip(padded(atCeiling, hint));
    ASSERT_TRUE(out) << "hint " << hint.value_or(0);
    EXPECT_EQ(out->size(), ceiling);
    EXPECT_EQ(out->find_first_not_of('\0'), std::string::npos);
  }
  for (auto hint :
       {std::optional<uint32_t>(), std::optional<uint32_t>(ceiling), std::optional<uint32_t>(ceiling + 1)}) {
    EXPECT_FALSE(KavroGunzip(padded(pastCeiling, hint))) << "hint " << hint.value_or(0);
  }
}

}  // namespace util
