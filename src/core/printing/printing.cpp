#include "core/printing/printing.hpp"

namespace dovivi::printing {

PageLayout _layout(std::string_view, bool, bool) { return {}; }
double _denominator(std::string_view, std::string_view, const Box&, const Rect&) { return 1000.0; }
double _nice_step(double, int) { return 1.0; }
double build_pdf(const std::filesystem::path&, const PrintOptions& o) { return o.n; }
std::pair<int, int> _basemap_pixels(const Rect&) { return {0, 0}; }
std::string _subtitle(double, std::string_view, std::string_view) { return {}; }
std::string _thousands(double) { return {}; }

}  // namespace dovivi::printing
