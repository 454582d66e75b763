/*
 * Turns a path into a file URI and asks the desktop over D-Bus to show it, falling back to opening
 * the folder that holds it. The work runs as a chain of main-loop callbacks: bus connection,
 * ShowItems call, reply. One heap-allocated Request travels along the chain, and each way through
 * ends in finish, which reports the outcome once.
 */
#include "updater/bundle/file_manager.h"

#include <gio/gio.h>

#include <memory>

#include "platform/files.h"

namespace updater::bundle {
namespace {

// Long enough for the bus to start a file manager that is not running yet.
constexpr int kCallTimeoutMs = 25000;

// Owned by a unique_ptr while a callback runs, and held as a raw pointer by the pending GIO call
// in between.
struct Request {
  std::string path;
  std::function<void(Shown)> done;
};

void finish(std::unique_ptr<Request> request, Shown shown) {
  if (request->done) request->done(shown);
}

// Empty when the path cannot be made a URI, as with a relative one, so callers test for that.
std::string fileURI(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri ? uri : "";
  g_free(uri);
  return result;
}

void openFolder(std::unique_ptr<Request> request) {
  std::string folder = fileURI(platform::directoryOf(request->path));
  bool opened = !folder.empty() && g_app_info_launch_default_for_uri(folder.c_str(), nullptr, nullptr);
  finish(std::move(request), opened ? Shown::FolderOpened : Shown::Nothing);
}

void onShown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  // No reply means the call failed or ran past kCallTimeoutMs.
  if (!reply) return openFolder(std::move(request));
  g_variant_unref(reply);
  finish(std::move(request), Shown::Selected);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  std::string uri = fileURI(request->path);
  if (!bus || uri.empty()) {
    if (bus) g_object_unref(bus);
    return openFolder(std::move(request));
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, onShown, request.release());
  // The pending call holds its own reference to the connection, so ours can go now.
  g_object_unref(bus);
}

}  // namespace

void showInFileManager(const std::string& path, std::function<void(Shown)> done) {
  auto* request = new Request{path, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, request);
}

}  // namespace updater::bundle
