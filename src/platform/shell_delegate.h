#pragma once
// What the window and its web view ask and tell the shell. No GTK or WebKit type appears here;
// every call comes on the main thread.
#include <memory>
#include <string>

#include "platform/scheme_task.h"
#include "platform/web_events.h"

namespace platform {

// Every callback of the window and its web view, answered by the shell.
class ShellDelegate {
 public:
  virtual ~ShellDelegate() = default;
  virtual bool navigationAction(const NavigationAction& action) = 0;        // allow?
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
  virtual void downloadUpdate() = 0;   // the banner's "Update"
  virtual void playNowFromData() = 0;  // the overlay's "Play now"
};

}  // namespace platform
