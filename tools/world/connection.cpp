/*
 * Wraps one accepted socket as an httplib stream whose waits can be cut short. Reads and writes
 * first go through waitFor(), which polls in slices and gives up when the shared stopping_ flag is
 * set, the time is over or the socket fails. read() serves bytes from a small buffer that
 * awaitRequest() also looks at. abort() only sets a flag: writes fail from then on, and the
 * destructor, which owns the descriptor, turns it into a reset. A thread-local pointer gives code
 * on the handling thread access to its connection.
 */
#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace world {
namespace {

// The longest a wait sleeps before it looks at the stop flag again.
constexpr int kSliceMs = 20;
thread_local Connection* tCurrent = nullptr;

// For any other address family ip becomes empty and port keeps its value.
void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

}  // namespace

Connection::Connection(int fd, const std::atomic<bool>& stopping, int readTimeoutSeconds, int writeTimeoutSeconds)
    : fd_(fd), stopping_(stopping), readTimeout_(readTimeoutSeconds), writeTimeout_(writeTimeoutSeconds) {}

Connection::~Connection() {
  if (aborted_) {
    // A zero linger time makes close() send a reset instead of an orderly end.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    shutdown(fd_, SHUT_RDWR);
  }
  ::close(fd_);
}

// The stop flag is checked before the time and the socket. With 0 seconds the result is timedOut
// without a poll. A slice that ends quietly or is interrupted by a signal goes round again.
Connection::Wait Connection::waitFor(short events, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (stopping_) return Wait::stopped;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::timedOut;
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kSliceMs)));
    if (n < 0 && errno != EINTR) return Wait::failed;
    // poll also reports errors and hang-ups that were not asked for; without the wanted event they
    // count as failed.
    if (n > 0) return (p.revents & events) ? Wait::ready : Wait::failed;
  }
}

// Looks without waiting. A peer that has shut down only its sending side counts as gone too.
bool Connection::peerGone() const {
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool Connection::is_readable() const {
  return bufferStart_ < bufferEnd_ || waitFor(POLLIN, readTimeout_) == Wait::ready;
}

bool Connection::is_writable() const { return !aborted_ && waitFor(POLLOUT, writeTimeout_) == Wait::ready; }

// Refills the buffer only when it is empty. If 300 bytes arrive and 100 are asked for, the other
// 200 serve the next calls without touching the socket. Answers 0 when the peer has ended its
// side, and -1 on a timeout, a stop or an error.
ssize_t Connection::read(char* ptr, size_t size) {
  if (bufferStart_ == bufferEnd_) {
    if (!is_readable()) return -1;
    ssize_t n;
    do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    bufferStart_ = 0;
    bufferEnd_ = static_cast<size_t>(n);
  }
  size_t n = std::min(size, bufferEnd_ - bufferStart_);
  std::copy_n(buffer_ + bufferStart_, n, ptr);
  bufferStart_ += n;
  return static_cast<ssize_t>(n);
}

// May send fewer than size bytes; the result says how many. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a SIGPIPE that would end the process.
ssize_t Connection::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

socket_t Connection::socket() const { return fd_; }

bool Connection::awaitRequest(int seconds) const {
  // Bytes of a next request may already sit in the buffer, where polling the socket would not see
  // them.
  return bufferStart_ < bufferEnd_ || waitFor(POLLIN, seconds) == Wait::ready;
}

bool Connection::pause(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stopping_ || peerGone()) {
      abort();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
  return true;
}

void Connection::abort() { aborted_ = true; }

bool Connection::aborted() const { return aborted_; }

Connection* Connection::current() { return tCurrent; }

void Connection::setCurrent(Connection* connection) { tCurrent = connection; }

}  // namespace world
