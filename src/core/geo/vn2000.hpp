#pragma once
// VN-2000 plane coordinates (Transverse Mercator, 3° or 6° zones) to WGS84 longitude and
// latitude and back, in closed form: Snyder's series, earth-centred coordinates and a
// linearised seven-parameter Helmert transformation. Pure values, no shared state.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

// WGS84 ellipsoid; VN-2000 sits on the same ellipsoid, so the datum difference is all in TOWGS84.
inline constexpr double A = 6378137.0;
inline constexpr double F = 1.0 / 298.257223563;
inline constexpr double E2 = F * (2.0 - F);
inline constexpr double EP2 = E2 / (1.0 - E2);
inline constexpr double FALSE_EASTING = 500000.0;

// The seven published VN-2000 -> WGS84 values (EPSG "VN-2000 to WGS 84 (2)", 2007 national
// parameters): tx, ty, tz (m), rx, ry, rz (arc-seconds), s (ppm). EPSG publishes the rotations
// for the coordinate-frame convention; see vn2000.cpp for how they are applied.
inline constexpr std::array<double, 7> TOWGS84 = {-191.90441429, -39.30318279, -111.45032835, -0.00928836,
                                                  0.01975479,    -0.00427372,  0.252906278};

struct LatLon {
    double lat = 0.0;  // radians
    double lon = 0.0;  // radians
};

struct Ecef {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// What the refusal of a meridian text adds after the text: the notations that are accepted.
inline constexpr std::string_view MERIDIAN_FORMS_NOTE =
    " (cách viết được nhận: 105°45', 105 45, 105.75, 105,75 hoặc 104°30'36\", phút và giây từ 0 đến dưới 60)";

// Degrees from a meridian text: degrees, optionally whole degrees and minutes, optionally whole
// minutes and seconds, each part followed by its mark or separated by white space ("105°45'",
// "105 45", "105,75", "104°30'36\""); a leading sign applies to the whole ("-105 30" = -105.5).
// Throws ValueError "Không đọc được kinh tuyến: '<text>'" followed by MERIDIAN_FORMS_NOTE for
// anything else: minutes or seconds of 60 or more, a sign inside, anything trailing.
double parse_degrees(std::string_view text);

// Inverse Transverse Mercator: plane metres -> (lat, lon) in radians on the VN-2000 datum.
LatLon tm_inverse(double easting, double northing, double lon0_deg, double k0, double false_easting = FALSE_EASTING);

// Forward Transverse Mercator: (lat, lon) radians -> (easting, northing) metres.
Point tm_forward(double lat, double lon, double lon0_deg, double k0, double false_easting = FALSE_EASTING);

namespace detail {
Ecef _geodetic_to_ecef(double lat, double lon, double h = 0.0);
// Six fixed iterations, height dropped.
LatLon _ecef_to_geodetic(double x, double y, double z);
// Linearised position-vector Helmert; params laid out like TOWGS84 (rotations as given, in the
// position-vector sense). inverse negates all seven values.
Ecef _helmert(double x, double y, double z, std::span<const double, 7> params, bool inverse = false);
}  // namespace detail

// Maps drawing coordinates to WGS84 (longitude, latitude) in degrees and back. Immutable and
// cheap to copy: build a fresh one whenever the choice changes; each thread may hold its own.
class Converter {
  public:
    // mode: "vn2000_3" (k0 0.9999), "vn2000_6" or any other projected code (k0 0.9996), "wgs84".
    // meridian in degrees (ignored for "wgs84"); dx, dy in drawing units, added before the swap.
    explicit Converter(std::string_view mode = "vn2000_3", double meridian = 105.0, bool swap_xy = false,
                       double dx = 0.0, double dy = 0.0);

    // Drawing (x, y) -> Point{longitude, latitude} in degrees.
    Point operator()(double x, double y) const;
    Point operator()(Point p) const { return (*this)(p.x, p.y); }
    Point forward(Point p) const { return (*this)(p.x, p.y); }

    // WGS84 degrees -> drawing (x, y) in the drawing's own axis order, shift taken off.
    Point inverse(double lon_deg, double lat_deg) const;
    Point inverse(Point lonlat) const { return inverse(lonlat.x, lonlat.y); }

    // Batch forms; out must be at least as long as in (in and out may be the same span).
    void forward(std::span<const Point> in, std::span<Point> out) const;
    void inverse(std::span<const Point> in, std::span<Point> out) const;
    std::vector<Point> forward(std::span<const Point> in) const;
    std::vector<Point> inverse(std::span<const Point> in) const;

    const std::string& mode() const { return m_mode; }
    double meridian() const { return m_meridian; }
    bool swap_xy() const { return m_swap; }
    double k0() const { return m_k0; }
    double dx() const { return m_dx; }
    double dy() const { return m_dy; }
    bool is_wgs84() const { return m_wgs84; }

  private:
    std::string m_mode;  // short codes stay in the small-string buffer: copying never allocates
    double m_meridian;
    bool m_swap;
    bool m_wgs84;
    double m_k0;
    double m_dx;
    double m_dy;
};

}  // namespace dovivi
