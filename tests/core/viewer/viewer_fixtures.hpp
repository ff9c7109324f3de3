#pragma once
// Small scenes for the map-tool tests: features on named layers, built into a Scene, and a
// view whose canvas pixel equals one drawing unit unless a test says otherwise.

#include <string>
#include <vector>

#include "core/model/features.hpp"
#include "core/render/scene.hpp"
#include "core/render/view.hpp"
#include "core/viewer/search.hpp"
#include "core/viewer/viewport.hpp"

namespace dovivi::viewer::testing {

inline Feature poly(std::string layer, Ring r) {
    return Feature(Kind::polygon, std::move(layer), std::move(r));
}
inline Feature line(std::string layer, Ring r) {
    return Feature(Kind::line, std::move(layer), std::move(r));
}
inline Feature text(std::string layer, Point p, std::string s) {
    Feature f(Kind::text, std::move(layer), {p});
    f.text = std::move(s);
    return f;
}
// The closed square with lower-left corner (x, y) and side a.
inline Ring square(double x, double y, double a) {
    return {{x, y}, {x + a, y}, {x + a, y + a}, {x, y + a}, {x, y}};
}

// A scene of the features with the layers "A", "B" and "C", all visible unless given.
inline Scene scene_of(std::vector<Feature> fs, std::optional<std::set<std::string>> visible = std::nullopt) {
    return Scene::build(std::move(fs), {"A", "B", "C"}, std::move(visible));
}

// A 400 × 400 canvas centred on (cx, cy) at s pixels per drawing unit.
inline View view_at(double cx, double cy, double s = 1.0) {
    return View(cx, cy, s, 400, 400);
}

// The canvas pixel of a drawing point.
inline Point px(const View& v, Point p) {
    return v.pt(p);
}

// A converter for drawings already in degrees: drawing (x, y) is (longitude, latitude).
inline ConverterFactory degrees() {
    return [] { return Converter("wgs84", 0.0); };
}
// A converter whose construction fails as a bad meridian text does.
inline ConverterFactory broken() {
    return []() -> Converter { return Converter("vn2000_3", parse_degrees("abc")); };
}

// An area search with a fresh text index.
inline std::optional<ResultList> search_areas(const Scene& sc, std::string_view lo, std::string_view hi,
                                              AreaSource src = AreaSource::both) {
    std::shared_ptr<const TextIndex> ix;
    return area_search(sc, ix, lo, hi, src);
}

}  // namespace dovivi::viewer::testing
