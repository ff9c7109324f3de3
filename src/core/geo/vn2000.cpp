#include "core/geo/vn2000.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/model/error.hpp"
#include "core/model/portable_math.hpp"
#include "core/model/text.hpp"

namespace dovivi {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;
constexpr double ARCSEC = PI / 648000.0;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The text as a single-quoted literal, the way the message has always shown it.
std::string quoted(const std::string& s) {
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\' || c == q) out += '\\';
        out += c;
    }
    out += q;
    return out;
}

// The parameters _helmert receives for VN-2000 -> WGS84. EPSG publishes TOWGS84 for the
// coordinate-frame rotation convention (EPSG method 1032/9607, which is how PROJ, GDAL and QGIS
// apply "VN-2000 to WGS 84 (2)"); _helmert is written in the position-vector convention
// (method 1033/9606). The two differ only in the sign of the three rotations, so they are
// negated here. Applying them as position-vector values puts points 0.5-0.8 m off.
constexpr std::array<double, 7> HELMERT_PARAMS = {TOWGS84[0],  TOWGS84[1],  TOWGS84[2], -TOWGS84[3],
                                                  -TOWGS84[4], -TOWGS84[5], TOWGS84[6]};

// Meridian-arc and footpoint-latitude coefficients of Snyder's series, fixed by the ellipsoid.
struct Series {
    double e4, e6, m0, m2, m4, m6, e1, f2, f4, f6, f8;
};

constexpr Series make_series() {
    Series s{};
    s.e4 = E2 * E2;
    s.e6 = s.e4 * E2;
    s.m0 = 1.0 - E2 / 4.0 - 3.0 * s.e4 / 64.0 - 5.0 * s.e6 / 256.0;
    s.m2 = 3.0 * E2 / 8.0 + 3.0 * s.e4 / 32.0 + 45.0 * s.e6 / 1024.0;
    s.m4 = 15.0 * s.e4 / 256.0 + 45.0 * s.e6 / 1024.0;
    s.m6 = 35.0 * s.e6 / 3072.0;
    return s;
}

const Series& series() {
    static const Series s = [] {
        Series r = make_series();
        const double root = std::sqrt(1.0 - E2);
        r.e1 = (1.0 - root) / (1.0 + root);
        const double e1 = r.e1, e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
        r.f2 = 3.0 * e1 / 2.0 - 27.0 * e1_3 / 32.0;
        r.f4 = 21.0 * e1_2 / 16.0 - 55.0 * e1_4 / 32.0;
        r.f6 = 151.0 * e1_3 / 96.0;
        r.f8 = 1097.0 * e1_4 / 512.0;
        return r;
    }();
    return s;
}

}  // namespace

namespace {

// The marks that may follow degrees, minutes and seconds: the ASCII ones people type, and the
// typographic ones a word processor turns them into.
constexpr std::string_view DEGREE_MARKS[] = {"\u00B0", "\u00BA"};
constexpr std::string_view MINUTE_MARKS[] = {"'", "\u2032", "\u2019"};
constexpr std::string_view SECOND_MARKS[] = {"\"", "''", "\u2033", "\u201D"};

// Reads "D[°] [M['] [S["]]]" off the front of a text, one part at a time.
class DmsReader {
  public:
    explicit DmsReader(std::string_view s) : m_rest(s) {}

    bool spaces() {
        const std::size_t before = m_rest.size();
        while (!m_rest.empty() && (m_rest.front() == ' ' || m_rest.front() == '\t')) m_rest.remove_prefix(1);
        return m_rest.size() != before;
    }
    bool take(std::string_view word) {
        if (!m_rest.starts_with(word)) return false;
        m_rest.remove_prefix(word.size());
        return true;
    }
    // Digits, optionally a point and more digits; whole tells there was no fraction.
    std::optional<double> number(bool& whole) {
        std::size_t i = 0;
        while (i < m_rest.size() && is_digit(m_rest[i])) ++i;
        if (i == 0) return std::nullopt;
        whole = true;
        if (i < m_rest.size() && m_rest[i] == '.') {
            std::size_t j = i + 1;
            while (j < m_rest.size() && is_digit(m_rest[j])) ++j;
            if (j == i + 1) return std::nullopt;
            i = j;
            whole = false;
        }
        // strtod on a buffer that holds only digits and one point cannot be swayed by the
        // locale's grouping, and "." is the C locale's decimal mark the process keeps.
        const double v = std::strtod(std::string(m_rest.substr(0, i)).c_str(), nullptr);
        m_rest.remove_prefix(i);
        return v;
    }
    bool done() const { return m_rest.empty(); }

  private:
    std::string_view m_rest;
};

}  // namespace

double parse_degrees(std::string_view text) {
    std::string s(trim_ascii(text));
    for (char& c : s)
        if (c == ',') c = '.';
    const auto refuse = [&] {
        return ValueError("Không đọc được kinh tuyến: " + quoted(s) + std::string(MERIDIAN_FORMS_NOTE));
    };

    // Strict on purpose: a meridian read loosely ("104°75'" as 105.25°, "105°-30'" as 104.5°)
    // puts the whole drawing tens of kilometres off without a word, so anything but the
    // notations below is refused and the user told what is accepted.
    DmsReader r(s);
    bool negative = false;
    if (r.take("-"))
        negative = true;
    else
        r.take("+");
    const std::span<const std::string_view> marks[3] = {DEGREE_MARKS, MINUTE_MARKS, SECOND_MARKS};
    double parts[3] = {0.0, 0.0, 0.0};
    bool whole = true;
    std::size_t count = 0;
    while (true) {
        const std::optional<double> v = r.number(whole);
        if (!v) throw refuse();
        parts[count++] = *v;
        const bool spaced = r.spaces();
        bool marked = false;
        for (std::string_view m : marks[count - 1]) {
            if (r.take(m)) {
                marked = true;
                break;
            }
        }
        if (marked) r.spaces();
        if (r.done()) break;
        // Another part follows: it needs a separator, this part must be whole, and there are
        // only three parts.
        if ((!spaced && !marked) || !whole || count == 3) throw refuse();
    }
    // Minutes and seconds of 60 or more belong to the part above; a text that says so is a typo.
    if (parts[1] >= 60.0 || parts[2] >= 60.0) throw refuse();
    const double deg = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    return negative ? -deg : deg;
}

LatLon tm_inverse(double easting, double northing, double lon0_deg, double k0, double false_easting) {
    const Series& c = series();
    const double x = easting - false_easting;
    const double m = northing / k0;
    const double mu = m / (A * c.m0);
    const double phi1 = mu + c.f2 * pmath::sin(2.0 * mu) + c.f4 * pmath::sin(4.0 * mu) + c.f6 * pmath::sin(6.0 * mu) +
                        c.f8 * pmath::sin(8.0 * mu);
    const auto [s1, c1] = pmath::sin_cos(phi1);
    const double t1 = pmath::tan(phi1);
    const double tt = t1 * t1;
    const double cc = EP2 * c1 * c1;
    const double w = 1.0 - E2 * s1 * s1;
    const double n1 = A / std::sqrt(w);
    const double r1 = A * (1.0 - E2) / (w * std::sqrt(w));
    const double d = x / (n1 * k0);
    const double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d, d6 = d4 * d2;
    const double lat =
        phi1 -
        (n1 * t1 / r1) * (d2 / 2.0 - (5.0 + 3.0 * tt + 10.0 * cc - 4.0 * cc * cc - 9.0 * EP2) * d4 / 24.0 +
                          (61.0 + 90.0 * tt + 298.0 * cc + 45.0 * tt * tt - 252.0 * EP2 - 3.0 * cc * cc) * d6 / 720.0);
    const double lon =
        lon0_deg * DEG + (d - (1.0 + 2.0 * tt + cc) * d3 / 6.0 +
                          (5.0 - 2.0 * cc + 28.0 * tt - 3.0 * cc * cc + 8.0 * EP2 + 24.0 * tt * tt) * d5 / 120.0) /
                             c1;
    return {lat, lon};
}

Point tm_forward(double lat, double lon, double lon0_deg, double k0, double false_easting) {
    const Series& c = series();
    const auto [sp, cp] = pmath::sin_cos(lat);
    const double n = A / std::sqrt(1.0 - E2 * sp * sp);
    const double tp = pmath::tan(lat);
    const double t = tp * tp;
    const double cc = EP2 * cp * cp;
    const double a = (lon - lon0_deg * DEG) * cp;
    const double a2 = a * a, a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a6 = a4 * a2;
    const double m =
        A * (c.m0 * lat - c.m2 * pmath::sin(2.0 * lat) + c.m4 * pmath::sin(4.0 * lat) - c.m6 * pmath::sin(6.0 * lat));
    const double x =
        k0 * n * (a + (1.0 - t + cc) * a3 / 6.0 + (5.0 - 18.0 * t + t * t + 72.0 * cc - 58.0 * EP2) * a5 / 120.0);
    const double y = k0 * (m + n * tp *
                                   (a2 / 2.0 + (5.0 - t + 9.0 * cc + 4.0 * cc * cc) * a4 / 24.0 +
                                    (61.0 - 58.0 * t + t * t + 600.0 * cc - 330.0 * EP2) * a6 / 720.0));
    return {x + false_easting, y};
}

namespace detail {

Ecef _geodetic_to_ecef(double lat, double lon, double h) {
    const auto [sp, cp] = pmath::sin_cos(lat);
    const auto [sl, cl] = pmath::sin_cos(lon);
    const double n = A / std::sqrt(1.0 - E2 * sp * sp);
    return {(n + h) * cp * cl, (n + h) * cp * sl, (n * (1.0 - E2) + h) * sp};
}

LatLon _ecef_to_geodetic(double x, double y, double z) {
    const double lon = pmath::atan2(y, x);
    const double p = pmath::hypot(x, y);
    // Each step is phi = atan2(z, q); sin and cos of it follow from (z, q) directly, so the six
    // fixed iterations need square roots only. N + h = p / cos(phi), so
    // p * (1 - e2 * N / (N + h)) = p - e2 * N * cos(phi).
    double q = p * (1.0 - E2);
    for (int k = 0; k < 6; ++k) {
        const double r = pmath::hypot(z, q);
        const double sp = z / r, cp = q / r;
        const double n = A / std::sqrt(1.0 - E2 * sp * sp);
        q = p - E2 * n * cp;
    }
    return {pmath::atan2(z, q), lon};
}

Ecef _helmert(double x, double y, double z, std::span<const double, 7> params, bool inverse) {
    const double sign = inverse ? -1.0 : 1.0;
    const double tx = sign * params[0], ty = sign * params[1], tz = sign * params[2];
    const double rx = sign * params[3] * ARCSEC, ry = sign * params[4] * ARCSEC, rz = sign * params[5] * ARCSEC;
    const double k = 1.0 + sign * params[6] * 1e-6;
    return {tx + k * (x - rz * y + ry * z), ty + k * (rz * x + y - rx * z), tz + k * (-ry * x + rx * y + z)};
}

}  // namespace detail

Converter::Converter(std::string_view mode, double meridian, bool swap_xy, double dx, double dy)
    : m_mode(mode),
      m_meridian(meridian),
      m_swap(swap_xy),
      m_wgs84(mode == "wgs84"),
      m_k0(mode == "vn2000_3" ? 0.9999 : 0.9996),
      m_dx(dx),
      m_dy(dy) {}

Point Converter::operator()(double x, double y) const {
    x += m_dx;
    y += m_dy;
    if (m_swap) std::swap(x, y);
    if (m_wgs84) return {x, y};
    const LatLon g = tm_inverse(x, y, m_meridian, m_k0);
    const Ecef e = detail::_geodetic_to_ecef(g.lat, g.lon);
    const Ecef w = detail::_helmert(e.x, e.y, e.z, HELMERT_PARAMS);
    const LatLon r = detail::_ecef_to_geodetic(w.x, w.y, w.z);
    return {r.lon / DEG, r.lat / DEG};
}

Point Converter::inverse(double lon_deg, double lat_deg) const {
    double x, y;
    if (m_wgs84) {
        x = lon_deg;
        y = lat_deg;
    } else {
        const Ecef w = detail::_geodetic_to_ecef(lat_deg * DEG, lon_deg * DEG);
        const Ecef e = detail::_helmert(w.x, w.y, w.z, HELMERT_PARAMS, true);
        const LatLon g = detail::_ecef_to_geodetic(e.x, e.y, e.z);
        const Point p = tm_forward(g.lat, g.lon, m_meridian, m_k0);
        x = p.x;
        y = p.y;
    }
    if (m_swap) std::swap(x, y);
    return {x - m_dx, y - m_dy};
}

void Converter::forward(std::span<const Point> in, std::span<Point> out) const {
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = (*this)(in[i].x, in[i].y);
}

void Converter::inverse(std::span<const Point> in, std::span<Point> out) const {
    const std::size_t n = std::min(in.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = inverse(in[i].x, in[i].y);
}

std::vector<Point> Converter::forward(std::span<const Point> in) const {
    std::vector<Point> out(in.size());
    forward(in, out);
    return out;
}

std::vector<Point> Converter::inverse(std::span<const Point> in) const {
    std::vector<Point> out(in.size());
    inverse(in, out);
    return out;
}

}  // namespace dovivi
