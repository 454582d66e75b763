#pragma once
// What the web view asks and tells the shell, as plain values.
#include <cstdint>
#include <optional>
#include <string>

namespace window {

// A page asks for a window of its own (a link with a new target, a script opening a window).
struct NewWindowRequest {
  bool linkActivated = false;  // a link was activated
  std::string url;
  bool userGesture = false;    // the page asked while handling the player's click or key
  uint64_t navigation = 0;     // the navigation's number (see NavigationAction)
  const void* view = nullptr;  // the identity of the web view that asks (see PopupWindow::view)
};

// The content size of a window, in points.
struct WindowSize {
  int width = 0, height = 0;
};

// A key press in one of the shell's windows. key is the key's name as X11 names it ("w", "F11",
// "Escape"), letters lower-cased.
struct KeyPress {
  std::string key;
  bool control = false, shift = false, alt = false, super = false;
};

// The menu's commands that a key can run.
enum class MenuCommand { Hide, Quit, Reload, FullScreen, LeaveFullScreen, Minimize, Close };

// Which frame a navigation loads into, as far as the engine tells.
enum class NavigationTarget {
  // The engine's action stage: it does not say whether the main frame navigates or a frame
  // inside the page (see ShellDelegate::mainFrameStarted).
  AnyFrame,
  // The main frame: a link or form of its document seen by the shell's own script at the action
  // stage, or the main frame seen at its start, its answer or its failure.
  MainFrame,
  NewWindow,  // the navigation would open a new window
};

// Every hook of one navigation (its question, its start, its answer, its failure) carries the
// same number, and whether the player's click or key started it: the engine's word, or the
// shell's relay seeing a trusted event. A hook the backend cannot match to a question gets a
// number of its own and no gesture.
struct NavigationAction {
  bool mainView = true;  // false: a popup window's web view
  NavigationTarget target = NavigationTarget::MainFrame;
  std::string url;
  bool userGesture = false;  // started while the page handled the player's click or key
  uint64_t navigation = 0;
  const void* view = nullptr;  // the identity of the web view that asks (see PopupWindow::view)
};

struct NavigationResponse {
  bool mainView = true;
  bool canShowMimeType = true;
  bool mainFrame = true;
  std::string url;
  bool userGesture = false;
  uint64_t navigation = 0;
  const void* view = nullptr;
};

// How a load ended without its page.
enum class LoadFailureKind {
  Cancelled,         // stopped: by the player, by the shell, or by a newer load
  StoppedByPolicy,   // a policy answer took the load over (a download, an answer not shown)
  MediaLoadFollows,  // the address is media the engine plays in a load of its own
  Failed,            // the address could not be loaded
};

struct LoadFailure {
  bool mainView = true;
  std::string url;  // the address whose load failed
  LoadFailureKind kind = LoadFailureKind::Failed;
  std::string message;
  bool userGesture = false;
  uint64_t navigation = 0;
  const void* view = nullptr;
};

struct ScriptMessage {
  bool fromMainView = false;
  bool fromMainFrame = false;
  std::string body;      // the body as JSON text
  std::string frameURL;  // the address of the frame that posted it
};

}  // namespace window
