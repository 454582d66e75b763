/*
 * Wires the warden's jobs together and turns a changed codex fingerprint into a release check.
 */
#include "warden/warden.h"

#include "config/settings.h"

namespace warden {

// The members are built in declaration order, since the later ones take references to the earlier.
// defaults is captured by reference and must outlive net_.
KavroWarden::KavroWarden(std::string server, std::string dataDir, std::optional<std::string> publicKey, KavroUI& ui,
                         std::unique_ptr<http::HttpSession> net, platform::Defaults& defaults)
    : net_(std::move(server), std::move(net), [&defaults] { return config::downloadLimit(defaults); }),
      shards_(dataDir),
      sync_(net_, shards_, dataDir, ui),
      releaseCheck_(net_, sync_, publicKey.value_or(std::string()), ui, defaults) {}

void KavroWarden::worldCodexIs(const util::JsonValue& value) {
  auto fingerprint = util::JsonStringOf(value);
  // With no fingerprint held yet, any string counts as different.
  if (!fingerprint || codexFingerprint() == *fingerprint) return;
  releaseCheck_.checkForNewCodex();
}

}  // namespace warden
