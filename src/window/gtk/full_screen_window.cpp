/*
 * Turns toggles, window-state changes and the page's full-screen signals into events for
 * nextFullScreen(), then carries out the actions it returns. apply() is the one place where the
 * state changes.
 */
#include "window/gtk/full_screen_window.h"

#include <utility>

#include "window/gtk/boundary.h"
#include "window/gtk/web_signals.h"

namespace window {
namespace {

constexpr const char* kKey = "kavro-full-screen";

}  // namespace

FullScreenWindow::FullScreenWindow(GtkWindow* window, WebKitWebView* view, std::function<void(bool)> save)
    : window_(window), view_(view), save_(std::move(save)) {
  // A plain pointer with no destroy notify: it lets of() find this object from the window alone,
  // and the destructor has to take it back.
  g_object_set_data(G_OBJECT(window), kKey, this);
  handlers_.emplace_back(window, "window-state-event", G_CALLBACK(stateChanged), this);
  // Handled here rather than by the engine's own handlers, which would also take the player's
  // full screen away when the page's element leaves it.
  handlers_.emplace_back(view, "enter-fullscreen", G_CALLBACK(pageEntered), this);
  handlers_.emplace_back(view, "leave-fullscreen", G_CALLBACK(pageLeft), this);
}

FullScreenWindow::~FullScreenWindow() {
  // Clears the entry only while it is still this object's, so that one set later on the same
  // window survives.
  if (g_object_get_data(G_OBJECT(window_), kKey) == this) g_object_set_data(G_OBJECT(window_), kKey, nullptr);
}

FullScreenWindow* FullScreenWindow::of(GtkWindow* window) {
  return window ? static_cast<FullScreenWindow*>(g_object_get_data(G_OBJECT(window), kKey)) : nullptr;
}

void FullScreenWindow::apply(FullScreenEvent event) {
  FullScreenStep step = nextFullScreen(state_, event);
  // Stored before the actions run, so an event that one of the calls below sets off is judged
  // against the new state.
  state_ = step.state;
  const FullScreenActions& actions = step.actions;
  if (actions.menuBar && save_ && GTK_IS_APPLICATION_WINDOW(window_)) {
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), *actions.menuBar);
  }
  // The element may have left full screen by itself in the meantime, and exitFullscreen() rejects
  // when nothing is full screen, so the script looks first.
  if (actions.leavePage) evaluateIn(view_, "if (document.fullscreenElement) document.exitFullscreen();", nullptr);
  // Presence and value are separate questions: an absent action leaves the window as it is, while
  // a present false takes it out of full screen.
  if (actions.setWindow) {
    if (*actions.setWindow) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
  }
  if (actions.save && save_) save_(*actions.save);
}

gboolean FullScreenWindow::stateChanged(GtkWidget*, GdkEventWindowState* event, FullScreenWindow* self) noexcept {
  // The signal also reports maximizing, focus and the like. Maximizing leaves the full-screen bit
  // out of changed_mask, whatever new_window_state says, and is passed over here.
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return GDK_EVENT_PROPAGATE;
  bool full = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  catchAll("window-state-event",
           [&] { self->apply(full ? FullScreenEvent::WindowEntered : FullScreenEvent::WindowLeft); });
  return GDK_EVENT_PROPAGATE;
}

gboolean FullScreenWindow::pageEntered(WebKitWebView*, FullScreenWindow* self) noexcept {
  catchAll("enter-fullscreen", [&] { self->apply(FullScreenEvent::PageEntered); });
  return TRUE;
}

gboolean FullScreenWindow::pageLeft(WebKitWebView*, FullScreenWindow* self) noexcept {
  catchAll("leave-fullscreen", [&] { self->apply(FullScreenEvent::PageLeft); });
  return TRUE;
}

}  // namespace window
