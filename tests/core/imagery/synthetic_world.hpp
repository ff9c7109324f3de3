#pragma once
// A synthetic stretch of countryside for the alignment tests and the benchmark: irregular
// parcels (columns and rows of random widths, corners jittered) with random field colours,
// in VN-2000 plane coordinates. It renders the Web Mercator tiles of the "true" ground and
// the planning drawing of any part of it, displaced by a chosen offset.

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/imagery/basemap.hpp"
#include "core/imagery/image_codec.hpp"
#include "core/model/features.hpp"

namespace dovivi::test {

// A w x h image of one colour (opaque when it has an alpha channel).
inline Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, int ch = 3) {
    Image img(w, h, ch);
    for (std::size_t i = 0; i < img.pixels.size(); i += std::size_t(ch)) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        if (ch == 4) img.pixels[i + 3] = 255;
    }
    return img;
}

class SyntheticWorld {
  public:
    static constexpr int HALF = 160;  // parcels either side of the origin, about 14 km

    explicit SyntheticWorld(Converter conv = Converter("vn2000_3", 105.5), Point origin = {560000, 2320000})
        : m_conv(conv), m_origin(origin) {
        m_xs.resize(2 * HALF + 1);
        m_ys.resize(2 * HALF + 1);
        for (auto* v : {&m_xs, &m_ys}) {
            (*v)[HALF] = 0;
            std::uint32_t salt = v == &m_xs ? 11 : 29;
            for (int i = HALF + 1; i <= 2 * HALF; ++i) (*v)[i] = (*v)[i - 1] + 45 + 95 * unit(i, salt, 1);
            for (int i = HALF - 1; i >= 0; --i) (*v)[i] = (*v)[i + 1] - 45 - 95 * unit(i, salt, 2);
        }
    }

    const Converter& conv() const { return m_conv; }
    Point origin() const { return m_origin; }

    // The corner (i, j) of the parcel grid, indices 0 ... 2*HALF, in drawing coordinates.
    Point corner(int i, int j) const {
        return {m_origin.x + m_xs[i] + 14 * (unit(i, j, 3) - 0.5), m_origin.y + m_ys[j] + 14 * (unit(i, j, 4) - 0.5)};
    }

    // Closed polygons of every parcel whose corners lie within half_size of the origin,
    // moved by offset (what a drawing that sits off the ground holds).
    std::vector<Feature> drawing(double half_size, Point offset) const {
        std::vector<Feature> out;
        for (int i = 0; i < 2 * HALF; ++i)
            for (int j = 0; j < 2 * HALF; ++j) {
                Ring r = {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1), corner(i, j)};
                bool inside = true;
                for (const auto& p : r)
                    inside =
                        inside && std::abs(p.x - m_origin.x) <= half_size && std::abs(p.y - m_origin.y) <= half_size;
                if (!inside) continue;
                for (auto& p : r) p = {p.x + offset.x, p.y + offset.y};
                out.emplace_back(Kind::polygon, "QH", std::move(r));
            }
        return out;
    }

    // The satellite tile (z, x, y) of the true ground: parcels filled with their field colours.
    Image tile(int z, int x, int y) const {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 256, 256);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.35, 0.4, 0.3);
        cairo_paint(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
        // the parcels that can touch the tile
        double n = 256.0 * std::ldexp(1.0, z);
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (int c = 0; c < 4; ++c) {
            double gx = (x + (c & 1)) * 256.0, gy = (y + (c >> 1)) * 256.0;
            double lon = gx / n * 360.0 - 180.0;
            double lat =
                std::atan(std::sinh(3.14159265358979323846 * (1 - 2 * gy / n))) * 180.0 / 3.14159265358979323846;
            Point d = m_conv.inverse(lon, lat);
            x0 = std::min(x0, d.x);
            x1 = std::max(x1, d.x);
            y0 = std::min(y0, d.y);
            y1 = std::max(y1, d.y);
        }
        int i0 = index(m_xs, x0 - m_origin.x - 20) - 1, i1 = index(m_xs, x1 - m_origin.x + 20) + 1;
        int j0 = index(m_ys, y0 - m_origin.y - 20) - 1, j1 = index(m_ys, y1 - m_origin.y + 20) + 1;
        i0 = std::max(i0, 0);
        j0 = std::max(j0, 0);
        i1 = std::min(i1, 2 * HALF - 1);
        j1 = std::min(j1, 2 * HALF - 1);
        if (i0 <= i1 && j0 <= j1) {
            int ni = i1 - i0 + 2, nj = j1 - j0 + 2;
            std::vector<Point> px(std::size_t(ni * nj));
            for (int i = 0; i < ni; ++i)
                for (int j = 0; j < nj; ++j) {
                    Point ll = m_conv(corner(i0 + i, j0 + j));
                    Point g = lonlat_to_px(ll.x, ll.y, z);
                    px[std::size_t(i * nj + j)] = {g.x - x * 256.0, g.y - y * 256.0};
                }
            for (int i = 0; i + 1 < ni; ++i)
                for (int j = 0; j + 1 < nj; ++j) {
                    const Point q[4] = {px[std::size_t(i * nj + j)], px[std::size_t((i + 1) * nj + j)],
                                        px[std::size_t((i + 1) * nj + j + 1)], px[std::size_t(i * nj + j + 1)]};
                    cairo_move_to(cr, q[0].x, q[0].y);
                    for (int k = 1; k < 4; ++k) cairo_line_to(cr, q[k].x, q[k].y);
                    cairo_close_path(cr);
                    double g = 0.15 + 0.7 * unit(i0 + i, j0 + j, 5);
                    cairo_set_source_rgb(cr, g * (0.8 + 0.3 * unit(i0 + i, j0 + j, 6)), g, g * 0.75);
                    cairo_fill(cr);
                }
        }
        cairo_destroy(cr);
        cairo_surface_flush(s);
        Image img(256, 256, 3);
        const std::uint8_t* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 256; ++c) {
                std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + r * stride)[c];
                std::uint8_t* o = img.row(r) + c * 3;
                o[0] = std::uint8_t(p >> 16);
                o[1] = std::uint8_t(p >> 8);
                o[2] = std::uint8_t(p);
            }
        cairo_surface_destroy(s);
        return img;
    }

  private:
    // A deterministic value in [0, 1) from three integers.
    static double unit(int a, int b, int c) {
        std::uint32_t h = std::uint32_t(a) * 0x9E3779B1u ^ (std::uint32_t(b) + 0x7F4A7C15u) * 0x85EBCA77u ^
                          std::uint32_t(c) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return (h & 0xFFFFFF) / double(0x1000000);
    }
    // Index of the last boundary at or below v (clamped to the table).
    static int index(const std::vector<double>& b, double v) {
        auto it = std::upper_bound(b.begin(), b.end(), v);
        return int(it - b.begin()) - 1;
    }

    Converter m_conv;
    Point m_origin;
    std::vector<double> m_xs, m_ys;
};

}  // namespace dovivi::test
