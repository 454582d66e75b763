#include "http/transfer.h"

#include <algorithm>
#include <cmath>

#include "http/download_budget.h"
#include "http/failure.h"
#include "http/proxy_resolver.h"
#include "http/proxy_setup.h"
#include "http/request_check.h"
#include "util/decimal.h"

namespace http {
namespace {

constexpr long kMaxRedirects = 20;
constexpr double kLongestTimeout = 1e8;  // seconds; keeps the conversions below in range

// Sets options one after another and keeps the first failure.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  void number(CURLoption option, long value) { keep(curl_easy_setopt(easy_, option, value)); }
  void size(CURLoption option, curl_off_t value) { keep(curl_easy_setopt(easy_, option, value)); }
  void text(CURLoption option, const char* value) { keep(curl_easy_setopt(easy_, option, value)); }
  void pointer(CURLoption option, void* value) { keep(curl_easy_setopt(easy_, option, value)); }
  void callback(CURLoption option, curl_write_callback value) { keep(curl_easy_setopt(easy_, option, value)); }
  void progress(CURLoption option, curl_xferinfo_callback value) { keep(curl_easy_setopt(easy_, option, value)); }
  CURLcode result() const { return result_; }

 private:
  void keep(CURLcode code) {
    if (result_ == CURLE_OK) result_ = code;
  }
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

// curl's list form: "Name: value", or "Name;" to send a header with an empty value.
Slist headerList(const util::Headers& headers) {
  Slist list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
  }
  // A large body would otherwise wait for "100 Continue" from servers that never send it.
  if (!headers.contains("Expect") && !append("Expect:")) return nullptr;
  return list;
}

void setMethodAndBody(Options& options, const HttpRequest& request) {
  const auto& method = request.method;
  const auto& body = request.body;
  if (method == "HEAD") {
    options.number(CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    options.number(CURLOPT_POST, 1L);
  } else if (method != "GET" || body) {
    options.text(CURLOPT_CUSTOMREQUEST, method.c_str());  // else a body would make curl send POST
  }
  if (body || method == "POST") {
    options.size(CURLOPT_POSTFIELDSIZE_LARGE, body ? static_cast<curl_off_t>(body->size()) : 0);
    options.text(CURLOPT_POSTFIELDS, body ? body->data() : "");
  }
}

// The time-out in whole milliseconds, or 0 when none was asked for (NaN included).
long timeoutMs(double seconds) {
  if (!(seconds > 0)) return 0;
  return std::max(1L, std::lround(std::min(seconds, kLongestTimeout) * 1000));
}

}  // namespace

Transfer::Transfer(std::shared_ptr<FetchState> state, HttpRequest request)
    : state_(std::move(state)), request_(std::move(request)) {}

std::optional<HttpError> Transfer::prepare() {
  if (auto problem = requestProblem(request_)) return HttpError{HttpFailure::Other, *problem};
  if (!curlReady()) return HttpError{HttpFailure::Other, "libcurl could not be initialised"};
  easy_.reset(curl_easy_init());
  if (!easy_) return HttpError{HttpFailure::Other, "cannot create a transfer"};
  if (auto error = open()) return error;
  return configure();
}

std::optional<HttpError> Transfer::configure() {
  headerList_ = headerList(request_.headers);
  if (!headerList_) return HttpError{HttpFailure::Other, "cannot build the request headers"};
  Options options(easy_.get());
  options.pointer(CURLOPT_PRIVATE, this);
  options.pointer(CURLOPT_ERRORBUFFER, errorText_);
  options.number(CURLOPT_NOSIGNAL, 1L);
  options.text(CURLOPT_URL, request_.url.c_str());
  options.text(CURLOPT_PROTOCOLS_STR, "http,https");
  options.text(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  options.number(CURLOPT_FOLLOWLOCATION, 1L);
  options.number(CURLOPT_MAXREDIRS, kMaxRedirects);
  options.text(CURLOPT_ACCEPT_ENCODING, "");  // every coding curl can decode; bodies arrive decoded
  options.number(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Pieces of up to 128 KiB (curl's default is 16 KiB): eight times fewer hand-overs to the
  // main loop for a streamed body; the curl program itself reads 100 KiB at a time.
  options.number(CURLOPT_BUFFERSIZE, 128L * 1024);
  options.pointer(CURLOPT_HTTPHEADER, headerList_.get());
  setMethodAndBody(options, request_);
  if (request_.maxBytesPerSecond > 0) {
    // The cap is one budget for every capped transfer (onWrite); a piece is taken whole before the
    // budget is asked, so smaller reads keep the total near the cap (see bench/README.md).
    options.number(CURLOPT_BUFFERSIZE,
                   std::clamp<long>(static_cast<long>(request_.maxBytesPerSecond / 200), 1024L, 128L * 1024));
  }
  // "No data for N seconds": curl limits the connect; the progress callback watches the rest.
  // (curl's own low-speed check averages over several seconds and would fire seconds late.)
  if (long ms = timeoutMs(request_.timeout); ms > 0) {
    idleLimit_ = std::chrono::milliseconds(ms);
    options.number(CURLOPT_CONNECTTIMEOUT_MS, ms);
    options.number(CURLOPT_NOPROGRESS, 0L);
    options.pointer(CURLOPT_XFERINFODATA, this);
    options.progress(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  }
  options.callback(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  options.pointer(CURLOPT_HEADERDATA, this);
  options.callback(CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  options.pointer(CURLOPT_WRITEDATA, this);
  if (options.result() != CURLE_OK) return errorFor(options.result());
  // Asked here, on the network thread: the desktop's answer may take a while (PAC, D-Bus).
  proxy_ = proxyFor(request_.url);
  if (CURLcode code = setProxy(easy_.get(), proxy_); code != CURLE_OK) return errorFor(code);
  return std::nullopt;
}

// Bytes taken count against the shared budget; once it is in debt the transfer rests until the
// debt is paid off (the network thread resumes it then).
void Transfer::spend(int64_t bytes) {
  if (request_.maxBytesPerSecond <= 0) return;
  auto now = DownloadBudget::Clock::now();
  auto wait = DownloadBudget::shared().spend(bytes, request_.maxBytesPerSecond, now);
  if (wait > DownloadBudget::Clock::duration::zero()) restUntil_ = now + wait;
}

bool Transfer::overBudget() const { return restUntil_ && DownloadBudget::Clock::now() < *restUntil_; }

std::optional<HttpError> Transfer::resume() {
  paused_ = false;
  restUntil_.reset();
  dataMoved();
  CURLcode code = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  if (code != CURLE_OK) return errorFor(code);
  return std::nullopt;
}

HttpError Transfer::errorFor(CURLcode code) const {
  if (idledOut_ && code == CURLE_ABORTED_BY_CALLBACK) {
    return HttpError{
        HttpFailure::TimedOut,
        "no data arrived for " + util::KavroDecimal(std::chrono::duration<double>(idleLimit_).count()) + " s"};
  }
  if (failureKind_) return HttpError{*failureKind_, failure_, proxy_.name};
  if (auto error = proxyError(code)) return *error;
  std::string message = errorText_[0] ? errorText_ : curl_easy_strerror(code);
  return HttpError{failureOf(code), std::move(message), proxy_.name};
}

std::optional<HttpError> Transfer::proxyError(CURLcode code) const {
  if (!proxy_.isProxy()) return std::nullopt;
  long connectStatus = 0;
  long socksError = CURLPX_OK;
  (void)curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  (void)curl_easy_getinfo(easy_.get(), CURLINFO_PROXY_ERROR, &socksError);
  auto failure = proxyFailureOf(code, connectStatus, static_cast<CURLproxycode>(socksError));
  if (!failure) return std::nullopt;
  std::string why = errorText_[0] ? errorText_ : curl_easy_strerror(code);
  return HttpError{*failure, "through the proxy " + proxy_.name + ": " + why, proxy_.name};
}

std::optional<HttpResponse> Transfer::response() const {
  if (!head_.complete()) return std::nullopt;
  HttpResponse response{head_.status(), head_.headers(), request_.url};
  char* url = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.url = url;
  return response;
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  size_t length = size * count;
  transfer->dataMoved();
  try {
    auto event = transfer->head_.line({data, length});
    if (event == HeadReader::Event::TooLarge) {
      transfer->fail("the answer's head is too large", HttpFailure::TooLarge);
      return 0;
    }
    if (event != HeadReader::Event::BlockComplete) return length;
    // A plain request through an HTTP proxy gets the proxy's 407 as its answer.
    if (transfer->head_.status() == 407 && transfer->proxy_.isProxy()) {
      transfer->fail("the proxy " + transfer->proxy_.name + " asks for credentials (407)", HttpFailure::Proxy);
      return 0;
    }
    if (transfer->head_.mayRedirect()) {
      transfer->headRead();
      return length;
    }
    int64_t expected = transfer->head_.expectedBodyBytes();
    transfer->state_->expected = expected;
    if (transfer->overCap(expected)) {
      transfer->fail("the answer announces " + std::to_string(expected) + " bytes, more than the " +
                         std::to_string(transfer->request_.maxBodyBytes) + " it may have",
                     HttpFailure::TooLarge);
      return 0;
    }
    if (!transfer->bodyFits(expected)) return 0;
    transfer->headRead();
    return length;
  } catch (...) {
    return 0;  // fails the transfer; nothing may cross into curl
  }
}

size_t Transfer::onWrite(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  size_t length = size * count;
  try {
    if (transfer->overCap(transfer->state_->received + static_cast<int64_t>(length))) {
      transfer->fail(
          "the answer is longer than the " + std::to_string(transfer->request_.maxBodyBytes) + " bytes it may have",
          HttpFailure::TooLarge);
      return 0;
    }
    if (transfer->overBudget()) {
      transfer->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t taken = transfer->body({data, length});
    if (taken == length) {
      transfer->state_->received += static_cast<int64_t>(length);
      transfer->dataMoved();
      transfer->spend(static_cast<int64_t>(length));
    }
    transfer->paused_ = taken == CURL_WRITEFUNC_PAUSE;
    return taken;
  } catch (...) {
    return 0;  // fails the transfer with a write error
  }
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  return static_cast<Transfer*>(self)->stillAlive(down, up) ? 0 : 1;
}

bool Transfer::stillAlive(curl_off_t down, curl_off_t up) {
  if (!lastData_ || paused_ || down != seenDown_ || up != seenUp_) {
    seenDown_ = down;
    seenUp_ = up;
    dataMoved();
    return true;
  }
  if (Clock::now() - *lastData_ < idleLimit_) return true;
  idledOut_ = true;
  return false;
}

}  // namespace http
