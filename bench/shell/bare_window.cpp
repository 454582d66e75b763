// The peer of the shell in the desktop benchmarks: a plain GtkWindow of 1280x800 with one
// WebKitWebView on the engine's defaults, nothing else. It shows the shell's built-in launcher
// page (the same bytes) or loads a URL, and writes one line per event to standard output:
//   MESSAGE <json>  a message the page posted to webkit.messageHandlers.kavro
//   LOADED <uri>    a main-frame load finished
// Usage: bare_window --launcher BASE-URI | --url URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/resources.h"

namespace {

void say(const char* kind, const char* text) {
  std::printf("%s %s\n", kind, text);
  std::fflush(stdout);
}

void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  say("MESSAGE", json ? json : "null");
  g_free(json);
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) say("LOADED", webkit_web_view_get_uri(view));
}

int usage() {
  std::fprintf(stderr, "usage: bare_window --launcher BASE-URI | --url URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  bool launcher = std::strcmp(argv[1], "--launcher") == 0;
  if (!launcher && std::strcmp(argv[1], "--url") != 0) return usage();
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::kavro", G_CALLBACK(messageReceived), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler(content, "kavro")) {
    std::fprintf(stderr, "bare_window: the message handler could not be registered\n");
    return 1;
  }
  // The web view takes its own reference to the content manager; the window owns the view.
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (launcher) {
    std::string html(resources::launcherHtml);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), argv[2]);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
