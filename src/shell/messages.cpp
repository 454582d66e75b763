/*
 * Filters a page's message by sender, then by body, then by its op together with the launcher flag
 * and page ownership; whatever matches no row gets the default route, Ignore.
 */
#include "shell/messages.h"

#include "shell/policy.h"
#include "util/json.h"

namespace shell {

namespace {

// Without a '#', find gives npos and substr keeps the whole address.
std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

}  // namespace

MessageRoute routeMessage(const window::ScriptMessage& message, bool inLauncher, std::string_view serverHost,
                          std::string_view mainViewURL) {
  if (!message.fromMainView || !message.fromMainFrame) return {};
  if (withoutFragment(message.frameURL) != withoutFragment(mainViewURL)) return {};
  auto body = util::JsonParseObject(message.body);
  if (!body) return {};
  std::string op(util::JsonString(*body, "op").value_or(""));
  bool own = ours(message.frameURL, serverHost);

  if (inLauncher && op == "launcher-ready") return {MessageAction::LauncherReady};
  if (inLauncher && op == "play") return {MessageAction::Play};
  // An absent "on" reads as false, so such a message asks for unlocking.
  if (op == "mouse_lock" && own) return {MessageAction::Lock, util::JsonBool(*body, "on").value_or(false)};
  if (op == "fullscreen") return {MessageAction::FullScreen};
  if (op == "retry") return {MessageAction::Retry};
  if (op == "reconnect" && own) return {MessageAction::Reconnect};
  // From an own page these three ops fall through to Ignore.
  if (!own) {
    if (op == "update") return {MessageAction::Update};
    if (op == "recheck") return {MessageAction::Recheck};
    if (op == "site") return {MessageAction::Site};
  }
  return {};
}

}  // namespace shell
