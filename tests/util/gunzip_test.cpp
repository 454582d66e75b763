#include "util/gunzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// Deflates `content` with the given window bits: 31 gzip, 15 zlib, -15 raw.
std::string deflateWith(std::string_view content, int windowBits) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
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

TEST(Gunzip, OnlyTheFirstMemberIsInflated) {
  auto out = KavroGunzip(gzip("first") + gzip("second"));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "first");
  auto trailing = KavroGunzip(gzip("only") + "garbage after the trailer");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(*trailing, "only");
}

TEST(Gunzip, StartingBufferIsSixTimesTheInputOrAtLeast64KiB) {
  EXPECT_EQ(KavroGunzipStartSize(0), 65536u);
  EXPECT_EQ(KavroGunzipStartSize(10922), 65536u);
  EXPECT_EQ(KavroGunzipStartSize(10923), 65538u);
  EXPECT_EQ(KavroGunzipStartSize(20000), 120000u);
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
  auto padded = [&](size_t output) {
    std::string gz = gzipOfZeros(output);
    EXPECT_LT(gz.size(), inputLength);
    gz.resize(inputLength, 'x');
    return gz;
  };
  auto atCeiling = KavroGunzip(padded(ceiling));
  ASSERT_TRUE(atCeiling);
  EXPECT_EQ(atCeiling->size(), ceiling);
  atCeiling.reset();
  EXPECT_FALSE(KavroGunzip(padded(ceiling + 1)));
}
