/*
 * Runs a small proxy on loopback: one thread accepts connections and gives each a thread of its
 * own, which speaks HTTP or SOCKS5 with the client, connects to the server asked for and copies
 * bytes between the two. The threads share the log, guarded by mutex_, and the atomic stopping_
 * flag. Waits for input last at most kPollMs before the flag is looked at again, so an idle
 * connection does not hold up the destructor. In both protocols credentials are checked before a
 * request is logged as carried, and it is logged before its server is contacted.
 */
#include "logging_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>

#include "util/base64.h"

namespace {

// Bounds how long an idle wait can go on after stopping_ is set: about a tenth of a second.
constexpr int kPollMs = 100;

// send may take just a part, so the rest is offered again until nothing is left. MSG_NOSIGNAL
// turns a closed peer into an error return; without it SIGPIPE would end the test process.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Exactly count bytes, or none when the peer ends first or stopping is set.
std::optional<std::string> readExactly(int fd, size_t count, const std::atomic<bool>& stopping) {
  std::string bytes;
  while (bytes.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (stopping) return std::nullopt;
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    char buffer[4096];
    // Asks for no more than is still missing, so later bytes stay in the socket for the next
    // reader. With count 5000 the first call takes up to 4096 bytes; if it gets them, the next
    // asks for 904.
    ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// A TCP connection to host:port, or -1.
int connectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // A name can resolve to several addresses. They are tried in order until one connects; setting
  // fd back to -1 after a failure keeps the loop going and is the answer when none is left.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// "host:port" split at the last colon; a bracketed IPv6 host loses its brackets.
std::pair<std::string, std::string> hostAndPort(const std::string& authority, const std::string& defaultPort) {
  std::string host = authority;
  std::string port = defaultPort;
  auto colon = authority.rfind(':');
  // A bracket after the last colon means the colon belongs to an IPv6 address. "[::1]" keeps the
  // default port, while "[::1]:8443" gives "::1" and "8443".
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

// The value of a header in a request head, or empty.
std::string headerOf(const std::string& head, const std::string& name) {
  // The leading line break keeps the request line itself from matching. The name goes into the
  // pattern as it is, so it must hold no regex characters with a special meaning.
  std::regex line("\r\n" + name + ":[ \t]*([^\r]*)", std::regex::icase);
  std::smatch match;
  return std::regex_search(head, match, line) ? match[1].str() : std::string();
}

}  // namespace

// Binds to port 0, so the kernel picks a free port, and getsockname reads it back. On failure
// port_ stays 0 and no thread starts, which the destructor allows for by asking joinable.
LoggingProxy::LoggingProxy(Options options) : options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept(); });
}

// The order matters: the acceptor is joined first, so no worker can be added afterwards. The
// workers are then moved out under the lock but joined without it, because a worker still running
// may need mutex_ in note. The listener closes last, when nothing polls it.
LoggingProxy::~LoggingProxy() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string LoggingProxy::address() const {
  return std::string(options_.kind == Kind::Http ? "http" : "socks5") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoggingProxy::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::string LoggingProxy::logText() const {
  std::string text;
  for (const auto& line : log()) text += line + "\n";
  return text;
}

size_t LoggingProxy::requestsFor(std::string_view path) const {
  size_t count = 0;
  // Walks a copy of the log, so the lock is not held while counting.
  for (const auto& line : log()) {
    auto space = line.find(' ');
    if (space == std::string::npos || line.starts_with("CONNECT ") || line.starts_with("SOCKS ")) continue;
    std::string_view target = std::string_view(line).substr(space + 1);
    if (target.starts_with("http://")) {
      auto slash = target.find('/', 7);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.starts_with(path)) ++count;
  }
  return count;
}

void LoggingProxy::note(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

void LoggingProxy::accept() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Shared by the worker's thread and its list entry. The thread sets it as its last step, after
    // closing the client.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // Finished workers are reaped at each new connection, so the list does not grow with the whole
    // run. Joining under the lock cannot deadlock here: a worker that has set done no longer calls
    // note.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    workers_.push_back({std::thread([this, client, done] {
                          serve(client);
                          ::close(client);
                          *done = true;
                        }),
                        done});
  }
}

void LoggingProxy::serve(int client) {
  if (options_.kind == Kind::Http) {
    serveHttp(client);
  } else {
    serveSocks(client);
  }
}

// One request per connection: a plain request goes on with "Connection: close", so the client
// opens a new connection (and so a new log line) for the next.
void LoggingProxy::serveHttp(int client) {
  std::string head;
  size_t end = std::string::npos;
  // Reads byte by byte so that nothing after the blank line is taken: a body stays in the socket
  // for relay. A head that reaches 64 KiB without a blank line is dropped.
  while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < (64 << 10)) {
    auto more = readExactly(client, 1, stopping_);
    if (!more) return;
    head += *more;
  }
  if (end == std::string::npos) return;
  std::smatch line;
  std::string firstLine = head.substr(0, head.find("\r\n"));
  if (!std::regex_match(firstLine, line, std::regex(R"((\S+) (\S+) (HTTP/1\.[01]))"))) return;
  std::string method = line[1], target = line[2], version = line[3];
  if (!options_.user.empty()) {
    std::string given = headerOf(head, "Proxy-Authorization");
    // A missing header, another scheme and undecodable text all end as nullopt and are refused
    // like a wrong password. For user "u" and password "p" the decoded text must be "u:p".
    auto decoded = given.starts_with("Basic ") ? util::KavroBase64Decode(given.substr(6)) : std::nullopt;
    if (!decoded || *decoded != options_.user + ":" + options_.password) {
      ++refused_;
      note("407 " + method + " " + target);
      sendAll(client,
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"kavro\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  note(method + " " + target);
  if (method == "CONNECT") {
    auto [host, port] = hostAndPort(target, "443");
    int server = connectTo(host, port);
    if (server < 0) {
      sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // The 200 goes out once the server is connected, since the client then treats the socket as
    // the server's. Sniffing is on because the log so far shows just the host, not the requests
    // inside.
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, server, true);
    ::close(server);
    return;
  }
  std::smatch url;
  if (!std::regex_match(target, url, std::regex(R"(http://([^/]+)(/.*)?)"))) {
    sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  auto [host, port] = hostAndPort(url[1], "80");
  int server = connectTo(host, port);
  if (server < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string forwarded = method + " " + (url[2].matched ? url[2].str() : "/") + " " + version + "\r\n";
  std::string headers = head.substr(firstLine.size() + 2, end - firstLine.size());
  // These headers concern the client's link to the proxy, and the credentials among them are not
  // for the server.
  static const std::regex dropped("(Proxy-Authorization|Proxy-Connection|Connection|Keep-Alive):[^\r]*\r\n",
                                  std::regex::icase);
  forwarded += std::regex_replace(headers, dropped, "") + "Connection: close\r\n\r\n";
  // relay carries the body and the answer; it does not sniff, as this request is already in the
  // log.
  if (sendAll(server, forwarded + head.substr(end + 4))) relay(client, server, false);
  ::close(server);
}

void LoggingProxy::serveSocks(int client) {
  auto greeting = readExactly(client, 2, stopping_);
  if (!greeting || (*greeting)[0] != 5) return;
  // Lengths go through unsigned char: where char is signed, a length byte of 200 would otherwise
  // turn negative and then into a huge size_t.
  auto methods = readExactly(client, static_cast<unsigned char>((*greeting)[1]), stopping_);
  if (!methods) return;
  // SOCKS5 method 0 is no authentication, 2 is user and password. With credentials set, a client
  // that offers just 0 is refused.
  char wanted = options_.user.empty() ? 0 : 2;
  if (methods->find(wanted) == std::string::npos) {
    ++refused_;
    note("SOCKS refused: no acceptable method");
    sendAll(client, std::string("\x05\xff", 2));
    return;
  }
  if (!sendAll(client, std::string("\x05", 1) + wanted)) return;
  if (wanted == 2) {
    auto version = readExactly(client, 2, stopping_);
    if (!version) return;
    auto user = readExactly(client, static_cast<unsigned char>((*version)[1]), stopping_);
    // Each read runs only if the one before succeeded, so testing password alone covers all three.
    auto passwordLength = user ? readExactly(client, 1, stopping_) : std::nullopt;
    auto password = passwordLength ? readExactly(client, static_cast<unsigned char>((*passwordLength)[0]), stopping_)
                                   : std::nullopt;
    if (!password) return;
    if (*user != options_.user || *password != options_.password) {
      ++refused_;
      note("SOCKS refused: wrong credentials");
      sendAll(client, std::string("\x01\x01", 2));
      return;
    }
    // The length argument keeps the zero byte; from the literal alone the string would end before
    // it.
    if (!sendAll(client, std::string("\x01\x00", 2))) return;
  }
  auto request = readExactly(client, 4, stopping_);
  if (!request || (*request)[1] != 1) return;
  std::string host;
  // Every address type ends as text, so the log and connectTo treat them alike. A name is left
  // unresolved, which lets a test see whether the client sent a name or an address.
  switch ((*request)[3]) {
    case 1: {
      auto bytes = readExactly(client, 4, stopping_);
      if (!bytes) return;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, bytes->data(), text, sizeof text);
      host = text;
      break;
    }
    case 3: {
      auto length = readExactly(client, 1, stopping_);
      auto name = length ? readExactly(client, static_cast<unsigned char>((*length)[0]), stopping_) : std::nullopt;
      if (!name) return;
      host = *name;
      break;
    }
    case 4: {
      auto bytes = readExactly(client, 16, stopping_);
      if (!bytes) return;
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, bytes->data(), text, sizeof text);
      host = text;
      break;
    }
    default:
      return;
  }
  auto portBytes = readExactly(client, 2, stopping_);
  if (!portBytes) return;
  // The port comes high byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080.
  int port = static_cast<unsigned char>((*portBytes)[0]) << 8 | static_cast<unsigned char>((*portBytes)[1]);
  note("SOCKS " + host + ":" + std::to_string(port));
  int server = connectTo(host, std::to_string(port));
  if (server < 0) {
    // Version, status, reserved byte, address type 1, then four address and two port bytes, all
    // zero. A status other than 0 means failure.
    sendAll(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  if (sendAll(client, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))) relay(client, server, true);
  ::close(server);
}

void LoggingProxy::relay(int client, int server, bool sniff) {
  static const std::regex requestLine(R"((GET|HEAD|POST|PUT|DELETE|OPTIONS|PATCH) (/\S*) HTTP/1\.[01])");
  std::string pending;  // the client's bytes after its last line end, when sniffing
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[64 << 10];
  while (!stopping_) {
    if (::poll(fds, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error also leads to recv, which reports the end; ignoring them would make
      // poll return at once again and again.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 || !sendAll(fds[1 - i].fd, std::string_view(buffer, static_cast<size_t>(got)))) return;
      if (i != 0 || !sniff) continue;
      pending.append(buffer, static_cast<size_t>(got));
      size_t start = 0;
      // A request line may arrive in pieces: "GET /a HT" waits in pending until "TP/1.1" and its
      // line break complete it. start moves past each whole line, and the erase below keeps the
      // unfinished tail.
      for (size_t lineEnd; (lineEnd = pending.find("\r\n", start)) != std::string::npos; start = lineEnd + 2) {
        std::smatch match;
        std::string line = pending.substr(start, lineEnd - start);
        // The size test comes first, so that the regex is not run on very long lines, which can
        // cost std::regex much stack.
        if (line.size() < 8192 && std::regex_match(line, match, requestLine))
          note(match[1].str() + " " + match[2].str());
      }
      pending.erase(0, start);
      if (pending.size() > 8192) pending.clear();  // a body, not a line
    }
  }
}
