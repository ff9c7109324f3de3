#include "core/readers/dxf_rivovu.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/readers/dxf_aci.hpp"
#include "core/readers/dxf_buffer.hpp"
#include "core/readers/dxf_document.hpp"
#include "core/readers/dxf_geometry.hpp"
#include "core/readers/tcvn3.hpp"

namespace dovivi {

using dxf::Affine;
using dxf::Entity;
using dxf::Tag;
using dxf::Vec3;

namespace {

constexpr double PI = std::numbers::pi;

// Block references are expanded to nesting depth 8 (nine levels counting model space); a
// block that inserts itself stops there.
constexpr int MAX_BLOCK_DEPTH = 8;
// Entities visited inside block references per read, at least this many and otherwise one per
// few bytes of the file: a small file whose blocks insert each other many times over cannot
// make work or memory out of proportion to its size.
constexpr std::size_t MIN_EXPANSION_BUDGET = 200000;
constexpr std::size_t BYTES_PER_EXPANDED_ENTITY = 4;
// Points the whole drawing may make: at least this many (the entity budget times a typical
// path), otherwise two per byte of the file. Flattening makes up to thousands of points from one
// small curve and block references multiply that, so a tiny file could otherwise ask for
// gigabytes. Real drawings stay far below.
constexpr std::size_t MIN_POINT_BUDGET = 4000000;
constexpr std::size_t POINTS_PER_BYTE = 2;
// Copies of one MINSERT array; real arrays are far smaller, an absurd one drops its entity.
constexpr std::int64_t MAX_ARRAY_COPIES = 65536;
// Below this many model-space tags one thread does the whole walk.
constexpr std::size_t PARALLEL_MIN_TAGS = 200000;

std::string upper_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

std::string_view trim_view(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::optional<Rgb> rgb_of(std::uint32_t c) {
    return Rgb{static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
               static_cast<std::uint8_t>(c & 0xFF)};
}

double norm_angle(double deg) {
    double a = std::fmod(deg, 360.0);
    if (a < 0) a += 360.0;
    if (a >= 360.0) a = 0.0;  // -1e-17 + 360 rounds to 360
    return a;
}

// What the whole drawing shares, built once per read; read-only during the walk.
struct Tables {
    std::unordered_map<std::string, std::optional<Rgb>> layer_color;
    std::unordered_map<std::string, std::string> layer_linetype;
    std::unordered_map<std::string, std::optional<std::vector<double>>> patterns;  // upper-cased name
    double ltscale = 1.0;
};

Tables build_tables(const dxf::Document& doc) {
    Tables t;
    for (const dxf::Layer& l : doc.layers()) {
        std::optional<Rgb> c;
        if (!l.readable) {
            c = Rgb{255, 255, 255};
        } else if (l.true_color) {
            c = rgb_of(*l.true_color);
        } else {
            int idx = l.color < 0 ? -l.color : l.color;
            if (idx == 0) idx = 7;
            c = dxf::aci_color(idx);
            if (!c) c = Rgb{255, 255, 255};
        }
        t.layer_color[l.name] = c;
        t.layer_linetype[l.name] = l.linetype.empty() ? std::string("Continuous") : l.linetype;
    }
    // Layer "0" exists in every drawing, white and continuous, even where a hand-made file has
    // no layer table to say so.
    if (!t.layer_color.count("0")) {
        t.layer_color.emplace("0", Rgb{255, 255, 255});
        t.layer_linetype.emplace("0", "Continuous");
    }
    for (const dxf::Linetype& lt : doc.linetypes()) {
        std::string key = upper_ascii(lt.name);
        if (t.patterns.count(key)) continue;  // the first definition of a name wins
        std::optional<std::vector<double>> pat;
        if (lt.readable && key != "CONTINUOUS" && key != "BYLAYER" && key != "BYBLOCK" && !key.empty()) {
            std::vector<double> p;
            p.reserve(lt.pattern.size());
            for (double v : lt.pattern) p.push_back(std::fabs(v));
            bool gap = false;
            double sum = 0.0;
            for (std::size_t i = 0; i < p.size(); ++i) {
                sum += p[i];
                if (i % 2 == 1 && p[i] != 0.0) gap = true;
            }
            if (p.size() >= 2 && gap && sum > 0.0 && std::isfinite(sum)) pat = std::move(p);
        }
        t.patterns.emplace(std::move(key), std::move(pat));
    }
    if (auto v = doc.header_double("$LTSCALE"); v && std::isfinite(*v) && *v != 0.0) {
        t.ltscale = *v;
    }
    return t;
}

// The properties shared by every entity, read in one pass over its tags.
struct Common {
    std::string_view layer_raw = "0";
    const Tag* layer_tag = nullptr;
    std::int64_t color = 256;
    bool color_ok = true;
    std::optional<std::uint32_t> true_color;
    const Tag* linetype_tag = nullptr;
    double ltscale = 1.0;
    Vec3 extrusion{0, 0, 1};
};

Common read_common(const Entity& e) {
    Common c;
    for (const Tag& t : e.tags) {
        switch (t.code) {
            case 8:
                if (!c.layer_tag) {
                    c.layer_tag = &t;
                    c.layer_raw = t.trimmed();
                }
                break;
            case 62:
                if (auto v = t.to_int())
                    c.color = *v;
                else
                    c.color_ok = false;
                break;
            case 420:
                if (auto v = t.to_int()) c.true_color = static_cast<std::uint32_t>(*v) & 0xFFFFFFu;
                break;
            case 6:
                if (!c.linetype_tag) c.linetype_tag = &t;
                break;
            case 48:
                if (auto v = t.to_double()) c.ltscale = *v;
                break;
            case 210:
                if (auto v = t.to_double()) c.extrusion.x = *v;
                break;
            case 220:
                if (auto v = t.to_double()) c.extrusion.y = *v;
                break;
            case 230:
                if (auto v = t.to_double()) c.extrusion.z = *v;
                break;
            default:
                break;
        }
    }
    return c;
}

// Features of one walk, kept compact while the document is still in memory: a feature record
// of a drawing is several times larger than the drawing's own bytes for it, so the full
// records are only made after the document is gone (peak memory stays a small multiple of
// the file). The points are kept in the ring the walk made, and move on into the record.
class Sink {
  public:
    void reserve(std::size_t features) { m_items.reserve(features); }

    void add(Feature&& f) {
        Packed p;
        p.kind = f.kind;
        p.has_color = f.color.has_value();
        if (f.color) p.color = *f.color;
        p.layer = intern(f.layer);
        p.source = source_code(f.source);
        p.anchor = anchor_code(f.anchor);
        p.height = f.height;
        p.angle = f.angle;
        p.coords = std::move(f.coords);
        if (f.kind == Kind::text) {
            p.text = static_cast<std::uint32_t>(m_texts.size());
            m_texts.push_back(std::move(f.text));
        }
        if (f.dash || f.holes || f.hatch) {
            p.extra = static_cast<std::uint32_t>(m_extras.size());
            m_extras.push_back(Extra{std::move(f.dash), std::move(f.holes), std::move(f.hatch)});
        }
        m_items.push_back(std::move(p));
    }

    dxf::detail::HugeVector<std::string>& texts() { return m_texts; }
    std::size_t size() const { return m_items.size(); }

    // Appends the full records to out, skipping texts left empty.
    void emit(std::vector<Feature>& out) {
        for (Packed& p : m_items) {
            if (p.kind == Kind::text && m_texts[p.text].empty()) continue;
            Feature f;
            f.kind = p.kind;
            f.layer = m_layers[p.layer];
            f.coords = std::move(p.coords);
            if (p.has_color) f.color = p.color;
            f.source = std::string(SOURCES[p.source]);
            f.anchor = std::string(ANCHORS[p.anchor]);
            f.height = p.height;
            f.angle = p.angle;
            if (p.kind == Kind::text) f.text = std::move(m_texts[p.text]);
            if (p.extra != NONE) {
                Extra& x = m_extras[p.extra];
                f.dash = std::move(x.dash);
                f.holes = std::move(x.holes);
                f.hatch = std::move(x.hatch);
            }
            out.push_back(std::move(f));
        }
        m_items = {};
        m_texts = {};
        m_extras = {};
    }

  private:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    static constexpr std::array<std::string_view, 11> SOURCES = {
        "", "LINE", "LWPOLYLINE", "POLYLINE", "CIRCLE", "ARC", "ELLIPSE", "SPLINE", "HATCH", "HATCH_PATTERN", "BLOCK"};

    struct Packed {
        Ring coords;
        Kind kind = Kind::line;
        bool has_color = false;
        Rgb color;
        std::uint8_t source = 0;
        std::uint8_t anchor = 0;
        std::uint32_t layer = 0;
        std::uint32_t text = NONE;
        std::uint32_t extra = NONE;
        double height = 0.0;
        double angle = 0.0;
    };
    struct Extra {
        std::optional<std::vector<double>> dash;
        std::optional<std::vector<Ring>> holes;
        std::optional<std::vector<HatchLine>> hatch;
    };

    static std::uint8_t source_code(std::string_view s) {
        for (std::size_t i = 0; i < SOURCES.size(); ++i)
            if (SOURCES[i] == s) return static_cast<std::uint8_t>(i);
        throw std::logic_error("unknown feature source");
    }
    static std::uint8_t anchor_code(std::string_view a) {
        for (std::size_t i = 0; i < ANCHORS.size(); ++i)
            if (ANCHORS[i] == a) return static_cast<std::uint8_t>(i);
        return 0;
    }
    std::uint32_t intern(const std::string& layer) {
        auto it = m_layer_index.find(layer);
        if (it != m_layer_index.end()) return it->second;
        auto idx = static_cast<std::uint32_t>(m_layers.size());
        m_layers.push_back(layer);
        m_layer_index.emplace(layer, idx);
        return idx;
    }

    dxf::detail::HugeVector<Packed> m_items;
    dxf::detail::HugeVector<std::string> m_texts;
    std::vector<Extra> m_extras;
    std::vector<std::string> m_layers;
    std::unordered_map<std::string, std::uint32_t> m_layer_index;
};

// Where a block reference's children inherit from.
struct Parent {
    const std::string* layer = nullptr;
    const std::string* linetype = nullptr;
};

struct Walker {
    const dxf::Document& doc;
    const Tables& tables;
    double tol;
    std::atomic<std::ptrdiff_t>& budget;       // entities still allowed inside block references
    std::atomic<std::ptrdiff_t>& points_left;  // points still allowed in the whole drawing
    Sink& out;
    // Decoded layer names by their stored bytes (a drawing has few layers, many entities).
    std::unordered_map<std::string_view, std::string> layer_names;

    const std::string& layer_name(const Common& c) {
        auto it = layer_names.find(c.layer_raw);
        if (it != layer_names.end()) return it->second;
        std::string name = c.layer_tag ? std::string(trim_view(doc.text(*c.layer_tag))) : std::string("0");
        if (name.empty()) name = "0";
        return layer_names.emplace(c.layer_raw, std::move(name)).first->second;
    }

    std::optional<Rgb> layer_color(const std::string& layer) const {
        auto it = tables.layer_color.find(layer);
        return it == tables.layer_color.end() ? std::nullopt : it->second;
    }

    std::optional<Rgb> color_of(const Common& c, const std::string& layer) const {
        if (c.true_color) return rgb_of(*c.true_color);
        if (c.color_ok && c.color >= 1 && c.color <= 255) return dxf::aci_color(static_cast<int>(c.color));
        return layer_color(layer);
    }

    std::string linetype_of(const Common& c, const std::string& layer, const Parent& parent) const {
        std::string lt = c.linetype_tag ? std::string(trim_view(doc.text(*c.linetype_tag))) : std::string();
        std::string up = upper_ascii(lt);
        if (lt.empty() || up == "BYLAYER") {
            auto it = tables.layer_linetype.find(layer);
            return it == tables.layer_linetype.end() ? std::string("Continuous") : it->second;
        }
        if (up == "BYBLOCK") {
            return parent.linetype ? *parent.linetype : std::string("Continuous");
        }
        return lt;
    }

    void apply_linetype(Feature& f, const Common& c, const std::string& layer, const Parent& parent) const {
        if (!c.linetype_tag && tables.patterns.empty()) return;
        std::string lt = linetype_of(c, layer, parent);
        auto it = tables.patterns.find(upper_ascii(lt));
        if (it == tables.patterns.end() || !it->second) return;
        double s = (std::isfinite(c.ltscale) && c.ltscale != 0.0) ? c.ltscale : 1.0;
        double k = tables.ltscale * s;
        std::vector<double> d = *it->second;
        for (double& v : d) v = std::fabs(v * k);
        f.dash = std::move(d);
    }

    static double local_tol(double tol, const Affine* xf) {
        if (!xf) return tol;
        double s = xf->max_scale();
        return (s > 0.0 && std::isfinite(s)) ? tol / s : tol;
    }

    // Points are charged to the shared budget in batches, so the two walks do not contend for
    // it on every feature; a walk overshoots by less than one batch.
    static constexpr std::ptrdiff_t POINT_BATCH = 1 << 16;
    std::ptrdiff_t points_unsent = 0;
    bool out_of_points = false;

    void keep(Feature&& f) {
        points_unsent += static_cast<std::ptrdiff_t>(f.coords.size());
        if (f.holes)
            for (const Ring& h : *f.holes) points_unsent += static_cast<std::ptrdiff_t>(h.size());
        if (points_unsent >= POINT_BATCH) {
            out_of_points = points_left.fetch_sub(points_unsent, std::memory_order_relaxed) <= points_unsent;
            points_unsent = 0;
        }
        out.add(std::move(f));
    }

    static Point to_point(Vec3 p, const Affine* xf) {
        if (xf) p = xf->apply(p);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw std::invalid_argument("coordinate is not finite");
        return {p.x, p.y};
    }

    static Ring to_ring(const std::vector<Vec3>& pts, const Affine& ocs, const Affine* xf) {
        Ring r;
        r.reserve(pts.size());
        const bool plain = ocs.identity();
        for (Vec3 p : pts) {
            if (!plain) p = ocs.apply(p);
            r.push_back(to_point(p, xf));
        }
        return r;
    }

    void add_text(std::string text, Point pos, double height, double angle, std::string_view anchor,
                  const std::string& layer, std::optional<Rgb> color) {
        std::string_view t = trim_view(text);
        if (t.empty()) return;
        if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return;
        Feature f(Kind::text, layer, Ring{pos});
        f.text = std::string(t);
        f.color = color;
        f.height = std::isfinite(height) ? height : 0.0;
        f.angle = std::isfinite(angle) ? norm_angle(angle) : 0.0;
        f.anchor = std::string(anchor);
        keep(std::move(f));
    }

    // Text placement through the OCS and the block transform: position, angle and height.
    struct Placed {
        Point pos;
        double angle;
        double height;
    };
    static Placed place(Vec3 p, double rotation_deg, double height, const Affine& ocs, const Affine* xf) {
        double r = rotation_deg * PI / 180.0;
        Vec3 dir{std::cos(r), std::sin(r), 0};
        Vec3 up{-std::sin(r), std::cos(r), 0};
        Affine full = xf ? xf->compose(ocs) : ocs;
        Vec3 w = full.apply(p);
        Vec3 d = full.apply_dir(dir);
        Vec3 u = full.apply_dir(up);
        Placed pl;
        pl.pos = {w.x, w.y};
        pl.angle = (d.x == 0.0 && d.y == 0.0) ? rotation_deg : std::atan2(d.y, d.x) * 180.0 / PI;
        pl.height = height * (full.identity() ? 1.0 : std::hypot(u.x, u.y));
        return pl;
    }

    void handle(const Entity& e, const Parent& parent, int depth, const Affine* xf);
    void handle_insert(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                       const Parent& parent, int depth, const Affine* xf);
    void handle_text(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                     const Affine* xf, bool attrib);
    void handle_mtext(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                      const Affine* xf);
    void handle_hatch(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color, int depth,
                      const Affine* xf);
    void handle_curve(const Entity& e, std::string_view type, const Common& c, const std::string& layer,
                      std::optional<Rgb> color, const Parent& parent, int depth, const Affine* xf);
};

std::string_view text_anchor(std::int64_t halign, std::int64_t valign) {
    if (valign != 2 && valign != 3) valign = 0;
    switch (halign) {
        case 1:
            return valign == 2 ? "center" : valign == 3 ? "n" : "s";
        case 2:
            return valign == 2 ? "e" : valign == 3 ? "ne" : "se";
        case 4:
            return "center";
        default:
            return valign == 2 ? "w" : valign == 3 ? "nw" : "sw";
    }
}

void Walker::handle(const Entity& e, const Parent& parent, int depth, const Affine* xf) {
    const std::string_view type = e.type;
    const bool known = type == "INSERT" || type == "TEXT" || type == "MTEXT" || type == "POINT" || type == "HATCH" ||
                       type == "LINE" || type == "LWPOLYLINE" || type == "POLYLINE" || type == "CIRCLE" ||
                       type == "ARC" || type == "ELLIPSE" || type == "SPLINE";
    if (!known) return;
    // Once the drawing has made all the points it may, the rest is dropped.
    if (out_of_points) return;
    Common c = read_common(e);
    const std::string* layer = &layer_name(c);
    if (parent.layer && *layer == "0") layer = parent.layer;
    std::optional<Rgb> color = color_of(c, *layer);
    if (type == "INSERT") {
        handle_insert(e, c, *layer, color, parent, depth, xf);
    } else if (type == "TEXT") {
        handle_text(e, c, *layer, color, xf, false);
    } else if (type == "MTEXT") {
        handle_mtext(e, c, *layer, color, xf);
    } else if (type == "POINT") {
        Vec3 p{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
        Feature f(Kind::point, *layer, Ring{to_point(p, xf)});
        f.color = color;
        keep(std::move(f));
    } else if (type == "HATCH") {
        handle_hatch(e, c, *layer, color, depth, xf);
    } else {
        handle_curve(e, type, c, *layer, color, parent, depth, xf);
    }
}

void Walker::handle_insert(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                           const Parent& parent, int depth, const Affine* xf) {
    if (depth > MAX_BLOCK_DEPTH) return;
    // Attributes first, with the reference's layer and colour.
    for (const Entity& a : e.subs) {
        if (a.type != "ATTRIB") continue;
        try {
            if (a.get_int(70, 0) & 1) continue;  // invisible
            handle_text(a, read_common(a), layer, color, xf, true);
        } catch (const std::exception&) {
            // A bad attribute drops only itself.
        }
    }
    const std::string linetype = linetype_of(c, layer, parent);
    const Tag* name = e.find(2);
    if (!name) return;
    const dxf::Block* block = doc.block(name->trimmed());
    if (!block || (block->flags & 4)) return;  // missing definition or external reference
    Vec3 ins{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    Vec3 scale{e.get_double(41, 1), e.get_double(42, 1), e.get_double(43, 1)};
    double rot = e.get_double(50, 0);
    std::int64_t cols = std::clamp<std::int64_t>(e.get_int(70, 1), 1, 1 << 20);
    std::int64_t rows = std::clamp<std::int64_t>(e.get_int(71, 1), 1, 1 << 20);
    if (rows * cols > MAX_ARRAY_COPIES) throw std::invalid_argument("block array too large");
    double col_sp = e.get_double(44, 0);
    double row_sp = e.get_double(45, 0);
    Vec3 base{block->base_x, block->base_y, block->base_z};
    const Parent child_parent{&layer, &linetype};
    const double r = rot * PI / 180.0;
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t col = 0; col < cols; ++col) {
            // Every copy costs budget, so an array of 32767 x 32767 copies of an empty block ends.
            if (budget.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
            // MINSERT copies step along the reference's rotated axes.
            double ox = static_cast<double>(col) * col_sp;
            double oy = static_cast<double>(row) * row_sp;
            Vec3 at{ins.x + ox * std::cos(r) - oy * std::sin(r), ins.y + ox * std::sin(r) + oy * std::cos(r), ins.z};
            Affine local = dxf::insert_transform(at, scale, rot, c.extrusion, base);
            Affine full = xf ? xf->compose(local) : local;
            for (const Entity& child : block->entities) {
                if (budget.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
                try {
                    handle(child, child_parent, depth + 1, &full);
                } catch (const std::exception&) {
                    // A bad child drops only itself; the rest of the block is still drawn.
                }
            }
        }
    }
}

void Walker::handle_text(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                         const Affine* xf, bool attrib) {
    const Tag* text_tag = e.find(1);
    if (!text_tag) return;
    std::int64_t halign = e.get_int(72, 0);
    std::int64_t valign = e.get_int(attrib ? 74 : 73, 0);
    Vec3 p{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    if ((halign != 0 || valign != 0) && e.has(11)) {
        p = {e.get_double(11, 0), e.get_double(21, 0), e.get_double(31, 0)};
    }
    Placed pl = place(p, e.get_double(50, 0), e.get_double(40, 0), dxf::ocs_to_wcs(c.extrusion), xf);
    add_text(doc.text(*text_tag), pl.pos, pl.height, pl.angle, text_anchor(halign, valign), layer, color);
}

void Walker::handle_mtext(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                          const Affine* xf) {
    std::string raw;
    const Tag* last = nullptr;
    for (const Tag& t : e.tags) {
        if (t.code == 3) raw += doc.text(t);
        if (t.code == 1) last = &t;
    }
    if (last) raw += doc.text(*last);
    std::string plain = detail::_mtext_plain(raw);
    Vec3 p{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    double rot = 0.0;
    Affine ocs;  // MTEXT stores its point in world coordinates
    try {
        if (e.has(11)) {
            Vec3 d{e.get_double(11, 1), e.get_double(21, 0), e.get_double(31, 0)};
            rot = (d.x == 0.0 && d.y == 0.0) ? e.get_double(50, 0) : std::atan2(d.y, d.x) * 180.0 / PI;
        } else {
            // Without a direction vector the rotation turns about the extrusion, in its OCS.
            Affine o = dxf::ocs_to_wcs(c.extrusion);
            double r = e.get_double(50, 0) * PI / 180.0;
            Vec3 d = o.apply_dir({std::cos(r), std::sin(r), 0});
            rot = std::atan2(d.y, d.x) * 180.0 / PI;
        }
    } catch (const std::exception&) {
        rot = 0.0;
        if (auto v = e.find(50) ? e.find(50)->to_double() : std::nullopt) rot = *v;
    }
    std::int64_t ap = e.get_int(71, 1);
    static constexpr std::string_view ANCH[] = {"nw", "n", "ne", "w", "center", "e", "sw", "s", "se"};
    std::string_view anchor = (ap >= 1 && ap <= 9) ? ANCH[ap - 1] : "nw";
    Placed pl = place(p, rot, e.get_double(40, 0), ocs, xf);
    add_text(std::move(plain), pl.pos, pl.height, pl.angle, anchor, layer, color);
}

// A polyline's vertices with their bulges flattened into pts; a closed one ends on its start.
void flatten_bulged(const std::vector<Vec3>& v, const std::vector<double>& bulge, bool is_closed, double tol,
                    std::vector<Vec3>& pts) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n) {
            dxf::flatten_bulge(v[i], v[i + 1], bulge[i], tol, pts);
        } else if (is_closed && n > 1) {
            dxf::flatten_bulge(v[i], v[0], bulge[i], tol, pts);
            pts.push_back(v[0]);
        } else {
            pts.push_back(v[i]);
        }
    }
}

void Walker::handle_curve(const Entity& e, std::string_view type, const Common& c, const std::string& layer,
                          std::optional<Rgb> color, const Parent& parent, int depth, const Affine* xf) {
    std::vector<Vec3> pts;
    std::optional<bool> closed;
    Affine ocs;  // identity for world-coordinate entities
    const double t = local_tol(tol, xf);
    if (type == "LINE") {
        pts.push_back({e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)});
        pts.push_back({e.get_double(11, 0), e.get_double(21, 0), e.get_double(31, 0)});
    } else if (type == "LWPOLYLINE") {
        ocs = dxf::ocs_to_wcs(c.extrusion);
        std::int64_t flags = e.get_int(70, 0);
        double elev = e.get_double(38, 0);
        std::vector<Vec3> v;
        std::vector<double> bulge;
        double x = 0;
        bool have_x = false;
        for (const Tag& tg : e.tags) {
            if (tg.code == 10) {
                x = tg.as_double();
                have_x = true;
            } else if (tg.code == 20 && have_x) {
                v.push_back({x, tg.as_double(), elev});
                bulge.push_back(0.0);
                have_x = false;
            } else if (tg.code == 42 && !v.empty()) {
                bulge.back() = tg.as_double();
            }
        }
        const bool is_closed = (flags & 1) != 0;
        flatten_bulged(v, bulge, is_closed, t, pts);
        if (is_closed) closed = true;
    } else if (type == "POLYLINE") {
        std::int64_t flags = e.get_int(70, 0);
        if (flags & (16 | 64)) return;  // polygon mesh, polyface mesh
        const bool is3d = (flags & 8) != 0;
        if (!is3d) ocs = dxf::ocs_to_wcs(c.extrusion);
        double elev = e.get_double(30, 0);
        std::vector<Vec3> v;
        std::vector<double> bulge;
        for (const Entity& s : e.subs) {
            if (s.type != "VERTEX") continue;
            std::int64_t vf = s.get_int(70, 0);
            if (vf & 16) continue;  // spline frame control point: not on the curve
            v.push_back({s.get_double(10, 0), s.get_double(20, 0), is3d ? s.get_double(30, 0) : elev});
            bulge.push_back(is3d ? 0.0 : s.get_double(42, 0));
        }
        const bool is_closed = (flags & 1) != 0;
        flatten_bulged(v, bulge, is_closed, t, pts);
        if (is_closed) closed = true;
    } else if (type == "CIRCLE") {
        ocs = dxf::ocs_to_wcs(c.extrusion);
        double r = e.get_double(40, 0);
        if (!(r > 0.0)) return;
        dxf::flatten_arc({e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)}, r, 0.0, 2 * PI, t, pts);
        closed = true;
    } else if (type == "ARC") {
        ocs = dxf::ocs_to_wcs(c.extrusion);
        double r = e.get_double(40, 0);
        if (!(r > 0.0)) return;
        double a0 = e.get_double(50, 0);
        double a1 = e.get_double(51, 360);
        double sweep = std::fmod(a1 - a0, 360.0);
        if (sweep <= 0) sweep += 360.0;
        dxf::flatten_arc({e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)}, r, a0 * PI / 180.0,
                         sweep * PI / 180.0, t, pts);
    } else if (type == "ELLIPSE") {
        Vec3 center{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
        Vec3 major{e.get_double(11, 1), e.get_double(21, 0), e.get_double(31, 0)};
        double ratio = e.get_double(40, 1);
        double t0 = e.get_double(41, 0);
        double t1 = e.get_double(42, 2 * PI);
        Vec3 n = c.extrusion;
        double nl = dxf::length(n);
        if (!(nl > 0))
            n = {0, 0, 1};
        else
            n = n * (1.0 / nl);
        Vec3 minor = dxf::cross(n, major) * ratio;
        double sweep = std::fmod(t1 - t0, 2 * PI);
        if (sweep <= 1e-12) sweep += 2 * PI;
        dxf::flatten_ellipse(center, major, minor, t0, sweep, t, pts);
    } else if (type == "SPLINE") {
        dxf::Nurbs s;
        std::vector<Vec3> fit;
        std::optional<Vec3> ts, te;
        s.degree = static_cast<int>(e.get_int(71, 3));
        if (s.degree < 1 || s.degree > dxf::MAX_SPLINE_DEGREE) throw std::invalid_argument("spline degree");
        Vec3* cur = nullptr;
        for (const Tag& tg : e.tags) {
            switch (tg.code) {
                case 40:
                    s.knots.push_back(tg.as_double());
                    break;
                case 41:
                    s.weights.push_back(tg.as_double());
                    break;
                case 10:
                    s.control.push_back({tg.as_double(), 0, 0});
                    cur = &s.control.back();
                    break;
                case 11:
                    fit.push_back({tg.as_double(), 0, 0});
                    cur = &fit.back();
                    break;
                case 12:
                    ts = Vec3{tg.as_double(), 0, 0};
                    cur = &*ts;
                    break;
                case 13:
                    te = Vec3{tg.as_double(), 0, 0};
                    cur = &*te;
                    break;
                case 20:
                case 21:
                case 22:
                case 23:
                    if (cur) cur->y = tg.as_double();
                    break;
                case 30:
                case 31:
                case 32:
                case 33:
                    if (cur) cur->z = tg.as_double();
                    break;
                default:
                    break;
            }
            if (s.control.size() > dxf::MAX_SPLINE_POINTS || fit.size() > dxf::MAX_SPLINE_POINTS ||
                s.knots.size() > dxf::MAX_SPLINE_POINTS + 64) {
                throw std::invalid_argument("spline too large");
            }
        }
        if (s.control.size() >= 2) {
            dxf::validate(s);
            dxf::flatten_nurbs(s, t, pts);
        } else {
            dxf::flatten_fit_points(fit, ts, te, t, pts);
        }
    } else {
        return;
    }
    Ring ring = to_ring(pts, ocs, xf);
    std::optional<Feature> f = make_path_feature(ring, layer, color, closed);
    if (!f) return;
    f->source = depth == 0 ? std::string(type) : std::string("BLOCK");
    apply_linetype(*f, c, layer, parent);
    keep(std::move(*f));
}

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
            if (r > 0) dxf::flatten_arc(c, r, a0 * PI / 180.0, sweep * PI / 180.0, tol, seg);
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
                double t = std::atan2(std::sin(a), ratio * std::cos(a));
                return t + 2 * PI * std::round((a - t) / (2 * PI));
            };
            double t0 = param(a0);
            double t1 = param(a1);
            double sweep = std::fmod(t1 - t0, 2 * PI);
            if (ccw && sweep <= 1e-12) sweep += 2 * PI;
            if (!ccw && sweep >= -1e-12) sweep -= 2 * PI;
            if (std::fabs(a1 - a0) >= 360.0) sweep = ccw ? 2 * PI : -2 * PI;
            Vec3 minor = dxf::cross(Vec3{0, 0, 1}, major) * ratio;
            dxf::flatten_ellipse(c, major, minor, t0, sweep, tol, seg);
        } else if (kind == 4) {
            dxf::Nurbs s;
            s.degree = static_cast<int>(cur.integer(94, 3));
            if (s.degree < 1 || s.degree > dxf::MAX_SPLINE_DEGREE) throw std::invalid_argument("spline degree");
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
                dxf::validate(s);
                dxf::flatten_nurbs(s, tol, seg);
            } else if (fit.size() >= 2) {
                dxf::flatten_fit_points(fit, ts, te, tol, seg);
            }
        } else {
            throw std::invalid_argument("unknown hatch edge type");
        }
        for (const Vec3& p : seg) {
            if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
        }
        if (pts.size() > dxf::MAX_CURVE_POINTS * 4) throw std::invalid_argument("hatch boundary too long");
    }
}

void Walker::handle_hatch(const Entity& e, const Common& c, const std::string& layer, std::optional<Rgb> color,
                          int depth, const Affine* xf) {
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
    const Affine ocs = dxf::ocs_to_wcs(c.extrusion);
    const double t = local_tol(tol, xf);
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
            for (std::size_t j = 0; j < v.size(); ++j) {
                if (j + 1 < v.size()) {
                    dxf::flatten_bulge(v[j], v[j + 1], b[j], t, pts);
                } else if (is_closed && v.size() > 1 && b[j] != 0.0) {
                    dxf::flatten_bulge(v[j], v[0], b[j], t, pts);
                } else {
                    pts.push_back(v[j]);
                }
            }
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
    std::optional<Feature> f = make_path_feature(rings[order[0].second], layer, color, true);
    if (!f) return;
    f->source = depth > 0 ? "BLOCK" : solid ? "HATCH" : "HATCH_PATTERN";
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
                        double a = h.angle * PI / 180.0;
                        Vec3 d = full.apply_dir({std::cos(a), std::sin(a), 0});
                        Vec3 b = full.apply({h.base_x, h.base_y, elev});
                        Vec3 o = full.apply_dir({h.offset_x, h.offset_y, 0});
                        double stretch = std::hypot(d.x, d.y);
                        h.angle = norm_angle(std::atan2(d.y, d.x) * 180.0 / PI);
                        h.base_x = b.x;
                        h.base_y = b.y;
                        h.offset_x = o.x;
                        h.offset_y = o.y;
                        for (double& v : h.dashes) v *= stretch;
                    }
                    lines.push_back(std::move(h));
                }
            }
        } catch (const std::exception&) {
            // Unreadable pattern lines: the hatch is drawn filled, like a solid one.
            lines.clear();
        }
    }
    f->hatch = std::move(lines);
    keep(std::move(*f));
}

// Splits the model space into two runs of about equal tag counts, for two threads.
std::size_t split_point(std::span<const Entity> ents) {
    std::size_t total = 0;
    for (const Entity& e : ents) total += e.tags.size();
    if (total < PARALLEL_MIN_TAGS) return ents.size();
    std::size_t acc = 0;
    for (std::size_t i = 0; i < ents.size(); ++i) {
        acc += ents[i].tags.size();
        if (acc * 2 >= total) return i + 1;
    }
    return ents.size();
}

}  // namespace

namespace detail {

std::string _mtext_plain(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        char ch = s[i];
        if (ch == '{' || ch == '}') continue;  // grouping of formatting
        if (ch == '^' && i + 1 < n) {
            char nx = s[i + 1];
            if (nx == 'J') {
                out += '\n';
                ++i;
                continue;
            }
            if (nx == 'I') {
                out += ' ';
                ++i;
                continue;
            }
            if (nx == ' ') {
                out += '^';
                ++i;
                continue;
            }
            out += ch;
            continue;
        }
        if (ch != '\\' || i + 1 >= n) {
            out += ch;
            continue;
        }
        char code = s[++i];
        switch (code) {
            case 'P':
            case 'N':
            case 'X':
                out += '\n';
                break;
            case '~':
                out += ' ';
                break;
            case '\\':
            case '{':
            case '}':
                out += code;
                break;
            case 'L':
            case 'l':
            case 'O':
            case 'o':
            case 'K':
            case 'k':
                break;
            case 'S': {
                // Stacked text "a^b;", "a/b;" or "a#b;" reads as a/b.
                std::size_t end = s.find(';', i + 1);
                if (end == std::string_view::npos) end = n;
                for (std::size_t j = i + 1; j < end; ++j) {
                    char c = s[j];
                    if (c == '^' || c == '#') c = '/';
                    if (c == '\\' && j + 1 < end) c = s[++j];
                    out += c;
                }
                i = end;
                break;
            }
            case 'f':
            case 'F':
            case 'H':
            case 'h':
            case 'W':
            case 'w':
            case 'Q':
            case 'q':
            case 'T':
            case 't':
            case 'A':
            case 'a':
            case 'C':
            case 'c':
            case 'p': {
                std::size_t end = s.find(';', i + 1);
                i = end == std::string_view::npos ? n : end;
                break;
            }
            default:
                // Any other escape (\U+ already resolved by decoding): keep the letter as text.
                out += '\\';
                out += code;
                break;
        }
    }
    return out;
}

void _convert_texts(std::vector<Feature>& features) {
    std::vector<std::string> texts;
    for (Feature& f : features) {
        if (f.kind == Kind::text) texts.push_back(std::move(f.text));
    }
    if (texts.empty()) return;
    std::vector<std::string> fixed = tcvn3::convert_all(std::move(texts));
    std::size_t k = 0;
    for (Feature& f : features) {
        if (f.kind == Kind::text) f.text = std::string(trim_view(fixed[k++]));
    }
    std::erase_if(features, [](const Feature& f) { return f.kind == Kind::text && f.text.empty(); });
}

}  // namespace detail

namespace {
std::vector<Feature> features_of(dxf::Document&& document, std::size_t file_size, double flatten_tol);
}  // namespace

std::vector<Feature> read_dxf(const std::filesystem::path& path) {
    return read_dxf(path, DXF_FLATTEN_TOL);
}

std::vector<Feature> read_dxf(const std::filesystem::path& path, double flatten_tol) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    return features_of(dxf::read_document(path), ec ? 0 : static_cast<std::size_t>(size), flatten_tol);
}

namespace detail {

std::vector<Feature> _read_dxf_bytes(std::string bytes, double flatten_tol) {
    std::size_t size = bytes.size();
    return features_of(dxf::read_document(std::move(bytes)), size, flatten_tol);
}

}  // namespace detail

namespace {

std::vector<Feature> features_of(dxf::Document&& document, std::size_t file_size, double flatten_tol) {
    Sink first;
    Sink second;
    {
        const dxf::Document doc = std::move(document);
        const Tables tables = build_tables(doc);
        std::span<const Entity> ents = doc.model_space();
        const std::size_t cut = split_point(ents);
        // Most model-space entities make one feature each.
        first.reserve(cut);
        second.reserve(ents.size() - cut);
        std::size_t budget_n = std::max<std::size_t>(MIN_EXPANSION_BUDGET, file_size / BYTES_PER_EXPANDED_ENTITY);
        std::atomic<std::ptrdiff_t> budget{static_cast<std::ptrdiff_t>(budget_n)};
        std::atomic<std::ptrdiff_t> points_left{
            static_cast<std::ptrdiff_t>(std::max(MIN_POINT_BUDGET, file_size * POINTS_PER_BYTE))};

        auto walk = [&](std::span<const Entity> part, Sink& out) {
            Walker w{doc, tables, flatten_tol, budget, points_left, out, {}, 0, false};
            for (const Entity& e : part) {
                try {
                    w.handle(e, Parent{}, 0, nullptr);
                } catch (const std::exception&) {
                    // One bad entity is dropped; the drawing goes on.
                }
            }
        };

        if (cut >= ents.size()) {
            walk(ents, first);
        } else {
            std::exception_ptr failure;
            std::thread helper([&] {
                try {
                    walk(ents.subspan(cut), second);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            walk(ents.first(cut), first);
            helper.join();
            if (failure) std::rethrow_exception(failure);
        }
    }  // the document and its bytes are released here

    // One TCVN3 decision over every text of the drawing, in feature order.
    std::vector<std::string> texts;
    const std::size_t n_first = first.texts().size();
    texts.reserve(n_first + second.texts().size());
    for (std::string& t : first.texts()) texts.push_back(std::move(t));
    for (std::string& t : second.texts()) texts.push_back(std::move(t));
    texts = tcvn3::convert_all(std::move(texts));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string_view t = trim_view(texts[i]);
        std::string& dst = i < n_first ? first.texts()[i] : second.texts()[i - n_first];
        dst = t.size() == texts[i].size() ? std::move(texts[i]) : std::string(t);
    }
    texts = {};

    std::vector<Feature> features;
    features.reserve(first.size() + second.size());
    detail::advise_huge_pages(features.data(), features.capacity() * sizeof(Feature));
    first.emit(features);
    second.emit(features);
    return features;
}

}  // namespace

}  // namespace dovivi
