/*
 * Turns drawing calls into DXF group-code text held in memory. Entities become text at once, in
 * one of two buffers: block contents while a block is open, model space otherwise. Header
 * variables, linetypes and layers stay as data until str() formats them, so they may be added
 * before or after the entities that name them. str() then joins header, tables, blocks and
 * entities in that order, and save() hands the result to the file layer. A block has to be closed
 * with end_block() before str(), which copies the buffers as they stand.
 */
#include "core/readers/dxf_writer.hpp"

#include <charconv>
#include <cstdio>

#include "core/platform/files.hpp"

namespace dovivi::dxf {

namespace {

// Appends one tag, a code line and a value line. The value goes out byte for byte, so a line break
// inside it would shift every later code/value pair.
void put(std::string& out, int code, std::string_view value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, code);
    // Group codes are right-aligned in three columns, as AutoCAD writes them.
    std::size_t len = static_cast<std::size_t>(r.ptr - buf);
    if (len < 3) out.append(3 - len, ' ');
    out.append(buf, len);
    out += "\r\n";
    out.append(value);
    out += "\r\n";
}

std::string num(double v) {
    char buf[64];
    // Shortest form that reads back to the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Keeps a whole number recognisable as a real: 5 gives "5" and becomes "5.0", while 1e+20
    // already has an exponent and stays. The n in the set stops "inf" and "nan" from getting a
    // suffix.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

Writer::Writer(std::string codepage, std::string acadver)
    : m_codepage(std::move(codepage)), m_acadver(std::move(acadver)) {}

// The name is written as given, so it has to include its leading $. Each variable goes out with
// code 40, after the version and codepage.
void Writer::header_double(std::string_view name, double value) {
    m_header.emplace_back(std::string(name), value);
}
void Writer::layer(WriterLayer l) {
    m_layers.push_back(std::move(l));
}
void Writer::layer(std::string name, int color, std::string linetype, std::optional<std::uint32_t> true_color) {
    m_layers.push_back(WriterLayer{std::move(name), color, std::move(linetype), true_color});
}
void Writer::linetype(WriterLinetype lt) {
    m_linetypes.push_back(std::move(lt));
}

// Decides where every tag lands, which makes m_in_block the only thing separating a block's
// contents from model space.
std::string& Writer::target() {
    return m_in_block ? m_blocks : m_entities;
}

void Writer::tag(int code, std::string_view value) {
    put(target(), code, value);
}
void Writer::tag(int code, double value) {
    put(target(), code, num(value));
}
// Integer arguments must be long long: a plain int converts equally well to double and would make
// the call ambiguous, hence the LL literals and casts below.
void Writer::tag(int code, long long value) {
    put(target(), code, std::to_string(value));
}

void Writer::begin_block(std::string_view name, Point base) {
    // Set before the first tag so that the BLOCK record itself goes to the block buffer.
    m_in_block = true;
    tag(0, "BLOCK");
    char h[16];
    // Handles are hexadecimal and come from one counter shared with begin(), so a block and an
    // entity never get the same one.
    std::snprintf(h, sizeof h, "%X", m_handle++);
    tag(5, h);
    tag(8, "0");
    tag(2, name);
    tag(70, 0LL);
    tag(10, base.x);
    tag(20, base.y);
    tag(30, 0.0);
    tag(3, name);
}

void Writer::end_block() {
    tag(0, "ENDBLK");
    tag(8, "0");
    // Cleared last, since ENDBLK still belongs in the block buffer. The flag does not count
    // levels: one end_block() returns to model space.
    m_in_block = false;
}

void Writer::begin(std::string_view type, const Props& p) {
    tag(0, type);
    char h[16];
    std::snprintf(h, sizeof h, "%X", m_handle++);
    tag(5, h);
    tag(8, p.layer);
    if (!p.linetype.empty()) tag(6, p.linetype);
    if (p.color) tag(62, static_cast<long long>(*p.color));
    if (p.true_color) tag(420, static_cast<long long>(*p.true_color));
    if (p.ltscale) tag(48, *p.ltscale);
}

void Writer::line(Point a, Point b, const Props& p) {
    begin("LINE", p);
    tag(10, a.x);
    tag(20, a.y);
    tag(30, 0.0);
    tag(11, b.x);
    tag(21, b.y);
    tag(31, 0.0);
}

void Writer::lwpolyline(std::span<const Point> pts, bool closed, const Props& p, std::span<const double> bulges) {
    begin("LWPOLYLINE", p);
    tag(90, static_cast<long long>(pts.size()));
    tag(70, closed ? 1LL : 0LL);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        tag(10, pts[i].x);
        tag(20, pts[i].y);
        // A bulge follows the vertex it belongs to and is left out when zero. The span may be
        // shorter than pts: with bulges {0, 1} and three points, only the second vertex gets a
        // code 42.
        if (i < bulges.size() && bulges[i] != 0.0) tag(42, bulges[i]);
    }
}

void Writer::circle(Point c, double r, const Props& p) {
    begin("CIRCLE", p);
    tag(10, c.x);
    tag(20, c.y);
    tag(30, 0.0);
    tag(40, r);
}

void Writer::point(Point at, const Props& p) {
    begin("POINT", p);
    tag(10, at.x);
    tag(20, at.y);
    tag(30, 0.0);
}

void Writer::text(Point at, double height, std::string_view text, const Props& p, double rotation, int halign,
                  int valign, std::optional<Point> align) {
    begin("TEXT", p);
    tag(10, at.x);
    tag(20, at.y);
    tag(30, 0.0);
    tag(40, height);
    tag(1, text);
    if (rotation != 0.0) tag(50, rotation);
    if (halign) tag(72, static_cast<long long>(halign));
    if (halign || valign) {
        // Without an explicit alignment point the insertion point serves as both. With halign 0
        // and valign 2, codes 11, 21, 31 and 73 are written but not 72.
        Point a = align.value_or(at);
        tag(11, a.x);
        tag(21, a.y);
        tag(31, 0.0);
    }
    if (valign) tag(73, static_cast<long long>(valign));
}

void Writer::mtext(Point at, double height, std::string_view text, const Props& p, int attachment, double rotation) {
    begin("MTEXT", p);
    tag(10, at.x);
    tag(20, at.y);
    tag(30, 0.0);
    tag(40, height);
    tag(71, static_cast<long long>(attachment));
    // Long contents go in 250-byte chunks (code 3), the rest last (code 1).
    std::size_t i = 0;
    // Exactly 250 bytes still fit in the final code 1; 600 bytes give two code 3 chunks and a last
    // one of 100. As i advances only while more than 250 bytes remain, the unsigned subtraction
    // cannot wrap.
    while (text.size() - i > 250) {
        tag(3, text.substr(i, 250));
        i += 250;
    }
    tag(1, text.substr(i));
    if (rotation != 0.0) tag(50, rotation);
}

void Writer::hatch(std::span<const HatchLoop> loops, const Props& p, std::span<const HatchLine> pattern,
                   std::string_view pattern_name) {
    begin("HATCH", p);
    tag(10, 0.0);
    tag(20, 0.0);
    tag(30, 0.0);
    tag(210, 0.0);
    tag(220, 0.0);
    tag(230, 1.0);
    // An empty pattern alone makes the hatch solid; pattern_name is then ignored.
    tag(2, pattern.empty() ? std::string_view("SOLID") : pattern_name);
    tag(70, pattern.empty() ? 1LL : 0LL);
    tag(71, 0LL);
    tag(91, static_cast<long long>(loops.size()));
    for (std::size_t k = 0; k < loops.size(); ++k) {
        const HatchLoop& l = loops[k];
        bool bulged = false;
        for (double b : l.bulges) bulged = bulged || b != 0.0;
        tag(92, k == 0 ? 3LL : 2LL);  // polyline path (+ external for the first)
        tag(72, bulged ? 1LL : 0LL);
        tag(73, 1LL);
        tag(93, static_cast<long long>(l.points.size()));
        for (std::size_t i = 0; i < l.points.size(); ++i) {
            tag(10, l.points[i].x);
            tag(20, l.points[i].y);
            // Code 72 announces bulges for the whole loop, so once one is nonzero every vertex
            // carries a 42, padded with 0.0 where the list is short.
            if (bulged) tag(42, i < l.bulges.size() ? l.bulges[i] : 0.0);
        }
        tag(97, 0LL);
    }
    tag(75, 0LL);
    tag(76, 1LL);
    if (!pattern.empty()) {
        // Angle 0 and scale 1, as the pattern lines below are already given in their final form.
        tag(52, 0.0);
        tag(41, 1.0);
        tag(77, 0LL);
        tag(78, static_cast<long long>(pattern.size()));
        for (const HatchLine& h : pattern) {
            tag(53, h.angle);
            tag(43, h.base_x);
            tag(44, h.base_y);
            tag(45, h.offset_x);
            tag(46, h.offset_y);
            tag(79, static_cast<long long>(h.dashes.size()));
            for (double d : h.dashes) tag(49, d);
        }
    }
    tag(98, 0LL);
}

void Writer::insert(std::string_view block, Point at, const Props& p, double scale, double rotation,
                    std::span<const Attrib> attribs) {
    begin("INSERT", p);
    // Code 66 announces the ATTRIB entities that follow, a run that the SEQEND below has to close.
    if (!attribs.empty()) tag(66, 1LL);
    tag(2, block);
    tag(10, at.x);
    tag(20, at.y);
    tag(30, 0.0);
    if (scale != 1.0) {
        tag(41, scale);
        tag(42, scale);
        tag(43, scale);
    }
    if (rotation != 0.0) tag(50, rotation);
    if (attribs.empty()) return;
    for (const Attrib& a : attribs) {
        // Attributes take over only the reference's layer, not its colour or linetype. Their
        // positions are written as given, without applying the insertion point, scale or rotation.
        Props ap;
        ap.layer = p.layer;
        begin("ATTRIB", ap);
        tag(10, a.at.x);
        tag(20, a.at.y);
        tag(30, 0.0);
        tag(40, a.height);
        tag(1, a.text);
        tag(2, a.tag);
        tag(70, a.invisible ? 1LL : 0LL);
    }
    Props sp;
    sp.layer = p.layer;
    begin("SEQEND", sp);
}

// Adds no handle or layer, so the caller's tags must hold whatever the entity needs, in order.
void Writer::raw(std::string_view type, std::span<const std::pair<int, std::string>> tags) {
    tag(0, type);
    for (const auto& [code, value] : tags) tag(code, value);
}

std::string Writer::str() const {
    std::string out;
    out.reserve(m_entities.size() + m_blocks.size() + 4096);
    put(out, 0, "SECTION");
    put(out, 2, "HEADER");
    put(out, 9, "$ACADVER");
    put(out, 1, m_acadver);
    put(out, 9, "$DWGCODEPAGE");
    put(out, 3, m_codepage);
    for (const auto& [name, value] : m_header) {
        put(out, 9, name);
        put(out, 40, num(value));
    }
    put(out, 0, "ENDSEC");
    put(out, 0, "SECTION");
    put(out, 2, "TABLES");
    put(out, 0, "TABLE");
    put(out, 2, "LTYPE");
    // One more than the caller's linetypes, for the CONTINUOUS entry written ahead of them.
    put(out, 70, std::to_string(m_linetypes.size() + 1));
    auto ltype = [&out](std::string_view name, std::span<const double> pat) {
        put(out, 0, "LTYPE");
        put(out, 2, name);
        put(out, 70, "0");
        put(out, 3, "");
        put(out, 72, "65");
        put(out, 73, std::to_string(pat.size()));
        double total = 0.0;
        // The pattern length counts gaps by their absolute value: {0.5, -0.25} gives 0.75.
        for (double d : pat) total += d < 0 ? -d : d;
        put(out, 40, num(total));
        for (double d : pat) put(out, 49, num(d));
    };
    ltype("CONTINUOUS", {});
    for (const WriterLinetype& lt : m_linetypes) ltype(lt.name, lt.pattern);
    put(out, 0, "ENDTAB");
    put(out, 0, "TABLE");
    put(out, 2, "LAYER");
    put(out, 70, std::to_string(m_layers.size() + 1));
    auto layer = [&out](const WriterLayer& l) {
        put(out, 0, "LAYER");
        put(out, 2, l.name);
        put(out, 70, "0");
        put(out, 62, std::to_string(l.color));
        if (l.true_color) put(out, 420, std::to_string(*l.true_color));
        put(out, 6, l.linetype);
    };
    bool has0 = false;
    for (const WriterLayer& l : m_layers) has0 = has0 || l.name == "0";
    // Layer 0 must exist because Props and the block records use it by default; a caller's own
    // definition of it takes precedence.
    if (!has0) layer(WriterLayer{"0", 7, "CONTINUOUS", std::nullopt});
    for (const WriterLayer& l : m_layers) layer(l);
    put(out, 0, "ENDTAB");
    put(out, 0, "ENDSEC");
    put(out, 0, "SECTION");
    put(out, 2, "BLOCKS");
    out += m_blocks;
    put(out, 0, "ENDSEC");
    put(out, 0, "SECTION");
    put(out, 2, "ENTITIES");
    out += m_entities;
    put(out, 0, "ENDSEC");
    put(out, 0, "EOF");
    return out;
}

void Writer::save(const std::filesystem::path& path) const {
    // The text is complete before the file call starts, so a failure while building it leaves the
    // path untouched.
    write_file_atomic(path, str());
}

}  // namespace dovivi::dxf
