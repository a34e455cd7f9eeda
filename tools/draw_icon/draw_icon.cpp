// Build-time drawing of the application icon: two stacked photo cards over a tide wave, on a
// rounded blue square. Writes a 256 x 256 PNG.
//
//   draw_icon OUT.png
#include <cairo.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kSize = 256;

// Adds the outline to the path without painting it. The arcs run clockwise from the top right
// corner, and cairo draws a line from the end of one to the start of the next, which gives the
// straight sides. The new sub-path keeps a line from an earlier point out.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Draws around the origin, from -52 to 52 and -40 to 40, so the angle (radians, clockwise on
// screen) turns the card about its centre at x, y. Save and restore keep that transform off later
// drawing.
void card(cairo_t* cr, double x, double y, double angle, double alpha) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  rounded_rect(cr, -52, -40, 104, 80, 10);
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  // Keeps the path, so the border is stroked on the same outline.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.07, 0.23, 0.42, 0.35);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  // a sun and a hill inside the card
  cairo_arc(cr, 24, -16, 9, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0.98, 0.72, 0.24, alpha);
  cairo_fill(cr);
  cairo_move_to(cr, -44, 32);
  cairo_curve_to(cr, -20, -8, 8, -4, 44, 32);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0.16, 0.55, 0.72, alpha);
  cairo_fill(cr);
  cairo_restore(cr);
}

void wave(cairo_t* cr, double y, double amplitude, double width, double r, double g, double b) {
  cairo_move_to(cr, 28, y);
  // 200 steps over 3 pi make one and a half periods from x 28 to 228. Since y grows downwards, at
  // i = 100 the sine is -1 and a wave at 196 with amplitude 10 peaks at 186.
  for (int i = 0; i <= 200; ++i) {
    const double x = 28 + i;
    cairo_line_to(cr, x, y + amplitude * std::sin(i / 200.0 * 3 * M_PI));
  }
  cairo_set_source_rgb(cr, r, g, b);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_icon OUT.png\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);

  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kSize);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.47, 0.82);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.05, 0.22, 0.45);
  rounded_rect(cr, 8, 8, kSize - 16, kSize - 16, 44);
  cairo_set_source(cr, sky);
  cairo_fill(cr);
  cairo_pattern_destroy(sky);

  // Later shapes cover earlier ones: the fainter card goes behind, the waves in front.
  card(cr, 112, 104, -0.16, 0.75);
  card(cr, 144, 118, 0.10, 1.0);
  wave(cr, 196, 10, 12, 0.55, 0.86, 0.98);
  wave(cr, 218, 8, 8, 1.0, 1.0, 1.0);

  cairo_destroy(cr);
  // A surface that could not be created also reports its error here, so this one check covers
  // both.
  const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "draw_icon: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
