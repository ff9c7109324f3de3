#include "core/render/text_draw.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/model/utf8.hpp"

namespace dovivi::detail {

std::string cairo_text(std::string_view s) {
    std::string valid = to_valid_utf8(s);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t len = utf8_sequence_length(valid, i);
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(valid[i + k]); };
        char32_t cp = 0;
        if (len == 3) cp = char32_t(b(0) & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | char32_t(b(2) & 0x3F);
        if (len == 4)
            cp = char32_t(b(0) & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                 char32_t(b(3) & 0x3F);
        const bool nonchar = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
        if (nonchar)
            out += "\xEF\xBF\xBD";
        else
            out.append(valid, i, len);
        i += len;
    }
    return out;
}

Point anchor_offset(std::string_view a, double tw, double th, double fs) {
    double ox = 0.0;
    if (a.ends_with('e')) {
        ox = -tw;
    } else if (a == "n" || a == "s" || a == "center") {
        ox = -tw / 2;
    }
    double oy;
    if (a.starts_with('n'))
        oy = 0.75 * fs;
    else if (a.starts_with('s'))
        oy = -th;
    else
        oy = 0.37 * fs - th / 2;
    return {ox, oy};
}

void draw_texts(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o,
                std::span<const std::uint32_t> texts, bool on_map) {
    const SceneTexts& tx = m.texts();
    const double k = view.s * o.text_scale;
    cairo_select_font_face(ctx, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    const RgbF halo = o.theme == Theme::light ? RgbF{1, 1, 1} : RgbF{0, 0, 0};
    const double halo_a = o.theme == Theme::light ? 0.7 : 0.6;
    std::vector<std::string> lines;
    for (std::uint32_t i : texts) {
        const Feature& f = *tx.texts[i];
        if (f.text.empty()) continue;
        const double h = tx.text_h[i];
        const double hpx = (h > 0 ? h : 2.0) * k;
        const double fs = std::min(hpx / 0.72, 600.0);
        if (!(fs > 0)) continue;
        const double lh = 1.2 * fs;
        const Point at = view.pt(tx.text_xy[i]);
        if (!std::isfinite(at.x) || !std::isfinite(at.y)) continue;

        lines.clear();
        const std::string text = cairo_text(f.text);
        std::size_t start = 0;
        while (true) {
            const std::size_t nl = text.find('\n', start);
            lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }

        cairo_save(ctx);
        cairo_set_font_size(ctx, fs);
        cairo_translate(ctx, at.x, at.y);
        const double angle = tx.text_angle[i];
        // A counter-clockwise drawing angle turns counter-clockwise on the output too, whose
        // y axis points down, hence the minus.
        if (angle != 0 && std::isfinite(angle)) cairo_rotate(ctx, -angle * std::numbers::pi / 180.0);

        double tw = 0.0;
        cairo_text_extents_t te;
        for (const std::string& ln : lines) {
            cairo_text_extents(ctx, ln.c_str(), &te);
            tw = std::max(tw, te.x_advance);
        }
        const double th = lh * double(lines.size() - 1);
        const Point off = anchor_offset(tx.text_anchor[i], tw, th, fs);
        const RgbF col = line_rgb(f.color, o.theme);
        const double halo_w = std::min(std::max(1.2 * o.lw, 0.12 * fs), 3 * o.lw);
        for (std::size_t li = 0; li < lines.size(); ++li) {
            if (lines[li].empty()) continue;
            cairo_move_to(ctx, off.x, off.y + double(li) * lh);
            if (on_map) {
                cairo_text_path(ctx, lines[li].c_str());
                cairo_set_source_rgba(ctx, halo.r, halo.g, halo.b, halo_a);
                cairo_set_line_width(ctx, halo_w);
                cairo_stroke_preserve(ctx);
                cairo_set_source_rgb(ctx, col.r, col.g, col.b);
                cairo_fill(ctx);
            } else {
                cairo_set_source_rgb(ctx, col.r, col.g, col.b);
                cairo_show_text(ctx, lines[li].c_str());
            }
        }
        cairo_new_path(ctx);
        cairo_restore(ctx);
    }
}

}  // namespace dovivi::detail
