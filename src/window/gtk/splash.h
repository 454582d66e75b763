#pragma once
// Kavro's title over the launcher's background, painted by the window itself from its first frame
// until the first page has drawn: pure drawing in a draw handler, no widget and no window of its
// own, so it never stands between the player and the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/lifetime.h"
#include "window/gtk/connection.h"

namespace window {

class Splash {
 public:
  // Paints over `area` (and whatever it holds) until follow()'s view has drawn its first page.
  Splash(GtkWidget* area, std::string title);
  ~Splash();
  Splash(const Splash&) = delete;
  Splash& operator=(const Splash&) = delete;

  // Paints over the view from now on (it covers the area), asking in `world` (the shell's script world) when its first
  // page has drawn.
  void follow(WebKitWebView* view, const std::string& world);

 private:
  enum class Paint { Whole, TitleOnly, None };
  static gboolean drawn(GtkWidget* area, cairo_t* cr, Splash* self) noexcept;
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, Splash* self) noexcept;
  static void secondFrame(GObject* view, GAsyncResult* result, gpointer self) noexcept;
  static gboolean viewDrawn(GtkWidget*, cairo_t*, Splash* self) noexcept;
  void pageDrawn();
  void paint(Paint what);

  GtkWidget* area_;  // the window's, which outlives the splash
  std::string title_;
  std::string family_;  // the title's font as the page's list resolves here
  std::string world_;
  Paint paint_ = Paint::Whole;
  bool started_ = false;  // the first page's load has started
  Connection draw_;
  Connection load_;
  Connection viewDraw_;
  GRef<GCancellable> asking_ = GRef<GCancellable>::adopt(g_cancellable_new());
  platform::Lifetime life_;  // last, so its timers stop first
};

}  // namespace window
