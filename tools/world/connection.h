#pragma once
#include <atomic>
#include <string>

#include <httplib.h>

namespace world {

// One accepted socket as the stream httplib reads requests from and writes answers to, with
// the controls the fault switches need: pause, abort (close with a reset), peer-gone checks.
// Every wait is cut into short slices so that stopping the server ends it promptly.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, const std::atomic<bool>& stopping, int readTimeoutSeconds, int writeTimeoutSeconds);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override;

  // Waits up to `seconds` for the first bytes of another request on a kept-alive connection.
  bool awaitRequest(int seconds) const;
  // Waits `seconds`. When the server stops or the peer leaves first, aborts and answers false.
  bool pause(double seconds);
  // Every later write fails, and the socket is closed with a TCP reset.
  void abort();
  bool aborted() const;

  // The connection whose request this thread is handling, or null off the server's threads.
  static Connection* current();
  static void setCurrent(Connection* connection);

 private:
  enum class Wait { ready, timedOut, stopped, failed };
  Wait waitFor(short events, double seconds) const;
  bool peerGone() const;

  int fd_;
  const std::atomic<bool>& stopping_;
  int readTimeout_;
  int writeTimeout_;
  std::atomic<bool> aborted_{false};
  char buffer_[4096];
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
};

}  // namespace world
