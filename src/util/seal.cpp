/*
 * Checks Ed25519 signatures and computes SHA-256 digests through libcrypto, whose objects sit in
 * owners that free them on every return path. The streaming hasher turns on ok_: restart sets it,
 * update hashes only while it holds, and digest clears it, so one failed step leaves no result
 * until the next restart. Hashing a file feeds such a stream one read at a time, and it shares its
 * hex writer with the one-shot hash.
 */
#include "util/seal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <openssl/evp.h>

namespace util {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

constexpr size_t kDigestLength = 32;

// Reads exactly kDigestLength bytes, so callers check the digest's length first. The high half of
// a byte comes first: 0x3a becomes "3a".
std::string hexOf(const unsigned char* digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kDigestLength * 2, '0');
  for (size_t i = 0; i < kDigestLength; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and the second close could hit a file opened in
  // between.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool KavroSeal::verify(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (publicKey.size() != 32) return false;
  if (signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // The digest type stays null because Ed25519 does its own hashing; libcrypto refuses a named one
  // here.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Ed25519 is one-shot: the whole message in a single EVP_DigestVerify call, no pre-hash.
  int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A mismatch gives 0 and other errors can give a negative value, so the test is for 1, not for
  // non-zero.
  return verdict == 1;
}

std::string KavroSHA256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != kDigestLength) {
    return {};  // cannot happen with a working libcrypto; an empty string never equals a digest
  }
  return hexOf(digest);
}

bool KavroIsSHA256Hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> KavroSHA256File(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  KavroSHA256Stream stream;
  // Static storage keeps 64 KiB off the stack, and one buffer per thread keeps concurrent calls
  // from overwriting each other's bytes.
  static thread_local std::array<char, 65536> buffer;
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal can interrupt the read before it delivers anything; that is retried, not taken as a
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    stream.update({buffer.data(), static_cast<size_t>(got)});
  }
  return stream.digest();
}

struct KavroSHA256Stream::Context {
  MdCtxPtr ctx{EVP_MD_CTX_new()};
};

KavroSHA256Stream::KavroSHA256Stream() : context_(std::make_unique<Context>()) { restart(); }

// Defined here because unique_ptr can only delete a complete Context, which the header merely
// declares.
KavroSHA256Stream::~KavroSHA256Stream() = default;

void KavroSHA256Stream::restart() {
  bytes_ = 0;
  // Initialising the same context again discards an unfinished hash. If its allocation failed, ok_
  // stays false and the null context is never used.
  ok_ = context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

void KavroSHA256Stream::update(std::string_view piece) {
  if (!ok_) return;
  ok_ = EVP_DigestUpdate(context_->ctx.get(), piece.data(), piece.size()) == 1;
  bytes_ += static_cast<int64_t>(piece.size());
}

std::optional<std::string> KavroSHA256Stream::digest() {
  if (!ok_) return std::nullopt;
  ok_ = false;  // EVP_DigestFinal_ex leaves the context unusable until it is initialised again
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest, &length) != 1 || length != kDigestLength) return std::nullopt;
  return hexOf(digest);
}

}  // namespace util
