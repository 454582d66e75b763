// The warden's and the handler's reports: each becomes an event of the shell's state, except the
// banner's notes, which only the notice presenter keeps.
#include "shell/app.h"

void KavroApp::wardenStop(const std::string& reason) { dispatch(shell::events::Stop{reason}); }

// The section is kept for the pages and the update unless an update is already on its way.
void KavroApp::wardenUpdateNeeded(const JsonValue& shell) {
  if (!state_.fetching) keepNewer(shell);
  dispatch(shell::events::UpdateNeeded{});
}

void KavroApp::wardenUpdateAvailable(const JsonValue& shell) {
  if (!state_.fetching) keepNewer(shell);
  event("update-available");
  dispatch(shell::events::UpdateAvailable{});
}

void KavroApp::wardenNote(const std::string& kind, const std::optional<std::string>& text) {
  if (notices_) notices_->note(kind, text);
}

void KavroApp::downloadUpdate() { dispatch(shell::events::UpdatePressed{}); }

void KavroApp::playNowFromData() {
  if (notices_) notices_->playNow();
}
