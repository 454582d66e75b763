#pragma once
// What the web view asks and tells the shell, as plain values.
#include <string>

namespace platform {

struct NavigationAction {
  bool mainView = true;        // false: a popup window's web view
  bool hasTargetFrame = true;  // false: the navigation would open a new window
  bool targetIsMainFrame = true;
  std::string url;
  // false: the engine did not say which frame navigates (see ShellDelegate::mainFrameStarted)
  bool frameKnown = true;
};

struct NavigationResponse {
  bool mainView = true;
  bool canShowMimeType = true;
  bool mainFrame = true;
  std::string url;
};

struct LoadFailure {
  bool mainView = true;
  std::string url;     // the address whose load failed
  std::string domain;  // the error domain's name, e.g. "WebKitNetworkError"
  int code = 0;
  std::string message;
};

struct ScriptMessage {
  bool fromMainView = false;
  bool fromMainFrame = false;
  std::string body;      // the body as JSON text
  std::string frameURL;  // the address of the frame that posted it
};

}  // namespace platform
