/*
 * Tests the signed release answer of a running test world from the outside: the seal, the document
 * inside it, and how server options change both. fetchEnvelope requests the answer and splits it
 * into the exact note text, the decoded signature, the clock and the parsed note. The tests pass
 * note and signature to Verifies, which loads a PEM key and asks OpenSSL, and read the parsed
 * document for its content. Options must reach the server before the fetch they are meant to
 * affect.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "util/base64.h"
#include "world_fixture.h"

namespace world_test {
namespace {

// The raw 32 key bytes in base64, not PEM: 44 characters with one padding sign. A new development
// key has to be entered here too, or the first test fails.
constexpr const char* kBuildPublicKey = "cpcwdM8CQivW4dBI/ZAVuGMR7cbD6ILr2khki34Mil8=";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Gives null both when the file cannot be opened and when OpenSSL reads no public key from it, so
// callers must test the result.
Pkey PublicKey(const std::string& pemFile) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemFile.c_str(), "rb"), &std::fclose);
  return Pkey(file ? PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Checks the signature with OpenSSL directly, not through the shell's own seal code.
bool Verifies(const std::string& message, const std::string& signature, const std::string& pemFile) {
  Pkey key = PublicKey(pemFile);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because keys of the Ed25519 kind hash inside the scheme and
  // OpenSSL refuses a named digest for them. The calls can return negative numbers on errors, so a
  // plain truth test would take an error for a match.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The note is kept as received, since the signature covers its bytes and writing the parsed
// document out again could change them.
struct Envelope {
  std::string note;
  std::string signature;
  double now = 0;
  util::JsonDocument document;
};

class WorldRelease : public WorldTest {
 protected:
  // Uses EXPECT because gtest's ASSERT needs a void function. After a failure the caller still
  // gets an envelope, with defaults in the fields that were not filled.
  Envelope fetchEnvelope() {
    Envelope envelope;
    auto answer = client().Get("/api/release");
    EXPECT_TRUE(answer && answer->status == 200);
    auto json = JsonOf(answer);
    EXPECT_TRUE(json && json->IsObject());
    if (!json || !json->IsObject()) return envelope;
    envelope.note = std::string(util::JsonString(*json, "note").value_or(""));
    auto sig = util::JsonString(*json, "sig").value_or("");
    // A 64 byte signature takes 22 base64 groups, the last one padded, and 22 * 4 = 88.
    EXPECT_EQ(sig.size(), 88u);
    envelope.signature = util::KavroBase64Decode(sig).value_or("");
    // The clock stands beside the note in the answer, so the signature does not cover it.
    envelope.now = util::JsonNumber(*json, "now").value_or(0);
    // The note is JSON text inside a JSON string, hence a second parse.
    if (auto doc = util::JsonParseObject(envelope.note)) envelope.document = std::move(*doc);
    return envelope;
  }
};

TEST_F(WorldRelease, DevelopmentKeyIsTheBuildsDefaultKey) {
  Pkey key = PublicKey(world::devPublicKeyPath());
  ASSERT_TRUE(key);
  std::string raw(32, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written.
  size_t length = raw.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length), 1);
  EXPECT_EQ(util::KavroBase64Encode(raw), kBuildPublicKey);
}

TEST_F(WorldRelease, EnvelopeIsSignedWithTheDevelopmentKeyAndNamesTheWorldsContent) {
  Envelope envelope = fetchEnvelope();
  EXPECT_TRUE(Verifies(envelope.note, envelope.signature, world::devPublicKeyPath()));
  // A second key must fail, which shows that the check above can tell keys apart.
  EXPECT_FALSE(Verifies(envelope.note, envelope.signature, world::otherPublicKeyPath()));
  EXPECT_NEAR(envelope.now, static_cast<double>(std::time(nullptr)), 5);

  const util::JsonDocument& doc = envelope.document;
  ASSERT_TRUE(doc.IsObject()) << envelope.note;
  // The getters return optionals, so a missing member compares unequal and fails here without a
  // check of its own.
  EXPECT_EQ(util::JsonString(doc, "kind"), "kavro-release");
  EXPECT_EQ(util::JsonInt64(doc, "v"), 5);

  // Every digest in the document matches what the server then delivers at that path.
  auto c = client();
  const util::JsonValue* data = util::JsonObject(doc, "data");
  ASSERT_TRUE(data);
  EXPECT_EQ(util::JsonString(*data, "url"), "/kavro-data/manifest.json");
  auto manifest = c.Get(std::string(util::JsonString(*data, "url").value_or("")));
  ASSERT_TRUE(manifest && manifest->status == 200);
  EXPECT_EQ(util::JsonString(*data, "sha256"), util::KavroSHA256Hex(manifest->body));

  const util::JsonValue* pages = util::JsonObject(doc, "pages");
  ASSERT_TRUE(pages);
  auto play = c.Get("/play");
  ASSERT_TRUE(play && play->status == 200);
  EXPECT_EQ(util::JsonString(*pages, "/play"), util::KavroSHA256Hex(play->body));
  // The fixture's source seals just "/play", so no other page may be listed.
  EXPECT_EQ(pages->MemberCount(), 1u);

  const util::JsonValue* shell = util::JsonObject(doc, "shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(util::JsonString(*shell, "min"), "1.0");
  EXPECT_EQ(util::JsonString(*shell, "latest"), "1.3");
  EXPECT_EQ(util::JsonString(*shell, "url"), "/download/kavro-mac.zip");
  auto archive = c.Get("/download/kavro-mac.zip");
  ASSERT_TRUE(archive && archive->status == 200);
  EXPECT_EQ(util::JsonString(*shell, "sha256"), util::KavroSHA256Hex(archive->body));
}

TEST_F(WorldRelease, OpenSslCommandLineVerifiesTheServedNote) {
  Envelope envelope = fetchEnvelope();
  TempDir dir;
  WriteFile(dir.file("note"), envelope.note);
  WriteFile(dir.file("sig"), envelope.signature);
  // Returns the command's status, 0 for a match. With -rawin the note is passed as the message
  // itself, not as a digest, and the sig file holds decoded bytes, not base64.
  auto verify = [&](const std::string& publicKey) {
    std::string command = "openssl pkeyutl -verify -pubin -inkey '" + publicKey + "' -rawin -in '" + dir.file("note") +
                          "' -sigfile '" + dir.file("sig") + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  EXPECT_EQ(verify(world::devPublicKeyPath()), 0);
  // A missing openssl program would also give a nonzero status, so this line has meaning only
  // together with the match above.
  EXPECT_NE(verify(world::otherPublicKeyPath()), 0);
}

TEST_F(WorldRelease, OptionsChangeTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(world::ReleaseOptions&)> set;
    std::function<void(const Envelope&)> check;
  };
  const std::string zeros(64, '0');
  // Taken once, before the loop. The skew case alone uses it and runs first, so the other cases
  // use up none of its 5 seconds of tolerance.
  const double now = static_cast<double>(std::time(nullptr));
  const Case cases[] = {
      {"skew", [](auto& o) { o.skewSeconds = -3600; }, [&](const Envelope& e) { EXPECT_NEAR(e.now, now - 3600, 5); }},
      {"other key", [](auto& o) { o.keyPath = world::otherPrivateKeyPath(); },
       [](const Envelope& e) {
         EXPECT_TRUE(Verifies(e.note, e.signature, world::otherPublicKeyPath()));
         EXPECT_FALSE(Verifies(e.note, e.signature, world::devPublicKeyPath()));
       }},
      {"lower v", [](auto& o) { o.v = 2; }, [](const Envelope& e) { EXPECT_EQ(util::JsonInt64(e.document, "v"), 2); }},
      {"shell versions",
       [](auto& o) {
         o.shellMin = "9.0";
         o.shellLatest = "9.1";
       },
       [](const Envelope& e) {
         const util::JsonValue* shell = util::JsonObject(e.document, "shell");
         // ASSERT leaves just this lambda, so the signature check in the loop still runs.
         ASSERT_TRUE(shell);
         EXPECT_EQ(util::JsonString(*shell, "min"), "9.0");
         EXPECT_EQ(util::JsonString(*shell, "latest"), "9.1");
         EXPECT_EQ(util::JsonString(*shell, "url"), "/download/kavro-mac.zip");
       }},
      {"page digest", [&](auto& o) { o.pageDigests["/play"] = zeros; },
       [&](const Envelope& e) {
         const util::JsonValue* pages = util::JsonObject(e.document, "pages");
         ASSERT_TRUE(pages);
         EXPECT_EQ(util::JsonString(*pages, "/play"), zeros);
       }},
      {"no data", [](auto& o) { o.dropData = true; },
       [](const Envelope& e) {
         EXPECT_FALSE(util::JsonMember(e.document, "data"));
         EXPECT_EQ(util::JsonString(e.document, "kind"), "kavro-release");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options on each pass keep one case's change out of the next.
    world::ReleaseOptions options;
    c.set(options);
    server().setRelease(options);
    Envelope envelope = fetchEnvelope();
    ASSERT_TRUE(envelope.document.IsObject()) << envelope.note;
    c.check(envelope);
    // Whatever changed, the note is still sealed as a whole.
    std::string key = options.keyPath.empty() ? world::devPublicKeyPath() : world::otherPublicKeyPath();
    EXPECT_TRUE(Verifies(envelope.note, envelope.signature, key));
  }
  server().setRelease({});
  EXPECT_EQ(util::JsonInt64(fetchEnvelope().document, "v"), 5);
}

TEST_F(WorldRelease, UnreadableSigningKeyAnswers500) {
  // Asks the client directly, since fetchEnvelope expects a 200 and would fail the test.
  world::ReleaseOptions options;
  options.keyPath = folder() + "/no-such-key.pem";
  server().setRelease(options);
  auto answer = client().Get("/api/release");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
}

}  // namespace
}  // namespace world_test
