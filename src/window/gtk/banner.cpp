/*
 * Builds the banner once, hidden, and lets set change its text and visibility afterwards. A click
 * on "Update" goes through updateClicked_ to the caller's function, while "Hide" acts on the bar
 * directly. The bar stays hidden until a later set shows it again.
 */
#include "window/gtk/banner.h"

#include <utility>

#include "window/gtk/boundary.h"

namespace window {

Banner::Banner(GtkOverlay* overlay, std::function<void()> update) : onUpdate_(std::move(update)) {
  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(bar_, "kavro-banner");
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_widget_set_halign(bar_, GTK_ALIGN_FILL);
  gtk_widget_set_size_request(bar_, -1, 34);
  // Keeps a gtk_widget_show_all on the parent from revealing the bar. It also stops show_all from
  // reaching the children, so the label and "Hide" are shown one by one below.
  gtk_widget_set_no_show_all(bar_, TRUE);

  text_ = gtk_label_new("");
  gtk_widget_set_name(text_, "kavro-banner-text");
  gtk_label_set_ellipsize(GTK_LABEL(text_), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(text_), 0);
  gtk_widget_set_margin_start(text_, 12);
  // The label takes the spare width, which pushes both buttons to the right edge.
  gtk_widget_set_hexpand(text_, TRUE);
  gtk_box_pack_start(GTK_BOX(bar_), text_, TRUE, TRUE, 0);

  update_ = gtk_button_new_with_label("Update");
  gtk_widget_set_size_request(update_, 110, 26);
  gtk_widget_set_valign(update_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(update_, 8);
  gtk_widget_set_no_show_all(update_, TRUE);
  // The handler uses this, so it is held in a Connection that ends with the banner.
  updateClicked_ = Connection(update_, "clicked", G_CALLBACK(+[](GtkButton*, Banner* self) {
                                catchAll("Update button", [self] {
                                  if (self->onUpdate_) self->onUpdate_();
                                });
                              }),
                              this);
  gtk_box_pack_start(GTK_BOX(bar_), update_, FALSE, FALSE, 0);

  GtkWidget* hide = gtk_button_new_with_label("Hide");
  gtk_widget_set_size_request(hide, 100, 26);
  gtk_widget_set_valign(hide, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(hide, 8);
  gtk_widget_set_margin_end(hide, 20);
  // Swapped, so gtk_widget_hide receives bar_ rather than the button; nothing here refers to the
  // banner object.
  g_signal_connect_swapped(hide, "clicked", G_CALLBACK(gtk_widget_hide), bar_);
  gtk_box_pack_start(GTK_BOX(bar_), hide, FALSE, FALSE, 0);
  gtk_widget_show(text_);
  gtk_widget_show(hide);

  gtk_overlay_add_overlay(overlay, bar_);
}

void Banner::set(const std::string& text, bool updateButton, bool visible) {
  gtk_label_set_text(GTK_LABEL(text_), text.c_str());
  gtk_widget_set_visible(update_, updateButton);
  gtk_widget_set_visible(bar_, visible);
}

}  // namespace window
