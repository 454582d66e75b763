#pragma once
// A private session bus for one test, so that a second launch can find the first and the
// application registers its id.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"

namespace e2e {

// A private session bus for one test, so that a second launch can find the first.
class SessionBus {
 public:
  explicit SessionBus(const std::string& folder) : socket_(folder + "/bus") {
    std::filesystem::create_directories(folder);
    // No service folders: nothing is started on the bus's behalf (it would outlive the test).
    std::string config = folder + "/bus.conf";
    platform::writeAtomically(config,
                              "<busconfig><type>session</type><listen>" + address() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n");
    GError* error = nullptr;
    daemon_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", nullptr);
    if (!daemon_) {
      g_error_free(error);
      return;
    }
    for (int i = 0; i < 100 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SessionBus() {
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return daemon_ && std::filesystem::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  std::string socket_;
  GSubprocess* daemon_ = nullptr;
};

}  // namespace e2e
