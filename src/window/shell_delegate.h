#pragma once
// What the window and its web view ask and tell the shell. No GTK or WebKit type appears here;
// every call comes on the main thread.
#include <memory>
#include <optional>
#include <string>

#include "window/scheme_task.h"
#include "window/web_events.h"

namespace window {

class PopupWindow;

// Every callback of the window and its web view, answered by the shell.
class ShellDelegate {
 public:
  virtual ~ShellDelegate() = default;
  virtual bool navigationAction(const NavigationAction& action) = 0;        // allow?
  virtual bool navigationResponse(const NavigationResponse& response) = 0;  // allow?
  // True when the failure was dealt with and the engine must not show its own error page.
  virtual bool loadFailed(const LoadFailure& failure) = 0;
  // The main frame of a view began loading (target MainFrame): the place to answer navigations
  // whose frame was unknown. False: the load is stopped.
  virtual bool mainFrameStarted(const NavigationAction& started) = 0;
  virtual void loadFinished(bool mainView) = 0;
  virtual void pageProcessEnded(bool mainView) = 0;
  virtual void scriptMessage(const ScriptMessage& message) = 0;
  virtual void schemeTaskStarted(std::shared_ptr<SchemeTask> task) = 0;
  virtual void schemeTaskStopped(const std::shared_ptr<SchemeTask>& task) = 0;

  // Popup windows. newWindow: whether a popup window opens for the page's request; the popup is
  // handed over once made, sized by popupSize when the page's features are known, and reported
  // as it closes. viewClosedByPage: a page's script asked to close the window of view (any web
  // view, compared with PopupWindow::view).
  virtual bool newWindow(const NewWindowRequest& request) = 0;
  virtual void popupOpened(std::unique_ptr<PopupWindow> popup) = 0;
  virtual WindowSize popupSize(std::optional<int> width, std::optional<int> height) = 0;
  virtual void popupClosing(PopupWindow& popup) = 0;
  virtual void viewClosedByPage(const void* view) = 0;

  // Keys of the shell's windows: before the page sees one, and once the page has left it (the
  // command to run, if any).
  virtual void keyBeforePage(const KeyPress& key) = 0;
  virtual std::optional<MenuCommand> keyLeftByPage(const KeyPress& key) = 0;

  // The main window: its close button was pressed, it stopped being the desktop's active window,
  // it entered or left full screen.
  virtual void windowClosing() = 0;
  virtual void windowDeactivated() = 0;
  virtual void fullScreenChanged(bool entered) = 0;

  // Buttons of the window that act on the shell.
  virtual void downloadUpdate() = 0;   // the banner's "Update"
  virtual void playNowFromData() = 0;  // the overlay's "Play now"
};

}  // namespace window
