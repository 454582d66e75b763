#pragma once
// One fetch on the network thread: its easy handle, the head being read and where the body
// goes. Subclasses decide what happens to the head, the body pieces and the end.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/curl_handles.h"
#include "http/fetch_state.h"
#include "http/head_reader.h"
#include "http/proxy_choice.h"
#include "http/session.h"

namespace http {

class Transfer {
 public:
  Transfer(std::shared_ptr<FetchState> state, HttpRequest request);
  virtual ~Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  FetchId id() const { return state_->id; }
  bool cancelled() const { return state_->cancelled.load(); }
  CURL* easy() const { return easy_.get(); }

  // Makes the easy handle for the request; on error the transfer must not be started.
  std::optional<HttpError> prepare();
  // Lets a paused transfer go on; curl may hand over held-back data before this returns.
  std::optional<HttpError> resume();
  // The transfer has ended; error is none when the whole answer arrived. Called at most once.
  virtual void finish(std::optional<HttpError> error) = 0;
  // curl has done what it could for now; body bytes held back for a larger piece go on.
  virtual void roundEnded() {}
  // Resting on the shared download budget: when to resume() it (none: not resting).
  std::optional<std::chrono::steady_clock::time_point> restsUntil() const {
    return paused_ ? restUntil_ : std::nullopt;
  }
  HttpError errorFor(CURLcode code) const;

 protected:
  // Before the request goes out: a chance to set up where the body goes.
  virtual std::optional<HttpError> open() { return std::nullopt; }
  // A final head has been read (it may still be a redirect curl follows; see HeadReader).
  virtual void headRead() {}
  // The answer's head announces expected body bytes (-1: unknown): false fails the transfer (after
  // fail()) before any of them is taken.
  virtual bool bodyFits(int64_t /*expected*/) { return true; }
  // A decoded body piece: answer data.size(), CURL_WRITEFUNC_PAUSE to get it again after
  // resume(), or anything else to fail the transfer (after fail()).
  virtual size_t body(std::string_view data) = 0;

  // The request, before the transfer is prepared (open() may add headers).
  HttpRequest& request() { return request_; }
  // The final head with the final URL, once one has been read.
  std::optional<HttpResponse> response() const;
  const HeadReader& head() const { return head_; }
  const std::shared_ptr<FetchState>& state() const { return state_; }
  // Records why the transfer is about to fail; errorFor() reports this instead of curl's text.
  void fail(std::string why, HttpFailure kind = HttpFailure::Other) {
    failure_ = std::move(why);
    failureKind_ = kind;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onWrite(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
  std::optional<HttpError> configure();
  // The proxy's own failure, when code (or a 407 answer) says the proxy failed the transfer.
  std::optional<HttpError> proxyError(CURLcode code) const;
  // The idle watchdog: false once no data has moved for the request's time-out.
  bool stillAlive(curl_off_t down, curl_off_t up);
  bool overCap(int64_t bytes) const { return request_.maxBodyBytes > 0 && bytes > request_.maxBodyBytes; }
  void dataMoved() { lastData_ = Clock::now(); }
  void spend(int64_t bytes);
  bool overBudget() const;

  std::shared_ptr<FetchState> state_;
  HttpRequest request_;
  EasyHandle easy_;
  Slist headerList_;
  HeadReader head_;
  ProxyConfig proxy_;  // how the request reaches its server, chosen when the transfer is prepared
  std::string failure_;
  std::optional<HttpFailure> failureKind_;  // set by fail(): the kind curl's code would hide
  char errorText_[CURL_ERROR_SIZE] = {};

  Clock::duration idleLimit_{};                // zero: no limit
  std::optional<Clock::time_point> lastData_;  // none until curl first reports on the transfer
  curl_off_t seenDown_ = 0;
  curl_off_t seenUp_ = 0;
  bool paused_ = false;                         // waiting for resume(): not idle, whatever the clock says
  std::optional<Clock::time_point> restUntil_;  // the shared budget is in debt until then
  bool idledOut_ = false;
};

}  // namespace http
