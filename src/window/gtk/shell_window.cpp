#include "window/gtk/gtk_desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/lifetime.h"
#include "platform/log.h"
#include "window/gtk/banner.h"
#include "window/gtk/boundary.h"
#include "window/gtk/connection.h"
#include "window/gtk/data_overlay.h"
#include "window/gtk/full_screen_window.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/gpu_report.h"
#include "window/gtk/key_routing.h"
#include "window/gtk/pointer_lock.h"
#include "window/gtk/popup_window.h"
#include "window/gtk/splash.h"
#include "window/gtk/uri_scheme_task.h"
#include "window/gtk/web_signals.h"
#include "window/gtk/webkit_compat.h"
#include "window/page_sandbox.h"
#include "window/saved_frame.h"
#include "window/shell_delegate.h"

namespace window {

class GtkShellWindow final : public ShellWindow {
 public:
  GtkShellWindow(ShellDelegate& delegate, const WebSetup& web, const WindowSetup& window);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  void loadURL(const std::string& url) override;
  void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) override;
  void reload() override;
  std::string currentURL() const override;
  void evaluate(const std::string& script, Evaluated done) override;
  void evaluateInShellWorld(const std::string& script, Evaluated done) override;
  void readGpuReport(Evaluated done) override;
  void present() override;
  bool isActive() const override;
  void toggleFullScreen() override;
  bool lockPointer(bool on) override;
  void setBanner(const std::string& text, bool updateButton, bool visible) override;
  bool hasDataOverlay() const override;
  void showDataOverlay(const std::string& title, const std::string& body) override;
  void setDataTitle(const std::string& title) override;
  void setDataProgress(double value, double maximum) override;
  void hideDataBar() override;
  void removeDataOverlay() override;
  void openOutside(const std::string& url) override;
  void showAbout(const std::string& credits) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct GtkShellWindow::Impl {
  Impl(ShellDelegate& d, const WebSetup& web, const WindowSetup& window);
  ~Impl();

  void buildFrame(const WindowSetup& setup);
  void paintFirstFrame();
  void buildWebView(const WebSetup& web);
  GRef<WebKitUserContentManager> contentManager(const WebSetup& web) const;
  void buildWindow(const WindowSetup& setup);
  void restoreFrame(const std::optional<std::string>& saved);
  void scheduleFrameSave();
  void saveFrame();
  static gboolean closing(GtkWidget*, GdkEvent*, Impl* self) noexcept;
  static void activeChanged(GObject* window, GParamSpec*, Impl* self) noexcept;
  static gboolean configured(GtkWidget*, GdkEvent*, Impl* self) noexcept;

  ShellDelegate& delegate;
  WebSetup web;
  WindowSetup setup;
  GRef<GtkCssProvider> style;  // on the screen while the window lives
  GRef<WebKitWebContext> context;
  GRef<WebKitUserContentManager> content;
  GRef<WebKitUserContentManager> popupContent;  // every popup's: the same scripts and channel
  PopupSetup popups;
  GRef<WebKitWebView> view;        // ours (its floating reference, sunk) besides the overlay's
  GRef<GtkWindow> window;          // ours besides GTK's list of windows; destroyed with the shell
  GtkOverlay* overlay = nullptr;   // the window's
  std::unique_ptr<Splash> splash;  // until the first page has drawn
  std::unique_ptr<WebSignals> signals;
  std::unique_ptr<Banner> banner;
  std::unique_ptr<DataOverlay> data;
  std::unique_ptr<PointerLock> pointer;
  std::unique_ptr<FullScreenWindow> fullScreen;
  std::vector<Connection> windowHandlers;  // and the content managers' channels
  platform::TimerId frameTimer = 0;
  platform::Lifetime life;  // last, so the callbacks it guards stop first when the shell goes
};

namespace {

const char* kStyle = R"(
#kavro-banner { background-color: rgba(30, 31, 34, 0.92); border-bottom: 1px solid rgba(255, 255, 255, 0.08); }
#kavro-banner-text { color: rgba(235, 235, 235, 1); }
#kavro-data-layer { background-color: rgba(6, 8, 10, 0.88); }
#kavro-data-card { background-color: rgb(18, 26, 17); border: 1px solid rgb(41, 54, 36); border-radius: 14px; }
#kavro-data-title { color: rgb(237, 242, 230); font-size: 14px; font-weight: 500; }
#kavro-data-body { color: rgb(153, 173, 143); font-size: 12px; }
#kavro-data-bar trough, #kavro-data-bar progress { min-height: 8px; }
)";

GRef<GtkCssProvider> installStyle(const std::string& background) {
  auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  std::string text = std::string(kStyle) + "window.kavro-main { background-color: " + background + "; }\n";
  GErrorPtr error;
  if (!gtk_css_provider_load_from_data(css.get(), text.c_str(), -1, error.out())) {
    g_warning("the window's style does not load: %s", error.message("no reason given").c_str());
  }
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return css;
}

// Says how the page's frames are paced, as read back from the settings.
void paceFrames(WebKitSettings* settings, bool near60) {
  std::optional<bool> paced = setEngineFeature(settings, "PreferPageRenderingUpdatesNear60FPS", near60);
  if (!paced) {
    platform::logEvent("frame rate: the engine's own (it has no setting for it)");
  } else {
    platform::logEvent(*paced ? "frame rate: near 60 a second" : "frame rate: the display's own");
  }
}

}  // namespace

// The window comes first and draws its first frame, the launcher's background and title, before
// the engine starts: the engine's start takes about half a second, and a window with nothing of
// Kavro in it for that long looks like nothing happened.
GtkShellWindow::Impl::Impl(ShellDelegate& d, const WebSetup& w, const WindowSetup& s) : delegate(d), web(w), setup(s) {
  buildFrame(s);
  paintFirstFrame();
  buildWebView(w);
  buildWindow(s);
}

GtkShellWindow::Impl::~Impl() {
  // Disconnect before destroying, so no callback reaches a shell that is going away.
  pointer.reset();
  fullScreen.reset();
  signals.reset();
  banner.reset();
  data.reset();
  splash.reset();
  windowHandlers.clear();
  gtk_widget_destroy(GTK_WIDGET(window.get()));
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style.get()));
}

void GtkShellWindow::Impl::buildFrame(const WindowSetup& s) {
  style = installStyle(s.background);
  GApplication* application = g_application_get_default();
  window = GRef<GtkWindow>::retain(GTK_WINDOW(application ? gtk_application_window_new(GTK_APPLICATION(application))
                                                          : gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* frame = window.get();
  gtk_window_set_title(frame, s.title.c_str());
  gtk_window_set_default_size(frame, s.width, s.height);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(frame)), "kavro-main");
  gtk_window_set_position(frame, GTK_WIN_POS_CENTER);
  restoreFrame(s.savedFrame);

  overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_widget_set_size_request(GTK_WIDGET(overlay), s.minWidth, s.minHeight);
  gtk_container_add(GTK_CONTAINER(frame), GTK_WIDGET(overlay));
  if (!s.splashTitle.empty()) splash = std::make_unique<Splash>(GTK_WIDGET(overlay), s.splashTitle);
  gtk_widget_show_all(GTK_WIDGET(frame));
}

// Runs the main loop until the window has drawn once, for at most 300 ms (a window manager that
// is slow to map it must not hold the start). Nothing of the shell is waiting on the loop yet.
void GtkShellWindow::Impl::paintFirstFrame() {
  struct Wait {
    bool drawn = false;
    bool late = false;
  } wait;
  Connection drawn(window.get(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, Wait* w) noexcept -> gboolean {
                     w->drawn = true;
                     return GDK_EVENT_PROPAGATE;
                   }),
                   &wait);
  // Closed this early, the window stays: the shell is not listening yet.
  Connection kept(window.get(), "delete-event",
                  G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) noexcept -> gboolean { return GDK_EVENT_STOP; }),
                  nullptr);
  guint timer = g_timeout_add(
      300,
      +[](gpointer w) noexcept -> gboolean {
        static_cast<Wait*>(w)->late = true;
        return G_SOURCE_REMOVE;
      },
      &wait);
  while (!wait.drawn && !wait.late) g_main_context_iteration(nullptr, TRUE);
  if (!wait.late) g_source_remove(timer);
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window.get())));
}

void GtkShellWindow::Impl::buildWebView(const WebSetup& w) {
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", w.dataDir.c_str(), "base-cache-directory", w.cacheDir.c_str(), nullptr));
  context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Before the first web view starts a page process; the pages need no path of the player's.
  webkit_web_context_set_sandbox_enabled(context.get(), pageSandbox().on);
  std::string cookies = w.dataDir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  // The engine and its tasks keep these past the shell, hence the guard.
  SchemeCallbacks scheme;
  scheme.started =
      life.guard([this](std::shared_ptr<SchemeTask> task) { delegate.schemeTaskStarted(std::move(task)); });
  scheme.stopped = life.guard([this](const std::shared_ptr<SchemeTask>& task) { delegate.schemeTaskStopped(task); });
  registerAppScheme(context.get(), w.scheme.c_str(), std::move(scheme));

  content = contentManager(w);
  popupContent = contentManager(w);
  windowHandlers.push_back(connectMessages(content.get(), w.channel, true, delegate));
  windowHandlers.push_back(connectMessages(popupContent.get(), w.channel, false, delegate));

  // A page's script opens a window only while it handles the player's click or key.
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new_with_settings(
      "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr));
  std::string name = w.applicationName.substr(0, w.applicationName.find('/'));
  std::string version = w.applicationName.find('/') == std::string::npos
                            ? std::string()
                            : w.applicationName.substr(w.applicationName.find('/') + 1);
  webkit_settings_set_user_agent_with_application_details(settings.get(), name.c_str(), version.c_str());
  paceFrames(settings.get(), w.near60FramesPerSecond);
  auto policies = GRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  view = GRef<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
                   "settings", settings.get(), "website-policies", policies.get(), nullptr)));
}

GRef<WebKitUserContentManager> GtkShellWindow::Impl::contentManager(const WebSetup& w) const {
  auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto addScript = [&](const std::string& source, WebKitUserContentInjectedFrames frames, const char* world) {
    GOwned<WebKitUserScript, webkit_user_script_unref> script(
        world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(manager.get(), script.get());
  };
  // The relay listens before the page's stand-in can post.
  addScript(w.relayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, w.shellWorld.c_str());
  addScript(w.everyFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  addScript(w.topFrameScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(manager.get(), w.channel.c_str(),
                                                                       w.shellWorld.c_str());
  return manager;
}

// The web view, and everything that works on it.
void GtkShellWindow::Impl::buildWindow(const WindowSetup& s) {
  GtkWindow* frame = window.get();
  GdkRGBA background;
  if (gdk_rgba_parse(&background, s.background.c_str())) webkit_web_view_set_background_color(view.get(), &background);

  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view.get()));
  if (splash) splash->follow(view.get(), web.shellWorld);
  banner = std::make_unique<Banner>(overlay, [this] { delegate.downloadUpdate(); });
  data = std::make_unique<DataOverlay>(overlay, [this] { delegate.playNowFromData(); });

  windowHandlers.emplace_back(frame, "delete-event", G_CALLBACK(closing), this);
  windowHandlers.emplace_back(frame, "notify::is-active", G_CALLBACK(activeChanged), this);
  windowHandlers.emplace_back(frame, "configure-event", G_CALLBACK(configured), this);
  windowHandlers.push_back(routeKeys(frame, delegate));

  popups.delegate = &delegate;
  popups.content = popupContent.get();
  popups.title = s.title;
  popups.mainWindow = frame;
  popups.openPopup = [this](WebKitWebView* opener) { return openPopup(opener, popups); };
  ViewHooks hooks;
  hooks.delegate = &delegate;
  hooks.mainView = true;
  hooks.openPopup = popups.openPopup;
  hooks.dialogTitle = s.title;
  hooks.mainWindow = frame;
  hooks.shellWorld = web.shellWorld;
  hooks.appScheme = web.scheme;
  signals = std::make_unique<WebSignals>(view.get(), std::move(hooks));

  pointer = std::make_unique<PointerLock>(frame, GTK_WIDGET(view.get()), web.shellWorld);
  fullScreen = std::make_unique<FullScreenWindow>(frame, view.get(), [this](bool entered) {
    catchAll("full screen", [&] { delegate.fullScreenChanged(entered); });
  });
  gtk_widget_show_all(GTK_WIDGET(frame));
  gtk_widget_grab_focus(GTK_WIDGET(view.get()));
  gtk_window_present(frame);
}

gboolean GtkShellWindow::Impl::closing(GtkWidget*, GdkEvent*, Impl* self) noexcept {
  catchAll("delete-event", [self] { self->delegate.windowClosing(); });
  return GDK_EVENT_PROPAGATE;
}

void GtkShellWindow::Impl::activeChanged(GObject* window, GParamSpec*, Impl* self) noexcept {
  if (gtk_window_is_active(GTK_WINDOW(window))) return;
  catchAll("notify::is-active", [self] { self->delegate.windowDeactivated(); });
}

gboolean GtkShellWindow::Impl::configured(GtkWidget*, GdkEvent*, Impl* self) noexcept {
  catchAll("configure-event", [self] { self->scheduleFrameSave(); });
  return GDK_EVENT_PROPAGATE;
}

void GtkShellWindow::Impl::restoreFrame(const std::optional<std::string>& saved) {
  auto frame = saved ? savedFrameOf(*saved) : std::nullopt;
  if (!frame || frame->width < setup.minWidth || frame->height < setup.minHeight) return;
  gtk_window_set_position(window.get(), GTK_WIN_POS_NONE);
  gtk_window_set_default_size(window.get(), frame->width, frame->height);
  gtk_window_move(window.get(), frame->x, frame->y);
}

// The frame is saved once it has stopped changing for a moment, and never while full screen
// or maximized, so the next start gets the ordinary frame back.
void GtkShellWindow::Impl::scheduleFrameSave() {
  if (frameTimer) life.cancel(frameTimer);
  frameTimer = life.after(0.4, [this] {
    frameTimer = 0;
    catchAll("frame save", [this] { saveFrame(); });
  });
}

void GtkShellWindow::Impl::saveFrame() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.get()));
  if (!gdk || !setup.saveFrame) return;
  if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED)) return;
  SavedFrame frame;
  gtk_window_get_position(window.get(), &frame.x, &frame.y);
  gtk_window_get_size(window.get(), &frame.width, &frame.height);
  setup.saveFrame(savedFrameText(frame));
}

GtkShellWindow::GtkShellWindow(ShellDelegate& delegate, const WebSetup& web, const WindowSetup& window)
    : impl_(std::make_unique<Impl>(delegate, web, window)) {}

GtkShellWindow::~GtkShellWindow() = default;

void GtkShellWindow::loadURL(const std::string& url) {
  shellLoads(impl_->view.get());
  webkit_web_view_load_uri(impl_->view.get(), url.c_str());
}

void GtkShellWindow::loadHTML(const std::string& html, const std::optional<std::string>& baseURL) {
  shellLoads(impl_->view.get());
  webkit_web_view_load_html(impl_->view.get(), html.c_str(), baseURL ? baseURL->c_str() : nullptr);
}

void GtkShellWindow::reload() { webkit_web_view_reload(impl_->view.get()); }

std::string GtkShellWindow::currentURL() const {
  const char* uri = webkit_web_view_get_uri(impl_->view.get());
  return uri ? uri : "";
}

void GtkShellWindow::evaluate(const std::string& script, Evaluated done) {
  evaluateIn(impl_->view.get(), script, std::move(done));
}

void GtkShellWindow::evaluateInShellWorld(const std::string& script, Evaluated done) {
  evaluateIn(impl_->view.get(), script, std::move(done), impl_->web.shellWorld);
}
void GtkShellWindow::readGpuReport(Evaluated done) { window::readGpuReport(impl_->context.get(), std::move(done)); }

void GtkShellWindow::present() { gtk_window_present(impl_->window.get()); }

bool GtkShellWindow::isActive() const { return gtk_window_is_active(impl_->window.get()); }

void GtkShellWindow::toggleFullScreen() { impl_->fullScreen->toggle(); }

bool GtkShellWindow::lockPointer(bool on) {
  if (!on) {
    impl_->pointer->unlock();
    return false;
  }
  impl_->pointer->lock();
  return impl_->pointer->locked();
}

void GtkShellWindow::setBanner(const std::string& text, bool updateButton, bool visible) {
  impl_->banner->set(text, updateButton, visible);
}

bool GtkShellWindow::hasDataOverlay() const { return impl_->data->shown(); }
void GtkShellWindow::showDataOverlay(const std::string& title, const std::string& body) {
  impl_->data->show(title, body);
}
void GtkShellWindow::setDataTitle(const std::string& title) { impl_->data->setTitle(title); }
void GtkShellWindow::setDataProgress(double value, double maximum) { impl_->data->setProgress(value, maximum); }
void GtkShellWindow::hideDataBar() { impl_->data->hideBar(); }
void GtkShellWindow::removeDataOverlay() { impl_->data->remove(); }

void GtkShellWindow::openOutside(const std::string& url) {
  // Nothing to do when no application takes the address.
  gtk_show_uri_on_window(impl_->window.get(), url.c_str(), GDK_CURRENT_TIME, nullptr);
}

void GtkShellWindow::showAbout(const std::string& credits) {
  // GTK's list of windows holds the dialog until its response destroys it.
  GtkWidget* about = gtk_about_dialog_new();
  gtk_window_set_transient_for(GTK_WINDOW(about), impl_->window.get());
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), impl_->setup.title.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), impl_->setup.version.c_str());
  // The application's icon, which the About box takes only by name.
  if (const gchar* icon = gtk_window_get_default_icon_name()) {
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about), icon);
  }
  gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(about), credits.c_str());
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

std::unique_ptr<ShellWindow> makeGtkShellWindow(ShellDelegate& delegate, const WebSetup& web,
                                                const WindowSetup& window) {
  return std::make_unique<GtkShellWindow>(delegate, web, window);
}

}  // namespace window
