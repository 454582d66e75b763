#include "window/gtk/popup_window.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/lifetime.h"
#include "window/gtk/boundary.h"
#include "window/gtk/connection.h"
#include "window/gtk/full_screen_window.h"
#include "window/gtk/gobject_ptr.h"
#include "window/gtk/key_routing.h"
#include "window/gtk/web_signals.h"
#include "window/shell_window.h"

namespace window {

struct PopupWindow::Impl {
  ~Impl() {
    // Disconnect before destroying, so no callback reaches a popup that is going away.
    signals.reset();
    fullScreen.reset();
    handlers.clear();
    gtk_widget_destroy(GTK_WIDGET(window.get()));
  }

  void readRequestedSize();
  static void readyToShow(WebKitWebView* view, Impl* self) noexcept;
  static gboolean closing(GtkWidget*, GdkEvent*, Impl* self) noexcept;

  ShellDelegate* delegate = nullptr;
  PopupWindow* owner = nullptr;  // the handle the delegate holds
  GRef<WebKitWebView> view;
  GRef<GtkWindow> window;  // ours besides GTK's list of windows
  std::unique_ptr<WebSignals> signals;
  std::unique_ptr<FullScreenWindow> fullScreen;  // keeps no preference: that is the main window's
  std::vector<Connection> handlers;
  bool closed = false;
  std::optional<int> width, height;  // what the page's window features asked for
  platform::Lifetime life;           // last, so its work stops first
};

namespace {

std::optional<int> given(int value) { return value > 0 ? std::optional<int>(value) : std::nullopt; }

}  // namespace

// The engine applies the page's window features to the new view's geometry right after it is
// made, and only the sizes the page gave; its own default frame (the opener's) replaces them
// with a later message. Work posted to the main loop from the making runs between the two.
void PopupWindow::Impl::readRequestedSize() {
  GdkRectangle geometry = {0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view.get()), &geometry);
  width = given(geometry.width);
  height = given(geometry.height);
}

void PopupWindow::Impl::readyToShow(WebKitWebView* view, Impl* self) noexcept {
  catchAll("ready-to-show", [&] {
    WindowSize size = self->delegate->popupSize(self->width, self->height);
    GtkWindow* window = self->window.get();
    gtk_window_set_default_size(window, size.width, size.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_window_present(window);
  });
}

// The window hides at once; the delegate lets go of it (and so destroys it) later.
gboolean PopupWindow::Impl::closing(GtkWidget* window, GdkEvent*, Impl* self) noexcept {
  if (self->closed) return GDK_EVENT_STOP;
  self->closed = true;
  gtk_widget_hide(window);
  catchAll("delete-event", [self] { self->delegate->popupClosing(*self->owner); });
  return GDK_EVENT_STOP;
}

PopupWindow::PopupWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

PopupWindow::~PopupWindow() = default;

// Straight to the close button's path: GTK closes only a window that has been shown.
void PopupWindow::close() { Impl::closing(GTK_WIDGET(impl_->window.get()), nullptr, impl_.get()); }

const void* PopupWindow::view() const { return impl_->view.get(); }

void PopupWindow::load(const std::string& url) { webkit_web_view_load_uri(impl_->view.get(), url.c_str()); }

GtkWidget* openPopup(WebKitWebView* opener, const PopupSetup& setup) {
  auto impl = std::make_unique<PopupWindow::Impl>();
  impl->delegate = setup.delegate;
  GApplication* application = g_application_get_default();
  GtkWidget* frame =
      application ? gtk_application_window_new(GTK_APPLICATION(application)) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (GTK_IS_APPLICATION_WINDOW(frame)) gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(frame), FALSE);
  impl->window = GRef<GtkWindow>::retain(GTK_WINDOW(frame));
  gtk_window_set_title(impl->window.get(), setup.title.c_str());

  // The window takes the view's floating reference; the engine is handed the view as made.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                            setup.content, "settings", webkit_web_view_get_settings(opener),
                                            "website-policies", webkit_web_view_get_website_policies(opener), nullptr));
  gtk_container_add(GTK_CONTAINER(frame), GTK_WIDGET(view));
  impl->view = GRef<WebKitWebView>::retain(view);

  ViewHooks hooks;
  hooks.delegate = setup.delegate;
  hooks.mainView = false;
  hooks.openPopup = setup.openPopup;
  hooks.dialogTitle = setup.title;
  hooks.mainWindow = setup.mainWindow;
  impl->signals = std::make_unique<WebSignals>(view, std::move(hooks));
  impl->fullScreen = std::make_unique<FullScreenWindow>(GTK_WINDOW(frame), view, nullptr);
  PopupWindow::Impl* self = impl.get();
  impl->handlers.emplace_back(view, "ready-to-show", G_CALLBACK(PopupWindow::Impl::readyToShow), self);
  impl->handlers.emplace_back(frame, "delete-event", G_CALLBACK(PopupWindow::Impl::closing), self);
  impl->handlers.push_back(routeKeys(GTK_WINDOW(frame), *setup.delegate));
  impl->life.post([self] { catchAll("popup features", [self] { self->readRequestedSize(); }); });

  setup.delegate->popupOpened(std::make_unique<PopupWindow>(std::move(impl)));
  return GTK_WIDGET(view);
}

}  // namespace window
