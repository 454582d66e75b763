#pragma once
// A signal handler that lives exactly as long as its C++ owner.
#include <glib-object.h>

#include <utility>

#include "window/gtk/gobject_ptr.h"

namespace window {

// Connects when made and disconnects when it goes. It holds the instance, so the disconnect never
// reaches a freed object; a destroyed widget has dropped its handlers already, which is checked.
class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(GRef<GObject>::retain(G_OBJECT(instance))), id_(g_signal_connect(instance, signal, callback, data)) {}
  // Runs after the signal's own handler (a draw that paints over what the widget drew).
  static Connection after(gpointer instance, const char* signal, GCallback callback, gpointer data) {
    Connection made;
    made.instance_ = GRef<GObject>::retain(G_OBJECT(instance));
    made.id_ = g_signal_connect_after(instance, signal, callback, data);
    return made;
  }
  ~Connection() { disconnect(); }
  Connection(Connection&& other) noexcept : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void disconnect() {
    if (id_ && g_signal_handler_is_connected(instance_.get(), id_)) g_signal_handler_disconnect(instance_.get(), id_);
    id_ = 0;
    instance_.reset();
  }

 private:
  GRef<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace window
