#pragma once
// The shell's main window: the web view with the app scheme and the script channel, the banner
// and the data overlay, pointer lock and full screen. No GTK or WebKit type appears here;
// everything runs on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace window {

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
  // Painted over the launcher's background from the first frame until the first page has drawn.
  std::string splashTitle;
  std::string version;
  // The saved frame ("x y width height"), and where to save it whenever it changes.
  std::optional<std::string> savedFrame;
  std::function<void(const std::string&)> saveFrame;
};

// What the shell asks of its main window. The GTK backend makes the real one (Desktop); tests
// give one that records what was asked.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;

  // Web view.
  virtual void loadURL(const std::string& url) = 0;
  virtual void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) = 0;
  virtual void reload() = 0;
  virtual std::string currentURL() const = 0;
  // The completion gets the result as JSON text, or an error description (ok false).
  using Evaluated = std::function<void(bool ok, const std::string& result)>;
  virtual void evaluate(const std::string& script, Evaluated done = nullptr) = 0;
  // The same in the shell's own script world (WebSetup::shellWorld): the page's scripts can
  // neither see it nor change what it reads (the DOM's and WebGL's prototypes are per world).
  virtual void evaluateInShellWorld(const std::string& script, Evaluated done) = 0;
  // The engine's own report of how it draws (webkit://gpu), read where no page's script reaches.
  virtual void readGpuReport(Evaluated done) = 0;

  // Window.
  virtual void present() = 0;
  virtual bool isActive() const = 0;  // the desktop's active window, the one keys go to
  virtual void toggleFullScreen() = 0;
  // Hides the cursor, parks it at the window's centre and keeps feeding the page relative
  // movement; true when the pointer really is held. false undoes all of it.
  virtual bool lockPointer(bool on) = 0;

  // Banner along the top edge.
  virtual void setBanner(const std::string& text, bool updateButton, bool visible) = 0;

  // Data overlay.
  virtual bool hasDataOverlay() const = 0;
  virtual void showDataOverlay(const std::string& title, const std::string& body) = 0;
  virtual void setDataTitle(const std::string& title) = 0;
  virtual void setDataProgress(double value, double maximum) = 0;  // makes the bar determinate
  virtual void hideDataBar() = 0;
  virtual void removeDataOverlay() = 0;

  virtual void openOutside(const std::string& url) = 0;
  virtual void showAbout(const std::string& credits) = 0;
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

  // As the window's close button does: ShellDelegate::popupClosing follows.
  void close();
  // Loads url in the popup's web view.
  void load(const std::string& url);
  // The identity of its web view, as ShellDelegate::viewClosedByPage names it.
  const void* view() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace window
