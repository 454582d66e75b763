// The peer of the shell in the desktop benchmarks: a plain GtkWindow of 1280x800 with one
// WebKitWebView on the engine's defaults, nothing else. It shows the shell's built-in launcher
// page (the same bytes) or loads a URL, and writes one line per event to standard output:
//   MESSAGE <json>  a message the page posted to webkit.messageHandlers.kavro
//   LOADED <uri>    a main-frame load finished
// With --scheme it serves a kavro-world folder itself on the scheme "bare-app" (pages/, then
// data/, each answer the mapped file as a memory stream) and opens bare-app://local/: the
// engine's own cost of a custom scheme, without the shell's handler.
// With --launcher-play BASE-URI URL it shows the launcher page, enables its Play as soon as the
// page is ready (as the shell does once its release check is done), and loads URL when the page
// posts "play" (Enter or a click on Play): the shell's way from the launcher to the game.
// With BARE_DISPLAY_RATE=1 in its environment it turns off the engine's preference for rendering
// near 60 FPS, as the shell does, so that frame figures compare the same pacing.
// Usage: bare_window --launcher BASE-URI | --launcher-play BASE-URI URL | --url URL | --scheme WORLD-DIR
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/resources.h"
#include "window/gtk/webkit_compat.h"

namespace {

void say(const char* kind, const char* text) {
  std::printf("%s %s\n", kind, text);
  std::fflush(stdout);
}

WebKitWebView* theView = nullptr;
const char* playURL = nullptr;  // --launcher-play's URL

void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = jsc_value_to_json(value, 0);
  say("MESSAGE", json ? json : "null");
  std::string text = json ? json : "";
  g_free(json);
  if (!playURL) return;
  if (text.find("\"launcher-ready\"") != std::string::npos) {
    webkit_web_view_evaluate_javascript(theView, "launcher.status('Ready', -1, true)", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  } else if (text.find("\"play\"") != std::string::npos) {
    say("PLAY", playURL);
    webkit_web_view_load_uri(theView, playURL);
  }
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) say("LOADED", webkit_web_view_get_uri(view));
}

int usage() {
  std::fprintf(
      stderr,
      "usage: bare_window --launcher BASE-URI | --launcher-play BASE-URI URL | --url URL | --scheme WORLD-DIR\n");
  return 2;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void serveFile(WebKitURISchemeRequest* request, gpointer root) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  if (path.find("..") == std::string::npos) {
    for (const char* tried : {"/pages", "/data"}) {
      for (const char* suffix : {"", ".html"}) {
        std::string file = static_cast<const char*>(root) + std::string(tried) + path + suffix;
        GStatBuf info;
        if (g_stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A mapped file behind a memory stream: the cheapest answer a scheme can give (no copy,
        // no thread), so what remains is the engine's own cost.
        GMappedFile* mapped = g_mapped_file_new(file.c_str(), FALSE, nullptr);
        if (!mapped) continue;
        GBytes* bytes = g_mapped_file_get_bytes(mapped);
        g_mapped_file_unref(mapped);
        GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(in, info.st_size);
        webkit_uri_scheme_response_set_content_type(
            response, endsWith(file, ".html") ? "text/html; charset=utf-8" : "application/octet-stream");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(in);
        return;
      }
    }
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

int main(int argc, char** argv) {
  bool play = argc == 4 && std::strcmp(argv[1], "--launcher-play") == 0;
  if (argc != 3 && !play) return usage();
  if (play) playURL = argv[3];
  bool launcher = play || std::strcmp(argv[1], "--launcher") == 0;
  bool scheme = std::strcmp(argv[1], "--scheme") == 0;
  if (!launcher && !scheme && std::strcmp(argv[1], "--url") != 0) return usage();
  gtk_init(&argc, &argv);

  if (scheme) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare-app", serveFile, argv[2], nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-app");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::kavro", G_CALLBACK(messageReceived), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler(content, "kavro")) {
    std::fprintf(stderr, "bare_window: the message handler could not be registered\n");
    return 1;
  }
  // The web view takes its own reference to the content manager; the window owns the view.
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  theView = WEBKIT_WEB_VIEW(view);
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
  if (const char* rate = std::getenv("BARE_DISPLAY_RATE"); rate && std::strcmp(rate, "1") == 0) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (window::setEngineFeature(settings, "PreferPageRenderingUpdatesNear60FPS", false) != false) {
      std::fprintf(stderr, "bare_window: the engine's frame pacing could not be turned off\n");
      return 1;
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (launcher) {
    std::string html(resources::launcherHtml);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), argv[2]);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), scheme ? "bare-app://local/" : argv[2]);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
