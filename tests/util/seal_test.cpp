/*
 * Checks signature verification and the three ways of making a SHA-256 digest: from a buffer, a
 * file and a stream. The seal tests sign with a fresh Signer, confirm that the untouched triple
 * verifies, then change one part at a time so that a refusal can have only one cause. The digest
 * tests pin the buffer function to fixed values first, and the file and stream tests then use it
 * as their reference. A stream runs from update calls to one digest, and needs a restart before it
 * can give another.
 */
#include "util/seal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "signer.h"
#include "temp_dir.h"

namespace util {

namespace {

// Takes its string by value, so the caller's copy stays valid for the next case. XOR with 1
// changes any byte, for example 0x61 to 0x60, and keeps the length. The index must be below the
// size, as operator[] does not check it.
std::string flipped(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

}  // namespace

TEST(Seal, AcceptsOnlyAnUntouchedValidTriple) {
  Signer signer;
  const std::string message = R"({"kind":"kavro-release","v":3})";
  const std::string key = signer.publicKey();
  const std::string sig = signer.sign(message);
  EXPECT_TRUE(KavroSeal::verify(message, sig, key));
  for (size_t i : {size_t{0}, message.size() / 2, message.size() - 1}) {
    EXPECT_FALSE(KavroSeal::verify(flipped(message, i), sig, key)) << "message byte " << i;
  }
  // First and last byte of each 32-byte half of the 64-byte signature, so a check that ignored
  // either half would show up.
  for (size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    EXPECT_FALSE(KavroSeal::verify(message, flipped(sig, i), key)) << "signature byte " << i;
  }
  for (size_t i : {size_t{0}, size_t{17}, size_t{31}}) {
    EXPECT_FALSE(KavroSeal::verify(message, sig, flipped(key, i))) << "key byte " << i;
  }
  Signer other;
  EXPECT_FALSE(KavroSeal::verify(message, sig, other.publicKey()));
}

TEST(Seal, WrongLengthsAreRefused) {
  Signer signer;
  const std::string key = signer.publicKey();
  const std::string sig = signer.sign("m");
  EXPECT_FALSE(KavroSeal::verify("m", sig, key.substr(0, 31)));
  EXPECT_FALSE(KavroSeal::verify("m", sig, key + "x"));
  EXPECT_FALSE(KavroSeal::verify("m", sig.substr(0, 63), key));
  EXPECT_FALSE(KavroSeal::verify("m", sig + "x", key));
  EXPECT_FALSE(KavroSeal::verify("m", "", key));
  EXPECT_FALSE(KavroSeal::verify("m", sig, ""));
}

TEST(Seal, TheEmptyMessageCanBeSealed) {
  Signer signer;
  EXPECT_TRUE(KavroSeal::verify("", signer.sign(""), signer.publicKey()));
  EXPECT_FALSE(KavroSeal::verify("x", signer.sign(""), signer.publicKey()));
}

TEST(Digest, KnownBufferDigests) {
  EXPECT_EQ(KavroSHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(KavroSHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, FileDigestMatchesTheBufferDigestAroundTheBufferSize) {
  TempDir dir;
  // One byte below, at and above 65536, plus 200000, which is three such blocks and a rest of 3392
  // bytes. Size 0 must give the digest of no bytes, not none.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    std::string path = dir.file("f" + std::to_string(size));
    // The temporary stream is closed at the end of this statement, so all bytes are in the file
    // before it is hashed. Binary mode keeps newline bytes in the pattern as they are.
    std::ofstream(path, std::ios::binary) << content;
    auto digest = KavroSHA256File(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, KavroSHA256Hex(content));
  }
}

TEST(Digest, FileDigestOfWhatCannotBeReadIsNone) {
  TempDir dir;
  EXPECT_FALSE(KavroSHA256File(dir.file("missing")));
  EXPECT_FALSE(KavroSHA256File(""));
  EXPECT_FALSE(KavroSHA256File(dir.path()));  // a folder opens but cannot be read
}

TEST(Digest, StreamDigestEqualsTheWholeBufferDigestHoweverThePiecesFall) {
  // 300001 is 4687 blocks of 64 bytes and 33 bytes more, so the digest must also take in an
  // unfilled last block.
  std::string content(300001, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 5);
  // Piece sizes: single bytes, odd sizes across SHA-256's 64-byte blocks, curl's 16 KiB, one piece.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{65}, size_t{1000}, size_t{16384}, content.size()}) {
    SCOPED_TRACE(piece);
    KavroSHA256Stream stream;
    // substr cuts the last piece to what is left: with pieces of 1000 the last one holds 1 byte.
    for (size_t at = 0; at < content.size(); at += piece) stream.update(std::string_view(content).substr(at, piece));
    EXPECT_EQ(stream.bytes(), static_cast<int64_t>(content.size()));
    EXPECT_EQ(stream.digest(), KavroSHA256Hex(content));
  }
  KavroSHA256Stream empty;
  empty.update("");
  EXPECT_EQ(empty.digest(), KavroSHA256Hex(""));
}

TEST(Digest, ARestartForgetsEarlierBytesAndAFinishedStreamGivesNoSecondDigest) {
  KavroSHA256Stream stream;
  stream.update("a body that was cut short and ");
  stream.restart();
  EXPECT_EQ(stream.bytes(), 0);
  stream.update("ab");
  stream.update("c");
  EXPECT_EQ(stream.digest(), KavroSHA256Hex("abc"));
  // Finished: more bytes cannot turn into a digest of only some of them.
  stream.update("d");
  EXPECT_FALSE(stream.digest());
  // Restart also revives a finished stream, not just one cut off midway.
  stream.restart();
  stream.update("abc");
  EXPECT_EQ(stream.digest(), KavroSHA256Hex("abc"));
}

}  // namespace util
