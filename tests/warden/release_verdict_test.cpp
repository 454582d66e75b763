/*
 * Checks how a server answer is judged and how the clock note is worded. An answer is an envelope
 * whose note is a JSON string holding a second JSON document; the seal is checked over that
 * string's unescaped bytes, then its kind and version, and the version is held against a floor.
 * The helpers build such envelopes, and a Signer seals the notes, so a test can break one layer
 * and keep the others valid. A refused answer carries a reason and no document.
 */
#include "warden/release_verdict.h"

#include <gtest/gtest.h>

#include "locale_scope.h"
#include "platform/clock.h"
#include "signer.h"
#include "util/base64.h"

namespace warden {

namespace {

// An envelope as the server sends it: the note as a JSON string, its seal, and "now".
std::string envelope(std::string_view noteJsonString, std::string_view sigText, std::string_view now = "1800000000.5") {
  // The three parts go in as they are, without escaping. That lets a test put an escape inside the
  // signature text, or a quoted string where the time belongs.
  return std::string("{\"note\":") + std::string(noteJsonString) + ",\"sig\":\"" + std::string(sigText) +
         "\",\"now\":" + std::string(now) + "}";
}

// Escapes only quotes and backslashes, which is enough for the notes used here; a control
// character in the text would make the envelope invalid JSON.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

TEST(ReleaseVerdict, SealFailuresOfEveryKind) {
  Signer signer;
  const std::string key = signer.publicKey();
  const std::string note = R"({"kind":"kavro-release","v":3,"pages":{"/play":"ab"}})";
  const std::string sig = util::KavroBase64Encode(signer.sign(note));
  Signer stranger;
  const std::string dataNote = R"({"kind":"kavro-data","v":3})";
  const std::string noKind = R"({"v":3})";
  const std::string vText = R"({"kind":"kavro-release","v":"3"})";
  const std::string arrayNote = R"([1,2])";
  std::string sigWithBreak = sig;
  // These are two characters, a backslash and an n, which the JSON parser turns into one real line
  // break. The base64 of 64 bytes has 88 characters, so position 40 is well inside.
  sigWithBreak.insert(40, "\\n");  // a JSON-escaped line break inside the base64 text

  struct Case {
    const char* name;
    std::string body;
  };
  // The changed note only gains a trailing space: it means the same as JSON, yet its bytes differ
  // from those signed. The last four cases carry a correct signature and fail on the content of
  // the note alone.
  const Case cases[] = {
      {"empty body", ""},
      {"not JSON", "<html>busy</html>"},
      {"not an object", "[1]"},
      {"no note", "{\"sig\":\"" + sig + "\"}"},
      {"no sig", "{\"note\":" + jsonString(note) + "}"},
      {"note not a string", "{\"note\":{\"kind\":\"kavro-release\",\"v\":3},\"sig\":\"" + sig + "\"}"},
      {"sig not a string", "{\"note\":" + jsonString(note) + ",\"sig\":7}"},
      {"sig with a line break", envelope(jsonString(note), sigWithBreak)},
      {"sig not base64", envelope(jsonString(note), "!!!!" + sig.substr(4))},
      {"sig too short", envelope(jsonString(note), util::KavroBase64Encode(signer.sign(note).substr(0, 63)))},
      {"sig by another key", envelope(jsonString(note), util::KavroBase64Encode(stranger.sign(note)))},
      {"note changed after signing", envelope(jsonString(note + " "), sig)},
      {"valid seal over a data document",
       envelope(jsonString(dataNote), util::KavroBase64Encode(signer.sign(dataNote)))},
      {"valid seal, no kind", envelope(jsonString(noKind), util::KavroBase64Encode(signer.sign(noKind)))},
      {"valid seal, v a string", envelope(jsonString(vText), util::KavroBase64Encode(signer.sign(vText)))},
      {"valid seal, note not an object",
       envelope(jsonString(arrayNote), util::KavroBase64Encode(signer.sign(arrayNote)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = classifyRelease(true, c.body, key, 0);
    EXPECT_EQ(verdict.status, ReleaseStatus::Bad);
    EXPECT_EQ(verdict.reason, "seal");
    EXPECT_FALSE(verdict.document);
  }
  // The counterpart to the table: the unaltered note, signature and key are accepted, so each
  // refusal above comes from what its case changed.
  EXPECT_EQ(classifyRelease(true, envelope(jsonString(note), sig), key, 0).status, ReleaseStatus::Ok);
}

TEST(ReleaseVerdict, RollbackFloor) {
  Signer signer;
  struct Case {
    std::string v;
    int64_t floor;
    ReleaseStatus status;
  };
  // The fraction is cut off before comparing, and a version equal to the floor passes. So 7.9
  // becomes 7 and fails against 8, while 8.9 becomes 8 and passes. 1e300 does not fit an int64 and
  // still counts as above the floor.
  const Case cases[] = {
      {"0", 0, ReleaseStatus::Ok},     {"-1", 0, ReleaseStatus::Bad},  {"7", 7, ReleaseStatus::Ok},
      {"8", 7, ReleaseStatus::Ok},     {"6", 7, ReleaseStatus::Bad},   {"7.9", 8, ReleaseStatus::Bad},
      {"8.9", 8, ReleaseStatus::Ok},   {"-0.5", 0, ReleaseStatus::Ok},  // cut toward zero
      {"1e300", 9, ReleaseStatus::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v + " over " + std::to_string(c.floor));
    std::string note = "{\"kind\":\"kavro-release\",\"v\":" + c.v + "}";
    // Every note is signed afresh, so the seal holds and only the floor can cause a refusal.
    auto verdict = classifyRelease(true, envelope(jsonString(note), util::KavroBase64Encode(signer.sign(note))),
                                   signer.publicKey(), c.floor);
    EXPECT_EQ(verdict.status, c.status);
    if (verdict.status == ReleaseStatus::Bad) {
      EXPECT_EQ(verdict.reason, "rollback");
      EXPECT_FALSE(verdict.document);
    }
  }
}

TEST(ReleaseVerdict, AcceptedDocumentAndServerTime) {
  Signer signer;
  // The seal covers the UTF-8 bytes of the note after JSON unescaping: the envelope writes
  // "é" and "…" as \u escapes, the signature is over the raw characters.
  const std::string document = "{\"kind\":\"kavro-release\",\"v\":4,\"title\":\"caf\xC3\xA9 \xE2\x80\xA6\"}";
  const std::string escaped =
      "\"{\\\"kind\\\":\\\"kavro-release\\\",\\\"v\\\":4,\\\"title\\\":\\\"caf\\u00e9 \\u2026\\\"}\"";
  std::string sig = util::KavroBase64Encode(signer.sign(document));
  auto verdict = classifyRelease(true, envelope(escaped, sig, "1800000000.25"), signer.publicKey(), 0);
  ASSERT_EQ(verdict.status, ReleaseStatus::Ok);
  ASSERT_TRUE(verdict.document);
  EXPECT_EQ(util::JsonInt64(*verdict.document, "v"), 4);
  EXPECT_EQ(util::JsonString(*verdict.document, "title"), "caf\xC3\xA9 \xE2\x80\xA6");
  EXPECT_DOUBLE_EQ(verdict.serverTime, 1800000000.25);

  // A time that is not a number does not spoil the verdict: the release is accepted and the server
  // time is 0.
  auto noNow = classifyRelease(true, envelope(escaped, sig, "\"soon\""), signer.publicKey(), 0);
  EXPECT_EQ(noNow.status, ReleaseStatus::Ok);
  EXPECT_EQ(noNow.serverTime, 0);
  // Without an answer nothing is read.
  EXPECT_EQ(classifyRelease(false, envelope(escaped, sig), signer.publicKey(), 0).status, ReleaseStatus::Unreachable);
}

TEST(ClockNote, SkewEdgesAndTexts) {
  const double t0 = 800000000, t1 = 800000002;  // midpoint 800000001 on the platform clock
  // The server's time is in seconds since 1970, the platform clock's is not, so the constant
  // shifts the midpoint over. A skew of 0 then means both clocks agree exactly.
  const double serverNow = 800000001 + platform::kSince1970;
  struct Case {
    double skew;
    const char* text;  // nullptr: the note is removed
  };
  // A positive skew means the server is ahead, so this computer is behind. Exactly 300 seconds
  // either way gives no note, while 301 does and reads as 5 minutes. Longer spans stay in minutes:
  // 5 hours is 18000 / 60 = 300.
  const Case cases[] = {
      {900, "This computer's clock is 15 minutes behind. Kavro keeps its own time, so the game is fine."},
      {-900, "This computer's clock is 15 minutes ahead. Kavro keeps its own time, so the game is fine."},
      {300, nullptr},
      {-300, nullptr},
      {0, nullptr},
      {301, "This computer's clock is 5 minutes behind. Kavro keeps its own time, so the game is fine."},
      {-3600 * 5, "This computer's clock is 300 minutes ahead. Kavro keeps its own time, so the game is fine."},
  };
  for (const char* locale : kPlayerLocales) {
    LocaleScope scope(locale);
    ASSERT_TRUE(scope.ok()) << locale << " is not installed (tools/install-deps generates it)";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + std::to_string(c.skew));
      auto note = clockNoteFor(serverNow + c.skew, t0, t1);
      if (c.text) {
        ASSERT_TRUE(note);
        EXPECT_EQ(*note, c.text);
      } else {
        EXPECT_FALSE(note);
      }
    }
  }
}

}  // namespace warden
