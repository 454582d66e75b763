/*
 * Reads an engine page's text through a web view of its own and hands it to a callback. Three
 * outcomes compete: the script returns the text, the load fails, or the timer runs out. Each ends
 * in Reading::answer(), which lets only the first one through to done.
 */
#include "window/gtk/gpu_report.h"

#include <memory>
#include <string>
#include <utility>

#include "window/gtk/boundary.h"
#include "window/gtk/connection.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/web_signals.h"

namespace window {
namespace {

constexpr guint kPatienceSeconds = 10;

// One reading; it holds itself until answered, then lets go on the main loop, outside the
// view's signals. A script's answer that comes after the time-out finds it gone.
struct Reading {
  std::shared_ptr<Reading> self;
  GRef<WebKitWebView> view;
  ShellWindow::Evaluated done;
  Connection loaded, failed;
  guint timer = 0;
  bool answered = false;

  void answer(bool ok, const std::string& text) {
    if (answered) return;
    answered = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    loaded.disconnect();
    failed.disconnect();
    catchAll("gpu report", [&] { done(ok, text); });
    // The self reference moves to the heap because a GLib callback carries a single pointer.
    // Deleting it there drops that reference, and the web view can go with the Reading once the
    // current signal has returned.
    g_idle_add(
        [](gpointer data) -> gboolean {
          delete static_cast<std::shared_ptr<Reading>*>(data);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Reading>(std::move(self)));
  }
};

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, Reading* reading) noexcept {
  if (event != WEBKIT_LOAD_FINISHED || reading->answered) return;
  // The text is asked for once. The failure handler and the timer stay in place, so a script that
  // does not answer still ends in the time-out.
  reading->loaded.disconnect();
  std::weak_ptr<Reading> weak = reading->self;
  evaluateIn(
      view, "document.body.innerText",
      [weak](bool ok, const std::string& text) {
        if (auto r = weak.lock()) r->answer(ok, text);
      },
      "kavro-diagnostics");
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const gchar*, GError* error, Reading* reading) noexcept {
  reading->answer(false, error && error->message ? error->message : "it did not load");
  return GDK_EVENT_STOP;
}

}  // namespace

void readGpuReport(WebKitWebContext* context, ShellWindow::Evaluated done) {
  auto owned = std::make_shared<Reading>();
  Reading* reading = owned.get();
  // After this move the Reading's own member is its only strong owner, which keeps it alive when
  // this function returns. answer() has to break the cycle.
  reading->self = std::move(owned);
  reading->done = std::move(done);
  reading->view =
      GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
  reading->loaded = Connection(reading->view.get(), "load-changed", G_CALLBACK(loadChanged), reading);
  reading->failed = Connection(reading->view.get(), "load-failed", G_CALLBACK(loadFailed), reading);
  reading->timer = g_timeout_add_seconds(
      kPatienceSeconds,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Reading*>(data);
        // This source ends through G_SOURCE_REMOVE below, so answer() must find 0 and not remove
        // it as well.
        r->timer = 0;
        // The number is written out here, so it has to change together with kPatienceSeconds.
        r->answer(false, "no answer within 10 seconds");
        return G_SOURCE_REMOVE;
      },
      reading);
  // Comes last, when both handlers and the timer are in place to catch the outcome.
  webkit_web_view_load_uri(reading->view.get(), "webkit://gpu");
}

}  // namespace window
