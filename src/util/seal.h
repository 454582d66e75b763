#pragma once
// Seal check and SHA-256 digests. Digests are 64 lower-case hex characters and are compared
// as plain strings everywhere. Byte strings are carried in std::string / std::string_view.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace util {

class KavroSeal {
 public:
  // True only for a valid pure Ed25519 signature (64 bytes) of message under a 32-byte key.
  static bool verify(std::string_view message, std::string_view signature, std::string_view publicKey);
};

std::string KavroSHA256Hex(std::string_view bytes);
// Whether text is a digest as written here: 64 lower-case hex characters (safe in a file name).
bool KavroIsSHA256Hex(std::string_view text);

// Streams the file through one 64 KiB buffer; none when it cannot be opened or a read fails.
std::optional<std::string> KavroSHA256File(const std::string& path);

// SHA-256 of bytes that arrive piece by piece (a download hashes each piece as it writes it).
// Any failed libcrypto call makes the digest none, never a digest of fewer bytes.
class KavroSHA256Stream {
 public:
  KavroSHA256Stream();
  ~KavroSHA256Stream();
  KavroSHA256Stream(const KavroSHA256Stream&) = delete;
  KavroSHA256Stream& operator=(const KavroSHA256Stream&) = delete;

  void update(std::string_view piece);
  // Forgets every byte so far, for a body that starts over.
  void restart();
  // The digest of every byte since the start or the last restart; none after a failure.
  // Ends the stream: a later update or digest needs a restart first.
  std::optional<std::string> digest();
  int64_t bytes() const { return bytes_; }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  int64_t bytes_ = 0;
  bool ok_ = false;
};

}  // namespace util
