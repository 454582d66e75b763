// A failed app-scheme request on the real engine, on a private display: each failure reaches the
// web view's load-failed as a failed load (never as a stop) with its message, and the engine's
// own error page shows that message, as a popup shows it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop.h"
#include "window/gtk/engine_errors.h"
#include "window/gtk/uri_scheme_task.h"
#include "window/gtk/web_signals.h"

using window::SchemeFailure;

namespace {

struct Failed {
  GQuark domain = 0;
  int code = 0;
  std::string message;
};

gboolean recordFailure(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, std::optional<Failed>* failed) {
  *failed = Failed{error->domain, error->code, error->message ? error->message : ""};
  return FALSE;  // the engine shows its own error page
}

bool runUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The text the view's page shows, once it equals expected (or what it last was, after seconds).
std::string pageTextOnceItIs(WebKitWebView* view, const std::string& expected, double seconds) {
  std::string text;
  runUntil(
      [&] {
        std::optional<std::string> read;
        window::evaluateIn(view, "document.body ? document.body.textContent : ''",
                           [&](bool, const std::string& result) { read = result; });
        if (!runUntil([&] { return read.has_value(); }, 5)) return false;
        text = *read;
        return text == expected;
      },
      seconds);
  return text;
}

}  // namespace

TEST(SchemeFailures, EachIsAFailedLoadWithItsMessageAndTheEnginesErrorPageShowsIt) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  g_setenv("DISPLAY", desktop.display().c_str(), TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  SchemeFailure failing = SchemeFailure::Other;
  std::string message;
  window::registerAppScheme(context, "kavro-test",
                            {[&](std::shared_ptr<window::SchemeTask> task) {
                               task->didFailWithError({failing, message});
                             },
                             nullptr});
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  std::optional<Failed> failed;
  g_signal_connect(view, "load-failed", G_CALLBACK(recordFailure), &failed);

  const SchemeFailure every[] = {
      SchemeFailure::BadURL,        SchemeFailure::TimedOut,       SchemeFailure::HostNotFound,
      SchemeFailure::CannotConnect, SchemeFailure::ConnectionLost, SchemeFailure::TooManyRedirects,
      SchemeFailure::TLS,           SchemeFailure::BadResponse,    SchemeFailure::TooLarge,
      SchemeFailure::Other};
  int n = 0;
  for (SchemeFailure failure : every) {
    failing = failure;
    message = "Failure number " + std::to_string(++n) + " of the app scheme.";
    SCOPED_TRACE(message);
    failed.reset();
    webkit_web_view_load_uri(view, ("kavro-test://host/page" + std::to_string(n)).c_str());
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }, 20));
    window::EngineError sent = window::engineErrorFor(failure);
    EXPECT_STREQ(g_quark_to_string(failed->domain), g_quark_to_string(sent.domain));
    EXPECT_EQ(failed->code, sent.code);
    EXPECT_EQ(failed->message, message);
    EXPECT_EQ(window::loadFailureKindOf(failed->domain, failed->code), window::LoadFailureKind::Failed);
    EXPECT_EQ(pageTextOnceItIs(view, message, 20), message);
  }
  gtk_widget_destroy(window);
  g_object_unref(context);
}
