#include "core/readers/dgn_rivovu.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/model/byte_reader.hpp"
#include "core/model/portable_math.hpp"
#include "core/model/text.hpp"
#include "core/model/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/platform/memory_hint.hpp"
#include "core/readers/tcvn3.hpp"

namespace dovivi {

namespace {

constexpr unsigned char OLE_MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

constexpr const char* MSG_V8 =
    "Đây là file DGN V8. Phần mềm đọc trực tiếp DGN V7.\n"
    "Cách xử lý: mở file bằng MicroStation → File > Save As → chọn 'MicroStation V7 DGN' hoặc "
    "'AutoCAD DWG/DXF', rồi mở lại file đó.";
constexpr const char* MSG_NOT_V7 = "Không phải file DGN V7 hợp lệ.";

// The seven MicroStation line styles as on/off lengths in units of the line width.
const std::array<std::vector<double>, 8> DGN_LINE_STYLES = {{
    {},
    {1.5, 3.0},
    {6.0, 4.0},
    {12.0, 4.0},
    {8.0, 3.0, 1.5, 3.0},
    {3.0, 3.0},
    {8.0, 3.0, 1.5, 3.0, 1.5, 3.0},
    {12.0, 3.0, 4.0, 3.0},
}};

constexpr std::size_t HEADER_MIN_LEN = 1264;  // a design-file header must be longer than this
constexpr std::size_t COLOR_TABLE_LEN = 806;  // 38 header bytes + background + 255 colours
constexpr std::size_t GRAPHIC_MIN_LEN = 36;   // element header + display header
constexpr double ANGLE_UNITS = 360000.0;      // angles are stored in 1/360000 degree
constexpr double JOIN_TOL = 1e-9;             // complex components that meet share their joint
constexpr std::size_t POLL_ELEMENTS = 4096;   // elements between two looks at the cancel flag
// What a read takes per byte of the file, for the message when memory runs out: the bytes
// themselves, and a line string's 8 bytes per vertex become 16 in a feature, whose record
// costs several times its element's 36-byte minimum.
constexpr std::uint64_t DGN_MEMORY_PER_BYTE = 7;

// Every read of an element goes through here, so a damaged element can never read past its
// own bytes, whatever its type or its counts claim; a read that would throws ShortRead and the
// element is skipped. Integers are little-endian 16-bit words; 32-bit values put the high word
// first, and VAX doubles run their four words from most to least significant.
class ElementReader {
  public:
    ElementReader(const unsigned char* p, std::size_t n) : m_r(p, n) {}

    std::size_t size() const { return m_r.size(); }

    unsigned u8(std::size_t off) const { return m_r.u8(off); }
    unsigned u16(std::size_t off) const { return m_r.u16(off); }
    // Two 16-bit little-endian words, the high word first.
    std::uint32_t u32_words(std::size_t off) const {
        return (static_cast<std::uint32_t>(m_r.u16(off)) << 16) | m_r.u16(off + 2);
    }
    std::int32_t i32(std::size_t off) const { return static_cast<std::int32_t>(u32_words(off)); }
    double vax(std::size_t off) const {
        const std::uint32_t hi = u32_words(off);
        const std::uint32_t lo = u32_words(off + 4);
        std::uint32_t sign = hi & 0x80000000u;
        std::uint32_t e = (hi >> 23) & 0xFFu;
        // VAX D: bias 128 with a 0.1f fraction; IEEE: bias 1023 with 1.f. An exponent of 0 is a
        // zero (or a reserved operand) and stays 0.
        if (e != 0) e = e - 129 + 1023;
        std::uint32_t new_lo = (lo >> 3) | ((hi & 7u) << 29);
        if ((lo & 7u) != 0) new_lo |= 1u;  // keep a trace of the dropped bits, never round
        std::uint32_t new_hi = sign | (e << 20) | ((hi >> 3) & 0xFFFFFu);
        std::uint64_t bits = (static_cast<std::uint64_t>(new_hi) << 32) | new_lo;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    const unsigned char* bytes(std::size_t off, std::size_t n) const {
        return reinterpret_cast<const unsigned char*>(m_r.bytes(off, n).data());
    }

  private:
    ByteReader m_r;
};

Rgb fallback_color(int index) {
    double h = std::fmod(index * 0.61803398875, 1.0);
    if (h < 0) h += 1.0;
    const double s = 0.75;
    const double v = 0.95;
    int i = static_cast<int>(h * 6.0);
    double f = h * 6.0 - i;
    double p = v * (1.0 - s);
    double q = v * (1.0 - s * f);
    double t = v * (1.0 - s * (1.0 - f));
    double r = v, g = t, b = p;
    switch (i % 6) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
    }
    auto c = [](double x) { return static_cast<std::uint8_t>(x * 255.0); };
    return Rgb{c(r), c(g), c(b)};
}

// Text bytes: UTF-16LE after a 0xFF marker (undecodable units dropped), else Windows-1252.
// NUL characters are removed here too.
std::string decode_text(const unsigned char* p, std::size_t n) {
    std::string out;
    if (n > 0 && p[0] == 0xFF) {
        std::size_t i = 2;
        while (i + 1 < n) {
            char32_t u = p[i] | (static_cast<char32_t>(p[i + 1]) << 8);
            i += 2;
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 1 < n) {
                    char32_t u2 = p[i] | (static_cast<char32_t>(p[i + 1]) << 8);
                    if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
                        i += 2;
                        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
                    }
                }
                continue;
            }
            if ((u >= 0xDC00 && u <= 0xDFFF) || u == 0) continue;
            append_utf8(out, u);
        }
        return out;
    }
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned b = p[i];
        if (b == 0) continue;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b >= 0xA0) {
            append_utf8(out, b);
        } else {
            const char32_t c = cp1252_char(static_cast<std::uint8_t>(b));
            append_utf8(out, c != 0 ? c : 0xFFFD);
        }
    }
    return out;
}

struct ComplexBuffer {
    int expected = 0;
    Ring points;
    bool closed = false;
    std::string layer;
    std::optional<Rgb> color;
    int style = 0;
};

class DgnWalker {
  public:
    DgnWalker(std::string_view bytes, int arc_segments, Feedback* feedback)
        : m_bytes(bytes), m_arc_segments(arc_segments), m_feedback(feedback) {
        for (int level = 0; level < 64; ++level) m_layers[level] = "Level " + std::to_string(level);
    }

    std::vector<Feature> run() {
        reserve_output();
        const auto* base = reinterpret_cast<const unsigned char*>(m_bytes.data());
        std::size_t n = m_bytes.size();
        std::size_t off = 0;
        report(m_feedback, 0.0, "Đang đọc các phần tử DGN…");
        for (std::size_t count = 0; n - off >= 4; ++count) {
            if (count % POLL_ELEMENTS == 0 && m_feedback != nullptr) {
                m_feedback->check();
                m_feedback->report(0.9 * static_cast<double>(off) / static_cast<double>(n));
            }
            if (base[off] == 0xFF && base[off + 1] == 0xFF) break;
            std::size_t len = 2 * static_cast<std::size_t>(base[off + 2] | (base[off + 3] << 8)) + 4;
            ElementReader el(base + off, std::min(len, n - off));
            element(el);
            off += len;
            if (off >= n) break;
        }
        close_buffer();
        check_cancel(m_feedback);
        report(m_feedback, 0.9, "Đang chuyển mã chữ…");
        repair_texts();
        report(m_feedback, 1.0);
        return std::move(m_out);
    }

  private:
    // Room for one feature per element that can make one, counted from the element headers alone,
    // so that the features are never moved while the file is read.
    void reserve_output() {
        const auto* base = reinterpret_cast<const unsigned char*>(m_bytes.data());
        std::size_t n = m_bytes.size();
        std::size_t count = 0;
        for (std::size_t off = 0; n - off >= 4;) {
            if (base[off] == 0xFF && base[off + 1] == 0xFF) break;
            unsigned type = base[off + 1] & 0x7F;
            bool deleted = (base[off + 1] & 0x80) != 0;
            std::size_t len = 2 * static_cast<std::size_t>(base[off + 2] | (base[off + 3] << 8)) + 4;
            if (!deleted && std::min(len, n - off) >= GRAPHIC_MIN_LEN &&
                (type == 3 || type == 4 || type == 6 || type == 11 || type == 12 || type == 14 || type == 15 ||
                 type == 16 || type == 17))
                ++count;
            off += len;
            if (off >= n) break;
        }
        m_out.reserve(count);
        // Hundreds of megabytes written once, front to back.
        detail::advise_huge_pages(m_out.data(), count * sizeof(Feature));
    }

    void element(const ElementReader& el) {
        unsigned b0 = el.u8(0);
        unsigned b1 = el.u8(1);
        int level = static_cast<int>(b0 & 0x3F);
        bool component = (b0 & 0x80) != 0;
        int type = static_cast<int>(b1 & 0x7F);
        bool deleted = (b1 & 0x80) != 0;

        if (m_buffer && (!component || m_buffer->expected <= 0)) close_buffer();
        if (m_buffer && component) --m_buffer->expected;

        if (type == 34 || deleted) return;
        try {
            if (type == 9) {
                header(el);
                return;
            }
            if (type == 5 && level == 1 && el.size() >= COLOR_TABLE_LEN) {
                color_table(el);
                return;
            }
            if (el.size() < GRAPHIC_MIN_LEN) return;
            m_layer = &m_layers[static_cast<std::size_t>(level)];
            unsigned ci = el.u8(35);
            m_color = m_have_table ? m_table[ci] : fallback_color(static_cast<int>(ci));
            m_style = static_cast<int>(el.u8(34) & 7);
            m_component = component;
            graphic(el, type);
        } catch (const ShortRead&) {
            // A truncated element is dropped; the next one starts where its length says.
        } catch (const std::bad_alloc&) {
            throw;  // running out of memory is no fault of this element: the whole read fails
        } catch (const std::exception&) {
            // So is one that fails in any other way (a bound): only that element is lost.
        }
    }

    void header(const ElementReader& el) {
        if (el.size() <= HEADER_MIN_LEN || m_header_taken) return;
        m_3d = (el.u8(1214) & 0x40) != 0;
        m_step = m_3d ? 12 : 8;
        std::int64_t sub_per_master = el.i32(1112);
        std::int64_t uor_per_sub = el.i32(1116);
        if (sub_per_master == 0 || uor_per_sub == 0) return;  // raw units until a usable header
        double uor = static_cast<double>(sub_per_master * uor_per_sub);
        double ox = el.vax(1240);
        double oy = el.vax(1248);
        m_scale = 1.0 / uor;
        m_origin = {ox / uor, oy / uor};
        m_header_taken = true;
    }

    void color_table(const ElementReader& el) {
        const unsigned char* p = el.bytes(38, COLOR_TABLE_LEN - 38);
        m_table[255] = Rgb{p[0], p[1], p[2]};
        for (std::size_t i = 0; i < 255; ++i) m_table[i] = Rgb{p[3 + 3 * i], p[4 + 3 * i], p[5 + 3 * i]};
        m_have_table = true;
    }

    Point point(const ElementReader& el, std::size_t off) const {
        double x = static_cast<double>(el.i32(off));
        double y = static_cast<double>(el.i32(off + 4));
        return {x * m_scale - m_origin.x, y * m_scale - m_origin.y};
    }

    // Vertex count at 36, vertices from 38; a vertex counts only when its x and y fit.
    // The path readers below fill one scratch ring that lives as long as the walk, so that a
    // path costs one allocation (its feature's own points) instead of two.
    const Ring& vertices(const ElementReader& el) {
        unsigned count = el.u16(36);
        Ring& pts = m_scratch;
        pts.clear();
        std::size_t fit = el.size() >= 46 ? (el.size() - 46) / m_step + 1 : 0;
        pts.reserve(std::min<std::size_t>(count, fit));
        for (unsigned i = 0; i < count; ++i) {
            std::size_t off = 38 + i * m_step;
            if (off + 8 > el.size()) break;
            double x = static_cast<double>(el.i32(off));
            double y = static_cast<double>(el.i32(off + 4));
            pts.push_back({x * m_scale - m_origin.x, y * m_scale - m_origin.y});
        }
        return pts;
    }

    const Ring& arc_points(double cx, double cy, double a, double b, double rotation, double start, double sweep) {
        const double want = std::floor(m_arc_segments * std::fabs(sweep) / 360.0);
        const int n = static_cast<int>(std::clamp(want, 8.0, double(DGN_MAX_ARC_SEGMENTS)));  // NaN sweep: 8
        // Both angles reduced first (fmod is exact), so the sines and cosines get small arguments.
        double r = std::fmod(rotation, 360.0) * std::numbers::pi / 180.0;
        const auto [sr, cr] = pmath::sin_cos(r);
        const double from = std::fmod(start, 360.0);
        Ring& pts = m_scratch;
        pts.clear();
        pts.reserve(static_cast<std::size_t>(n) + 1);
        for (int i = 0; i <= n; ++i) {
            double t = (from + sweep * i / n) * std::numbers::pi / 180.0;
            const auto [st, ct] = pmath::sin_cos(t);
            pts.push_back({cx + a * ct * cr - b * st * sr, cy + a * ct * sr + b * st * cr});
        }
        return pts;
    }

    void graphic(const ElementReader& el, int type) {
        switch (type) {
            case 3: {
                Point a = point(el, 36);
                Point b = point(el, 36 + m_step);
                m_scratch.assign({a, b});
                emit_path(m_scratch, false);
                break;
            }
            case 4:
                emit_path(vertices(el), false);
                break;
            case 6:
                emit_path(vertices(el), true);
                break;
            case 11:
                emit_path(vertices(el), false);
                break;
            case 12:
            case 14: {
                int count = static_cast<int>(el.u16(38));
                // One buffer at a time: a header that arrives while one is open closes it first,
                // so the components already collected are not lost.
                close_buffer();
                m_buffer = ComplexBuffer{count, {}, type == 14, *m_layer, m_color, m_style};
                break;
            }
            case 15:
                ellipse(el);
                break;
            case 16:
                arc(el);
                break;
            case 17:
                text(el);
                break;
            default:
                break;  // cells, text nodes and the rest: their components follow on their own
        }
    }

    void ellipse(const ElementReader& el) {
        double a = el.vax(36) * m_scale;
        double b = el.vax(44) * m_scale;
        double rotation = 0.0;
        double cx, cy;
        if (m_3d) {
            cx = el.vax(68) * m_scale - m_origin.x;
            cy = el.vax(76) * m_scale - m_origin.y;
        } else {
            rotation = el.i32(52) / ANGLE_UNITS;
            cx = el.vax(56) * m_scale - m_origin.x;
            cy = el.vax(64) * m_scale - m_origin.y;
        }
        emit_path(arc_points(cx, cy, a, b, rotation, 0.0, 360.0), true);
    }

    void arc(const ElementReader& el) {
        double start = el.i32(36) / ANGLE_UNITS;
        std::uint32_t raw = el.u32_words(40);
        double sweep = (raw & 0x7FFFFFFFu) / ANGLE_UNITS;
        if ((raw & 0x80000000u) != 0) sweep = -sweep;
        if (sweep == 0.0) sweep = 360.0;
        // Beyond a full turn an arc only draws over itself; a bound keeps a hostile sweep from
        // turning 90 bytes into thousands of points.
        sweep = std::clamp(sweep, -360.0, 360.0);
        double a = el.vax(44) * m_scale;
        double b = el.vax(52) * m_scale;
        double rotation = 0.0;
        double cx, cy;
        if (m_3d) {
            cx = el.vax(76) * m_scale - m_origin.x;
            cy = el.vax(84) * m_scale - m_origin.y;
        } else {
            rotation = el.i32(60) / ANGLE_UNITS;
            cx = el.vax(64) * m_scale - m_origin.x;
            cy = el.vax(72) * m_scale - m_origin.y;
        }
        emit_path(arc_points(cx, cy, a, b, rotation, start, sweep), false);
    }

    void text(const ElementReader& el) {
        std::size_t count_off = m_3d ? 74 : 58;
        std::size_t chars_off = m_3d ? 76 : 60;
        std::size_t origin_off = m_3d ? 62 : 50;
        unsigned count = el.u8(count_off);
        const unsigned char* chars = el.bytes(chars_off, count);
        Point origin = point(el, origin_off);
        double height = el.i32(42) * m_scale * 6.0 / 1000.0;
        double angle = m_3d ? 0.0 : el.i32(46) / ANGLE_UNITS;
        std::string s(trim(decode_text(chars, count)));
        if (s.empty()) return;
        Feature f(Kind::text, *m_layer, Ring{origin});
        f.text = std::move(s);
        f.color = m_color;
        f.height = height;
        f.angle = reduce_angle(angle);
        m_out.push_back(std::move(f));
    }

    void set_style(Feature& f, int style) const {
        if (style < 1 || style > 7) return;
        f.dash = DGN_LINE_STYLES[static_cast<std::size_t>(style)];
        f.dash_screen = true;
    }

    void emit_path(std::span<const Point> pts, bool closed) {
        if (m_component && m_buffer) {
            auto& buf = m_buffer->points;
            std::size_t first = 0;
            if (!buf.empty() && !pts.empty() && std::fabs(pts[0].x - buf.back().x) <= JOIN_TOL &&
                std::fabs(pts[0].y - buf.back().y) <= JOIN_TOL)
                first = 1;
            if (buf.size() + (pts.size() - first) > DGN_MAX_COMPLEX_POINTS)
                throw std::length_error("complex element too long");
            buf.insert(buf.end(), pts.begin() + static_cast<std::ptrdiff_t>(first), pts.end());
            return;
        }
        auto f = make_path_feature(pts, *m_layer, m_color, closed);
        if (!f) return;
        set_style(*f, m_style);
        m_out.push_back(std::move(*f));
    }

    void close_buffer() {
        if (!m_buffer) return;
        ComplexBuffer buf = std::move(*m_buffer);
        m_buffer.reset();
        auto f = make_path_feature(buf.points, std::move(buf.layer), buf.color, buf.closed);
        if (!f) return;
        set_style(*f, buf.style);
        m_out.push_back(std::move(*f));
    }

    void repair_texts() {
        std::vector<std::string> texts;
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < m_out.size(); ++i) {
            if (m_out[i].kind != Kind::text) continue;
            texts.push_back(std::move(m_out[i].text));
            where.push_back(i);
        }
        if (texts.empty()) return;
        texts = tcvn3::convert_all(std::move(texts));
        bool any_empty = false;
        for (std::size_t k = 0; k < where.size(); ++k) {
            std::string t(trim(texts[k]));
            any_empty |= t.empty();
            m_out[where[k]].text = std::move(t);
        }
        if (any_empty) std::erase_if(m_out, [](const Feature& f) { return f.kind == Kind::text && f.text.empty(); });
    }

    std::string_view m_bytes;
    int m_arc_segments;
    Feedback* m_feedback;
    std::array<std::string, 64> m_layers;
    std::vector<Feature> m_out;

    bool m_3d = false;
    std::size_t m_step = 8;
    double m_scale = 1.0;
    Point m_origin{0.0, 0.0};
    bool m_header_taken = false;

    std::array<Rgb, 256> m_table{};
    bool m_have_table = false;

    std::optional<ComplexBuffer> m_buffer;
    Ring m_scratch;

    // The element being read.
    const std::string* m_layer = nullptr;
    std::optional<Rgb> m_color;
    int m_style = 0;
    bool m_component = false;
};

}  // namespace

std::vector<Feature> read_dgn_bytes(std::string_view bytes, int arc_segments, Feedback* feedback) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), OLE_MAGIC, 8) == 0) throw DgnV8Error(MSG_V8);
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || (b(0) != 0x08 && b(0) != 0xC8) || b(1) != 0x09) throw Error(MSG_NOT_V7);
    try {
        return DgnWalker(bytes, arc_segments, feedback).run();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(bytes.size() * DGN_MEMORY_PER_BYTE);
    }
}

std::vector<Feature> read_dgn(const std::filesystem::path& path, int arc_segments, Feedback* feedback) {
    // One read into an uninitialised buffer: the reader is meant to run at the speed of the disk,
    // and a zero-filled or growing buffer would cost another pass over the bytes.
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!in || ec)
        return read_dgn_bytes(read_file(path), arc_segments, feedback);  // read_file gives the user's message
    std::unique_ptr<char[]> buf;
    try {
        buf = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(size * DGN_MEMORY_PER_BYTE);
    }
    detail::advise_huge_pages(buf.get(), static_cast<std::size_t>(size));
    in.read(buf.get(), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size))
        return read_dgn_bytes(read_file(path), arc_segments, feedback);
    check_cancel(feedback);
    return read_dgn_bytes(std::string_view(buf.get(), static_cast<std::size_t>(size)), arc_segments, feedback);
}

namespace detail {

Rgb _fallback_color(int index) {
    return fallback_color(index);
}

namespace {
// The numbers of the detail interface read b as one element.
ElementReader element_of(std::string_view b) {
    return ElementReader(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}
}  // namespace

std::uint16_t _u16(std::string_view b, std::size_t off) {
    return static_cast<std::uint16_t>(element_of(b).u16(off));
}

std::int32_t _i32(std::string_view b, std::size_t off) {
    return element_of(b).i32(off);
}

double _vax_double(std::string_view b, std::size_t off) {
    return element_of(b).vax(off);
}

}  // namespace detail

}  // namespace dovivi
