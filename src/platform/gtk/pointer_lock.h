#pragma once
// Pointer lock on X11 through GDK: the cursor is hidden by a grab, parked at the window's centre
// after every movement, and the web view still sees the movement. The engine computes each
// event's movement from its root coordinates and the previous event's, so while locked those
// coordinates are rewritten into a virtual position that moves by each real step, and the
// motion caused by parking the cursor is swallowed.
#include <gtk/gtk.h>

namespace platform {

class PointerLock {
 public:
  PointerLock(GtkWindow* window, GtkWidget* view);
  ~PointerLock();
  PointerLock(const PointerLock&) = delete;
  PointerLock& operator=(const PointerLock&) = delete;

  bool locked() const { return locked_; }
  void lock();
  void unlock();

 private:
  static gboolean motion(GtkWidget* view, GdkEventMotion* event, PointerLock* self);
  void park();

  GtkWindow* window_;
  GtkWidget* view_;
  gulong motionHandler_ = 0;
  bool locked_ = false;
  double centreX_ = 0, centreY_ = 0;      // root coordinates of the window's centre
  double virtualX_ = 0, virtualY_ = 0;    // the root position the view is told
};

}  // namespace platform
