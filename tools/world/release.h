#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "world.h"

namespace world {

// The 64-byte pure Ed25519 signature of message under the PEM private key at keyPath.
std::optional<std::string> SignEd25519(const std::string& keyPath, std::string_view message);

// The release document with the options applied (v, shell versions, page digests, data).
std::string ReleaseNote(const util::JsonValue& document, const ReleaseOptions& options);

// The envelope {"note", "sig", "now"}: note signed with keyPath, now = the clock + the skew.
// None when the key cannot be read or cannot sign.
std::optional<std::string> ReleaseEnvelope(const std::string& note, const std::string& keyPath, double now);

}  // namespace world
