#pragma once
// A forwarding proxy on loopback for tests, HTTP or SOCKS5, that logs every request it carries:
// "GET http://host:port/path" for a plain request through the HTTP proxy, "CONNECT host:port" for
// a tunnel, "SOCKS host:port" for a SOCKS connection (the name as the client sent it), and inside
// tunnels and SOCKS connections each plain HTTP request line it sees ("GET /path"). With
// credentials set it lets through only clients that give them (407, or SOCKS5 user and password).
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class LoggingProxy {
 public:
  enum class Kind { Http, Socks5 };
  struct Options {
    Kind kind = Kind::Http;
    std::string user = {};  // when set, the credentials every client must give
    std::string password = {};
  };

  explicit LoggingProxy(Options options);
  ~LoggingProxy();  // closes every connection and waits for them
  LoggingProxy(const LoggingProxy&) = delete;
  LoggingProxy& operator=(const LoggingProxy&) = delete;

  // The loopback port it listens on; 0 when it could not start.
  int port() const { return port_; }
  std::string address() const;  // "http://127.0.0.1:PORT" or "socks5://127.0.0.1:PORT"
  std::vector<std::string> log() const;
  std::string logText() const;  // one line each, for failure messages
  // The logged requests (not CONNECT or SOCKS lines) whose path starts with path.
  size_t requestsFor(std::string_view path) const;
  // The clients turned away for want of the right credentials.
  size_t refused() const { return refused_.load(); }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void accept();
  void serve(int client);
  void serveHttp(int client);
  void serveSocks(int client);
  // Copies both ways until either side ends; sniff: log the request lines the client sends.
  void relay(int client, int server, bool sniff);
  void note(std::string line);

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> refused_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::list<Worker> workers_;
  std::thread acceptor_;
};
