#pragma once
// The "kavro" channel's messages and which row of the message table each one takes.
#include <optional>
#include <string>
#include <string_view>

#include "window/web_events.h"

namespace shell {

enum class MessageAction {
  Ignore,
  LauncherReady,  // replay the launcher's status
  Play,           // castle, when the launcher is ready and no update is being fetched
  Lock,           // pointer lock on or off
  FullScreen,
  Retry,      // a hello probe unless one is under way; castle when it answers yes
  Reconnect,  // a hello probe; the offline page when it answers no
  Update,
  Recheck,
  Site,
};

struct MessageRoute {
  MessageAction action = MessageAction::Ignore;
  bool on = false;  // for Lock
};

// Reads the body (an object with a string "op" and a boolean "on") and picks the first row of
// the table that matches: the launcher's ops only while it shows, pointer lock and reconnect only
// from own pages, the notice pages' ops only from pages that are not own. Only the page the main
// view shows now is heard: its address, fragments aside, must be mainViewURL, because popups that
// the engine makes for window.open share the main view's channel.
MessageRoute routeMessage(const window::ScriptMessage& message, bool inLauncher, std::string_view serverHost,
                          std::string_view mainViewURL);

}  // namespace shell
