/*
 * Shows a card with a title, a progress bar and a "Play now" button over the window while data
 * loads. show builds the widgets, the setters change them, and remove destroys them; layer_,
 * title_ and bar_ are null in between, which turns the other calls into no-ops. The bar pulses
 * until the first usable progress value arrives.
 */
#include "window/gtk/data_overlay.h"

#include <algorithm>
#include <utility>

#include "window/gtk/boundary.h"

namespace window {

DataOverlay::DataOverlay(GtkOverlay* overlay, std::function<void()> playNow)
    : overlay_(overlay), onPlayNow_(std::move(playNow)) {}

void DataOverlay::show(const std::string& title, const std::string& body) {
  // A second show leaves the present card and its texts alone; setTitle changes the title.
  if (layer_) return;
  layer_ = gtk_event_box_new();
  gtk_widget_set_name(layer_, "kavro-data-layer");
  gtk_widget_set_halign(layer_, GTK_ALIGN_FILL);
  gtk_widget_set_valign(layer_, GTK_ALIGN_FILL);

  GtkWidget* frame = gtk_event_box_new();
  gtk_widget_set_name(frame, "kavro-data-card");
  gtk_widget_set_size_request(frame, 480, 164);
  gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(frame, GTK_ALIGN_CENTER);
  gtk_container_add(GTK_CONTAINER(layer_), frame);
  GtkWidget* card = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(frame), card);

  // Positions are from the card's top left: the title at y 164 - 122 - 20, and so on.
  title_ = gtk_label_new(title.c_str());
  gtk_widget_set_name(title_, "kavro-data-title");
  gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(title_), 0);
  gtk_widget_set_size_request(title_, 440, 20);
  gtk_fixed_put(GTK_FIXED(card), title_, 20, 22);

  bar_ = gtk_progress_bar_new();
  gtk_widget_set_name(bar_, "kavro-data-bar");
  gtk_widget_set_size_request(bar_, 440, 8);
  gtk_fixed_put(GTK_FIXED(card), bar_, 20, 64);
  // The timer touches bar_, so it must be cancelled before the bar is destroyed.
  pulse_ = life_.every(0.1, [this] { gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_)); });

  GtkWidget* text = gtk_label_new(body.c_str());
  gtk_widget_set_name(text, "kavro-data-body");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_yalign(GTK_LABEL(text), 0);
  gtk_widget_set_size_request(text, 440, 32);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_fixed_put(GTK_FIXED(card), text, 20, 80);

  GtkWidget* play = gtk_button_new_with_label("Play now");
  gtk_widget_set_size_request(play, 88, 28);
  playClicked_ = Connection(play, "clicked", G_CALLBACK(+[](GtkButton*, DataOverlay* self) {
                              catchAll("Play now button", [self] {
                                if (self->onPlayNow_) self->onPlayNow_();
                              });
                            }),
                            this);
  // The button ends level with the texts: 372 + 88 = 460 = 20 + 440, leaving 20 at the card's
  // right.
  gtk_fixed_put(GTK_FIXED(card), play, 372, 120);

  gtk_overlay_add_overlay(overlay_, layer_);
  gtk_widget_show_all(layer_);
}

void DataOverlay::setTitle(const std::string& title) {
  if (title_) gtk_label_set_text(GTK_LABEL(title_), title.c_str());
}

void DataOverlay::setProgress(double value, double maximum) {
  // With no known total the bar goes on pulsing.
  if (!bar_ || maximum <= 0) return;
  // A later pulse would put the bar back into activity mode and hide the fraction.
  stopPulse();
  // 30 of 120 gives 0.25; 150 of 120 is held at 1.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), std::clamp(value / maximum, 0.0, 1.0));
}

// The title, text and button stay. A later setProgress does not bring the bar back.
void DataOverlay::hideBar() {
  if (!bar_) return;
  stopPulse();
  gtk_widget_hide(bar_);
}

void DataOverlay::remove() {
  if (!layer_) return;
  stopPulse();
  playClicked_.disconnect();
  gtk_widget_destroy(layer_);
  // Destroying the layer took its children with it, so the pointers are cleared together and show
  // can build a new card.
  layer_ = title_ = bar_ = nullptr;
}

// Zero means no timer, so calling this again does nothing.
void DataOverlay::stopPulse() {
  if (pulse_) life_.cancel(pulse_);
  pulse_ = 0;
}

}  // namespace window
