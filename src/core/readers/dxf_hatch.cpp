// HATCH entities: boundary paths as rings (the largest the outline, the rest its holes) and the
// pattern definition lines carried into world coordinates.

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <new>
#include <numbers>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/model/portable_math.hpp"
#include "core/readers/dxf_walk.hpp"

namespace dovivi::dxf {

namespace {

constexpr double PI = std::numbers::pi;

// Reads the tags of a HATCH in order; the boundary paths and pattern lines are a stream whose
// codes repeat, so position matters.
struct Cursor {
    std::span<const Tag> tags;
    std::size_t i = 0;

    const Tag* peek() const { return i < tags.size() ? &tags[i] : nullptr; }
    bool at(int code) const { return i < tags.size() && tags[i].code == code; }
    // The next tag's number when it has this code (and moves past it), else def.
    double num(int code, double def) {
        if (!at(code)) return def;
        return tags[i++].as_double();
    }
    std::int64_t integer(int code, std::int64_t def) {
        if (!at(code)) return def;
        return tags[i++].as_int();
    }
    // Moves to the next tag with this code, if any before a tag with a stop code.
    bool seek(int code, std::initializer_list<int> stops = {}) {
        for (; i < tags.size(); ++i) {
            if (tags[i].code == code) return true;
            for (int s : stops)
                if (tags[i].code == s) return false;
        }
        return false;
    }
};

constexpr std::size_t MAX_HATCH_ITEMS = 1000000;

std::size_t bounded(std::int64_t n) {
    if (n < 0) throw std::invalid_argument("negative count");
    if (static_cast<std::uint64_t>(n) > MAX_HATCH_ITEMS) throw std::invalid_argument("count too large");
    return static_cast<std::size_t>(n);
}

void hatch_edge_path(Cursor& cur, double elev, double tol, std::vector<Vec3>& pts) {
    std::size_t edges = bounded(cur.integer(93, 0));
    for (std::size_t k = 0; k < edges; ++k) {
        if (!cur.at(72)) break;
        std::int64_t kind = cur.integer(72, 0);
        std::vector<Vec3> seg;
        if (kind == 1) {
            Vec3 a{cur.num(10, 0), cur.num(20, 0), elev};
            Vec3 b{cur.num(11, 0), cur.num(21, 0), elev};
            seg = {a, b};
        } else if (kind == 2) {
            Vec3 c{cur.num(10, 0), cur.num(20, 0), elev};
            double r = cur.num(40, 0);
            double a0 = cur.num(50, 0);
            double a1 = cur.num(51, 360);
            bool ccw = cur.integer(73, 1) != 0;
            // Clockwise edges store their angles mirrored.
            if (!ccw) {
                a0 = -a0;
                a1 = -a1;
            }
            double sweep = ccw ? a1 - a0 : a1 - a0;
            if (ccw) {
                sweep = std::fmod(sweep, 360.0);
                if (sweep <= 0) sweep += 360.0;
            } else {
                sweep = std::fmod(sweep, 360.0);
                if (sweep >= 0) sweep -= 360.0;
            }
            if (std::fabs(a1 - a0) >= 360.0) sweep = ccw ? 360.0 : -360.0;
            if (r > 0) flatten_arc(c, r, std::fmod(a0, 360.0) * PI / 180.0, sweep * PI / 180.0, tol, seg);
        } else if (kind == 3) {
            Vec3 c{cur.num(10, 0), cur.num(20, 0), elev};
            Vec3 major{cur.num(11, 1), cur.num(21, 0), 0};
            double ratio = cur.num(40, 1);
            double a0 = cur.num(50, 0);
            double a1 = cur.num(51, 360);
            bool ccw = cur.integer(73, 1) != 0;
            if (!ccw) {
                a0 = -a0;
                a1 = -a1;
            }
            // Elliptic edges store true angles from the major axis, not ellipse parameters.
            auto param = [ratio](double deg) {
                double a = deg * PI / 180.0;
                const auto [sa, ca] = pmath::sin_cos(a);
                double t = pmath::atan2(sa, ratio * ca);
                return t + 2 * PI * std::round((a - t) / (2 * PI));
            };
            double t0 = param(a0);
            double t1 = param(a1);
            double sweep = std::fmod(t1 - t0, 2 * PI);
            if (ccw && sweep <= 1e-12) sweep += 2 * PI;
            if (!ccw && sweep >= -1e-12) sweep -= 2 * PI;
            if (std::fabs(a1 - a0) >= 360.0) sweep = ccw ? 2 * PI : -2 * PI;
            Vec3 minor = cross(Vec3{0, 0, 1}, major) * ratio;
            flatten_ellipse(c, major, minor, t0, sweep, tol, seg);
        } else if (kind == 4) {
            Nurbs s;
            s.degree = static_cast<int>(cur.integer(94, 3));
            if (s.degree < 1 || s.degree > MAX_SPLINE_DEGREE) throw std::invalid_argument("spline degree");
            bool rational = cur.integer(73, 0) != 0;
            cur.integer(74, 0);
            std::size_t nk = bounded(cur.integer(95, 0));
            std::size_t nc = bounded(cur.integer(96, 0));
            for (std::size_t j = 0; j < nk && cur.at(40); ++j) s.knots.push_back(cur.num(40, 0));
            for (std::size_t j = 0; j < nc && cur.at(10); ++j) {
                Vec3 p{cur.num(10, 0), cur.num(20, 0), elev};
                s.control.push_back(p);
                if (cur.at(42)) s.weights.push_back(cur.num(42, 1));
            }
            if (!rational) s.weights.clear();
            std::vector<Vec3> fit;
            std::optional<Vec3> ts, te;
            // Code 97 here may be the edge's fit-point count (2010 and later) or, after the
            // path's last edge, its count of source objects. Fit data follows the former; a
            // count of 0 followed by the next edge (72) or by the path's own 97 is the former too,
            // and must be read, or the edges after it would be lost.
            const Tag* next = cur.at(97) && cur.i + 1 < cur.tags.size() ? &cur.tags[cur.i + 1] : nullptr;
            const bool fit_data = next && (next->code == 11 || next->code == 12);
            const bool no_fit_data =
                next && (next->code == 72 || next->code == 97) && cur.tags[cur.i].to_int().value_or(-1) == 0;
            if (no_fit_data) {
                ++cur.i;
            } else if (fit_data) {
                std::size_t nf = bounded(cur.integer(97, 0));
                for (std::size_t j = 0; j < nf && cur.at(11); ++j)
                    fit.push_back({cur.num(11, 0), cur.num(21, 0), elev});
                if (cur.at(12)) ts = Vec3{cur.num(12, 0), cur.num(22, 0), 0};
                if (cur.at(13)) te = Vec3{cur.num(13, 0), cur.num(23, 0), 0};
            }
            if (s.control.size() >= 2) {
                validate(s);
                flatten_nurbs(s, tol, seg);
            } else if (fit.size() >= 2) {
                flatten_fit_points(fit, ts, te, tol, seg);
            }
        } else {
            throw std::invalid_argument("unknown hatch edge type");
        }
        for (const Vec3& p : seg) {
            if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
        }
        if (pts.size() > MAX_CURVE_POINTS * 4) throw std::invalid_argument("hatch boundary too long");
    }
}

}  // namespace

void Walker::handle_hatch(const Entity& e, const Resolved& res) {
    const Affine* xf = res.xf;
    Cursor cur{e.tags};
    double elev = 0.0;
    // The elevation point (10/20/30) precedes the pattern name (code 2).
    if (cur.seek(10, {91})) {
        cur.num(10, 0);
        cur.num(20, 0);
        elev = cur.num(30, 0);
    }
    bool solid = false;
    if (cur.seek(70, {91})) solid = cur.integer(70, 0) != 0;
    if (!cur.seek(91)) return;
    std::size_t npaths = bounded(cur.integer(91, 0));
    const Affine ocs = ocs_to_wcs(res.common.extrusion);
    const double t = local_tol(xf);
    std::vector<Ring> rings;
    for (std::size_t k = 0; k < npaths; ++k) {
        if (!cur.seek(92, {75, 76, 78})) break;
        std::int64_t flags = cur.integer(92, 0);
        std::vector<Vec3> pts;
        if (flags & 2) {
            cur.integer(72, 0);  // has-bulge flag: a 42 tag tells the same
            bool is_closed = cur.integer(73, 1) != 0;
            std::size_t nv = bounded(cur.integer(93, 0));
            std::vector<Vec3> v;
            std::vector<double> b;
            for (std::size_t j = 0; j < nv && cur.at(10); ++j) {
                v.push_back({cur.num(10, 0), cur.num(20, 0), elev});
                b.push_back(cur.num(42, 0));
            }
            flatten_polyline(v, b, is_closed, t, pts);
            // The ring is closed below; a boundary counts its own vertices, not the repeated start.
            if (is_closed && v.size() > 1) pts.pop_back();
        } else {
            hatch_edge_path(cur, elev, t, pts);
        }
        // Source boundary objects.
        if (cur.at(97)) {
            std::size_t ns = bounded(cur.integer(97, 0));
            for (std::size_t j = 0; j < ns && cur.at(330); ++j) ++cur.i;
        }
        if (pts.size() < 3) continue;
        Ring r = to_ring(pts, ocs, xf);
        if (!(r.front() == r.back())) r.push_back(r.front());
        rings.push_back(std::move(r));
    }
    if (rings.empty()) return;
    std::vector<std::pair<double, std::size_t>> order;
    order.reserve(rings.size());
    for (std::size_t i = 0; i < rings.size(); ++i) order.emplace_back(polygon_area(rings[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::optional<Feature> f = make_path_feature(rings[order[0].second], res.layer, res.color, true);
    if (!f) return;
    f->source = res.depth > 0 ? "BLOCK" : solid ? "HATCH" : "HATCH_PATTERN";
    if (rings.size() > 1) {
        std::vector<Ring> holes;
        holes.reserve(rings.size() - 1);
        for (std::size_t i = 1; i < order.size(); ++i) holes.push_back(std::move(rings[order[i].second]));
        f->holes = std::move(holes);
    }
    std::vector<HatchLine> lines;
    if (!solid) {
        try {
            if (cur.seek(78)) {
                std::size_t nl = bounded(cur.integer(78, 0));
                Affine full = xf ? xf->compose(ocs) : ocs;
                const bool moved = !full.identity();
                for (std::size_t k = 0; k < nl; ++k) {
                    if (!cur.at(53)) throw std::invalid_argument("pattern line");
                    HatchLine h;
                    h.angle = cur.num(53, 0);
                    h.base_x = cur.num(43, 0);
                    h.base_y = cur.num(44, 0);
                    h.offset_x = cur.num(45, 0);
                    h.offset_y = cur.num(46, 0);
                    std::size_t nd = bounded(cur.integer(79, 0));
                    for (std::size_t j = 0; j < nd && cur.at(49); ++j) h.dashes.push_back(cur.num(49, 0));
                    if (moved) {
                        // Pattern lines live in the hatch's plane: carry them into the world too.
                        double a = std::fmod(h.angle, 360.0) * PI / 180.0;
                        const auto [sa, ca] = pmath::sin_cos(a);
                        Vec3 d = full.apply_dir({ca, sa, 0});
                        Vec3 b = full.apply({h.base_x, h.base_y, elev});
                        Vec3 o = full.apply_dir({h.offset_x, h.offset_y, 0});
                        double stretch = pmath::hypot(d.x, d.y);
                        h.angle = reduce_angle(pmath::atan2(d.y, d.x) * 180.0 / PI);
                        h.base_x = b.x;
                        h.base_y = b.y;
                        h.offset_x = o.x;
                        h.offset_y = o.y;
                        for (double& v : h.dashes) v *= stretch;
                    }
                    lines.push_back(std::move(h));
                }
            }
        } catch (const std::bad_alloc&) {
            throw;  // no memory is no unreadable pattern: the whole read fails
        } catch (const std::exception&) {
            // Unreadable pattern lines: the hatch is drawn filled, like a solid one.
            lines.clear();
        }
    }
    f->hatch = std::move(lines);
    keep(std::move(*f));
}

}  // namespace dovivi::dxf
