#pragma once
// The shell's main window: the web view with the app scheme and the script channel, the banner
// and the data overlay, pointer lock and full screen. No GTK or WebKit type appears here;
// everything runs on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class ShellDelegate;

struct WebSetup {
  std::string scheme;           // served through schemeTaskStarted, secure and CORS-enabled
  std::string applicationName;  // appended to the engine's user agent
  std::string dataDir;          // persistent website data (cookies, storage)
  std::string cacheDir;
  std::string channel;           // the script message channel's name
  std::string shellWorld;        // the script world the channel is registered in
  std::string topFrameScript;    // page world, top frame, document start
  std::string relayScript;       // shell world, top frame, document start
  std::string everyFrameScript;  // page world, every frame, document start
  // The engine paces page updates near 60 a second by default; off, the game gets the display's
  // own rate (a 144 Hz display gives 144 frames, not 72).
  bool near60FramesPerSecond = false;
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
  // movement; true when the pointer really is held. false undoes all of it.
  bool lockPointer(bool on);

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

// A popup window and its web view, made for a page's new-window request. The window goes with
// this object.
class PopupWindow {
 public:
  struct Impl;
  explicit PopupWindow(std::unique_ptr<Impl> impl);
  ~PopupWindow();
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  // As the window's close button does: ShellDelegate::popupWillClose follows.
  void close();
  // The identity of its web view, as ShellDelegate::webViewDidClose names it.
  const void* view() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
