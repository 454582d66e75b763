// A release answer through to the verdict, under the development key of kavro-world. An "ok"
// verdict is given only when the envelope's note carries a seal that OpenSSL itself verifies, for
// the document that note holds, and never below the floor.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/base64.h"
#include "util/json.h"
#include "warden/release_verdict.h"

namespace {

constexpr int64_t kFloor = 2;

const std::string& devKey() {
  static const std::string key = util::KavroBase64Decode("cpcwdM8CQivW4dBI/ZAVuGMR7cbD6ILr2khki34Mil8=").value();
  return key;
}

bool opensslVerifies(std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(devKey().data()),
                                  devKey().size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) __builtin_trap();
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The seal is checked again from the envelope's own text: its note, its sig, the key.
void checkOk(std::string_view body, const warden::ReleaseVerdict& verdict) {
  auto envelope = util::JsonParseObject(body);
  if (!envelope || !verdict.document) __builtin_trap();
  auto note = util::JsonString(*envelope, "note");
  auto sig = util::JsonString(*envelope, "sig");
  auto signature = sig ? util::KavroBase64Decode(*sig) : std::nullopt;
  if (!note || !signature || signature->size() != 64 || !opensslVerifies(*note, *signature)) __builtin_trap();
  auto document = util::JsonParseObject(*note);
  if (!document || util::JsonWrite(*document) != util::JsonWrite(*verdict.document)) __builtin_trap();
  if (util::JsonString(*document, "kind") != "kavro-release") __builtin_trap();
  auto v = util::JsonInt64(*document, "v");
  if (!v || *v < kFloor) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  warden::ReleaseVerdict verdict = warden::classifyRelease(true, body, devKey(), kFloor);
  switch (verdict.status) {
    case warden::ReleaseStatus::Ok:
      checkOk(body, verdict);
      break;
    case warden::ReleaseStatus::Bad:
      if (verdict.document || (verdict.reason != "seal" && verdict.reason != "rollback")) __builtin_trap();
      break;
    case warden::ReleaseStatus::Unreachable:
      __builtin_trap();  // an answer arrived
  }
  return 0;
}
