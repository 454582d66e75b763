#pragma once
// The one-line banner along the top edge of the window: text, "Update" and "Hide".
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace platform {

class Banner {
 public:
  // Builds the bar hidden, as an overlay child at the top of `overlay`.
  Banner(GtkOverlay* overlay, std::function<void()> update);
  void set(const std::string& text, bool updateButton, bool visible);

 private:
  GtkWidget* bar_ = nullptr;
  GtkWidget* text_ = nullptr;
  GtkWidget* update_ = nullptr;
  std::function<void()> onUpdate_;
};

}  // namespace platform
