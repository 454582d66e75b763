#pragma once
// Seal check and SHA-256 digests. Digests are 64 lower-case hex characters and are compared
// as plain strings everywhere. Byte strings are carried in std::string / std::string_view.
#include <optional>
#include <string>
#include <string_view>

class KavroSeal {
 public:
  // True only for a valid pure Ed25519 signature (64 bytes) of message under a 32-byte key.
  static bool verify(std::string_view message, std::string_view signature, std::string_view publicKey);
  static std::string sha256Hex(std::string_view bytes);
};

std::string KavroSHA256Hex(std::string_view bytes);

// Streams the file through one 64 KiB buffer; none when it cannot be opened or a read fails.
std::optional<std::string> KavroSHA256File(const std::string& path);
