#pragma once
// The web view's signals turned into the delegate's plain calls.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/shell_window.h"

namespace platform {

class WebSignals {
 public:
  WebSignals(WebKitWebView* view, WebKitUserContentManager* content, const std::string& channel,
             ShellDelegate& delegate);
  ~WebSignals();
  WebSignals(const WebSignals&) = delete;
  WebSignals& operator=(const WebSignals&) = delete;

 private:
  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  ShellDelegate& delegate_;
  std::vector<gulong> viewHandlers_;
  gulong messageHandler_ = 0;
};

// Runs a script in the page's world; done gets the result (a string as it is, anything else as
// JSON text) or the error's description.
void evaluateIn(WebKitWebView* view, const std::string& script, ShellWindow::Evaluated done);

}  // namespace platform
