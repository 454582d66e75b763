#pragma once
// KavroApp: the one application object. It starts everything, hosts the main web view, answers
// its policy questions and script messages, and is the user interface through which the warden
// and the request handler report. Everything runs on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/session.h"
#include "platform/defaults.h"
#include "platform/lifetime.h"
#include "platform/mainloop.h"
#include "updater/update_job.h"
#include "util/json.h"
#include "warden/release_verdict.h"
#include "warden/ui.h"
#include "window/shell_delegate.h"
#include "window/shell_window.h"

class KavroWarden;
class KavroHandler;

class KavroApp final : public KavroUI, public platform::ShellDelegate, public std::enable_shared_from_this<KavroApp> {
 public:
  // resourceDir holds sleep.html; defaults is the store the settings are read from.
  KavroApp(std::string resourceDir, platform::Defaults& defaults = platform::Defaults::standard());
  ~KavroApp() override;

  // Application.
  void applicationDidFinishLaunching();
  void applicationShouldHandleReopen();
  void applicationWillTerminate() override;

  // Web view host and navigation policy.
  bool ours(const std::string& url) const;
  std::string inApp(const std::string& url) const;
  void go(const std::string& path);
  void castle();
  void screen(const std::string& html);
  void showOff();
  // The hello probe: yes when "/api/hello" names the game within 4 seconds.
  void check(std::function<void(bool)> completion);
  void reloadPage() override;

  // Bridge, pointer lock, full screen.
  void lock(bool on);
  void event(const std::string& line) override;

  // Menu.
  void about();
  void castleMenu() override;
  void copyDiagnosticsNow();

  // Notices.
  void wardenStop(const std::string& reason) override;
  void wardenUpdateNeeded(const JsonValue& shell) override;
  void wardenUpdateAvailable(const JsonValue& shell) override;
  void wardenNote(const std::string& kind, const std::optional<std::string>& text) override;
  void say(const std::string& text);
  void playNowFromData() override;  // the overlay's button
  void removeDataOverlay();

  // Launcher.
  void showLauncher(const std::string& text);
  void launcherSay(const std::optional<std::string>& text, double progress, bool ready);

  // Updater.
  void downloadUpdate() override;
  void installUpdate(const JsonValue& shell, bool needed);

  // What the main web view shows.
  enum class Screen {
    Launcher,      // the launcher page
    Game,          // the game's own pages
    Offline,       // the offline page, which keeps retrying
    Stopped,       // the stop page: the seal did not hold
    UpdateNeeded,  // the update-needed page: this Kavro is too old to play
  };
  Screen showing() const { return screen_; }
  bool locked() const { return locked_; }
  bool checking() const { return checking_; }
  bool fetching() const { return fetching_; }
  size_t popupCount() const { return popups_.size(); }

 private:
  // Web view callbacks.
  bool navigationAction(const platform::NavigationAction& action) override;
  bool navigationResponse(const platform::NavigationResponse& response) override;
  bool loadFailed(const platform::LoadFailure& failure) override;
  void mainFrameStarted(const std::string& url) override;
  bool mainFrameWent(const std::string& url);  // allowed?
  void loadFinished(bool mainView) override;
  void followUp(const std::optional<std::string>& loadInApp, const std::optional<std::string>& openOutside);
  void pageProcessEnded(bool mainView) override;
  void scriptMessage(const platform::ScriptMessage& message) override;
  void schemeTaskStarted(std::shared_ptr<platform::SchemeTask> task) override;
  void schemeTaskStopped(const std::shared_ptr<platform::SchemeTask>& task) override;
  // Popup windows and keys.
  bool newWindow(const platform::NewWindowRequest& request) override;
  void popupOpened(std::unique_ptr<platform::PopupWindow> popup) override;
  platform::WindowSize popupSize(std::optional<int> width, std::optional<int> height) override;
  void popupWillClose(platform::PopupWindow& popup) override;
  void webViewDidClose(const void* view) override;
  void keyBeforePage(const platform::KeyPress& key) override;
  std::optional<platform::MenuCommand> keyLeftByPage(const platform::KeyPress& key) override;

  void windowWillClose() override;
  void windowResignedKey() override;
  void fullScreenChanged(bool entered) override;

  void openWindow();
  bool startNetwork();  // the warden and the handler; false when the program cannot go on
  void startupChecked(ReleaseStatus status);
  void recheck();
  void selfTest();
  void toggleFullScreen();
  void openOutside(const std::string& url);
  void keepNewer(const JsonValue& shell);
  void updateDone(const updater::Outcome& outcome, bool needed);
  void updateFailed(const std::string& message, bool needed);
  void updateSaved(const std::string& path, bool needed);
  void returnToUpdateNeeded(const std::string& message);
  // The stop and update-needed pages hold the game: no own page loads while one shows.
  bool held() const { return screen_ == Screen::Stopped || screen_ == Screen::UpdateNeeded; }

  std::string resourceDir_;
  platform::Defaults& defaults_;
  std::string server_;
  std::string serverHost_;
  std::unique_ptr<KavroWarden> warden_;
  std::unique_ptr<KavroHandler> handler_;
  std::unique_ptr<platform::ShellWindow> window_;
  // The open popup windows, in opening order; they go before the main window.
  std::vector<std::unique_ptr<platform::PopupWindow>> popups_;
  std::unique_ptr<platform::HttpSession> shared_;
  std::map<std::string, std::string> notes_;
  Screen screen_ = Screen::Launcher;
  bool locked_ = false;    // the pointer is held and hidden
  bool checking_ = false;  // a hello probe for the offline page's retry is under way
  bool fetching_ = false;  // an update download is under way
  JsonDocument newer_;     // the last shell section handed to an update notice; null when none
  std::unique_ptr<updater::UpdateJob> update_;
  // Where an update looks on the system; tests give folders of their own.
  std::function<updater::Places()> places_ = updater::systemPlaces;
  std::string noticeMessage_;  // the notice page's message line, written again once the page has loaded
  // What the launcher shows, replayed when its page says it is ready.
  std::string launchText_;
  double launchProgress_ = -1;
  bool launchReady_ = false;
  // "Play now" holds for the rest of the save: the overlay is not built again until it ends.
  bool dataDismissed_ = false;
  platform::Lifetime lifetime_;  // declared last, so it ends first: its work touches the members above
};
