/*
 * Turns each request for a registered URI scheme into a shared task that other code answers in its
 * own time. startTask builds the task and hands it to the started callback; the answer is then a
 * response head, pieces of body and a finish, or an error. The head creates a piece stream, which
 * the engine reads while the task pushes into it. What a call still does depends on whether the
 * request was answered, whether the stream exists and whether the task was stopped.
 */
#include "window/gtk/uri_scheme_task.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "util/ascii.h"
#include "window/gtk/boundary.h"
#include "window/gtk/engine_errors.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/piece_stream.h"

namespace window {
namespace {

// The request's body, read from the engine's in-memory stream.
class BodyStream final : public SchemeBodyStream {
 public:
  explicit BodyStream(GRef<GInputStream> stream) : stream_(std::move(stream)) {}
  bool open() override { return true; }
  // Blocks until some bytes arrive, so a result shorter than `most` is normal. With a nonzero
  // `most`, an empty string means the end of the body; nullopt means the read failed.
  std::optional<std::string> read(size_t most) override {
    std::string buffer(most, '\0');
    GErrorPtr error;
    gssize n = g_input_stream_read(stream_.get(), buffer.data(), most, nullptr, error.out());
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
  void close() override { g_input_stream_close(stream_.get(), nullptr, nullptr); }

 private:
  GRef<GInputStream> stream_;
};

util::Headers headersOf(SoupMessageHeaders* soup) {
  util::Headers headers;
  if (!soup) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.add(name, value);
  return headers;
}

// A request without a method counts as having no body. The comparison is case-sensitive.
bool mayHaveBody(const std::optional<std::string>& method) { return method && *method != "GET" && *method != "HEAD"; }

void finishWithError(WebKitURISchemeRequest* request, const SchemeError& error) {
  EngineError engine = engineErrorFor(error.failure);
  GErrorPtr failure(g_error_new_literal(engine.domain, engine.code,
                                        error.message.empty() ? "The request failed" : error.message.c_str()));
  webkit_uri_scheme_request_finish_error(request, failure.get());
}

using SharedCallbacks = std::shared_ptr<const SchemeCallbacks>;

class GtkSchemeTask final : public SchemeTask, public std::enable_shared_from_this<GtkSchemeTask> {
 public:
  GtkSchemeTask(WebKitURISchemeRequest* request, SharedCallbacks callbacks)
      : request_(request), callbacks_(std::move(callbacks)) {
    // Gathered once, so request() never has to go back to request_, which may be null by then.
    info_.url = webkit_uri_scheme_request_get_uri(request);
    info_.view = webkit_uri_scheme_request_get_web_view(request);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) info_.method = method;
    info_.headers = headersOf(webkit_uri_scheme_request_get_http_headers(request));
    if (mayHaveBody(info_.method)) {
      if (auto body = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request))) {
        info_.bodyStream = std::make_shared<BodyStream>(std::move(body));
      }
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      if (const char* page = webkit_web_view_get_uri(view)) info_.mainDocumentURL = page;
    }
    // Last, after everything that can throw: a task whose making failed must not hear of the free.
    g_object_weak_ref(G_OBJECT(request_), requestFreed, this);
  }

  ~GtkSchemeTask() override {
    // Without this the engine would later call requestFreed with a destroyed task. After
    // requestFreed has run, request_ is null and there is nothing left to unhook.
    if (request_) g_object_weak_unref(G_OBJECT(request_), requestFreed, this);
  }

  const SchemeRequest& request() const override { return info_; }

  void didReceiveResponse(const SchemeResponse& response) override {
    if (stopped_ || headSent_ || !request_) return;
    // Set before the request is finished, so that the engine letting go of an answered request is
    // not taken for a stop.
    headSent_ = true;
    body_ = pieceStreamNew();
    // The task owns the stream and the stream keeps this handler; a strong pointer here would be a
    // cycle that frees neither.
    std::weak_ptr<GtkSchemeTask> weak = weak_from_this();
    pieceStreamOnStop(body_.get(), [weak] {
      if (auto self = weak.lock()) self->stop();
    });
    // A length of -1 means unknown: the body's end is known only when the stream finishes.
    auto answer = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(body_.get(), -1));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (util::asciiEqualIgnoringCase(name, "Content-Type")) {
        // The engine takes the MIME type separately from the headers. If Content-Type comes twice,
        // the last one counts here.
        webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, answer.get());
  }

  void didReceiveData(std::string_view piece) override {
    if (stopped_ || !body_) return;
    pieceStreamPush(body_.get(), piece);
  }

  void didReceivePiece(Piece piece) override {
    if (stopped_ || !body_) return;
    pieceStreamPushPiece(body_.get(), std::move(piece));
  }

  size_t unreadBytes() const override { return body_ ? pieceStreamQueued(body_.get()) : 0; }

  // Before the head or after a stop, `drained` is discarded without being called.
  void onDrained(size_t mark, std::function<void()> drained) override {
    if (stopped_ || !body_) return;
    pieceStreamOnDrained(body_.get(), mark, std::move(drained));
  }

  void didFinish() override {
    if (stopped_) return;
    // Finishing without a head sends an empty 200 with no headers. After an early failure
    // headSent_ is set but body_ is null, so finishing then does nothing.
    if (!headSent_) didReceiveResponse(SchemeResponse{info_.url, 200, "HTTP/1.1", {}});
    if (body_) pieceStreamFinish(body_.get());
  }

  void didFailWithError(const SchemeError& error) override {
    if (stopped_) return;
    // Once the head is out its status can't be taken back, so the failure ends the stream instead.
    if (headSent_) {
      if (body_) pieceStreamFail(body_.get(), error.message.c_str());
      return;
    }
    if (!request_) return;
    headSent_ = true;
    finishWithError(request_, error);
  }

 private:
  // The web view dropped the request before its answer began.
  static void requestFreed(gpointer data, GObject*) noexcept {
    auto* self = static_cast<GtkSchemeTask*>(data);
    // Cleared before stop(), whose callback may drop the last outside share: the destructor must
    // not touch a request that is being freed.
    self->request_ = nullptr;
    // After the head, a stop is reported by the stream's handler instead.
    if (!self->headSent_) catchAll("app scheme request freed", [self] { self->stop(); });
  }

  void stop() {
    if (stopped_) return;
    // Set before the callback, so a nested or later stop returns at once and the owner hears of it
    // at most once.
    stopped_ = true;
    // Keeps the task alive through the callback. The lock is empty when no shared pointer owns the
    // task any more, and then nobody is told.
    auto self = weak_from_this().lock();
    if (self && callbacks_->stopped) callbacks_->stopped(self);
  }

  WebKitURISchemeRequest* request_;  // weak: freed by the engine when it gives the load up
  SharedCallbacks callbacks_;
  SchemeRequest info_;
  GRef<GInputStream> body_;
  // Also set by an error sent in place of a head: the request takes one answer only.
  bool headSent_ = false;
  bool stopped_ = false;
};

// A request nobody could take on gets a failure, so the page does not wait for it forever.
void refuse(WebKitURISchemeRequest* request, const std::shared_ptr<GtkSchemeTask>& task) noexcept {
  catchAll("app scheme refusal", [&] {
    const SchemeError why{SchemeFailure::Other, "The request could not be handled"};
    // Through the task, so a head already sent is respected: the stream fails rather than the
    // request being finished twice. There is no task if its constructor threw.
    if (task) return task->didFailWithError(why);
    finishWithError(request, why);
  });
}

void startTask(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const SharedCallbacks& callbacks = *static_cast<SharedCallbacks*>(data);
  // Outside the try, so the handler can see how far things got. This share ends with the function;
  // the started callback must keep its own to answer later.
  std::shared_ptr<GtkSchemeTask> task;
  try {
    task = std::make_shared<GtkSchemeTask>(request, callbacks);
    if (callbacks->started) callbacks->started(task);
  } catch (...) {
    reportEscaped("app scheme request");
    refuse(request, task);
  }
}

}  // namespace

void registerAppScheme(WebKitWebContext* context, const char* scheme, SchemeCallbacks callbacks) {
  // The context owns one share of the callbacks and every task another, so none outlives them.
  auto* shared = new SharedCallbacks(std::make_shared<const SchemeCallbacks>(std::move(callbacks)));
  webkit_web_context_register_uri_scheme(context, scheme, startTask, shared,
                                         [](gpointer data) { delete static_cast<SharedCallbacks*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace window
