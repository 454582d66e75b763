#pragma once
// The card over the whole window while a large save of the world data begins.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/lifetime.h"
#include "window/gtk/connection.h"

namespace window {

class DataOverlay {
 public:
  DataOverlay(GtkOverlay* overlay, std::function<void()> playNow);
  DataOverlay(const DataOverlay&) = delete;
  DataOverlay& operator=(const DataOverlay&) = delete;
  bool shown() const { return layer_ != nullptr; }
  void show(const std::string& title, const std::string& body);
  void setTitle(const std::string& title);
  void setProgress(double value, double maximum);
  void hideBar();
  void remove();

 private:
  void stopPulse();

  GtkOverlay* overlay_;  // the window's, which outlives the card
  std::function<void()> onPlayNow_;
  // The card's widgets belong to the overlay until remove() destroys the layer.
  GtkWidget* layer_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* bar_ = nullptr;
  Connection playClicked_;
  platform::TimerId pulse_ = 0;
  platform::Lifetime life_;
};

}  // namespace window
