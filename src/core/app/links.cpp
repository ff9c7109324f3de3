/*
 * Builds web map addresses and judges where a drawing lies on the earth. Each server setting loses
 * its trailing slashes before a fixed path is appended, and both map link overloads share one
 * template, differing in how they format numbers. The placement check converts the extent's centre
 * and two opposite corners, and throws rather than return a position off the globe.
 */
#include "core/app/links.hpp"

#include <charconv>
#include <cmath>

#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/platform/platform.hpp"

namespace dovivi {

namespace {

constexpr const char* DEFAULT_MAPS_SERVER = "https://www.google.com";
constexpr const char* DEFAULT_EARTH_SERVER = "https://www.google.com";

// Fewest digits that read back as the same double: 21.5 gives "21.5", where the 7-decimal overload
// writes "21.5000000". to_chars adds no terminator, so r.ptr marks the end.
std::string shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string maps_link(const std::string& lat, const std::string& lon, int zoom) {
    return maps_server() + "/maps/@?api=1&map_action=map&center=" + lat + "," + lon + "&zoom=" + std::to_string(zoom) +
           "&basemap=satellite";
}

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string maps_server() {
    return without_trailing_slash(platform::env("DOVIVI_MAPS_SERVER").value_or(DEFAULT_MAPS_SERVER));
}

std::string google_maps_url(double lat, double lon) {
    return maps_link(shortest(lat), shortest(lon), 15);
}

std::string google_maps_url(double lat, double lon, int zoom) {
    return maps_link(fmt_fixed(lat, 7), fmt_fixed(lon, 7), zoom);
}

std::string google_earth_download_url() {
    return without_trailing_slash(platform::env("DOVIVI_EARTH_SERVER").value_or(DEFAULT_EARTH_SERVER)) +
           "/earth/about/versions/#earth-pro";
}

// NaN fails every comparison, so it counts as outside.
bool in_vietnam(double lat, double lon) {
    return lat >= 8.0 && lat <= 24.0 && lon >= 102.0 && lon <= 118.0;
}

std::string centre_line(double lat, double lon) {
    std::string s = "Tâm bản đồ: " + fmt_fixed(lat, 6) + ", " + fmt_fixed(lon, 6);
    if (!in_vietnam(lat, lon)) s += " — NGOÀI VIỆT NAM, kiểm tra lại tỉnh / Đảo X/Y";
    return s;
}

Point placed_centre(const Box& extent, const Converter& conv, bool local) {
    // Any mode would turn local metres into some place (near the equator, or at the meridian):
    // a place the drawing does not have.
    if (local) throw Error(LOCAL_NOT_PLACED);
    auto on_earth = [](Point p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.y) <= 90.0 && std::abs(p.x) <= 180.0;
    };
    const Point c = conv((extent.xmin + extent.xmax) / 2.0, (extent.ymin + extent.ymax) / 2.0);
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) throw Error("tâm bản đồ không xác định.");
    // The centre alone is not enough: metres from -500 to 500 read as degrees have their centre at
    // 0, 0, which passes, while the corners fail.
    bool placed = on_earth(c);
    for (const Point corner : {Point{extent.xmin, extent.ymin}, Point{extent.xmax, extent.ymax}})
        placed = placed && on_earth(conv(corner));
    if (!placed) throw Error("phạm vi bản vẽ không đặt được lên bản đồ (tọa độ quá lớn hoặc sai hệ tọa độ).");
    // x is longitude and y latitude, the reverse of the (lat, lon) parameters above.
    return c;
}

}  // namespace dovivi
