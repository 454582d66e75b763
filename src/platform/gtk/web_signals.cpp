/*
 * Packs what WebKitGTK reports into plain structs and passes them to the ShellDelegate. WebSignals
 * connects the handlers, and each gets the delegate's address as its user data, so the delegate
 * must live as long as the connections. The handlers are called from C and are noexcept, which is
 * why their calls to the delegate go through catchAll. evaluateIn works in the other direction: it
 * starts a script, and evaluated later hands the outcome to the caller's callback.
 */
#include "platform/gtk/web_signals.h"

#include <jsc/jsc.h>

#include <memory>
#include <utility>

#include "platform/gtk/boundary.h"
#include "platform/gtk/gobject_ptr.h"

namespace platform {
namespace {

std::string uriOf(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

bool allowResponse(WebKitResponsePolicyDecision* response, ShellDelegate& delegate) {
  NavigationResponse info;
  info.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(response);
  info.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
  // Without a response or an address, info.url keeps its default and the delegate is still asked.
  if (const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr) info.url = uri;
  return delegate.navigationResponse(info);
}

bool allowNavigation(WebKitNavigationPolicyDecision* navigation, WebKitPolicyDecisionType type,
                     ShellDelegate& delegate) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  NavigationAction info;
  info.url = uriOf(webkit_navigation_action_get_request(action));
  // A new-window request has no frame to load into. A click on a plain link gives hasTargetFrame
  // true, targetIsMainFrame true and frameKnown false; a new-window request gives false, false and
  // true.
  info.hasTargetFrame = type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  info.targetIsMainFrame = info.hasTargetFrame;
  // The engine does not say whether a navigation is the main frame's or a frame's inside the page.
  info.frameKnown = !info.hasTargetFrame;
  return delegate.navigationAction(info);
}

// A question the shell could not answer is answered no.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      ShellDelegate* delegate) noexcept {
  bool allow = catchAll("decide-policy", false, [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      return allowResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision), *delegate);
    }
    // Navigation and new-window decisions share one WebKit class, so the same cast serves both.
    return allowNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision), type, *delegate);
  });
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit that the decision has been made here, which keeps its default handler from
  // deciding again.
  return TRUE;
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                    ShellDelegate* delegate) noexcept {
  bool dealtWith = catchAll("load-failed", false, [&] {
    LoadFailure failure;
    failure.url = failingUri ? failingUri : "";
    // The code has a meaning only within its domain, so both are passed on, the domain as its
    // registered name.
    failure.domain = g_quark_to_string(error->domain);
    failure.code = error->code;
    failure.message = error->message ? error->message : "";
    return delegate->loadFailed(failure);
  });
  // FALSE leaves the failure to WebKit, which then shows its own error page.
  return dealtWith ? TRUE : FALSE;
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, ShellDelegate* delegate) noexcept {
  catchAll("load-changed", [&] {
    // Redirects and commits are not passed on.
    if (event == WEBKIT_LOAD_STARTED) {
      const char* uri = webkit_web_view_get_uri(view);
      delegate->mainFrameStarted(uri ? uri : "");
    } else if (event == WEBKIT_LOAD_FINISHED) {
      delegate->loadFinished(true);
    }
  });
}

void processEnded(WebKitWebView*, WebKitWebProcessTerminationReason, ShellDelegate* delegate) noexcept {
  catchAll("web-process-terminated", [&] { delegate->pageProcessEnded(true); });
}

// The relay posts {body, href}: the page's message and the posting frame's own address.
void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, ShellDelegate* delegate) noexcept {
  catchAll("script-message-received", [&] {
    // This value is borrowed from result and must not be released, while the two properties read
    // below are new references that GRef has to drop.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(value)) return;
    auto body = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "body"));
    auto href = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "href"));
    ScriptMessage message;
    message.fromMainView = true;
    message.fromMainFrame = true;  // the relay runs in the top frame only
    // Objects and arrays are passed on as JSON text, so {a: 1} arrives as {"a":1}. A bare string
    // or number leaves message.body as it was.
    if (body && jsc_value_is_object(body.get())) message.body = GText(jsc_value_to_json(body.get(), 0)).str();
    if (href && jsc_value_is_string(href.get())) message.frameURL = GText(jsc_value_to_string(href.get())).str();
    delegate->scriptMessage(message);
  });
}

// The result of evaluateIn's script: a string as it is, anything else as JSON text.
std::string textOf(JSCValue* value) {
  // Strings skip the JSON step so that they gain no quotes: a result of hi arrives as hi, not as
  // "hi".
  if (jsc_value_is_string(value)) return GText(jsc_value_to_string(value)).str();
  return GText(jsc_value_to_json(value, 0)).str();
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // Takes back the callback that evaluateIn allocated, so it is freed on each path, the early
  // return included.
  std::unique_ptr<ShellWindow::Evaluated> then(static_cast<ShellWindow::Evaluated*>(data));
  GErrorPtr error;
  auto value =
      GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  // Checked only after the finish call, so the result and the error are collected and released
  // even when nobody wants them.
  if (!*then) return;
  catchAll("script evaluated", [&] {
    if (!value) {
      (*then)(false, error.message("The script failed"));
    } else {
      (*then)(true, textOf(value.get()));
    }
  });
}

}  // namespace

WebSignals::WebSignals(WebKitWebView* view, WebKitUserContentManager* content, const std::string& channel,
                       ShellDelegate& delegate)
    : delegate_(delegate) {
  connections_.emplace_back(view, "decide-policy", G_CALLBACK(decidePolicy), &delegate_);
  connections_.emplace_back(view, "load-failed", G_CALLBACK(loadFailed), &delegate_);
  connections_.emplace_back(view, "load-changed", G_CALLBACK(loadChanged), &delegate_);
  connections_.emplace_back(view, "web-process-terminated", G_CALLBACK(processEnded), &delegate_);
  // The detail after the two colons limits the handler to messages of this one channel; the
  // content manager emits them, not the view.
  std::string signal = "script-message-received::" + channel;
  connections_.emplace_back(content, signal.c_str(), G_CALLBACK(messageReceived), &delegate_);
}

void evaluateIn(WebKitWebView* view, const std::string& script, ShellWindow::Evaluated done) {
  // The callback has to pass through a C pointer, so it moves to the heap and belongs to evaluated
  // from here on. The script's length is given explicitly, and the null world name selects the
  // page's own script world.
  auto* callback = new ShellWindow::Evaluated(std::move(done));
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, callback);
}

}  // namespace platform
