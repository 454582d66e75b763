#pragma once
// Pointer lock on X11 through GDK: the cursor is hidden by a grab, parked at the window's centre
// after every movement, and the web view still sees the movement. The engine computes each
// event's movement from its root coordinates and the previous event's, so the root coordinates
// it is shown form one continuous path: while locked they move by each real step away from the
// parked point (the motion of parking itself is swallowed), and after the lock they go on
// from where that path ended.
//
// On Wayland a client may not warp the pointer; there the lock is the web engine's own, which
// holds the pointer through the compositor's pointer-constraints and relative-pointer protocols
// (the window runs on Wayland only where the compositor has both, see display_backend.h). It is
// asked for from the shell's script world, where the page's scripts cannot see or stop it.
#include <gtk/gtk.h>

#include <string>

#include "window/gtk/connection.h"

namespace window {

class PointerLock {
 public:
  PointerLock(GtkWindow* window, GtkWidget* view, std::string shellWorld);
  ~PointerLock();
  PointerLock(const PointerLock&) = delete;
  PointerLock& operator=(const PointerLock&) = delete;

  bool locked() const { return locked_; }
  void lock();
  void unlock();

 private:
  static gboolean motion(GtkWidget* view, GdkEventMotion* event, PointerLock* self) noexcept;
  void park() noexcept;
  void askEngine(bool on);

  // The shell's window and web view, which outlive the lock.
  GtkWindow* window_;
  GtkWidget* view_;
  std::string shellWorld_;
  Connection motion_;
  bool locked_ = false;
  bool engines_ = false;              // the lock is the engine's (on Wayland)
  double centreX_ = 0, centreY_ = 0;  // root coordinates of the window's centre
  double parkedX_ = 0, parkedY_ = 0;  // where the cursor landed when parked
  double shownX_ = 0, shownY_ = 0;    // the last root position the view was shown
  double offsetX_ = 0, offsetY_ = 0;  // shown minus real, while unlocked
};

}  // namespace window
