#pragma once
#include <atomic>
#include <functional>

#include <httplib.h>

namespace world {

// An httplib server that runs each connection on a thread of its own (a stalled answer never
// holds up another connection), reads and writes through Connection, and reports every
// connection's opening and closing.
class Listener final : public httplib::Server {
 public:
  struct Events {
    std::function<void()> opened;
    std::function<void()> closed;  // after the socket is closed
  };
  explicit Listener(Events events);
  ~Listener() override;

  // Stops accepting and ends every connection, waiting or stalled, within a short slice.
  void shutdown();

 private:
  bool process_and_close_socket(socket_t sock) override;

  Events events_;
  std::atomic<bool> stopping_{false};
};

}  // namespace world
