/*
 * Produces the signed answer to a release request. The caller first gets the note text from
 * ReleaseNote, which edits a copy of the stored document, then hands that text to ReleaseEnvelope,
 * which signs exactly those bytes and wraps them with the signature and a clock value. The note
 * must stay unchanged between the two steps, or the signature no longer matches it.
 */
#include "release.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "util/base64.h"

namespace world {
namespace {

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// An existing member of another type is replaced by an empty object. The returned reference points
// into the parent's member storage, so finish with it before adding another member to the same
// parent.
util::JsonValue& ObjectMember(util::JsonDocument& doc, util::JsonValue& object, const char* key) {
  auto it = object.FindMember(key);
  if (it != object.MemberEnd() && it->value.IsObject()) return it->value;
  if (it != object.MemberEnd()) object.RemoveMember(it);
  object.AddMember(util::JsonValue(key, doc.GetAllocator()), util::JsonValue(rapidjson::kObjectType),
                   doc.GetAllocator());
  return object[key];
}

// AddMember does not look for duplicates, so the old entry is removed first; removing an absent
// key does nothing.
void SetString(util::JsonDocument& doc, util::JsonValue& object, const std::string& key, const std::string& value) {
  object.RemoveMember(key.c_str());
  object.AddMember(util::JsonValue(key.c_str(), doc.GetAllocator()), util::JsonValue(value.c_str(), doc.GetAllocator()),
                   doc.GetAllocator());
}

}  // namespace

std::optional<std::string> SignEd25519(const std::string& keyPath, std::string_view message) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(keyPath.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so the digest argument has to be null and the message is signed in
  // a single call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  std::string signature(64, '\0');
  // On input this is the buffer's capacity; on return it holds the bytes written.
  size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64) {
    return std::nullopt;
  }
  return signature;
}

std::string ReleaseNote(const util::JsonValue& document, const ReleaseOptions& options) {
  util::JsonDocument doc;
  doc.CopyFrom(document, doc.GetAllocator());
  // A document of another type becomes an empty object, because the member calls below require
  // one.
  if (!doc.IsObject()) doc.SetObject();
  if (options.v) {
    doc.RemoveMember("v");
    doc.AddMember("v", util::JsonValue(static_cast<int64_t>(*options.v)), doc.GetAllocator());
  }
  if (options.shellMin || options.shellLatest || options.shellUrl || options.shellSha256) {
    util::JsonValue& shell = ObjectMember(doc, doc, "shell");
    if (options.shellMin) SetString(doc, shell, "min", *options.shellMin);
    if (options.shellLatest) SetString(doc, shell, "latest", *options.shellLatest);
    if (options.shellUrl) SetString(doc, shell, "url", *options.shellUrl);
    if (options.shellSha256) SetString(doc, shell, "sha256", *options.shellSha256);
  }
  if (!options.pageDigests.empty()) {
    util::JsonValue& pages = ObjectMember(doc, doc, "pages");
    for (const auto& [page, digest] : options.pageDigests) SetString(doc, pages, page, digest);
  }
  if (options.dropData) doc.RemoveMember("data");
  return util::JsonWrite(doc);
}

std::optional<std::string> ReleaseEnvelope(const std::string& note, const std::string& keyPath, double now) {
  auto signature = SignEd25519(keyPath, note);
  if (!signature) return std::nullopt;
  util::JsonDocument envelope(rapidjson::kObjectType);
  auto& a = envelope.GetAllocator();
  // The note goes in as a string, not a nested object, so a receiver can verify the very bytes
  // that were signed. The "now" field lies outside the signature.
  envelope.AddMember("note", util::JsonValue(note.c_str(), static_cast<rapidjson::SizeType>(note.size()), a), a);
  envelope.AddMember("sig", util::JsonValue(util::KavroBase64Encode(*signature).c_str(), a), a);
  envelope.AddMember("now", util::JsonValue(now), a);
  return util::JsonWrite(envelope);
}

}  // namespace world
