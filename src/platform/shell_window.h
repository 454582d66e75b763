#pragma once
// The desktop side of the shell: the application, its main window with the menu bar, the web
// view with the app scheme and the script channel, the banner and the data overlay, pointer lock
// and full screen. No GTK or WebKit type appears here; everything runs on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/scheme_task.h"
#include "platform/web_events.h"

namespace platform {

// Every callback of the window and its web view, answered by the shell.
class ShellDelegate {
 public:
  virtual ~ShellDelegate() = default;
  virtual bool navigationAction(const NavigationAction& action) = 0;  // allow?
  virtual bool navigationResponse(const NavigationResponse& response) = 0;  // allow?
  // True when the failure was dealt with and the engine must not show its own error page.
  virtual bool loadFailed(const LoadFailure& failure) = 0;
  // The main frame began loading url: the place to answer navigations whose frame was unknown.
  virtual void mainFrameStarted(const std::string& url) = 0;
  virtual void loadFinished(bool mainView) = 0;
  virtual void pageProcessEnded(bool mainView) = 0;
  virtual void scriptMessage(const ScriptMessage& message) = 0;
  virtual void schemeTaskStarted(std::shared_ptr<SchemeTask> task) = 0;
  virtual void schemeTaskStopped(const std::shared_ptr<SchemeTask>& task) = 0;

  virtual void windowWillClose() = 0;
  virtual void windowResignedKey() = 0;
  virtual void fullScreenChanged(bool entered) = 0;
  virtual void applicationWillTerminate() = 0;

  // Menu items and buttons that act on the shell.
  virtual void reloadPage() = 0;
  virtual void castleMenu() = 0;
  virtual void downloadUpdate() = 0;  // the banner's "Update"
  virtual void playNowFromData() = 0;  // the overlay's "Play now"
};

struct WebSetup {
  std::string scheme;           // served through schemeTaskStarted, secure and CORS-enabled
  std::string applicationName;  // appended to the engine's user agent
  std::string dataDir;          // persistent website data (cookies, storage)
  std::string cacheDir;
  std::string channel;          // the script message channel's name
  std::string shellWorld;       // the script world the channel is registered in
  std::string topFrameScript;   // page world, top frame, document start
  std::string relayScript;      // shell world, top frame, document start
  std::string everyFrameScript;  // page world, every frame, document start
};

struct WindowSetup {
  std::string title;
  int width = 1280, height = 800;
  int minWidth = 800, minHeight = 560;
  std::string background;  // CSS colour
  std::string version;
  // The saved frame ("x y width height"), and where to save it whenever it changes.
  std::optional<std::string> savedFrame;
  std::function<void(const std::string&)> saveFrame;
};

class ShellWindow {
 public:
  ShellWindow(ShellDelegate& delegate, const WebSetup& web, const WindowSetup& window);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Web view.
  void loadURL(const std::string& url);
  void loadHTML(const std::string& html, const std::optional<std::string>& baseURL);
  void reload();
  void stopLoading();
  std::string currentURL() const;
  // The completion gets the result as JSON text, or an error description (ok false).
  using Evaluated = std::function<void(bool ok, const std::string& result)>;
  void evaluate(const std::string& script, Evaluated done = nullptr);

  // Window.
  void present();
  bool isKey() const;
  void toggleFullScreen();
  bool isFullScreen() const;
  // Hides the cursor, parks it at the window's centre and keeps feeding the page relative
  // movement; false undoes all of it.
  void lockPointer(bool on);

  // Banner along the top edge.
  void setBanner(const std::string& text, bool updateButton, bool visible);

  // Data overlay.
  bool hasDataOverlay() const;
  void showDataOverlay(const std::string& title, const std::string& body);
  void setDataTitle(const std::string& title);
  void setDataProgress(double value, double maximum);  // makes the bar determinate
  void hideDataBar();
  void removeDataOverlay();

  void openOutside(const std::string& url);
  void showAbout(const std::string& credits);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The application object: one instance per user session (a second launch presents the main
// window of the first). launched runs once, when the application has started.
class Application {
 public:
  explicit Application(std::string id);
  ~Application();
  // The menu bar, built before any window; its own items call these back.
  static void buildMenu(std::function<void()> about, std::function<void()> reload, std::function<void()> castle);
  int run(int argc, char** argv, std::function<void()> launched, std::function<void()> reopened,
          std::function<void()> terminating);
  static void quit();

 private:
  std::string id_;
};

}  // namespace platform
