#include "window/gtk/pointer_lock.h"

#include <webkit2/webkit2.h>

#include <cmath>
#include <utility>

#include "window/gtk/web_signals.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace window {
namespace {

GdkDevice* pointerOf(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

PointerLock::PointerLock(GtkWindow* window, GtkWidget* view, std::string shellWorld)
    : window_(window), view_(view), shellWorld_(std::move(shellWorld)) {
  // Connected before the view's own handler runs, so the event can be rewritten or swallowed.
  motion_ = Connection(view_, "motion-notify-event", G_CALLBACK(motion), this);
}

PointerLock::~PointerLock() { unlock(); }

void PointerLock::lock() {
  if (locked_) return;
  GdkWindow* frame = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(view_);
  if (!frame || !display) return;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    askEngine(true);
    return;
  }
#endif
  GdkRectangle extents;
  gdk_window_get_frame_extents(frame, &extents);
  centreX_ = extents.x + extents.width / 2.0;
  centreY_ = extents.y + extents.height / 2.0;

  auto blank = GRef<GdkCursor>::adopt(gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkGrabStatus status = gdk_seat_grab(seat, gtk_widget_get_window(view_), GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE,
                                       blank.get(), nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) return;
  locked_ = true;
  park();
}

void PointerLock::unlock() {
  if (!locked_) return;
  locked_ = false;
  if (engines_) {
    askEngine(false);
    return;
  }
  offsetX_ = shownX_ - parkedX_;
  offsetY_ = shownY_ - parkedY_;
  if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view_))) gdk_seat_ungrab(seat);
}

// The whole page is the locked element, so the page's own listeners see the movement wherever
// they listen; the engine hides the cursor and reports relative movement.
void PointerLock::askEngine(bool on) {
  const char* script = on ? "document.documentElement.requestPointerLock()" : "document.exitPointerLock()";
  evaluateIn(WEBKIT_WEB_VIEW(view_), script, nullptr, shellWorld_.c_str());
  engines_ = on;
  locked_ = on;
}

void PointerLock::park() noexcept {
  GdkDevice* pointer = pointerOf(view_);
  if (!pointer) return;
  gdk_device_warp(pointer, gtk_widget_get_screen(view_), static_cast<int>(std::lround(centreX_)),
                  static_cast<int>(std::lround(centreY_)));
  // Where the cursor really landed: the motion that reports arriving there is not a movement.
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  parkedX_ = x;
  parkedY_ = y;
}

gboolean PointerLock::motion(GtkWidget*, GdkEventMotion* event, PointerLock* self) noexcept {
  // The engine's lock reads relative movement from the compositor itself.
  if (self->engines_) return GDK_EVENT_PROPAGATE;
  if (!self->locked_) {
    event->x_root += self->offsetX_;
    event->y_root += self->offsetY_;
  } else {
    double dx = event->x_root - self->parkedX_;
    double dy = event->y_root - self->parkedY_;
    // Swallowed, not shown as a zero step: the view drops a queued step when the next arrives.
    if (dx == 0 && dy == 0) return GDK_EVENT_STOP;
    event->x_root = self->shownX_ + dx;
    event->y_root = self->shownY_ + dy;
    self->park();
  }
  self->shownX_ = event->x_root;
  self->shownY_ = event->y_root;
  return GDK_EVENT_PROPAGATE;
}

}  // namespace window
