#pragma once
// A private X display for one test: Xvfb on a free display number, with openbox managing its
// windows (full screen and focus need a window manager).
#include <gio/gio.h>

#include <string>

class Desktop {
 public:
  Desktop();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return !display_.empty() && error_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }

  // Runs xdotool with these arguments on this display; answers its standard output.
  std::string xdotool(const std::string& arguments) const;
  // The colour of one pixel of the screen, as 0xRRGGBB.
  unsigned pixel(int x, int y) const;

 private:
  GSubprocess* server_ = nullptr;
  GSubprocess* manager_ = nullptr;
  std::string display_;
  std::string error_;
};
