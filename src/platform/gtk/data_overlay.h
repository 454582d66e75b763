#pragma once
// The card over the whole window while a large save of the world data begins.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace platform {

class DataOverlay {
 public:
  DataOverlay(GtkOverlay* overlay, std::function<void()> playNow);
  ~DataOverlay();
  bool shown() const { return layer_ != nullptr; }
  void show(const std::string& title, const std::string& body);
  void setTitle(const std::string& title);
  void setProgress(double value, double maximum);
  void hideBar();
  void remove();

 private:
  void stopPulse();

  GtkOverlay* overlay_;
  std::function<void()> onPlayNow_;
  GtkWidget* layer_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* bar_ = nullptr;
  guint pulse_ = 0;
};

}  // namespace platform
