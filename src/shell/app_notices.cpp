// The warden's and the handler's reports: each becomes an event of the shell's state, except the
// banner's notes, which only the notice presenter keeps.
#include "shell/app.h"
#include "warden/warden.h"

namespace shell {

void KavroApp::wardenStop(const std::string& reason) { dispatch(shell::events::Stop{reason}); }

void KavroApp::wardenUpdateNeeded(const util::JsonValue& shell) {
  dispatch(shell::events::UpdateNeeded{util::JsonWrite(shell)});
}

void KavroApp::wardenUpdateAvailable(const util::JsonValue& shell) {
  dispatch(shell::events::UpdateAvailable{util::JsonWrite(shell)});
}

void KavroApp::wardenNote(const std::string& kind, const std::optional<std::string>& text) {
  if (notices_) notices_->note(kind, text);
}

// The section the warden holds, for an Update when no notice named a newer Kavro.
void KavroApp::downloadUpdate() {
  util::SharedJson shell = warden_ ? warden_->shell() : nullptr;
  dispatch(shell::events::UpdatePressed{shell ? std::optional<std::string>(util::JsonWrite(*shell)) : std::nullopt});
}

void KavroApp::playNowFromData() {
  if (notices_) notices_->playNow();
}

}  // namespace shell
