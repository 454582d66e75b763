#include "window/gtk/web_signals.h"

#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "window/gtk/boundary.h"
#include "window/gtk/engine_errors.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/page_dialogs.h"
#include "window/top_navigation.h"

namespace window {
namespace {

std::string uriOf(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// What the main view's relay said, and the number of the document it was opened in, kept with
// the content manager whose channel carries it.
struct RelayState {
  unsigned opened = 0;  // 0 until the main view's first document is opened
  std::optional<TopNavigationNote> leaving;
  bool shellLoad = false;  // the shell asked for the document now loading
};

// Numbers are never reused, across views too.
uint64_t newNavigationNumber() {
  static uint64_t numbers = 0;
  return ++numbers;
}

constexpr size_t kRecordsKept = 32;

RelayState& relayOf(WebKitUserContentManager* content) {
  constexpr const char* key = "kavro-relay";
  if (auto* state = static_cast<RelayState*>(g_object_get_data(G_OBJECT(content), key))) return *state;
  auto* state = new RelayState;
  g_object_set_data_full(G_OBJECT(content), key, state, [](gpointer data) { delete static_cast<RelayState*>(data); });
  return *state;
}

RelayState& relayOf(WebKitWebView* view) { return relayOf(webkit_web_view_get_user_content_manager(view)); }

// Opens the relay of the main view's newly committed document: from now on its messages are the
// main view's. Numbers are never reused, so a message of an earlier document is not taken.
void openRelay(WebKitWebView* view, const std::string& world) {
  static unsigned documents = 0;
  unsigned number = ++documents;
  relayOf(view).opened = number;
  std::string script = "window.kavroOpen ? window.kavroOpen(" + std::to_string(number) +
                       ") : (window.kavroOpened = " + std::to_string(number) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                      nullptr, nullptr, nullptr);
}

GRef<JSCValue> member(JSCValue* object, const char* name) {
  return GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

std::string stringMember(JSCValue* object, const char* name) {
  auto value = member(object, name);
  return value && jsc_value_is_string(value.get()) ? GText(jsc_value_to_string(value.get())).str() : "";
}

NavigationCause causeOf(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationCause::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationCause::FormSubmitted;
    default:
      return NavigationCause::Other;
  }
}

bool allowResponse(WebKitWebView* view, WebKitResponsePolicyDecision* response, const ViewHooks& hooks) {
  NavigationResponse info;
  info.mainView = hooks.mainView;
  info.view = view;
  info.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(response);
  info.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
  if (const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr) info.url = uri;
  // The request's address, not the answer's: a redirect's answer is still the same navigation.
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  NavigationRecords::Record record = hooks.navigations.find(request ? uriOf(request) : info.url);
  info.navigation = record.number;
  info.userGesture = record.gesture;
  return hooks.delegate->navigationResponse(info);
}

// The engine does not say whether a navigation is the main frame's or a frame's inside the page;
// the main view's relay names the links and forms its top document follows, and whether the
// player's own click or submission did it.
NavigationTarget targetOf(WebKitWebView* view, WebKitNavigationAction* action, const std::string& url,
                          WebKitPolicyDecisionType type, const ViewHooks& hooks, bool& trustedNote) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return NavigationTarget::NewWindow;
  if (!hooks.mainView) return NavigationTarget::AnyFrame;
  RelayState& relay = relayOf(view);
  if (!relay.leaving || !noteNames(*relay.leaving, causeOf(action), url)) return NavigationTarget::AnyFrame;
  trustedNote = relay.leaving->trusted;
  relay.leaving.reset();
  return NavigationTarget::MainFrame;
}

bool allowNavigation(WebKitWebView* view, WebKitNavigationPolicyDecision* navigation, WebKitPolicyDecisionType type,
                     ViewHooks& hooks) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  NavigationAction info;
  info.mainView = hooks.mainView;
  info.view = view;
  info.url = uriOf(webkit_navigation_action_get_request(action));
  bool trustedNote = false;
  info.target = targetOf(view, action, info.url, type, hooks, trustedNote);
  info.userGesture = webkit_navigation_action_is_user_gesture(action) || trustedNote;
  info.navigation = hooks.navigations.asked(info.url, info.userGesture).number;
  return hooks.delegate->navigationAction(info);
}

// A question the shell could not answer is answered no.
gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      ViewHooks* hooks) noexcept {
  bool allow = catchAll("decide-policy", false, [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      return allowResponse(view, WEBKIT_RESPONSE_POLICY_DECISION(decision), *hooks);
    }
    return allowNavigation(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision), type, *hooks);
  });
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean loadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* failingUri, GError* error, ViewHooks* hooks) noexcept {
  bool dealtWith = catchAll("load-failed", false, [&] {
    LoadFailure failure;
    failure.mainView = hooks->mainView;
    failure.view = view;
    failure.url = failingUri ? failingUri : "";
    NavigationRecords::Record record = hooks->navigations.find(failure.url);
    failure.navigation = record.number;
    failure.userGesture = record.gesture;
    failure.kind = loadFailureKindOf(error->domain, error->code);
    failure.message = error->message ? error->message : "";
    return hooks->delegate->loadFailed(failure);
  });
  return dealtWith ? TRUE : FALSE;
}

// The main frame's start: the first sign that a navigation the engine named no frame for is the
// main frame's. A load the engine has not named yet (a screen loaded from memory before the web
// process is up) has nothing to judge; stopping it would stop whichever load is newest.
void mainFrameStarted(WebKitWebView* view, ViewHooks& hooks) {
  if (hooks.mainView) relayOf(view).leaving.reset();  // whatever the relay named has been asked about
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !*uri) return;
  NavigationAction started;
  started.mainView = hooks.mainView;
  started.view = view;
  started.url = uri;
  NavigationRecords::Record record = hooks.navigations.find(started.url);
  started.navigation = record.number;
  started.userGesture = record.gesture;
  if (!hooks.delegate->mainFrameStarted(started)) webkit_web_view_stop_loading(view);
}

// The relay opens for the documents of the app's own scheme and for those the shell loaded.
void mainFrameCommitted(WebKitWebView* view, const ViewHooks& hooks) {
  RelayState& relay = relayOf(view);
  bool shellLoad = std::exchange(relay.shellLoad, false);
  const char* uri = webkit_web_view_get_uri(view);
  std::string prefix = hooks.appScheme + ":";
  if (shellLoad || (uri && !hooks.appScheme.empty() && g_ascii_strncasecmp(uri, prefix.c_str(), prefix.size()) == 0)) {
    openRelay(view, hooks.shellWorld);
  } else {
    relay.opened = 0;  // the documents before it are gone; this one posts nothing
  }
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, ViewHooks* hooks) noexcept {
  catchAll("load-changed", [&] {
    if (event == WEBKIT_LOAD_STARTED) {
      mainFrameStarted(view, *hooks);
    } else if (event == WEBKIT_LOAD_COMMITTED && hooks->mainView) {
      mainFrameCommitted(view, *hooks);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      hooks->delegate->loadFinished(hooks->mainView);
    }
  });
}

void processEnded(WebKitWebView*, WebKitWebProcessTerminationReason, ViewHooks* hooks) noexcept {
  catchAll("web-process-terminated", [&] { hooks->delegate->pageProcessEnded(hooks->mainView); });
}

// The engine asks for a new window's web view; none when the shell makes no popup for it.
GtkWidget* create(WebKitWebView* opener, WebKitNavigationAction* action, ViewHooks* hooks) noexcept {
  return catchAll("create", static_cast<GtkWidget*>(nullptr), [&]() -> GtkWidget* {
    NewWindowRequest request;
    request.linkActivated = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.userGesture = webkit_navigation_action_is_user_gesture(action);
    request.url = uriOf(webkit_navigation_action_get_request(action));
    request.navigation = hooks->navigations.find(request.url).number;
    request.view = opener;
    if (!hooks->delegate->newWindow(request) || !hooks->openPopup) return nullptr;
    return hooks->openPopup(opener);
  });
}

void closeRequested(WebKitWebView* view, ViewHooks* hooks) noexcept {
  catchAll("close", [&] { hooks->delegate->viewClosedByPage(view); });
}

gboolean scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, ViewHooks* hooks) noexcept {
  return catchAll("script-dialog", FALSE, [&] { return runScriptDialog(view, dialog, hooks->dialogTitle); });
}

gboolean fileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, ViewHooks* hooks) noexcept {
  return catchAll("run-file-chooser", FALSE, [&] { return runFileChooser(view, request, hooks->mainWindow); });
}

// Whether the relay that posted value was opened in the main view's current document.
bool fromOpenedRelay(JSCValue* value, const RelayState& relay) {
  auto opened = member(value, "opened");
  return relay.opened != 0 && opened && jsc_value_is_number(opened.get()) &&
         jsc_value_to_double(opened.get()) == static_cast<double>(relay.opened);
}

// {leave: {kind, url}}: the top document follows a link or submits a form; {stay: true}: the page
// kept that click or submission to itself.
void noteLeaving(JSCValue* value, RelayState& relay) {
  auto leave = member(value, "leave");
  if (!leave || !jsc_value_is_object(leave.get())) {
    relay.leaving.reset();
    return;
  }
  std::string kind = stringMember(leave.get(), "kind");
  TopNavigationNote note;
  note.kind = kind == "form" ? TopNavigationNote::Kind::Form : TopNavigationNote::Kind::Link;
  note.url = stringMember(leave.get(), "url");
  auto trusted = member(leave.get(), "trusted");
  note.trusted = trusted && jsc_value_is_boolean(trusted.get()) && jsc_value_to_boolean(trusted.get());
  if (kind == "link" || kind == "form") relay.leaving = note;
}

// The relay posts {body, href, opened}: the page's message, the posting frame's own address and
// the number of the document the relay was opened in; or a note about the top document leaving.
void messageReceived(WebKitUserContentManager* content, WebKitJavascriptResult* result, ShellDelegate* delegate,
                     bool mainView) noexcept {
  catchAll("script-message-received", [&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(value)) return;
    RelayState& relay = relayOf(content);
    bool fromMainView = mainView && fromOpenedRelay(value, relay);
    if (jsc_value_object_has_property(value, "leave") || jsc_value_object_has_property(value, "stay")) {
      if (fromMainView) noteLeaving(value, relay);
      return;
    }
    auto body = member(value, "body");
    ScriptMessage message;
    message.fromMainView = fromMainView;
    message.fromMainFrame = true;  // the relay runs in the top frame only
    if (body && jsc_value_is_object(body.get())) message.body = GText(jsc_value_to_json(body.get(), 0)).str();
    message.frameURL = stringMember(value, "href");
    delegate->scriptMessage(message);
  });
}

void mainViewMessage(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                     ShellDelegate* delegate) noexcept {
  messageReceived(content, result, delegate, true);
}

void popupMessage(WebKitUserContentManager* content, WebKitJavascriptResult* result, ShellDelegate* delegate) noexcept {
  messageReceived(content, result, delegate, false);
}

// The result of evaluateIn's script: a string as it is, anything else as JSON text.
std::string textOf(JSCValue* value) {
  if (jsc_value_is_string(value)) return GText(jsc_value_to_string(value)).str();
  return GText(jsc_value_to_json(value, 0)).str();
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<ShellWindow::Evaluated> then(static_cast<ShellWindow::Evaluated*>(data));
  GErrorPtr error;
  auto value =
      GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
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

NavigationRecords::Record NavigationRecords::asked(const std::string& url, bool gesture) {
  recent_.push_back({newNavigationNumber(), url, gesture});
  if (recent_.size() > kRecordsKept) recent_.pop_front();
  return recent_.back();
}

NavigationRecords::Record NavigationRecords::find(const std::string& url) const {
  for (auto record = recent_.rbegin(); record != recent_.rend(); ++record) {
    if (record->url == url) return *record;
  }
  return {newNavigationNumber(), url, false};
}

void shellLoads(WebKitWebView* view) { relayOf(view).shellLoad = true; }

WebSignals::WebSignals(WebKitWebView* view, ViewHooks hooks) : hooks_(std::move(hooks)) {
  connections_.emplace_back(view, "decide-policy", G_CALLBACK(decidePolicy), &hooks_);
  connections_.emplace_back(view, "load-failed", G_CALLBACK(loadFailed), &hooks_);
  connections_.emplace_back(view, "load-changed", G_CALLBACK(loadChanged), &hooks_);
  connections_.emplace_back(view, "web-process-terminated", G_CALLBACK(processEnded), &hooks_);
  connections_.emplace_back(view, "create", G_CALLBACK(create), &hooks_);
  connections_.emplace_back(view, "close", G_CALLBACK(closeRequested), &hooks_);
  connections_.emplace_back(view, "script-dialog", G_CALLBACK(scriptDialog), &hooks_);
  connections_.emplace_back(view, "run-file-chooser", G_CALLBACK(fileChooser), &hooks_);
}

Connection connectMessages(WebKitUserContentManager* content, const std::string& channel, bool mainView,
                           ShellDelegate& delegate) {
  std::string signal = "script-message-received::" + channel;
  return Connection(content, signal.c_str(), mainView ? G_CALLBACK(mainViewMessage) : G_CALLBACK(popupMessage),
                    &delegate);
}

void evaluateIn(WebKitWebView* view, const std::string& script, ShellWindow::Evaluated done, const std::string& world) {
  auto* callback = new ShellWindow::Evaluated(std::move(done));
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      world.empty() ? nullptr : world.c_str(), nullptr, nullptr, evaluated, callback);
}

}  // namespace window
