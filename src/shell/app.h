#pragma once
// KavroApp: the one application object. It starts everything, hosts the main web view and
// answers its questions and script messages, and is the user interface through which the
// warden and the request handler report. What the shell is showing and may do is one value,
// shell::State, changed only by shell::next; this object turns the window's, the warden's and
// the page's calls into events and carries out the actions that come back. Everything runs on
// the main thread.
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/session.h"
#include "notices/presenter.h"
#include "platform/defaults.h"
#include "platform/lifetime.h"
#include "shell/navigation.h"
#include "shell/shell_state.h"
#include "updater/update_flow.h"
#include "util/json.h"
#include "warden/ui.h"
#include "window/desktop.h"
#include "window/shell_delegate.h"

namespace warden {
class KavroWarden;
}
namespace handler {
class KavroHandler;
}

namespace shell {

class KavroApp final : public warden::KavroUI, public window::ShellDelegate {
 public:
  // resourceDir holds sleep.html; defaults is the store the settings are read from; desktop
  // gives the menu bar and the main window.
  KavroApp(std::string resourceDir, platform::Defaults& defaults, window::Desktop& desktop);
  ~KavroApp() override;

  void applicationDidFinishLaunching();
  void applicationShouldHandleReopen();
  void applicationQuitting();

 private:
  // The state and its one way to change.
  void dispatch(shell::Event event);
  void perform(const shell::Action& action);
  void performShowScreen(const shell::actions::ShowScreen& show);
  void checkRelease(shell::Check check);
  void probeHello(shell::Probe probe);
  void startUpdate(const std::string& shell);
  void lockPointer(bool on);

  // Start-up.
  void openWindow();
  bool startNetwork();  // the warden and the handler; false when the program cannot go on
  void countEvery(const char* seconds);

  // KavroUI: the warden's and the handler's reports.
  void wardenStop(const std::string& reason) override;
  void wardenUpdateNeeded(const util::JsonValue& shell) override;
  void wardenUpdateAvailable(const util::JsonValue& shell) override;
  void wardenNote(const std::string& kind, const std::optional<std::string>& text) override;
  void logLine(const std::string& line) override;

  // The web view's questions.
  bool navigationAction(const window::NavigationAction& action) override;
  bool navigationResponse(const window::NavigationResponse& response) override;
  bool loadFailed(const window::LoadFailure& failure) override;
  bool mainFrameStarted(const window::NavigationAction& started) override;
  bool judge(const shell::navigation::Navigation& asked);  // load it here?
  void loadIn(const void* view, const std::string& url);
  void loadFinished(bool mainView) override;
  void pageProcessEnded(bool mainView) override;
  void selfTest();
  void scriptMessage(const window::ScriptMessage& message) override;
  void schemeTaskStarted(std::shared_ptr<window::SchemeTask> task) override;
  void schemeTaskStopped(const std::shared_ptr<window::SchemeTask>& task) override;

  // Popup windows and keys.
  bool newWindow(const window::NewWindowRequest& request) override;
  void popupOpened(std::unique_ptr<window::PopupWindow> popup) override;
  window::WindowSize popupSize(std::optional<int> width, std::optional<int> height) override;
  void popupClosing(window::PopupWindow& popup) override;
  void viewClosedByPage(const void* view) override;
  bool isPopupView(const void* view) const;
  void closePopups();
  void keyBeforePage(const window::KeyPress& key) override;
  std::optional<window::MenuCommand> keyLeftByPage(const window::KeyPress& key) override;

  // The window, its menu and its buttons.
  void windowClosing() override;
  void windowDeactivated() override;
  void fullScreenChanged(bool entered) override;
  void reloadPage();
  void castleMenu();
  void downloadUpdate() override;
  void playNowFromData() override;
  void about();
  void copyDiagnosticsNow();
  void toggleFullScreen();
  void openOutside(const std::string& url);

  std::string resourceDir_;
  platform::Defaults& defaults_;
  window::Desktop& desktop_;
  std::string server_;
  std::string serverHost_;
  shell::State state_;
  std::unique_ptr<warden::KavroWarden> warden_;
  std::unique_ptr<handler::KavroHandler> handler_;
  std::unique_ptr<window::ShellWindow> window_;
  std::unique_ptr<notices::NoticePresenter> notices_;
  // The open popup windows, in opening order; they go before the main window.
  std::vector<std::unique_ptr<window::PopupWindow>> popups_;
  // Every popup's web view, closing or gone too: none of them gets the game behind a notice page.
  std::set<const void*> popupViews_;
  std::unique_ptr<http::HttpSession> shared_;  // the hello probe's and the update's
  std::unique_ptr<updater::UpdateFlow> update_;
  shell::navigation::Book book_;      // when the navigations started the browser
  const void* askedBy_ = nullptr;     // the web view of the navigation being judged
  std::deque<shell::Event> pending_;  // events that came while actions ran
  bool dispatching_ = false;
  platform::Lifetime lifetime_;  // declared last, so it ends first: its work touches the members above
};

}  // namespace shell
