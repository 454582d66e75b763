/*
 * Runs an httplib server with one thread per connection, and can end all of them quickly. httplib
 * hands accepted sockets to ThreadPerConnection, whose threads run process_and_close_socket(): it
 * wraps the socket in a Connection and handles requests on it until the connection ends. Small
 * scope objects report opening and closing and set the thread's current connection. stopping_ is
 * shared with every Connection, so setting it ends their waits.
 */
#include "listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "connection.h"

namespace world {
namespace {

class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    // Joins threads that are done, so that the list does not grow with every connection ever
    // served.
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([task = std::move(task), done] {
                          task();
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    std::list<Worker> workers;
    {
      // Takes the list out under the lock and joins without it. A second call, as from the
      // destructor, finds an empty list.
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reapFinished() {
    // done is set as the thread's last step, so this join hardly waits.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Worker> workers_;
};

class CountedConnection {
 public:
  // Either callback may be empty and is then skipped. Only a reference is kept, so the events must
  // outlive this object.
  explicit CountedConnection(const Listener::Events& events) : events_(events) {
    if (events_.opened) events_.opened();
  }
  ~CountedConnection() {
    if (events_.closed) events_.closed();
  }
  CountedConnection(const CountedConnection&) = delete;
  CountedConnection& operator=(const CountedConnection&) = delete;

 private:
  const Listener::Events& events_;
};

class CurrentConnection {
 public:
  explicit CurrentConnection(Connection& connection) { Connection::setCurrent(&connection); }
  ~CurrentConnection() { Connection::setCurrent(nullptr); }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;
};

}  // namespace

Listener::Listener(Events events) : events_(std::move(events)) {
  new_task_queue = [] { return new ThreadPerConnection; };
  set_keep_alive_max_count(100);
}

Listener::~Listener() { shutdown(); }

void Listener::shutdown() {
  // Set before stop(), so that connections waiting in a Connection give up instead of running out
  // their full timeouts.
  stopping_ = true;
  stop();
}

bool Listener::process_and_close_socket(socket_t sock) {
  // The order of these three objects matters. They are destroyed in reverse: the thread's pointer
  // is cleared, the socket is closed, and only then is the closing reported.
  CountedConnection counted(events_);
  int on = 1;
  // Sends small writes at once instead of holding them back to be joined.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Connection connection(sock, stopping_, static_cast<int>(read_timeout_sec_), static_cast<int>(write_timeout_sec_));
  CurrentConnection current(connection);
  bool ok = false;
  // Each round handles one request. The last one allowed passes true, which tells httplib to close
  // the connection after the answer.
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    if (stopping_ || !connection.awaitRequest(static_cast<int>(keep_alive_timeout_sec_))) break;
    bool closed = false;
    ok = process_request(connection, left == 1, closed, {});
    if (!ok || closed || connection.aborted()) break;
  }
  return ok;
}

}  // namespace world
