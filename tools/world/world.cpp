/*
 * Runs the world as an HTTP server on the loopback address. start() loads the site, binds, and
 * runs the listener on its own thread; Impl::handle then answers requests, passing each one
 * through logging, fault selection, routing, ranges and sending. The public setters change
 * settings, faults and the site while requests are being served, so handle works on copies or
 * shared snapshots. stop() ends the thread and can be followed by another start().
 */
#include "world.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "connection.h"
#include "counters.h"
#include "faults.h"
#include "hostile.h"
#include "listener.h"
#include "paths.h"
#include "reply.h"
#include "routes.h"
#include "site.h"
#include "util/ascii.h"

namespace world {

// The directory macro is a string literal joined at compile time, so these paths point into the
// source tree and do not depend on the working directory.
std::string devPrivateKeyPath() { return KAVRO_WORLD_SOURCE_DIR "/keys/dev-private.pem"; }
std::string devPublicKeyPath() { return KAVRO_WORLD_SOURCE_DIR "/keys/dev-public.pem"; }
std::string otherPrivateKeyPath() { return KAVRO_WORLD_SOURCE_DIR "/keys/other-private.pem"; }
std::string otherPublicKeyPath() { return KAVRO_WORLD_SOURCE_DIR "/keys/other-public.pem"; }
std::string demoSourcePath() { return KAVRO_WORLD_SOURCE_DIR "/demo"; }

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Names match without regard to case, and the first match wins when a header is repeated.
    if (util::asciiEqualIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// httplib adds these to every request's headers; they were never sent.
bool AddedByHttplib(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

LoggedRequest Logged(const httplib::Request& req, const std::string& path) {
  // Keeps both the path used for routing and the raw target, which still has its query and
  // escapes.
  LoggedRequest logged{req.method, path, req.target, {}, req.body, {}};
  for (const auto& [name, value] : req.headers) {
    if (!AddedByHttplib(name)) logged.headers.emplace_back(name, value);
  }
  for (const auto& [name, part] : req.files)
    logged.parts.push_back({name, part.filename, part.content_type, part.content});
  return logged;
}

}  // namespace

struct World::Impl {
  std::string folder;
  std::shared_ptr<const Site> site;  // replaced whole by reload(); each request keeps the one it began with
  std::unique_ptr<Listener> listener;
  std::thread thread;
  int port = -1;
  std::string error;
  mutable std::mutex lifecycle;  // start, stop, port, error

  // Guards settings and also site. start() takes it while holding lifecycle, so do not take the
  // two in the opposite order.
  mutable std::mutex settingsMutex;
  Settings settings;
  FaultTable faults;
  Counters counters;

  // Returns a copy, so the lock is not held while the request is answered and a later change does
  // not affect it.
  Settings snapshot() const {
    std::lock_guard lock(settingsMutex);
    return settings;
  }

  std::shared_ptr<const Site> currentSite() const {
    std::lock_guard lock(settingsMutex);
    return site;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // The query is cut off before decoding, so an escaped question mark stays in the path:
    // "/a%3Fb?x=1" becomes "/a?b".
    std::string rawPath = req.target.substr(0, req.target.find('?'));
    auto decoded = PercentDecode(rawPath);
    // A malformed path is kept raw, so the request can still be logged and matched to a fault
    // before it gets its 400.
    std::string path = decoded.value_or(rawPath);
    // Logged before any fault acts, so requests that are reset or stalled are counted too.
    counters.request(Logged(req, path));
    std::shared_ptr<const Site> served = currentSite();

    // The manifest lies under the data prefix but does not count as a data file for faults.
    bool dataFile = path.starts_with(kDataPrefix) && path != served->manifestUrl();
    std::optional<Fault> fault = faults.take(path, dataFile);
    Connection* connection = Connection::current();
    if (fault && fault->reset) {
      if (connection) connection->abort();
      return;
    }
    if (fault && fault->stallBeforeHead > 0 && connection && !connection->pause(fault->stallBeforeHead)) return;

    Reply reply;
    // The first case that fits wins: a malformed path, then a redirect, then a fault status, then
    // the real route.
    if (!decoded) {
      reply = TextReply(400, "malformed percent escape in the path\n");
    } else if (fault && !fault->location.empty()) {
      // A redirect without a status of its own uses 302.
      reply = TextReply(fault->status > 0 ? fault->status : 302, "moved to " + fault->location + "\n");
      reply.headers.emplace_back("Location", fault->location);
    } else if (fault && fault->status > 0) {
      reply = TextReply(fault->status, "kavro-world fault: status " + std::to_string(fault->status) + "\n");
      if (fault->html) {
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<!DOCTYPE html><html><head><title>" + std::to_string(fault->status) +
                     "</title></head><body><h1>Not here</h1><p>kavro-world fault</p></body></html>\n";
      }
    } else {
      reply = Route(*served, snapshot(), req.method, path, req.body);
    }
    // Ranges are answered here, against the file's version; httplib would slice the body again.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Restricted to GET, so a HEAD request gets neither a range nor the version headers that
    // ApplyRange adds.
    if (req.method == "GET" && !(fault && fault->ignoreRange)) {
      ApplyRange(reply, req.get_header_value("Range"), req.get_header_value("If-Range"));
    }
    // A fault's headers take the place of the world's own of the same name (its ETag, say).
    if (fault) {
      // Old fields are removed for all fault headers before any are inserted, so a fault may carry
      // the same name twice.
      for (const auto& [name, value] : fault->headers) {
        std::erase_if(reply.headers,
                      [&](const auto& field) { return util::asciiEqualIgnoringCase(field.first, name); });
      }
      reply.headers.insert(reply.headers.end(), fault->headers.begin(), fault->headers.end());
    }
    if (fault) MakeHostile(*fault, reply);
    // The fault is local to this call, but the body is written after it returns; Send copies the
    // values it needs. The counter lives in Impl, which outlasts the listener thread.
    Send(reply, fault ? &*fault : nullptr, res, &counters.bodyBytes);
  }
};

World::World(std::string folder) : impl_(std::make_unique<Impl>()) { impl_->folder = std::move(folder); }

// The thread has to be joined before Impl goes away: destroying a joinable std::thread terminates
// the program, and the handlers use Impl.
World::~World() { stop(); }

// Returns the bound port, or -1 with the reason in error(). If the server is already running, the
// current port is returned and the argument is ignored.
int World::start(int port) {
  std::lock_guard lock(impl_->lifecycle);
  if (impl_->listener) return impl_->port;
  auto site = std::make_unique<Site>();
  if (auto error = LoadSite(impl_->folder, *site)) {
    impl_->error = *error;
    return -1;
  }
  {
    std::lock_guard guard(impl_->settingsMutex);
    impl_->site = std::move(site);
  }
  auto listener = std::make_unique<Listener>(
      Listener::Events{[this] { impl_->counters.opened(); }, [this] { impl_->counters.closed(); }});
  // Captures this, so the World must stay at the same address while it listens.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  // httplib also sends HEAD requests to the Get handlers.
  listener->Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler);
  listener->Delete(".*", handler).Options(".*", handler);

  // Port 0 lets the system choose a free port, and the chosen one is returned.
  int bound =
      port == 0 ? listener->bind_to_any_port("127.0.0.1") : (listener->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    impl_->error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return -1;
  }
  // The listener's ownership moves into Impl below, but the object stays where it is, so the
  // thread can use this pointer.
  Listener* raw = listener.get();
  // Set when the accept loop returns. Without it, the wait below would not end if the loop failed
  // before it was seen running.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  impl_->thread = std::thread([raw, ended] {
    raw->listen_after_bind();
    *ended = true;
  });
  // stop() only takes effect once the accept loop runs.
  while (!raw->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A non-null listener marks the server as running for start() and stop(), so it is stored after
  // all the failing steps.
  impl_->listener = std::move(listener);
  impl_->port = bound;
  impl_->error.clear();
  return bound;
}

// The order matters: shutdown makes the accept loop return, join waits for the thread, and only
// then may the listener it uses be destroyed. Settings, faults and counters are kept. Calling it
// when nothing runs does nothing.
void World::stop() {
  std::lock_guard lock(impl_->lifecycle);
  if (!impl_->listener) return;
  impl_->listener->shutdown();
  impl_->thread.join();
  impl_->listener.reset();
  impl_->port = -1;
}

// Meaningful only while the server runs; otherwise the port in it is -1.
std::string World::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

int World::port() const {
  std::lock_guard lock(impl_->lifecycle);
  return impl_->port;
}

std::string World::error() const {
  std::lock_guard lock(impl_->lifecycle);
  return impl_->error;
}

const std::string& World::folder() const { return impl_->folder; }

std::string World::codexFingerprint() const {
  auto site = impl_->currentSite();
  // No site exists until a start() or reload() has loaded one.
  return site ? site->fingerprint : std::string();
}

// Loads into a new Site without the lock, so requests go on during the reading, then swaps the
// pointer. On failure the previous site stays in use.
std::optional<std::string> World::reload() {
  auto site = std::make_shared<Site>();
  if (auto error = LoadSite(impl_->folder, *site)) return error;
  std::lock_guard lock(impl_->settingsMutex);
  impl_->site = std::move(site);
  return std::nullopt;
}

std::string World::manifestUrl() const { return std::string(kDataPrefix) + std::string(kManifestName); }

void World::setRelease(ReleaseOptions options) {
  std::lock_guard lock(impl_->settingsMutex);
  impl_->settings.release = std::move(options);
}

ReleaseOptions World::release() const {
  std::lock_guard lock(impl_->settingsMutex);
  return impl_->settings.release;
}

// Passing no value goes back to the fingerprint of the loaded site.
void World::setReportedCodex(std::optional<std::string> fingerprint) {
  std::lock_guard lock(impl_->settingsMutex);
  impl_->settings.reportedCodex = std::move(fingerprint);
}

void World::setFault(const std::string& key, Fault fault) { impl_->faults.set(key, fault); }
void World::clearFault(const std::string& key) { impl_->faults.clear(key); }
void World::clearFaults() { impl_->faults.clearAll(); }

// Shorthand for a fault that has just a status and a number of times; it goes through the same
// table as setFault.
void World::busy(const std::string& key, int status, int times) {
  Fault fault;
  fault.status = status;
  fault.times = times;
  impl_->faults.set(key, fault);
}

int World::requests(const std::string& path) const { return impl_->counters.requests(path); }
std::map<std::string, int> World::requestCounts() const { return impl_->counters.requestCounts(); }
int World::openConnections() const { return impl_->counters.open(); }
int World::peakConnections() const { return impl_->counters.peak(); }
int World::acceptedConnections() const { return impl_->counters.accepted(); }
std::vector<LoggedRequest> World::log() const { return impl_->counters.log(); }
std::optional<LoggedRequest> World::lastRequest(const std::string& path) const { return impl_->counters.last(path); }
void World::resetCounters() { impl_->counters.reset(); }

int64_t World::bodyBytesSent() const { return impl_->counters.bodyBytes.load(); }

bool World::waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const {
  return impl_->counters.waitForRequests(path, count, timeout);
}

bool World::waitForOpenConnections(int count, std::chrono::milliseconds timeout) const {
  return impl_->counters.waitForOpen(count, timeout);
}

}  // namespace world
