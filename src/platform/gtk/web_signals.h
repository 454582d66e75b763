#pragma once
// The web view's signals turned into the delegate's plain calls.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/gtk/connection.h"
#include "platform/shell_delegate.h"
#include "platform/shell_window.h"

namespace platform {

class WebSignals {
 public:
  WebSignals(WebKitWebView* view, WebKitUserContentManager* content, const std::string& channel,
             ShellDelegate& delegate);
  WebSignals(const WebSignals&) = delete;
  WebSignals& operator=(const WebSignals&) = delete;

 private:
  ShellDelegate& delegate_;
  std::vector<Connection> connections_;  // on the view and the content manager, which outlive this
};

// Runs a script in the page's world; done gets the result (a string as it is, anything else as
// JSON text) or the error's description.
void evaluateIn(WebKitWebView* view, const std::string& script, ShellWindow::Evaluated done);

}  // namespace platform
