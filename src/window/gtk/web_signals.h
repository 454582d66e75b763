#pragma once
// The web view's signals turned into the delegate's plain calls.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "window/gtk/connection.h"
#include "window/shell_delegate.h"
#include "window/shell_window.h"

namespace window {

// The navigations a view was asked about, newest last: the later hooks of one navigation (its
// start, answer and failure) name only its address, and take its number and gesture from here.
class NavigationRecords {
 public:
  struct Record {
    uint64_t number = 0;
    std::string url;
    bool gesture = false;
  };
  Record asked(const std::string& url, bool gesture);
  // The newest question about url; a new number and no gesture when there was none.
  Record find(const std::string& url) const;

 private:
  std::deque<Record> recent_;
};

// What a web view's signals need besides the delegate.
struct ViewHooks {
  ShellDelegate* delegate = nullptr;
  bool mainView = true;
  // Makes the web view of a popup window for a page of opener (the engine loads it).
  std::function<GtkWidget*(WebKitWebView* opener)> openPopup;
  std::string dialogTitle;          // the page dialogs' message text
  GtkWindow* mainWindow = nullptr;  // the file chooser's parent when the view has no window
  std::string shellWorld;           // the script world of the channel's relay
  std::string appScheme;            // the app's own scheme: its documents get the relay
  NavigationRecords navigations;
};

class WebSignals {
 public:
  WebSignals(WebKitWebView* view, ViewHooks hooks);
  WebSignals(const WebSignals&) = delete;
  WebSignals& operator=(const WebSignals&) = delete;

 private:
  ViewHooks hooks_;
  std::vector<Connection> connections_;  // on the view, which outlives this
};

// The channel's messages of one user content manager: the main view's, or the popups'. The engine
// gives the popups it makes the main view's scripts and channel, so a message counts as the main
// view's only when it comes from the document the main view's WebSignals opened the relay in.
Connection connectMessages(WebKitUserContentManager* content, const std::string& channel, bool mainView,
                           ShellDelegate& delegate);

// The shell itself loads a document in the main view: the relay opens for it once committed.
// Other documents get the relay only on the app's own scheme (a page a popup sent the main view
// to, such as an about:blank with the popup's origin, does not).
void shellLoads(WebKitWebView* view);

// Runs a script in the page's world, or in the named isolated one; done gets the result (a string
// as it is, anything else as JSON text) or the error's description.
void evaluateIn(WebKitWebView* view, const std::string& script, ShellWindow::Evaluated done,
                const std::string& world = "");

}  // namespace window
