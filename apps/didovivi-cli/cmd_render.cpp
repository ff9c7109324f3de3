// render and pdf: one map frame as a PNG image, and the scaled PDF page, without a window.
// Both fit the drawing the way the map view's "fit the extent" does unless told otherwise.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "cli.hpp"
#include "cli_checks.hpp"
#include "cli_common.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/error.hpp"
#include "core/model/text.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/printing/printing.hpp"
#include "core/render/renderer.hpp"
#include "core/render/scene.hpp"

namespace dovivi::cli {

namespace {

namespace fs = std::filesystem;

// The map view fits the extent with this margin.
constexpr double FIT_MARGIN = 0.92;
// An image larger than this on a side would take gigabytes; the screen never needs it.
constexpr int MAX_SIDE = 20000;

double number(const std::string& s, const std::string& what) {
    double v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || b == e || !std::isfinite(v))
        throw Error("Giá trị không hợp lệ cho " + what + ": " + s);
    return v;
}

std::pair<double, double> pair_of(const std::string& s, char sep, const std::string& what) {
    const auto at = s.find(sep);
    if (at == std::string::npos) throw Error("Giá trị không hợp lệ cho " + what + ": " + s);
    try {
        return {number(s.substr(0, at), what), number(s.substr(at + 1), what)};
    } catch (const Error&) {
        // The whole value, not the half that failed: "3000x" must show as typed.
        throw Error("Giá trị không hợp lệ cho " + what + ": " + s);
    }
}

// --scale of pdf: "fit", or the denominator N as "N" or "1:N" (a comma may be the decimal
// mark, as in the dialog); no value for fit. Unlike the dialog's custom entry, which falls
// back to 1:1000 and clamps to 1:1, a typed value that is not a scale is refused.
std::optional<double> pdf_scale(const std::string& s) {
    std::string t = lower_ascii(s);
    if (t == "fit") return std::nullopt;
    if (t.starts_with("1:")) t.erase(0, 2);
    std::replace(t.begin(), t.end(), ',', '.');
    double n = 0;
    const char* b = t.data();
    const char* e = b + t.size();
    auto [p, ec] = std::from_chars(b, e, n);
    if (ec != std::errc() || p != e || b == e || !std::isfinite(n) || n < 1)
        throw Error("Giá trị không hợp lệ cho --scale: " + s + " (cần tỷ lệ 1:N với N từ 1 trở lên, ví dụ 2000, " +
                    "hoặc fit).");
    return n;
}

// The centre and scale of the map view after fitting the extent into w × h.
struct Fit {
    double cx = 0, cy = 0, scale = 1;
};
Fit fit_extent(const Scene& sc, double w, double h) {
    if (!sc.has_data()) return {};
    const Box& e = *sc.extent();
    return {(e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2,
            FIT_MARGIN * std::min(w / std::max(e.xmax - e.xmin, 1e-9), h / std::max(e.ymax - e.ymin, 1e-9))};
}

cairo_status_t to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// --basemap NAME: a provider of the background imagery (case and diacritics aside), or no value.
std::unique_ptr<Basemap> take_basemap(Args& args) {
    auto name = take_value(args, "--basemap");
    if (!name) return nullptr;
    std::vector<std::string_view> names;
    for (const Provider& p : PROVIDERS) names.push_back(p.name);
    const std::string listed = match_name(*name, names);
    if (listed.empty())
        throw Error("Nền bản đồ không hợp lệ: " + *name + " (\"Vệ tinh\", \"Vệ tinh + nhãn\" hoặc \"Bản đồ đường\").");
    return std::make_unique<Basemap>(listed);
}

}  // namespace

int cmd_render(const Args& in) {
    Args args = in;
    const CoordOptions coords = take_coord_options(args);
    const bool no_cache = take_flag(args, "--no-cache");
    const bool fill = take_flag(args, "--fill");
    const bool no_text = take_flag(args, "--no-text");
    const auto size = take_value(args, "--size");
    const auto theme = take_value(args, "--theme");
    const auto layers = take_value(args, "--layers");
    const auto center = take_value(args, "--center");
    const auto scale = take_value(args, "--scale");
    const auto basemap = take_basemap(args);
    const fs::path src = take_path(args, "file bản vẽ");
    const fs::path out = take_path(args, "file ảnh PNG");
    reject_leftovers(args);
    check_output(src, out, {".png"});

    int w = 1280, h = 800;
    if (size) {
        const auto [sw, sh] = pair_of(*size, 'x', "--size");
        if (sw < 1 || sh < 1 || sw > MAX_SIDE || sh > MAX_SIDE || sw != std::floor(sw) || sh != std::floor(sh))
            throw Error("Kích thước ảnh không hợp lệ: " + *size);
        w = int(sw);
        h = int(sh);
    }
    if (theme && *theme != "dark" && *theme != "light") throw Error("Giá trị không hợp lệ cho --theme: " + *theme);

    Drawing d = open_drawing(src, coords, !no_cache);
    std::optional<Converter> conv;
    if (basemap) {
        conv = d.converter();
        placed_centre(d.features, *conv, d.local);
    }
    std::optional<std::set<std::string>> visible;
    if (layers) {
        const std::vector<std::string> names = checked_layers(*layers, d.layers);
        visible.emplace(names.begin(), names.end());
    }
    const Scene sc = Scene::build(std::move(d.features), d.layers, visible);

    Fit f = fit_extent(sc, w, h);
    if (center) std::tie(f.cx, f.cy) = pair_of(*center, ',', "--center");
    if (scale) {
        f.scale = number(*scale, "--scale");
        if (f.scale <= 0) throw Error("Giá trị không hợp lệ cho --scale: " + *scale);
    }
    RenderOptions o;
    o.theme = theme_from_name(theme.value_or("dark"));
    o.fill_all = fill;
    o.show_text = !no_text;
    if (basemap) {
        // waits for every tile, as printing does; failed tiles stay dark
        o.basemap = basemap->surface(View(f.cx, f.cy, f.scale, w, h), *conv, true);
        if (!o.basemap)
            std::fputs("Không tải được ảnh nền: vẽ không có nền.\n", stderr);
        else if (basemap->errors() > 0)
            std::fprintf(stderr, "Ảnh nền: %d ô lỗi (%s).\n", basemap->errors(), basemap->last_error().c_str());
    }
    Surface img = Surface::image(w, h);
    if (!img.ok()) throw Error("Không tạo được ảnh " + std::to_string(w) + "×" + std::to_string(h) + ".");
    RenderCounts n;
    {
        Context ctx(img.get());
        n = render(ctx, sc, View(f.cx, f.cy, f.scale, w, h), o);
    }
    std::string png;
    if (cairo_surface_write_to_png_stream(img.get(), to_string, &png) != CAIRO_STATUS_SUCCESS)
        throw Error("Không tạo được ảnh PNG.");
    write_file_atomic(out, png);
    std::printf("Đã tạo ảnh %s (%d×%d, %zu/%zu hình, %zu chữ).\n", platform::path_to_utf8(out.filename()).c_str(), w, h,
                n.shapes_drawn, n.shapes_in_window, n.texts_drawn);
    return 0;
}

int cmd_pdf(const Args& in) {
    Args args = in;
    const CoordOptions coords = take_coord_options(args);
    const bool no_cache = take_flag(args, "--no-cache");
    const bool portrait = take_flag(args, "--portrait");
    const bool no_grid = take_flag(args, "--no-grid");
    const bool no_frame = take_flag(args, "--no-frame");
    const bool no_text = take_flag(args, "--no-text");
    const bool dark = take_flag(args, "--dark");
    const bool fill = take_flag(args, "--fill");
    const auto paper = take_value(args, "--paper");
    const auto scale = take_value(args, "--scale");
    const auto title = take_value(args, "--title");
    const auto basemap = take_basemap(args);
    const fs::path src = take_path(args, "file bản vẽ");
    const fs::path out = take_path(args, "file PDF");
    reject_leftovers(args);
    check_output(src, out, {".pdf"});
    // A user running the tool without --scale wants the whole map on the page.
    const std::optional<double> denominator = pdf_scale(scale.value_or("fit"));

    printing::PrintOptions o;
    const std::string paper_name = upper_ascii(paper.value_or("A3"));
    o.page = printing::_layout(paper_name, portrait, !no_frame);
    const printing::Rect& fr = o.page.frame;

    Drawing d = open_drawing(src, coords, !no_cache);
    if (basemap) placed_centre(d.features, d.converter(), d.local);
    o.crs = d.crs.line(d.local);
    auto sc = std::make_shared<const Scene>(Scene::build(std::move(d.features), d.layers));

    // The map view fitted to the drawing, as if its canvas had the frame's shape.
    const Fit f = fit_extent(*sc, fr.w, fr.h);
    o.cx = f.cx;
    o.cy = f.cy;
    if (!denominator) {
        const View v(f.cx, f.cy, f.scale, fr.w, fr.h);
        o.n = printing::_denominator(printing::SCALES[0], "", v.box(), fr);
    } else {
        o.n = *denominator;
    }
    o.light = !dark;
    o.text = !no_text;
    o.grid = !no_grid;
    o.frame_on = !no_frame;
    o.fill = fill;
    o.title = title ? *title : platform::path_to_utf8(src.stem());
    o.src = platform::path_to_utf8(src);
    o.scene = sc;
    if (basemap) {
        o.base = true;
        o.credit = basemap->credit();
        o.basemap = [&basemap, conv = d.converter()](const View& v, int ow, int oh) {
            return basemap->surface(v, conv, true, ow, oh);
        };
    }

    const double n = printing::build_pdf(out, o);
    std::error_code ec;
    const auto bytes = fs::file_size(out, ec);
    std::printf("%s\n", printing::_done_text(n, ec ? 0 : bytes).c_str());
    return 0;
}

}  // namespace dovivi::cli
