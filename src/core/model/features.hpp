#pragma once
// The one record every reader produces and every consumer reads, and the small
// geometry operations they share. Coordinates are drawing units, never interpreted here.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovivi {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

using Ring = std::vector<Point>;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// (xmin, ymin, xmax, ymax)
struct Box {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
    friend bool operator==(const Box&, const Box&) = default;
};

// One family of parallel lines of a pattern hatch, already scaled and rotated to the hatch.
struct HatchLine {
    double angle = 0.0;  // degrees, counter-clockwise from the x axis
    double base_x = 0.0;
    double base_y = 0.0;
    double offset_x = 0.0;  // from one line of the family to the next
    double offset_y = 0.0;
    std::vector<double> dashes;  // > 0 dash, < 0 gap, 0 dot; empty = continuous
    friend bool operator==(const HatchLine&, const HatchLine&) = default;
};

enum class Kind : std::uint8_t { polygon, line, text, point };

// "polygon", "line", "text", "point"
std::string_view kind_name(Kind k);
// The kind named by its text, or no value for any other text.
std::optional<Kind> parse_kind(std::string_view name);

// The text anchors in the order the project file numbers them.
inline constexpr std::array<std::string_view, 9> ANCHORS = {"sw", "s", "se", "w", "center", "e", "nw", "n", "ne"};
// The sources the DXF reader gives its features, the empty one (texts, points, DGN) first.
inline constexpr std::array<std::string_view, 11> SOURCES = {
    "", "LINE", "LWPOLYLINE", "POLYLINE", "CIRCLE", "ARC", "ELLIPSE", "SPLINE", "HATCH", "HATCH_PATTERN", "BLOCK"};

// A text field whose values nearly always come from a short table, one pointer wide: a table
// value points into the table, any other value (a project file may name any source) owns its
// own copy. The first table entry is the default. Reads as a std::string_view.
template <const auto& Table>
class TableText {
  public:
    TableText() noexcept = default;
    explicit TableText(std::string_view s) : m_p(find(s)) {
        if (!m_p) m_p = own(s);
    }
    TableText(const TableText& o) : m_p(o.owned() ? own(*o.m_p) : o.m_p) {}
    TableText(TableText&& o) noexcept : m_p(std::exchange(o.m_p, &Table[0])) {}
    TableText& operator=(TableText o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    TableText& operator=(std::string_view s) { return *this = TableText(s); }
    ~TableText() { release(); }

    operator std::string_view() const noexcept { return *m_p; }
    std::string_view view() const noexcept { return *m_p; }
    bool empty() const noexcept { return m_p->empty(); }
    std::size_t size() const noexcept { return m_p->size(); }
    // Position of the value in the table, or no value when it is not one of them.
    std::optional<std::size_t> code() const noexcept {
        if (owned()) return std::nullopt;
        return static_cast<std::size_t>(m_p - Table.data());
    }

    friend bool operator==(const TableText& a, const TableText& b) noexcept { return *a.m_p == *b.m_p; }
    friend bool operator==(const TableText& a, std::string_view b) noexcept { return *a.m_p == b; }
    template <class Out>
    friend Out& operator<<(Out& out, const TableText& t) {
        return out << *t.m_p;
    }

  private:
    static const std::string_view* find(std::string_view s) noexcept {
        for (const std::string_view& v : Table)
            if (v == s) return &v;
        return nullptr;
    }
    static const std::string_view* own(std::string_view s) {
        auto chars = std::make_unique<char[]>(s.size());
        std::copy(s.begin(), s.end(), chars.get());
        auto* v = new std::string_view(chars.get(), s.size());
        chars.release();
        return v;
    }
    bool owned() const noexcept {
        std::less<const std::string_view*> before;
        return before(m_p, Table.data()) || !before(m_p, Table.data() + Table.size());
    }
    void release() noexcept {
        if (!owned()) return;
        delete[] m_p->data();
        delete m_p;
    }

    const std::string_view* m_p = &Table[0];
};

using AnchorText = TableText<ANCHORS>;
using SourceText = TableText<SOURCES>;

// An optional value kept on the heap, one pointer wide, for the fields that most features
// leave empty. Copies are deep; behaves like std::optional<T> for what features need.
template <class T>
class BoxedOptional {
  public:
    using value_type = T;
    BoxedOptional() noexcept = default;
    BoxedOptional(std::nullopt_t) noexcept {}
    BoxedOptional(T v) : m_p(std::make_unique<T>(std::move(v))) {}
    BoxedOptional(std::optional<T> v) : m_p(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
    BoxedOptional(const BoxedOptional& o) : m_p(o.m_p ? std::make_unique<T>(*o.m_p) : nullptr) {}
    BoxedOptional(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(const BoxedOptional& o) {
        if (this != &o) m_p = o.m_p ? std::make_unique<T>(*o.m_p) : nullptr;
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
    ~BoxedOptional() = default;

    bool has_value() const noexcept { return m_p != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() noexcept { return *m_p; }
    const T& operator*() const noexcept { return *m_p; }
    T* operator->() noexcept { return m_p.get(); }
    const T* operator->() const noexcept { return m_p.get(); }
    void reset() noexcept { m_p.reset(); }
    template <class... Args>
    T& emplace(Args&&... args) {
        m_p = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_p;
    }

    friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const BoxedOptional& a, const T& b) { return a.has_value() && *a == b; }
    friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }

  private:
    std::unique_ptr<T> m_p;
};

// Fields are laid out so that the small ones share one word: a drawing holds hundreds of
// thousands of these, and every byte of padding is a fraction of a megabyte.
struct Feature {
    Kind kind = Kind::line;
    bool dash_screen = false;  // true: dash lengths are per unit of line width
    std::optional<Rgb> color;
    std::string layer;
    Ring coords;
    std::string text;
    double height = 0.0;
    std::vector<std::string> labels;
    SourceText source;
    double angle = 0.0;                       // degrees, counter-clockwise, [0, 360)
    AnchorText anchor;                        // "sw" by default
    BoxedOptional<std::vector<double>> dash;  // empty and absent both mean solid
    BoxedOptional<std::vector<Ring>> holes;
    // no value: no hatch; empty: solid hatch; non-empty: pattern hatch
    BoxedOptional<std::vector<HatchLine>> hatch;

    Feature() = default;
    Feature(Kind k, std::string layer_name, Ring points)
        : kind(k), layer(std::move(layer_name)), coords(std::move(points)) {}
};

inline constexpr double CLOSE_TOL = 1e-6;

// |p.x - q.x| <= tol and |p.y - q.y| <= tol.
inline bool close_enough(Point p, Point q, double tol = CLOSE_TOL) {
    double dx = p.x - q.x;
    double dy = p.y - q.y;
    return (dx <= tol && dx >= -tol) && (dy <= tol && dy >= -tol);
}

// A "polygon" or "line" from the points with near-coincident runs collapsed, or no value
// when fewer than 2 points remain. closed unset: decided from the points.
std::optional<Feature> make_path_feature(std::span<const Point> points, std::string layer, std::optional<Rgb> color,
                                         std::optional<bool> closed = std::nullopt);

// Douglas-Peucker without recursion; a point is kept only when strictly farther than tol.
Ring simplify(std::span<const Point> coords, double tol);

// Shoelace area of a ring that repeats its first point (closing edge not added), >= 0.
double polygon_area(std::span<const Point> coords);

// An angle in degrees reduced into [0, 360): -30 becomes 330, 360 becomes 0.
double reduce_angle(double deg);

// Even-odd crossing test; the edge from the last point to the first is always included.
bool point_in_polygon(double x, double y, std::span<const Point> coords);

// Bounding box of a non-empty point sequence.
Box bbox(std::span<const Point> coords);

// Box over every point of every feature, or no value when there is none.
std::optional<Box> extent(std::span<const Feature> features);

// The distinct layer names of the features, sorted.
std::vector<std::string> layer_names(std::span<const Feature> features);

// Box of the bulk of the first points, per axis between the lo and hi quantiles.
std::optional<Box> robust_extent(std::span<const Feature> features, double lo = 0.01, double hi = 0.99);

}  // namespace dovivi
