#include "window/gtk/splash.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <utility>

#include "window/gtk/boundary.h"
#include "window/gtk/gobject_ptr.h"

namespace window {
namespace {

// The launcher page's look, in its own CSS pixels: the body's background (#07040b under a
// radial gradient, ellipse at 50% -10% from #2a1440 to transparent at 60%) and its h1 (bold
// 56px Georgia, letter-spacing 0.32em, centred, its 61.6px line 48px from the top, #f0c060).
// Painted the same, the page's first frame takes its place without a visible step.
constexpr double kTitleSize = 56;
constexpr double kTitleTop = 48;
constexpr double kTitleLine = 56 * 1.1;
constexpr double kLetterSpacing = 56 * 0.32;

void paintBackground(cairo_t* cr, double width, double height) {
  cairo_set_source_rgb(cr, 0x07 / 255.0, 0x04 / 255.0, 0x0b / 255.0);
  cairo_paint(cr);
  // CSS's farthest-corner ellipse from (50%, -10%): the farthest side's radii times the square
  // root of two.
  double centreX = width / 2, centreY = -0.1 * height;
  double radiusX = std::sqrt(2.0) * width / 2, radiusY = std::sqrt(2.0) * (height - centreY);
  cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  cairo_matrix_t toGlow;
  cairo_matrix_init_scale(&toGlow, 1 / radiusX, 1 / radiusY);
  cairo_matrix_translate(&toGlow, -centreX, -centreY);
  cairo_pattern_set_matrix(glow, &toGlow);
  cairo_pattern_add_color_stop_rgba(glow, 0, 42 / 255.0, 20 / 255.0, 64 / 255.0, 1);
  cairo_pattern_add_color_stop_rgba(glow, 0.6, 42 / 255.0, 20 / 255.0, 64 / 255.0, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
}

// The family a description gets on this system, which may be a stand-in for the one it names.
std::string familyGot(PangoContext* context, const char* family) {
  PangoFontDescription* asked = pango_font_description_new();
  pango_font_description_set_family(asked, family);
  pango_font_description_set_weight(asked, PANGO_WEIGHT_BOLD);
  pango_font_description_set_absolute_size(asked, kTitleSize * PANGO_SCALE);
  std::string got;
  if (PangoFont* font = pango_context_load_font(context, asked)) {
    PangoFontDescription* described = pango_font_describe(font);
    if (const char* name = pango_font_description_get_family(described)) got = name;
    pango_font_description_free(described);
    g_object_unref(font);
  }
  pango_font_description_free(asked);
  return got;
}

// The page's font list as the engine reads it: a family that is missing is skipped rather than
// taken as the system's default serif, while a metric-compatible stand-in (Times New Roman's on
// most systems) counts as the family.
std::string titleFamily(PangoContext* context) {
  std::string fallback = familyGot(context, "serif");
  for (const char* family : {"Georgia", "Times New Roman"}) {
    std::string got = familyGot(context, family);
    if (!got.empty() && got != fallback) return got;
  }
  return "serif";
}

// family: found once, on the first paint.
void paintTitle(cairo_t* cr, double width, const std::string& title, std::string& family) {
  GRef<PangoLayout> layout = GRef<PangoLayout>::adopt(pango_cairo_create_layout(cr));
  if (family.empty()) family = titleFamily(pango_layout_get_context(layout.get()));
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, family.c_str());
  pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_font_description_set_absolute_size(font, kTitleSize * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(kLetterSpacing * PANGO_SCALE)));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout.get(), title.c_str(), -1);
  // The page pads the title by one letter spacing on the left and spaces after every letter, so
  // the letters sit centred as Pango's spaced line does; the line's glyphs are centred in their
  // line box as CSS centres them.
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
  double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
  cairo_move_to(cr, std::round((width - textWidth) / 2), std::round(kTitleTop + (kTitleLine - textHeight) / 2));
  cairo_set_source_rgb(cr, 0xf0 / 255.0, 0xc0 / 255.0, 0x60 / 255.0);
  pango_cairo_show_layout(cr, layout.get());
}

}  // namespace

Splash::Splash(GtkWidget* area, std::string title) : area_(area), title_(std::move(title)) {
  draw_ = Connection::after(area_, "draw", G_CALLBACK(drawn), this);
}

Splash::~Splash() {
  g_cancellable_cancel(asking_.get());
  if (paint_ != Paint::None) gtk_widget_queue_draw(area_);
}

// The view now covers the area, and has a window of its own that is drawn after the area's: the
// splash paints over the view's own drawing from here on.
void Splash::follow(WebKitWebView* view, const std::string& world) {
  world_ = world;
  area_ = GTK_WIDGET(view);
  draw_ = Connection::after(view, "draw", G_CALLBACK(drawn), this);
  load_ = Connection(view, "load-changed", G_CALLBACK(loadChanged), this);
}

gboolean Splash::drawn(GtkWidget* area, cairo_t* cr, Splash* self) noexcept {
  double width = gtk_widget_get_allocated_width(area), height = gtk_widget_get_allocated_height(area);
  cairo_save(cr);
  if (self->paint_ == Paint::Whole) paintBackground(cr, width, height);
  catchAll("splash", [&] {
    if (self->paint_ != Paint::None) paintTitle(cr, width, self->title_, self->family_);
  });
  cairo_restore(cr);
  return GDK_EVENT_PROPAGATE;
}

// The engine says nothing of a page's first paint: the page's second animation frame comes after
// its first frame was drawn, asked in the shell's world, where no page script can answer for it.
// A page that goes away first ends the ask with an error, which counts the same. Five seconds
// after a load has finished the splash goes whatever happened; the next page's load (Play
// pressed before the launcher was drawn) ends it at once.
void Splash::loadChanged(WebKitWebView* view, WebKitLoadEvent event, Splash* self) noexcept {
  catchAll("splash", [&] {
    if (event == WEBKIT_LOAD_STARTED && std::exchange(self->started_, true)) return self->paint(Paint::None);
    if (event == WEBKIT_LOAD_COMMITTED && self->paint_ == Paint::Whole) {
      static const char kSecondFrame[] =
          "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";
      webkit_web_view_call_async_javascript_function(view, kSecondFrame, -1, nullptr, self->world_.c_str(), nullptr,
                                                     self->asking_.get(), secondFrame, self);
    }
    if (event == WEBKIT_LOAD_FINISHED) self->life_.after(5.0, [self] { self->paint(Paint::None); });
  });
}

void Splash::secondFrame(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  GRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the splash has gone
  auto* self = static_cast<Splash*>(data);
  catchAll("splash", [self] {
    if (self->paint_ != Paint::Whole) return;
    self->viewDraw_ = Connection(self->area_, "draw", G_CALLBACK(viewDrawn), self);
    self->life_.after(0.1, [self] { self->pageDrawn(); });
  });
}

gboolean Splash::viewDrawn(GtkWidget*, cairo_t*, Splash* self) noexcept {
  self->viewDraw_.disconnect();
  // Not in the middle of drawing the view.
  self->life_.after(0, [self] { self->pageDrawn(); });
  return GDK_EVENT_PROPAGATE;
}

// The page's first frame may still be on its way to the screen on a busy machine: the title, in
// the very place of the page's own, stays a moment longer over whatever the view shows, so no
// frame goes without it.
void Splash::pageDrawn() {
  viewDraw_.disconnect();
  if (paint_ != Paint::Whole) return;
  paint(Paint::TitleOnly);
  life_.after(0.3, [this] { paint(Paint::None); });
}

void Splash::paint(Paint what) {
  if (paint_ == what) return;
  paint_ = what;
  if (what == Paint::None) {
    draw_.disconnect();
    load_.disconnect();
    viewDraw_.disconnect();
  }
  gtk_widget_queue_draw(area_);
}

}  // namespace window
