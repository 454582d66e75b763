#include "window/gtk/key_routing.h"

#include <optional>

#include "window/gtk/boundary.h"
#include "window/gtk/full_screen_window.h"

namespace window {
namespace {

KeyPress plain(const GdkEventKey* event) {
  KeyPress key;
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  key.key = name ? name : "";
  key.control = event->state & GDK_CONTROL_MASK;
  key.shift = event->state & GDK_SHIFT_MASK;
  key.alt = event->state & GDK_MOD1_MASK;
  key.super = event->state & (GDK_SUPER_MASK | GDK_MOD4_MASK);
  return key;
}

void activate(const char* action) {
  if (GApplication* application = g_application_get_default()) {
    g_action_group_activate_action(G_ACTION_GROUP(application), action, nullptr);
  }
}

// The window's own commands act on the window the key was pressed in.
void run(MenuCommand command, GtkWindow* window) {
  switch (command) {
    case MenuCommand::Hide:
      return activate("hide");
    case MenuCommand::Quit:
      return activate("quit");
    case MenuCommand::Reload:
      return activate("reload");
    case MenuCommand::FullScreen:
      if (FullScreenWindow* full = FullScreenWindow::of(window)) full->toggle();
      return;
    case MenuCommand::LeaveFullScreen:
      if (FullScreenWindow* full = FullScreenWindow::of(window)) full->leave();
      return;
    case MenuCommand::Minimize:
      return gtk_window_iconify(window);
    case MenuCommand::Close:
      return gtk_window_close(window);
  }
}

gboolean keyPressed(GtkWidget* widget, GdkEventKey* event, ShellDelegate* delegate) noexcept {
  GtkWindow* window = GTK_WINDOW(widget);
  KeyPress key = plain(event);
  catchAll("key-press-event", [&] { delegate->keyBeforePage(key); });
  // The web view answers yes while the page has the key; it answers no when the engine sends
  // back a key the page left.
  if (gtk_window_propagate_key_event(window, event)) return GDK_EVENT_STOP;
  auto command =
      catchAll("key-press-event", std::optional<MenuCommand>(), [&] { return delegate->keyLeftByPage(key); });
  if (command) {
    run(*command, window);
    return GDK_EVENT_STOP;
  }
  // The window's own key bindings (moving the focus), as its default handler would, without
  // the accelerators.
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return GDK_EVENT_STOP;
}

}  // namespace

Connection routeKeys(GtkWindow* window, ShellDelegate& delegate) {
  return Connection(window, "key-press-event", G_CALLBACK(keyPressed), &delegate);
}

}  // namespace window
