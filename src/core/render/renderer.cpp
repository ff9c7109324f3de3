#include "core/render/renderer.hpp"

namespace dovivi {

Theme theme_from_name(std::string_view name) { return name == "dark" ? Theme::dark : Theme::light; }

RgbF background(Theme theme) { return theme == Theme::dark ? RgbF{0, 0, 0} : RgbF{1, 1, 1}; }

RenderCounts render(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o) {
    return detail::draw(ctx, m, view, o, detail::select(m, view, o));
}

RgbF line_rgb(const std::optional<Rgb>&, Theme) { return {}; }
bool _neutral(const std::optional<Rgb>&) { return true; }
double scalebar(cairo_t*, const View&, double, double, RgbF, double, double) { return 0.0; }

namespace detail {
Selection select(const Scene&, const View&, const RenderOptions&) { return {}; }
RenderCounts draw(cairo_t*, const Scene&, const View&, const RenderOptions&, const Selection&) { return {}; }
void _add_ring(cairo_t*, const View&, std::span<const Point>) {}
void _add_line(cairo_t*, const View&, std::span<const Point>) {}
std::vector<double> _cairo_dash(std::span<const double>, double) { return {}; }
bool _draw_hatch_pattern(cairo_t*, const View&, std::span<const HatchLine>, RgbF, const Box&, double, std::size_t,
                         double, double) {
    return false;
}
}  // namespace detail

}  // namespace dovivi
