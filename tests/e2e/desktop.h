#pragma once
// A private display for one test: Xvfb on a free display number, with openbox managing its
// windows (full screen and focus need a window manager); or a Wayland session: weston's headless
// compositor with XWayland, whose X display the X tools use, or weston in a window of its own on
// Xvfb, whose seat is the X server's pointer and keyboard, so that xdotool drives it (the headless
// compositor has no seat at all).
#include <gio/gio.h>

#include <string>
#include <vector>

class Desktop {
 public:
  enum class Session { X11, Wayland, WaylandInAWindow };
  explicit Desktop(Session session = Session::X11);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return !display_.empty() && error_.empty(); }
  const std::string& display() const { return display_; }         // ":N"
  const std::string& waylandDisplay() const { return wayland_; }  // the compositor's socket; "" on X11
  const std::string& error() const { return error_; }

  // Runs xdotool with these arguments on this display; answers its standard output.
  std::string xdotool(const std::string& arguments) const;
  // The colour of one pixel of the screen, as 0xRRGGBB.
  unsigned pixel(int x, int y) const;
  // The colours of a rectangle of the screen, row by row, as 0xRRGGBB; empty when it is not all
  // on the screen.
  std::vector<unsigned> area(int x, int y, int width, int height) const;

 private:
  GSubprocess* server_ = nullptr;
  GSubprocess* manager_ = nullptr;
  std::string display_;
  std::string wayland_;
  std::string runtime_;  // the compositor's runtime folder
  void startWeston();
  void startWestonInAWindow();
  std::string error_;
};
