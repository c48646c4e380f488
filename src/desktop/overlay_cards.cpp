/*
 * Shows a short-lived notification card in its own GTK window, painted with Cairo and Pango. A
 * request is posted to the main thread, where show_card destroys the card on screen, builds the
 * new window and starts its timer. The window owns its Card through object data, so the draw,
 * destroy and timer handlers can read it while the window lives. Both ways a card ends, by timeout
 * or by a newer card, pass through on_destroy, which clears the shared state.
 */
#include "desktop/overlay_cards.h"

#include <gtk/gtk.h>

#include <cmath>

#include "desktop/main_thread.h"

namespace brova::desktop {
namespace {

struct Rgb {
  double r, g, b;
};
// Cairo takes channels from 0 to 1: 62, 207, 142 becomes about 0.24, 0.81, 0.56.
constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
constexpr Rgb kBackground = rgb(31, 32, 38);
constexpr Rgb kSavedAccent = rgb(62, 207, 142);
constexpr Rgb kFailedAccent = rgb(239, 91, 91);
constexpr Rgb kTitleColour = rgb(255, 255, 255);
constexpr Rgb kDetailColour = rgb(180, 183, 192);
constexpr double kOpacity = 235.0 / 255.0;
constexpr const char* kFontFamily = "Segoe UI, Cantarell, DejaVu Sans, sans-serif";

struct Card {
  platform::OverlayContent content;
  platform::OverlayPlacement placement;
  // Id of the pending timeout source, 0 when there is none. It has to be cleared once the source
  // ends, since removing a dead id is an error in GLib.
  guint timer = 0;
};

// The newest card's window; only the main thread touches it.
GtkWidget* newest_card = nullptr;

// Rounds to the nearest pixel: 6 at scale 1.25 is 7.5 and becomes 8.
int scaled(double length, float scale) { return static_cast<int>(std::lround(length * scale)); }

void set_colour(cairo_t* cr, Rgb colour) { cairo_set_source_rgb(cr, colour.r, colour.g, colour.b); }

void rounded_rectangle(cairo_t* cr, double width, double height, double radius) {
  // Capped at half the shorter side so that the corner arcs cannot overlap: radius 12 on a height
  // of 20 becomes 10.
  const double r = std::min(radius, std::min(width, height) / 2);
  // Without a current point the first arc draws no line leading into it; Cairo then joins each arc
  // to the next with a straight edge.
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, width - r, height - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, height - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// One line, vertically centred between top and bottom, cut with an ellipsis.
void draw_line(cairo_t* cr, const std::string& text, double size_px, int weight, Rgb colour, int left, int right,
               int top, int bottom) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
  // An absolute size ignores the screen's font resolution, so the text grows only with the card's
  // scale.
  pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // Pango takes a negative width as "no limit", which would switch the ellipsis off, so a negative
  // span becomes 0.
  pango_layout_set_width(layout, std::max(right - left, 0) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_text(layout, text.c_str(), -1);  // markup is not parsed: "&" stays literal
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  set_colour(cr, colour);
  // A 20 pixel line between 6 and 42 starts at 6 + 16 / 2 = 14.
  cairo_move_to(cr, left, top + (bottom - top - height) / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const Card& card = *static_cast<Card*>(data);
  const float s = card.placement.scale;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  // SOURCE replaces pixels instead of blending, so this wipes the surface to transparent; with the
  // default operator, painting at zero alpha would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);

  rounded_rectangle(cr, width, height, scaled(12, s));
  // The clip stays on for the rest of the drawing, so the accent strip follows the rounded corners
  // too.
  cairo_clip(cr);
  set_colour(cr, kBackground);
  cairo_paint(cr);
  set_colour(cr, card.content.saved ? kSavedAccent : kFailedAccent);
  cairo_rectangle(cr, 0, 0, scaled(6, s), height);
  cairo_fill(cr);

  const int left = scaled(22, s);
  const int right = width - scaled(16, s);
  // The two text bands overlap slightly around the middle: at scale 1 and height 72 the title is
  // centred in 6 to 38 and the detail in 36 to 66.
  draw_line(cr, card.content.title, scaled(18, s), 600, kTitleColour, left, right, scaled(6, s),
            height / 2 + scaled(2, s));
  draw_line(cr, card.content.detail, scaled(14, s), 400, kDetailColour, left, right, height / 2,
            height - scaled(6, s));
  return TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* card = static_cast<Card*>(data);
  // A newer card can destroy this one early; a timer left running would then fire on a dead
  // window.
  if (card->timer) g_source_remove(card->timer);
  card->timer = 0;
  if (newest_card == widget) newest_card = nullptr;
}

// Clears the timer id before destroying the window, because on_destroy runs inside that call and
// would otherwise remove the source now being dispatched.
gboolean on_timer(gpointer data) {
  auto* window = static_cast<GtkWidget*>(data);
  auto* card = static_cast<Card*>(g_object_get_data(G_OBJECT(window), "brova-card"));
  if (card) card->timer = 0;  // this source ends with the return below
  gtk_widget_destroy(window);
  return G_SOURCE_REMOVE;
}

void show_card(platform::OverlayContent content, platform::OverlayPlacement placement) {
  // At most one card on screen: the newest.
  if (newest_card) gtk_widget_destroy(newest_card);
  // An empty placement shows nothing, but the previous card has already been taken down.
  if (placement.width <= 0 || placement.height <= 0) return;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* card = new Card{std::move(content), placement, 0};
  // The card is freed when the window's data is released, after the destroy handlers have run, so
  // on_destroy can still use it.
  g_object_set_data_full(G_OBJECT(window), "brova-card", card, [](gpointer p) { delete static_cast<Card*>(p); });
  GtkWindow* as_window = GTK_WINDOW(window);
  gtk_window_set_role(as_window, kOverlayRole);
  gtk_window_set_decorated(as_window, FALSE);
  gtk_window_set_type_hint(as_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_keep_above(as_window, TRUE);
  gtk_window_set_accept_focus(as_window, FALSE);
  gtk_window_set_focus_on_map(as_window, FALSE);
  gtk_window_set_skip_taskbar_hint(as_window, TRUE);
  gtk_window_set_skip_pager_hint(as_window, TRUE);
  gtk_window_set_resizable(as_window, FALSE);
  gtk_window_set_default_size(as_window, placement.width, placement.height);
  gtk_widget_set_size_request(window, placement.width, placement.height);
  gtk_window_move(as_window, placement.x, placement.y);
  gtk_widget_set_app_paintable(window, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);  // the corners stay clear
  gtk_widget_set_opacity(window, kOpacity);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), card);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), card);

  gtk_widget_realize(window);
  // An empty input shape: the pointer goes to whatever lies below.
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, nothing);
  cairo_region_destroy(nothing);

  newest_card = window;
  gtk_widget_show(window);
  card->timer = g_timeout_add(platform::kOverlayShownMs, on_timer, window);
}

class GtkOverlayCards final : public platform::OverlayCards {
 public:
  void show(platform::OverlayContent content, platform::OverlayPlacement placement) override {
    // The lambda is mutable so that the captured content can be moved onward instead of copied.
    post_to_main([content = std::move(content), placement]() mutable { show_card(std::move(content), placement); });
  }
};

}  // namespace

std::shared_ptr<platform::OverlayCards> gtk_overlay_cards() { return std::make_shared<GtkOverlayCards>(); }

}  // namespace brova::desktop
