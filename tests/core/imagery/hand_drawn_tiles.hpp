#pragma once
// Satellite tiles drawn by a small rasteriser written here, not by the program's renderer or
// cairo: alignment accuracy is measured against pixels whose conventions the program did not
// choose. The ground is grain and slow undulation in greyish green; the lines of the ground's
// features are light bands of a fixed ground width (two pixels at zoom 17), anti-aliased by
// 4 x 4 supersampling. Either pixel-centre convention (a pixel's colour sampled at its centre,
// or at its top-left corner, as some renderers do), an optional Gaussian blur and the JPEG
// quality are chosen per set of tiles.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/imagery/image_codec.hpp"
#include "core/model/features.hpp"

namespace dovivi::test {

struct HandDrawnStyle {
    bool centre_at_corner = false;  // pixel (i, j) sampled at (i, j) rather than (i + 0.5, j + 0.5)
    double blur = 0.0;              // Gaussian sigma in pixels of the tile's zoom; 0 for none
    int quality = 85;               // JPEG
};

class HandDrawnTiles {
  public:
    static constexpr int REF_ZOOM = 17;
    static constexpr double HALF_WIDTH = 1.0;  // pixels at REF_ZOOM

    // ground: the features as they lie on the ground, in the converter's drawing coordinates.
    HandDrawnTiles(const std::vector<Feature>& ground, const Converter& conv, HandDrawnStyle style) : m_style(style) {
        for (const auto& f : ground) {
            std::vector<Pt> pts;
            for (const auto& p : f.coords) {
                Point ll = conv(p);
                pts.push_back(mercator(ll.x, ll.y));
            }
            if (f.kind == Kind::polygon && pts.size() > 2 &&
                (pts.front().x != pts.back().x || pts.front().y != pts.back().y))
                pts.push_back(pts.front());
            for (std::size_t i = 0; i + 1 < pts.size(); ++i) m_segs.push_back({pts[i], pts[i + 1]});
        }
    }

    // The JPEG bytes of tile (z, x, y); drawn once, then kept. Safe to call from several threads.
    std::string jpeg(int z, int x, int y) {
        const auto key = std::make_tuple(z, x, y);
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (auto it = m_done.find(key); it != m_done.end()) return it->second;
        }
        std::string bytes = encode_jpeg(draw(z, x, y), m_style.quality);
        std::lock_guard<std::mutex> g(m_lock);
        return m_done.emplace(key, std::move(bytes)).first->second;
    }

  private:
    struct Pt {
        double x, y;
    };
    struct Seg {
        Pt a, b;
    };

    // Global Web Mercator pixels at REF_ZOOM, pixel (i, j) covering [i, i + 1) x [j, j + 1).
    static Pt mercator(double lon, double lat) {
        const double n = 256.0 * std::ldexp(1.0, REF_ZOOM);
        const double phi = lat * std::numbers::pi / 180.0;
        return {(lon / 360.0 + 0.5) * n,
                (0.5 - std::log(std::tan(std::numbers::pi / 4 + phi / 2)) / (2 * std::numbers::pi)) * n};
    }

    static double hash01(std::int64_t a, std::int64_t b, std::uint32_t salt) {
        std::uint64_t h = std::uint64_t(a) * 0x9E3779B97F4A7C15ull ^
                          (std::uint64_t(b) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^ salt;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return double(h >> 11) / double(1ull << 53);
    }

    // Ground brightness at a point in REF_ZOOM pixels: per-pixel grain over a smooth
    // undulation on a 24-pixel lattice.
    static double ground(double u, double v) {
        const double grain = hash01(std::int64_t(std::floor(u)), std::int64_t(std::floor(v)), 1) - 0.5;
        const double gu = u / 24.0, gv = v / 24.0;
        const double iu = std::floor(gu), iv = std::floor(gv), fu = gu - iu, fv = gv - iv;
        auto at = [&](double du, double dv) { return hash01(std::int64_t(iu + du), std::int64_t(iv + dv), 2); };
        const double slow =
            (at(0, 0) * (1 - fu) + at(1, 0) * fu) * (1 - fv) + (at(0, 1) * (1 - fu) + at(1, 1) * fu) * fv;
        return 40.0 * (slow - 0.5) + 24.0 * grain;
    }

    static double dist2(Pt p, const Seg& s) {
        const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = s.a.x + t * dx - p.x, ey = s.a.y + t * dy - p.y;
        return ex * ex + ey * ey;
    }

    Image draw(int z, int tx, int ty) const {
        constexpr int T = 256, SS = 4;
        const double k = std::ldexp(1.0, z - REF_ZOOM);  // this zoom's pixels per REF_ZOOM pixel
        const int margin = m_style.blur > 0 ? int(std::ceil(3 * m_style.blur)) : 0;
        const int n = T + 2 * margin;
        const double centre = m_style.centre_at_corner ? 0.0 : 0.5;
        // pixel (i, j) of the buffer is pixel (ox + i, oy + j) of the zoom's global raster
        const double ox = double(tx) * T - margin, oy = double(ty) * T - margin;
        std::vector<std::uint16_t> cover(std::size_t(n) * n, 0);
        const double hw = HALF_WIDTH * k;
        for (const auto& s0 : m_segs) {
            const Seg s{{s0.a.x * k, s0.a.y * k}, {s0.b.x * k, s0.b.y * k}};
            const int i0 = std::max(0, int(std::floor(std::min(s.a.x, s.b.x) - hw - ox - 1)));
            const int i1 = std::min(n - 1, int(std::ceil(std::max(s.a.x, s.b.x) + hw - ox + 1)));
            const int j0 = std::max(0, int(std::floor(std::min(s.a.y, s.b.y) - hw - oy - 1)));
            const int j1 = std::min(n - 1, int(std::ceil(std::max(s.a.y, s.b.y) + hw - oy + 1)));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const Pt c{ox + i + centre, oy + j + centre};
                    const double reach = hw + 0.75;
                    if (dist2(c, s) > reach * reach) continue;
                    std::uint16_t& m = cover[std::size_t(j) * n + i];
                    for (int q = 0; q < SS * SS; ++q) {
                        const Pt p{c.x + ((q % SS) + 0.5) / SS - 0.5, c.y + ((q / SS) + 0.5) / SS - 0.5};
                        if (dist2(p, s) <= hw * hw) m |= std::uint16_t(1u << q);
                    }
                }
        }
        const double base[3] = {92, 108, 78}, line[3] = {212, 206, 188};
        std::vector<float> rgb(std::size_t(n) * n * 3);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double g = ground((ox + i + centre) / k, (oy + j + centre) / k);
                const double a = std::popcount(cover[std::size_t(j) * n + i]) / double(SS * SS);
                for (int c = 0; c < 3; ++c)
                    rgb[(std::size_t(j) * n + i) * 3 + c] = float((base[c] + g) * (1 - a) + line[c] * a);
            }
        if (m_style.blur > 0) blur(rgb, n, m_style.blur);
        Image img(T, T, 3);
        for (int j = 0; j < T; ++j)
            for (int i = 0; i < T; ++i)
                for (int c = 0; c < 3; ++c)
                    img.row(j)[i * 3 + c] = std::uint8_t(
                        std::clamp(std::lround(rgb[(std::size_t(j + margin) * n + i + margin) * 3 + c]), 0L, 255L));
        return img;
    }

    // Separable Gaussian over an n x n RGB buffer, the kernel cut at 3 sigma and renormalised
    // where it leaves the buffer (the buffer's margin keeps that away from the tile itself).
    static void blur(std::vector<float>& rgb, int n, double sigma) {
        const int r = int(std::ceil(3 * sigma));
        std::vector<double> k(std::size_t(2 * r + 1));
        for (int i = -r; i <= r; ++i) k[std::size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
        std::vector<float> tmp(rgb.size());
        for (int pass = 0; pass < 2; ++pass) {
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 3; ++c) {
                        double s = 0, w = 0;
                        for (int d = -r; d <= r; ++d) {
                            const int ii = pass == 0 ? i + d : i, jj = pass == 0 ? j : j + d;
                            if (ii < 0 || jj < 0 || ii >= n || jj >= n) continue;
                            s += k[std::size_t(d + r)] * rgb[(std::size_t(jj) * n + ii) * 3 + c];
                            w += k[std::size_t(d + r)];
                        }
                        tmp[(std::size_t(j) * n + i) * 3 + c] = float(s / w);
                    }
            rgb.swap(tmp);
        }
    }

    HandDrawnStyle m_style;
    std::vector<Seg> m_segs;
    std::mutex m_lock;
    std::map<std::tuple<int, int, int>, std::string> m_done;
};

}  // namespace dovivi::test
