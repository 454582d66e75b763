#pragma once
// The one-line banner along the top edge of the window: text, "Update" and "Hide".
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "window/gtk/connection.h"

namespace window {

class Banner {
 public:
  // Builds the bar hidden, as an overlay child at the top of `overlay`.
  Banner(GtkOverlay* overlay, std::function<void()> update);
  Banner(const Banner&) = delete;
  Banner& operator=(const Banner&) = delete;
  void set(const std::string& text, bool updateButton, bool visible);

 private:
  // The widgets belong to the overlay, which outlives the banner.
  GtkWidget* bar_ = nullptr;
  GtkWidget* text_ = nullptr;
  GtkWidget* update_ = nullptr;
  std::function<void()> onUpdate_;
  Connection updateClicked_;
};

}  // namespace window
