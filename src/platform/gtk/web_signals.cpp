#include "platform/gtk/web_signals.h"

#include <jsc/jsc.h>

#include <memory>
#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace platform {
namespace {

std::string uriOf(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      ShellDelegate* delegate) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    NavigationResponse info;
    info.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(response);
    info.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    if (const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr) info.url = uri;
    if (delegate->navigationResponse(info)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationAction info;
  info.url = uriOf(request);
  info.hasTargetFrame = type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  info.targetIsMainFrame = info.hasTargetFrame;
  // The engine does not say whether a navigation is the main frame's or a frame's inside the page.
  info.frameKnown = !info.hasTargetFrame;
  if (delegate->navigationAction(info)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, ShellDelegate* delegate) {
  LoadFailure failure;
  failure.url = failingUri ? failingUri : "";
  failure.domain = g_quark_to_string(error->domain);
  failure.code = error->code;
  failure.message = error->message ? error->message : "";
  return delegate->loadFailed(failure) ? TRUE : FALSE;
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, ShellDelegate* delegate) {
  if (event == WEBKIT_LOAD_STARTED) {
    const char* uri = webkit_web_view_get_uri(view);
    delegate->mainFrameStarted(uri ? uri : "");
  } else if (event == WEBKIT_LOAD_FINISHED) {
    delegate->loadFinished(true);
  }
}

void processEnded(WebKitWebView*, WebKitWebProcessTerminationReason, ShellDelegate* delegate) {
  delegate->pageProcessEnded(true);
}

// The relay posts {body, href}: the page's message and the posting frame's own address.
void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, ShellDelegate* delegate) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value)) return;
  auto body = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "body"));
  auto href = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "href"));
  ScriptMessage message;
  message.fromMainView = true;
  message.fromMainFrame = true;  // the relay runs in the top frame only
  if (body && jsc_value_is_object(body.get())) message.body = GText(jsc_value_to_json(body.get(), 0)).str();
  if (href && jsc_value_is_string(href.get())) message.frameURL = GText(jsc_value_to_string(href.get())).str();
  delegate->scriptMessage(message);
}

}  // namespace

WebSignals::WebSignals(WebKitWebView* view, WebKitUserContentManager* content, const std::string& channel,
                       ShellDelegate& delegate)
    : view_(view), content_(content), delegate_(delegate) {
  viewHandlers_.push_back(g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), &delegate_));
  viewHandlers_.push_back(g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), &delegate_));
  viewHandlers_.push_back(g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), &delegate_));
  viewHandlers_.push_back(g_signal_connect(view_, "web-process-terminated", G_CALLBACK(processEnded), &delegate_));
  std::string signal = "script-message-received::" + channel;
  messageHandler_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(messageReceived), &delegate_);
}

WebSignals::~WebSignals() {
  for (gulong handler : viewHandlers_) g_signal_handler_disconnect(view_, handler);
  g_signal_handler_disconnect(content_, messageHandler_);
}

void evaluateIn(WebKitWebView* view, const std::string& script, ShellWindow::Evaluated done) {
  auto* callback = new ShellWindow::Evaluated(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ShellWindow::Evaluated> then(static_cast<ShellWindow::Evaluated*>(data));
        GError* error = nullptr;
        auto value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (!*then) {
          if (error) g_error_free(error);
          return;
        }
        if (!value) {
          std::string message = error && error->message ? error->message : "The script failed";
          if (error) g_error_free(error);
          (*then)(false, message);
          return;
        }
        if (jsc_value_is_string(value.get())) {
          (*then)(true, GText(jsc_value_to_string(value.get())).str());
        } else {
          (*then)(true, GText(jsc_value_to_json(value.get(), 0)).str());
        }
      },
      callback);
}

}  // namespace platform
