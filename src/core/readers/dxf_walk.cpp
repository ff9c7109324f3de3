/*
 * Turns the entities of a parsed drawing into features for the output. walk takes model-space
 * entities in order, works out how much block expansion each one asks for, grants it what the
 * limit still allows, and passes it to handle, which settles layer and colour and picks the
 * handler by type. A block reference calls handle again for its children, one level deeper and
 * with a composed transform. Curves are first flattened in the entity's own coordinates and
 * transformed afterwards, and features enter the output through keep, which uses up the point
 * budget. Whatever a limit cuts off is counted. The caches hold pointers into the document and the
 * tables, so neither may change while a Walker is in use.
 */
#include "core/readers/dxf_walk.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <numbers>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/model/feedback.hpp"
#include "core/model/portable_math.hpp"
#include "core/model/saturating.hpp"
#include "core/model/text.hpp"
#include "core/readers/dxf_aci.hpp"
#include "core/readers/dxf_rivovu.hpp"

namespace dovivi::dxf {

namespace {

constexpr double PI = std::numbers::pi;

// The walk looks at the cancel flag and reports progress once per this many entities.
constexpr std::size_t POLL_ENTITIES = 1024;
// Rows or columns of one MINSERT array; the expansion limit decides how many copies are drawn.
constexpr std::int64_t MAX_ARRAY_SIDE = 1 << 20;

// Points the paths of block entities kept for reuse may hold, per walker (about 25 MB).
constexpr std::size_t PATH_CACHE_POINTS = std::size_t{1} << 20;

// Unpacks 0xRRGGBB and ignores the bits above: 0xFF8000 gives 255, 128, 0.
std::optional<Rgb> rgb_of(std::uint32_t c) {
    return Rgb{static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
               static_cast<std::uint8_t>(c & 0xFF)};
}

// Text placement through the OCS and the block transform: position, angle and height.
struct Placed {
    // Only x and y of the transformed point; the depth is dropped.
    Point pos;
    // In degrees, measured after the transform.
    double angle;
    double height;
};

// Sends the text's baseline direction and its up direction through the same transform as the
// point, then reads the angle from the first and the height factor from the second. A null xf
// means the text is not inside a block.
Placed place(Vec3 p, double rotation_deg, double height, const Affine& ocs, const Affine* xf) {
    // fmod is exact and keeps the angle small for the sine and cosine.
    double r = std::fmod(rotation_deg, 360.0) * PI / 180.0;
    const auto [s, c] = pmath::sin_cos(r);
    Vec3 dir{c, s, 0};
    Vec3 up{-s, c, 0};
    // The OCS is applied first and the block transform second, the same order to_ring uses for
    // curves.
    Affine full = xf ? xf->compose(ocs) : ocs;
    Vec3 w = full.apply(p);
    Vec3 d = full.apply_dir(dir);
    Vec3 u = full.apply_dir(up);
    Placed pl;
    pl.pos = {w.x, w.y};
    // A baseline that ends up pointing straight along z has no angle in the plane, so the stored
    // rotation is kept.
    pl.angle = (d.x == 0.0 && d.y == 0.0) ? rotation_deg : pmath::atan2(d.y, d.x) * 180.0 / PI;
    // The length of the transformed up vector is the scale across the baseline: a block drawn
    // twice as tall doubles the height. The identity case skips the hypot so that rounding in sine
    // and cosine cannot disturb an untransformed height.
    pl.height = height * (full.identity() ? 1.0 : pmath::hypot(u.x, u.y));
    return pl;
}

// The linetype of a layer the table does not know, and of BYBLOCK outside any block.
const std::string& continuous() {
    // One static string, because LayerRef and the pattern cache keep its address.
    static const std::string name = "Continuous";
    return name;
}

// The attributes of a block reference that its handler draws: those not flagged invisible.
std::uint64_t visible_attributes(const Entity& e) {
    std::uint64_t n = 0;
    for (const Entity& a : e.subs) {
        if (a.type != "ATTRIB") continue;
        try {
            n += (a.get_int(70, 0) & 1) == 0;
        } catch (const std::exception&) {
            // An unreadable flag drops the attribute when drawn too; reading it allocates nothing.
        }
    }
    return n;
}

// Vertical 2 is middle and 3 is top; other values count as bottom. Horizontal 1 is centre, 2 is
// right and 4 is the middle of the text whatever the vertical value says; the rest anchor at the
// left. So (2, 3) gives "ne" and (5, 0) gives "sw".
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

}  // namespace

EntityType entity_type(std::string_view name) {
    struct Name {
        std::string_view name;
        EntityType type;
    };
    // The length test below takes its bounds from this table, 3 for ARC and 10 for LWPOLYLINE, so
    // a shorter or longer name added here needs them widened. Matching is case-sensitive, and
    // ATTRIB and VERTEX come out as other because their owners read them.
    static constexpr Name NAMES[] = {
        {"LINE", EntityType::line},     {"LWPOLYLINE", EntityType::lwpolyline}, {"TEXT", EntityType::text},
        {"INSERT", EntityType::insert}, {"POLYLINE", EntityType::polyline},     {"MTEXT", EntityType::mtext},
        {"HATCH", EntityType::hatch},   {"CIRCLE", EntityType::circle},         {"ARC", EntityType::arc},
        {"POINT", EntityType::point},   {"ELLIPSE", EntityType::ellipse},       {"SPLINE", EntityType::spline},
    };
    // Told apart by length and first letter before any comparison of whole names: the walk
    // asks for every entity, often twice.
    if (name.size() < 3 || name.size() > 10) return EntityType::other;
    for (const Name& n : NAMES)
        if (n.name.size() == name.size() && n.name[0] == name[0] && n.name == name) return n.type;
    return EntityType::other;
}

Tables build_tables(const Document& doc) {
    Tables t;
    for (const Layer& l : doc.layers()) {
        std::optional<Rgb> c;
        // A layer record that could not be read still gets an entry, in white, so its entities
        // have a colour.
        if (!l.readable) {
            c = Rgb{255, 255, 255};
        } else if (l.true_color) {
            c = rgb_of(*l.true_color);
        } else {
            // A negative number marks a layer that is switched off; its size is still the colour,
            // so -3 is read as 3. Zero is taken as 7.
            int idx = l.color < 0 ? -l.color : l.color;
            if (idx == 0) idx = 7;
            c = aci_color(idx);
            if (!c) c = Rgb{255, 255, 255};
        }
        // Plain assignment, so the last of two layers with the same name wins, unlike the
        // linetypes below. The name is used as it stands, with no change of case.
        t.layer_color[l.name] = c;
        t.layer_linetype[l.name] = l.linetype.empty() ? std::string("Continuous") : l.linetype;
    }
    // Layer "0" exists in every drawing, white and continuous, even where a hand-made file has
    // no layer table to say so.
    if (!t.layer_color.count("0")) {
        t.layer_color.emplace("0", Rgb{255, 255, 255});
        t.layer_linetype.emplace("0", "Continuous");
    }
    for (const Linetype& lt : doc.linetypes()) {
        // Keys are upper case, and apply_linetype folds its name the same way, so linetype names
        // match whatever their case.
        std::string key = upper_ascii(lt.name);
        if (t.patterns.count(key)) continue;  // the first definition of a name wins
        // Left empty for a linetype that is drawn solid. The empty entry is stored all the same,
        // so a later definition of that name cannot take its place.
        std::optional<std::vector<double>> pat;
        if (lt.readable && key != "CONTINUOUS" && key != "BYLAYER" && key != "BYBLOCK" && !key.empty()) {
            std::vector<double> p;
            p.reserve(lt.pattern.size());
            // The sign that tells dash from gap is dropped; from here on position tells them
            // apart, even indexes being dashes and odd ones gaps. {0.5, -0.25} becomes {0.5,
            // 0.25}.
            for (double v : lt.pattern) p.push_back(std::fabs(v));
            bool gap = false;
            double sum = 0.0;
            for (std::size_t i = 0; i < p.size(); ++i) {
                sum += p[i];
                if (i % 2 == 1 && p[i] != 0.0) gap = true;
            }
            // A pattern counts only with at least two lengths, one gap that is not zero and a
            // finite positive total. {1.0, 0.0} has no real gap and stays solid.
            if (p.size() >= 2 && gap && sum > 0.0 && std::isfinite(sum)) pat = std::move(p);
        }
        t.patterns.emplace(std::move(key), std::move(pat));
    }
    // A zero or non-finite scale would collapse or spoil every dash, so the default stays in
    // force.
    if (auto v = doc.header_double("$LTSCALE"); v && std::isfinite(*v) && *v != 0.0) {
        t.ltscale = *v;
    }
    return t;
}

// Collects the properties entities share in one pass over the tags. The first layer and linetype
// tags win; for the other codes the last readable value wins, and an unreadable one leaves what
// was there. The result points into e.tags, so it must not outlive the entity.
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
                // One unreadable colour tag clears color_ok for good, and color_of then falls back
                // to the true colour or the layer's.
                if (auto v = t.to_int())
                    c.color = *v;
                else
                    c.color_ok = false;
                break;
            case 420:
                // Only the low 24 bits are kept, which also handles negative values: -1 becomes
                // 0xFFFFFF.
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

// Throws on a coordinate that is not finite. The exception drops just the entity being drawn,
// since walk and handle_insert catch it for each entity.
Point to_point(Vec3 p, const Affine* xf) {
    if (xf) p = xf->apply(p);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw std::invalid_argument("coordinate is not finite");
    return {p.x, p.y};
}

Ring to_ring(const std::vector<Vec3>& pts, const Affine& ocs, const Affine* xf) {
    Ring r;
    r.reserve(pts.size());
    // Most useful for long paths: an identity OCS is checked once rather than applied to each
    // point.
    const bool plain = ocs.identity();
    for (Vec3 p : pts) {
        if (!plain) p = ocs.apply(p);
        r.push_back(to_point(p, xf));
    }
    return r;
}

const LayerRef& Walker::layer_ref(const Common& c) {
    // Neighbouring entities often share a layer, so the last answer is tried before the map. The
    // pointer leads into m_layers, whose entries therefore have to keep their address as it grows.
    if (m_last_layer != nullptr && c.layer_raw == m_last_layer_raw) return *m_last_layer;
    auto it = m_layers.find(c.layer_raw);
    if (it == m_layers.end()) {
        LayerRef l;
        // The name is decoded once per distinct byte sequence, as the map is keyed by the
        // undecoded bytes. An entity without a layer tag, or with a blank name, lands on layer
        // "0".
        if (c.layer_tag) l.name = trim_ascii(m_doc.text(*c.layer_tag));
        if (l.name.empty()) l.name.assign(1, '0');
        // A layer missing from the tables keeps LayerRef's default colour.
        if (auto k = m_tables.layer_color.find(l.name); k != m_tables.layer_color.end()) l.color = k->second;
        auto k = m_tables.layer_linetype.find(l.name);
        // Points into m_tables or at the static name, so no string is copied per layer.
        l.linetype = k == m_tables.layer_linetype.end() ? &continuous() : &k->second;
        it = m_layers.emplace(c.layer_raw, std::move(l)).first;
    }
    m_last_layer_raw = c.layer_raw;
    m_last_layer = &it->second;
    return it->second;
}

// The true colour comes first, then a palette number from 1 to 255, then the layer. Numbers
// outside that range, such as 256, take the layer's colour.
std::optional<Rgb> Walker::color_of(const Common& c, const LayerRef& layer) const {
    if (c.true_color) return rgb_of(*c.true_color);
    if (c.color_ok && c.color >= 1 && c.color <= 255) return aci_color(static_cast<int>(c.color));
    return layer.color;
}

// Returns a reference into the own-linetype cache, the tables or the parent, never to a local
// string. Callers rely on that: handle_insert hands the address to the children, and
// apply_linetype uses it as a key.
const std::string& Walker::linetype_of(const Common& c, const LayerRef& layer, const Parent& parent) {
    if (c.linetype_tag) {
        // Keyed by the raw bytes, so decoding and the BYLAYER and BYBLOCK tests run once per
        // spelling.
        auto it = m_own_linetypes.find(c.linetype_tag->raw());
        if (it == m_own_linetypes.end()) {
            std::string lt(trim_ascii(m_doc.text(*c.linetype_tag)));
            const std::string up = upper_ascii(lt);
            OwnLinetype own{OwnLinetype::From::name, {}};
            if (lt.empty() || up == "BYLAYER")
                own.from = OwnLinetype::From::layer;
            else if (up == "BYBLOCK")
                own.from = OwnLinetype::From::block;
            else
                own.name = std::move(lt);
            it = m_own_linetypes.emplace(c.linetype_tag->raw(), std::move(own)).first;
        }
        switch (it->second.from) {
            case OwnLinetype::From::layer:
                break;
            case OwnLinetype::From::block:
                // Outside a block there is no parent linetype, and the line is drawn solid.
                return parent.linetype ? *parent.linetype : continuous();
            case OwnLinetype::From::name:
                return it->second.name;
        }
    }
    return *layer.linetype;
}

void Walker::apply_linetype(Feature& f, const Common& c, const LayerRef& layer, const Parent& parent) {
    // With no linetype of its own and no patterns in the tables, an entity cannot come out dashed,
    // so the lookups are skipped.
    if (!c.linetype_tag && m_tables.patterns.empty()) return;
    const std::string& lt = linetype_of(c, layer, parent);
    // Keyed by the string's address, not its text, which spares the upper-casing and the table
    // search for every entity after the first. A null entry means solid and is remembered too.
    auto [it, fresh] = m_patterns.try_emplace(&lt, nullptr);
    if (fresh) {
        auto p = m_tables.patterns.find(upper_ascii(lt));
        if (p != m_tables.patterns.end() && p->second) it->second = &*p->second;
    }
    if (it->second == nullptr) return;
    double s = (std::isfinite(c.ltscale) && c.ltscale != 0.0) ? c.ltscale : 1.0;
    // Drawing scale times entity scale; the block transform plays no part. With 10 and 0.5, k is 5
    // and {0.5, 0.25} becomes {2.5, 1.25}.
    double k = m_tables.ltscale * s;
    std::vector<double> d = *it->second;
    // Either scale may be negative, while dash lengths must not be.
    for (double& v : d) v = std::fabs(v * k);
    f.dash = std::move(d);
}

// Curves are flattened before the block transform enlarges them, so the tolerance is divided by
// its largest scale: 0.01 under a scale of 100 becomes 0.0001. A zero or non-finite scale leaves
// the tolerance as it is.
double Walker::local_tol(const Affine* xf) const {
    if (!xf) return m_tol;
    double s = xf->max_scale();
    return (s > 0.0 && std::isfinite(s)) ? m_tol / s : m_tol;
}

// Counts the outline and the holes against the point budget. The feature that uses up the budget
// is still added; handle drops those that come after it.
void Walker::keep(Feature&& f) {
    std::int64_t n = static_cast<std::int64_t>(f.coords.size());
    if (f.holes)
        for (const Ring& h : *f.holes) n += static_cast<std::int64_t>(h.size());
    m_points_left -= n;
    if (m_points_left <= 0) m_out_of_points = true;
    m_out.add(std::move(f));
}

// Text that is blank after trimming, or has no finite position, is left out without an error. A
// height or angle that is not finite becomes 0, so the text itself survives.
void Walker::add_text(std::string text, Point pos, double height, double angle, std::string_view anchor,
                      const std::string& layer, std::optional<Rgb> color) {
    std::string_view t = trim(text);
    if (t.empty()) return;
    if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) return;
    Feature f(Kind::text, layer, Ring{pos});
    f.text = std::string(t);
    f.color = color;
    f.height = std::isfinite(height) ? height : 0.0;
    f.angle = std::isfinite(angle) ? reduce_angle(angle) : 0.0;
    f.anchor = std::string(anchor);
    keep(std::move(f));
}

std::uint64_t Walker::InsertRef::copies() const {
    return rows * cols;  // at most 2^40
}

// Looks a block up by the undecoded name and remembers misses as null, so a missing definition is
// searched for once per spelling.
const Block* Walker::block_named(const Tag& name) {
    const std::string_view raw = name.raw();
    // The data pointer tells "nothing remembered yet" from a remembered name that is empty.
    if (m_last_block_name.data() != nullptr && raw == m_last_block_name) return m_last_block;
    auto it = m_blocks.find(raw);
    if (it == m_blocks.end()) it = m_blocks.emplace(raw, m_doc.block(name.trimmed())).first;
    m_last_block_name = raw;
    m_last_block = it->second;
    return it->second;
}

// Compares entities by address, which works only while the document's entities stay where they
// are. A failed read is not remembered, so the second call throws again.
std::optional<Walker::InsertRef> Walker::insert_ref(const Entity& e) {
    // The walk reads each reference twice in a row: to count its expansion, then to draw it.
    if (&e == m_ref_entity) return m_ref;
    m_ref_entity = nullptr;
    m_ref = read_insert_ref(e);  // a throw leaves nothing remembered
    m_ref_entity = &e;
    return m_ref;
}

// Gives no value for a reference that has nothing to draw. An exception from reading a number goes
// to the caller, which drops the reference.
std::optional<Walker::InsertRef> Walker::read_insert_ref(const Entity& e) {
    const Tag* name = e.find(2);
    if (!name) return std::nullopt;
    const Block* block = block_named(*name);
    if (!block || (block->flags & 4)) return std::nullopt;  // missing definition or external reference
    InsertRef r;
    r.block = block;
    r.ins = {e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    r.scale = {e.get_double(41, 1), e.get_double(42, 1), e.get_double(43, 1)};
    r.rotation = e.get_double(50, 0);
    // Clamped while still signed, so 0 and negative counts become 1 instead of huge unsigned
    // numbers, and 2000000 becomes 1048576.
    r.cols = static_cast<std::uint64_t>(std::clamp<std::int64_t>(e.get_int(70, 1), 1, MAX_ARRAY_SIDE));
    r.rows = static_cast<std::uint64_t>(std::clamp<std::int64_t>(e.get_int(71, 1), 1, MAX_ARRAY_SIDE));
    r.col_spacing = e.get_double(44, 0);
    r.row_spacing = e.get_double(45, 0);
    return r;
}

// What one copy of a block costs and yields. The depth belongs in the key because the nesting
// limit cuts the same block off at different points. A block of two lines has 1 + 1 + 1 = 3
// charges and 2 entities. The recursion ends even for a block that contains itself, as
// expansion_of stops past MAX_BLOCK_DEPTH.
const Walker::Expansion& Walker::expansion(const Block& block, int depth) {
    const ExpansionKey key{&block, depth};
    if (auto it = m_expansions.find(key); it != m_expansions.end()) return it->second;
    Expansion x;
    x.charges = 1;  // the copy itself
    for (const Entity& child : block.entities) {
        const Expansion c = expansion_of(child, depth + 1);
        // One charge for the child plus its own expansion. Children of unknown type cost one as
        // well, because handle_insert charges before it looks at the type; the two must stay in
        // step.
        x.charges = sat_add(x.charges, sat_add(1, c.charges));
        x.entities = sat_add(x.entities, c.entities);
        x.too_deep = sat_add(x.too_deep, c.too_deep);
    }
    // Map references stay valid as it grows, so callers may hold the result.
    return m_expansions.emplace(key, x).first->second;
}

// The charge for visiting e itself is not included, since the caller adds it; a plain line gives
// no charges and one entity. Two copies of the two-line block above give 6 charges and 4 entities.
// Multiplication saturates, so nested arrays cannot wrap round to a small number.
Walker::Expansion Walker::expansion_of(const Entity& e, int depth) {
    const EntityType type = entity_type(e.type);
    if (type == EntityType::other) return {};
    if (type != EntityType::insert) return {0, 1};
    if (depth > MAX_BLOCK_DEPTH) return {0, 0, beyond_depth(e)};
    std::optional<InsertRef> ref;
    try {
        ref = insert_ref(e);
    } catch (const std::bad_alloc&) {
        throw;  // running out of memory fails the whole read, never drops a reference
    } catch (const std::exception&) {
        return {};  // the walk drops this reference before expanding anything
    }
    if (!ref) return {};
    const Expansion& per = expansion(*ref->block, depth);
    const std::uint64_t too_deep = sat_mul(ref->copies(), per.too_deep);
    // A block with nothing to draw is not expanded at all, however many copies it asks for.
    if (per.entities == 0) return {0, 0, too_deep};
    return {sat_mul(ref->copies(), per.charges), sat_mul(ref->copies(), per.entities), too_deep};
}

// Reads past insert_ref's one-entry memory, so counting what lies below the limit does not
// displace the reference being drawn.
std::optional<Walker::InsertRef> Walker::readable_ref(const Entity& e) {
    try {
        return read_insert_ref(e);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;  // a reference the walk cannot read draws nothing at any depth
    }
}

// Attributes are added once however many copies there are, because handle_insert draws them once
// per reference.
std::uint64_t Walker::beyond_depth(const Entity& e) {
    std::uint64_t n = visible_attributes(e);
    if (const std::optional<InsertRef> ref = readable_ref(e))
        n = sat_add(n, sat_mul(ref->copies(), all_levels(*ref->block)));
    return n;
}

// Counts what one copy of root would draw with no depth limit, and stores the total of each block
// it finishes. A block with one line and three copies of a two-line block gives 1 + 3 * 2 = 7.
std::uint64_t Walker::all_levels(const Block& root) {
    if (auto it = m_all_levels.find(&root); it != m_all_levels.end()) return it->second;
    // Depth first with a stack of our own: a chain of nested blocks may be as long as a
    // drawing is large.
    struct Frame {
        const Block* block;
        std::size_t next = 0;
        std::uint64_t sum = 0;
        std::uint64_t copies = 0;  // of the block being counted above this frame
    };
    std::vector<Frame> stack{{&root}};
    std::unordered_set<const Block*> open{&root};
    while (!stack.empty()) {
        // This reference dies when the stack grows or shrinks, so f is not used after the push or
        // pop below.
        Frame& f = stack.back();
        if (f.next == f.block->entities.size()) {
            const std::uint64_t total = f.sum;
            m_all_levels.emplace(f.block, total);
            open.erase(f.block);
            stack.pop_back();
            // The finished block's total goes to the frame below, times the copies that frame
            // noted before pushing.
            if (!stack.empty()) stack.back().sum = sat_add(stack.back().sum, sat_mul(stack.back().copies, total));
            continue;
        }
        const Entity& child = f.block->entities[f.next++];
        const EntityType type = entity_type(child.type);
        if (type == EntityType::other) continue;
        if (type != EntityType::insert) {
            f.sum = sat_add(f.sum, 1);
            continue;
        }
        f.sum = sat_add(f.sum, visible_attributes(child));
        const std::optional<InsertRef> ref = readable_ref(child);
        if (!ref) continue;
        if (auto it = m_all_levels.find(ref->block); it != m_all_levels.end()) {
            f.sum = sat_add(f.sum, sat_mul(ref->copies(), it->second));
            continue;
        }
        // Blocks still on the stack are in open; entering one again would never end, so that
        // reference adds nothing.
        if (!open.insert(ref->block).second) continue;  // a block inside itself
        f.copies = ref->copies();
        stack.push_back({ref->block});
    }
    // The root's frame is the last to be popped, and its total is stored just before, so the
    // lookup succeeds.
    return m_all_levels.at(&root);
}

// An estimate of how many features a part will make, not a bound: invisible attributes are
// counted, and array copies are not.
std::size_t Walker::features_hint(std::span<const Entity> part) {
    std::size_t n = 0;
    for (const Entity& e : part) {
        const EntityType type = entity_type(e.type);
        if (type == EntityType::other) continue;
        if (type != EntityType::insert) {
            ++n;
            continue;
        }
        n += e.subs.size();
        const Tag* name = e.find(2);
        const Block* block = name ? block_named(*name) : nullptr;
        // The cap of 65536 per reference keeps a deeply nested block from inflating the estimate.
        if (block) n += static_cast<std::size_t>(std::min<std::uint64_t>(expansion(*block, 0).entities, 1u << 16));
    }
    return n;
}

// Adds the same amounts that walk adds to its running count, so the sum for the parts in front
// serves as a later part's charged_before.
std::uint64_t Walker::charges_of(std::span<const Entity> part) {
    std::uint64_t sum = 0;
    for (const Entity& e : part) sum = sat_add(sum, expansion_of(e, 0).charges);
    return sum;
}

void Walker::walk(std::span<const Entity> part, std::uint64_t charged_before, Feedback* feedback, bool reports) {
    std::uint64_t charged = charged_before;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (i % POLL_ENTITIES == 0 && feedback != nullptr) {
            // Outside the try below, so an exception raised here ends the walk instead of passing
            // for a bad entity.
            feedback->check();
            if (reports) feedback->report(static_cast<double>(i) / static_cast<double>(part.size()));
        }
        const Entity& e = part[i];
        // Each model-space entity gets what the entities before it, in file order, left over.
        const std::uint64_t asked = expansion_of(e, 0).charges;
        // With a limit of 1000, 900 already charged and 300 asked, the entity gets 100. Comparing
        // before subtracting keeps the unsigned difference from wrapping once the limit is passed.
        m_allowance = std::min(asked, m_limits.expansion > charged ? m_limits.expansion - charged : 0);
        // Adds what was asked, not what was granted or used, so the count agrees with charges_of
        // and does not depend on where the drawing is split.
        charged = sat_add(charged, asked);
        try {
            handle(e, Parent{}, 0, nullptr);
        } catch (const std::bad_alloc&) {
            throw;  // running out of memory is no fault of this entity: the whole read fails
        } catch (const std::exception&) {
            // One bad entity is dropped; the drawing goes on.
        }
    }
}

void Walker::handle(const Entity& e, const Parent& parent, int depth, const Affine* xf) {
    const EntityType type = entity_type(e.type);
    if (type == EntityType::other) return;
    // Once the drawing has made all the points it may, the rest is dropped, and counted.
    if (m_out_of_points) {
        m_points_left_out = sat_add(m_points_left_out, expansion_of(e, depth).entities);
        return;
    }
    const Common c = read_common(e);
    const LayerRef* layer = &layer_ref(c);
    // Inside a block, layer "0" stands for the layer of the reference. That layer was itself
    // settled this way, so the rule carries through nested references.
    if (parent.layer && layer->name == "0") layer = parent.layer;
    // The colour is worked out after the swap above, so a child on layer "0" gets its colour from
    // the reference's layer.
    const Resolved r{c, *layer, layer->name, color_of(c, *layer), parent, depth, xf};
    switch (type) {
        case EntityType::insert:
            return handle_insert(e, r);
        case EntityType::text:
            return handle_text(e, r, false);
        case EntityType::mtext:
            return handle_mtext(e, r);
        case EntityType::point:
            return handle_point(e, r);
        case EntityType::hatch:
            return handle_hatch(e, r);
        case EntityType::line:
        case EntityType::lwpolyline:
        case EntityType::polyline:
        case EntityType::circle:
        case EntityType::arc:
        case EntityType::ellipse:
        case EntityType::spline:
            return keep_path(curve_path(e, type, r), e.type, r);
        case EntityType::other:
            return;
    }
}

// The points stay in the entity's coordinates, with the OCS stored beside them and the block
// transform left out; that is what lets curve_path reuse a path for several copies. No value means
// there is nothing to draw.
std::optional<Walker::Path> Walker::make_curve_path(const Entity& e, EntityType type, const Resolved& r) const {
    switch (type) {
        case EntityType::line:
            return line_path(e, r);
        case EntityType::lwpolyline:
            return lwpolyline_path(e, r);
        case EntityType::polyline:
            return polyline_path(e, r);
        case EntityType::circle:
            return circle_path(e, r);
        case EntityType::arc:
            return arc_path(e, r);
        case EntityType::ellipse:
            return ellipse_path(e, r);
        case EntityType::spline:
            return spline_path(e, r);
        default:
            return std::nullopt;
    }
}

const Walker::Path* Walker::curve_path(const Entity& e, EntityType type, const Resolved& r) {
    // A path depends on its entity alone (the extrusion is the entity's own) and on the
    // flattening tolerance, which the block transform's scale sets; a LINE has no curve to
    // flatten. Copies of a block at one scale share the path made first.
    bool keep = false;
    // Only entities inside blocks can come up more than once, so model-space paths are not stored.
    if (r.depth > 0) {
        const double tol = local_tol(r.xf);
        auto it = m_paths.find(&e);
        if (it != m_paths.end()) {
            // The tolerance must match exactly. On a mismatch the path is made afresh, and the
            // stored one is left for copies at its own scale.
            if (type == EntityType::line || it->second.tol == tol) return it->second.path ? &*it->second.path : nullptr;
        } else {
            keep = true;
        }
    }
    std::optional<Path> path = make_curve_path(e, type, r);
    const std::size_t points = path ? path->pts.size() : 0;
    // Empty results are stored too, at no cost in points. Once the budget is reached, new paths go
    // to the scratch slot, while those already stored remain in use.
    if (keep && m_path_points + points <= PATH_CACHE_POINTS) {
        m_path_points += points;
        const KeptPath& kept = m_paths.emplace(&e, KeptPath{local_tol(r.xf), std::move(path)}).first->second;
        return kept.path ? &*kept.path : nullptr;
    }
    if (!path) return nullptr;
    // The returned pointer is good only until the next path is put here; handle passes it straight
    // to keep_path.
    m_scratch = std::move(*path);
    return &m_scratch;
}

void Walker::handle_insert(const Entity& e, const Resolved& r) {
    // The limit stays (a block that inserts itself stops there), but what it leaves out is said.
    if (r.depth > MAX_BLOCK_DEPTH) {
        m_depth_left_out = sat_add(m_depth_left_out, beyond_depth(e));
        return;
    }
    // Attributes first, with the reference's layer and colour.
    for (const Entity& a : e.subs) {
        if (a.type != "ATTRIB") continue;
        try {
            if (a.get_int(70, 0) & 1) continue;  // invisible
            const Common ac = read_common(a);
            // The attribute's own tags supply its extrusion, while layer and colour come from the
            // reference. It is placed with the outer transform r.xf, not the one built below,
            // because its coordinates are in the same space as the reference.
            handle_text(a, Resolved{ac, r.layer_ref, r.layer, r.color, r.parent, r.depth, r.xf}, true);
        } catch (const std::bad_alloc&) {
            throw;  // the whole read fails, as for any entity
        } catch (const std::exception&) {
            // A bad attribute drops only itself.
        }
    }
    const std::string& linetype = linetype_of(r.common, r.layer_ref, r.parent);
    // The attributes are out by now, so a reference that cannot be read or has no block still
    // shows them.
    const std::optional<InsertRef> ref = insert_ref(e);
    if (!ref) return;
    const Block& block = *ref->block;
    const Expansion& per = expansion(block, r.depth);
    const std::uint64_t copies = ref->copies();
    if (per.entities == 0) {
        // Nothing to draw within the limit, but perhaps beyond it.
        m_depth_left_out = sat_add(m_depth_left_out, sat_mul(copies, per.too_deep));
        return;
    }
    const Vec3 base{block.base_x, block.base_y, block.base_z};
    // Children get pointers to the reference's settled layer and linetype, used for layer "0" and
    // BYBLOCK.
    const Parent child_parent{&r.layer_ref, &linetype};
    const auto [sa, ca] = pmath::sin_cos(std::fmod(ref->rotation, 360.0) * PI / 180.0);
    for (std::uint64_t n = 0; n < copies; ++n) {
        // Every copy costs a charge, so an array of 2^40 copies of an empty block ends.
        if (!charge()) {
            // Copy n and those after it are lost: with 5 copies and a refusal at n = 3, two
            // copies' worth is counted.
            m_expansion_left_out = sat_add(m_expansion_left_out, sat_mul(copies - n, per.entities));
            return;
        }
        // MINSERT copies step along the reference's rotated axes, row by row.
        const double ox = static_cast<double>(n % ref->cols) * ref->col_spacing;
        // With 3 columns, n = 7 is column 1 of row 2.
        const double oy = static_cast<double>(n / ref->cols) * ref->row_spacing;
        // The step is turned by the rotation but not scaled by the reference's scale, as the
        // spacings are already in the units of the insertion point.
        const Vec3 at{ref->ins.x + ox * ca - oy * sa, ref->ins.y + ox * sa + oy * ca, ref->ins.z};
        const Affine local = insert_transform(at, ref->scale, ref->rotation, r.common.extrusion, base);
        // The local transform runs first and the enclosing block's after it, so nesting builds up
        // from the inside out.
        const Affine full = r.xf ? r.xf->compose(local) : local;
        for (std::size_t k = 0; k < block.entities.size(); ++k) {
            if (!charge()) {
                // The later copies in full, plus what is left of this one from child k on. With 3
                // copies of four lines stopped at n = 0, k = 2, that is 2 * 4 + 2 = 10.
                std::uint64_t rest = sat_mul(copies - n - 1, per.entities);
                for (std::size_t j = k; j < block.entities.size(); ++j)
                    rest = sat_add(rest, expansion_of(block.entities[j], r.depth + 1).entities);
                m_expansion_left_out = sat_add(m_expansion_left_out, rest);
                return;
            }
            try {
                handle(block.entities[k], child_parent, r.depth + 1, &full);
            } catch (const std::bad_alloc&) {
                throw;  // the whole read fails, as for any entity
            } catch (const std::exception&) {
                // A bad child drops only itself; the rest of the block is still drawn.
            }
        }
    }
}

// Draws TEXT and ATTRIB, which differ only in the code that holds the vertical alignment.
void Walker::handle_text(const Entity& e, const Resolved& r, bool attrib) {
    const Tag* text_tag = e.find(1);
    if (!text_tag) return;
    std::int64_t halign = e.get_int(72, 0);
    std::int64_t valign = e.get_int(attrib ? 74 : 73, 0);
    Vec3 p{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    // Justified text is positioned by its second point, group 11. Without that point the first one
    // has to serve.
    if ((halign != 0 || valign != 0) && e.has(11)) {
        p = {e.get_double(11, 0), e.get_double(21, 0), e.get_double(31, 0)};
    }
    Placed pl = place(p, e.get_double(50, 0), e.get_double(40, 0), ocs_to_wcs(r.common.extrusion), r.xf);
    add_text(m_doc.text(*text_tag), pl.pos, pl.height, pl.angle, text_anchor(halign, valign), r.layer, r.color);
}

void Walker::handle_mtext(const Entity& e, const Resolved& r) {
    std::string raw;
    const Tag* last = nullptr;
    for (const Tag& t : e.tags) {
        // Long text comes as pieces under code 3 with the remainder under code 1, so the code 1
        // piece is held back and appended last.
        if (t.code == 3) raw += m_doc.text(t);
        if (t.code == 1) last = &t;
    }
    if (last) raw += m_doc.text(*last);
    // Formatting is removed only after joining, since a formatting code may be split between two
    // pieces.
    std::string plain = dovivi::detail::_mtext_plain(raw);
    Vec3 p{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    double rot = 0.0;
    Affine ocs;  // MTEXT stores its point in world coordinates
    try {
        // A direction vector takes precedence over the rotation in group 50, which is used only
        // when the vector has no x or y part.
        if (e.has(11)) {
            Vec3 d{e.get_double(11, 1), e.get_double(21, 0), e.get_double(31, 0)};
            rot = (d.x == 0.0 && d.y == 0.0) ? e.get_double(50, 0) : pmath::atan2(d.y, d.x) * 180.0 / PI;
        } else {
            // Without a direction vector the rotation turns about the extrusion, in its OCS.
            Affine o = ocs_to_wcs(r.common.extrusion);
            double a = std::fmod(e.get_double(50, 0), 360.0) * PI / 180.0;
            const auto [s, c] = pmath::sin_cos(a);
            Vec3 d = o.apply_dir({c, s, 0});
            rot = pmath::atan2(d.y, d.x) * 180.0 / PI;
        }
    } catch (const std::exception&) {
        // A bad direction does not cost the text: the rotation is tried once more without
        // throwing, and 0 is used if that fails too.
        rot = 0.0;
        if (auto v = e.find(50) ? e.find(50)->to_double() : std::nullopt) rot = *v;
    }
    // Attachment points run row by row from the top left, so 5 is "center" and 9 is "se". Values
    // out of range are taken as top left.
    std::int64_t ap = e.get_int(71, 1);
    static constexpr std::string_view ANCH[] = {"nw", "n", "ne", "w", "center", "e", "sw", "s", "se"};
    std::string_view anchor = (ap >= 1 && ap <= 9) ? ANCH[ap - 1] : "nw";
    Placed pl = place(p, rot, e.get_double(40, 0), ocs, r.xf);
    add_text(std::move(plain), pl.pos, pl.height, pl.angle, anchor, r.layer, r.color);
}

void Walker::handle_point(const Entity& e, const Resolved& r) {
    // Taken as world coordinates: the extrusion is not applied to points.
    Vec3 p{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    Feature f(Kind::point, r.layer, Ring{to_point(p, r.xf)});
    f.color = r.color;
    keep(std::move(f));
}

// The path's OCS is left alone because LINE ends are world coordinates. No tolerance is used,
// which is why curve_path can share a line between copies at any scale.
std::optional<Walker::Path> Walker::line_path(const Entity& e, const Resolved&) const {
    Path path;
    path.pts.push_back({e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)});
    path.pts.push_back({e.get_double(11, 0), e.get_double(21, 0), e.get_double(31, 0)});
    return path;
}

// Vertices are spread over repeated tags, so the tags are read in order instead of looked up by
// code. A value that is not a number throws and drops the whole polyline.
std::optional<Walker::Path> Walker::lwpolyline_path(const Entity& e, const Resolved& r) const {
    Path path;
    path.ocs = ocs_to_wcs(r.common.extrusion);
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
            // A vertex is complete once its y arrives. Clearing have_x afterwards means a stray y
            // cannot make a second vertex from the old x.
            v.push_back({x, tg.as_double(), elev});
            bulge.push_back(0.0);
            have_x = false;
        } else if (tg.code == 42 && !v.empty()) {
            // A bulge belongs to the vertex before it and shapes the segment that starts there; a
            // bulge of 1 is a half circle. Vertices without one keep the 0 pushed above.
            bulge.back() = tg.as_double();
        }
    }
    const bool is_closed = (flags & 1) != 0;
    flatten_polyline(v, bulge, is_closed, local_tol(r.xf), path.pts);
    if (is_closed) path.closed = true;
    return path;
}

std::optional<Walker::Path> Walker::polyline_path(const Entity& e, const Resolved& r) const {
    std::int64_t flags = e.get_int(70, 0);
    if (flags & (16 | 64)) return std::nullopt;  // polygon mesh, polyface mesh
    Path path;
    const bool is3d = (flags & 8) != 0;
    // 3D polylines hold world coordinates, so only flat ones get an OCS.
    if (!is3d) path.ocs = ocs_to_wcs(r.common.extrusion);
    double elev = e.get_double(30, 0);
    std::vector<Vec3> v;
    std::vector<double> bulge;
    for (const Entity& s : e.subs) {
        if (s.type != "VERTEX") continue;
        std::int64_t vf = s.get_int(70, 0);
        if (vf & 16) continue;  // spline frame control point: not on the curve
        // A flat polyline takes its height from the header entity, not from the vertices; a 3D one
        // has a height per vertex and no bulges.
        v.push_back({s.get_double(10, 0), s.get_double(20, 0), is3d ? s.get_double(30, 0) : elev});
        bulge.push_back(is3d ? 0.0 : s.get_double(42, 0));
    }
    const bool is_closed = (flags & 1) != 0;
    flatten_polyline(v, bulge, is_closed, local_tol(r.xf), path.pts);
    if (is_closed) path.closed = true;
    return path;
}

std::optional<Walker::Path> Walker::circle_path(const Entity& e, const Resolved& r) const {
    double radius = e.get_double(40, 0);
    // Written as a negation so that NaN is refused along with zero and negative radii.
    if (!(radius > 0.0)) return std::nullopt;
    Path path;
    path.ocs = ocs_to_wcs(r.common.extrusion);
    flatten_arc({e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)}, radius, 0.0, 2 * PI, local_tol(r.xf),
                path.pts);
    path.closed = true;
    return path;
}

std::optional<Walker::Path> Walker::arc_path(const Entity& e, const Resolved& r) const {
    double radius = e.get_double(40, 0);
    if (!(radius > 0.0)) return std::nullopt;
    Path path;
    path.ocs = ocs_to_wcs(r.common.extrusion);
    double a0 = e.get_double(50, 0);
    double a1 = e.get_double(51, 360);
    double sweep = std::fmod(a1 - a0, 360.0);
    // The sweep always runs counter-clockwise and ends up above 0 and at most 360: from 350 to 10,
    // fmod gives -340 and the sweep is 20. Equal angles give a full turn.
    if (sweep <= 0) sweep += 360.0;
    flatten_arc({e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)}, radius,
                std::fmod(a0, 360.0) * PI / 180.0, sweep * PI / 180.0, local_tol(r.xf), path.pts);
    return path;
}

// The centre and the major axis are world coordinates, the axis being relative to the centre, so
// no OCS is set. The start and end parameters are in radians.
std::optional<Walker::Path> Walker::ellipse_path(const Entity& e, const Resolved& r) const {
    Vec3 center{e.get_double(10, 0), e.get_double(20, 0), e.get_double(30, 0)};
    Vec3 major{e.get_double(11, 1), e.get_double(21, 0), e.get_double(31, 0)};
    double ratio = e.get_double(40, 1);
    double t0 = e.get_double(41, 0);
    double t1 = e.get_double(42, 2 * PI);
    Vec3 n = r.common.extrusion;
    double nl = length(n);
    // An extrusion of zero length, or one that is NaN, cannot be normalised, so the z axis
    // replaces it.
    if (!(nl > 0))
        n = {0, 0, 1};
    else
        n = n * (1.0 / nl);
    // A quarter turn of the major axis about the normal, shortened by the ratio: (2, 0, 0) with
    // ratio 0.5 about z gives (0, 1, 0).
    Vec3 minor = cross(n, major) * ratio;
    double sweep = std::fmod(t1 - t0, 2 * PI);
    // The small margin catches a full ellipse whose end is a rounding error past 2π; without it
    // such a curve would shrink to almost nothing.
    if (sweep <= 1e-12) sweep += 2 * PI;
    Path path;
    flatten_ellipse(center, major, minor, t0, sweep, local_tol(r.xf), path.pts);
    return path;
}

std::optional<Walker::Path> Walker::spline_path(const Entity& e, const Resolved& r) const {
    Nurbs s;
    std::vector<Vec3> fit;
    std::optional<Vec3> ts, te;
    s.degree = static_cast<int>(e.get_int(71, 3));
    if (s.degree < 1 || s.degree > MAX_SPLINE_DEGREE) throw std::invalid_argument("spline degree");
    // The point that the next y and z tags belong to. Adding to a vector may move its elements, so
    // cur is set again right after each push.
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
        // Tested after every tag, so an oversized spline is refused while it is being read and not
        // once it has filled memory.
        if (s.control.size() > MAX_SPLINE_POINTS || fit.size() > MAX_SPLINE_POINTS ||
            s.knots.size() > MAX_SPLINE_POINTS + 64) {
            throw std::invalid_argument("spline too large");
        }
    }
    Path path;
    const double t = local_tol(r.xf);
    // Control points take precedence; fit points are used only when there are fewer than two of
    // them. validate runs ahead of the flattening that relies on the knots and weights.
    if (s.control.size() >= 2) {
        validate(s);
        flatten_nurbs(s, t, path.pts);
    } else {
        flatten_fit_points(fit, ts, te, t, path.pts);
    }
    return path;
}

// The last step for every curve: the stored path is only read, so the same one can be placed again
// under another transform.
void Walker::keep_path(const Path* path, std::string_view type, const Resolved& r) {
    if (!path) return;
    Ring ring = to_ring(path->pts, path->ocs, r.xf);
    std::optional<Feature> f = make_path_feature(ring, r.layer, r.color, path->closed);
    if (!f) return;
    // Curves that come out of a block are labelled "BLOCK" instead of their own type.
    f->source = r.depth == 0 ? std::string(type) : std::string("BLOCK");
    // Must come before keep, which moves the feature away.
    apply_linetype(*f, r.common, r.layer_ref, r.parent);
    keep(std::move(*f));
}

}  // namespace dovivi::dxf
