#pragma once
// Addresses of outside web services, and where a drawing lies on the earth. Hosts are
// settings: compiled-in defaults that an environment variable overrides; the paths and query
// keys are fixed.

#include <string>

#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"

namespace dovivi {

// Scheme and host of Google Maps (DOVIVI_MAPS_SERVER overrides).
std::string maps_server();

// Google Maps centred on a position, satellite view, zoom 15.
std::string google_maps_url(double lat, double lon);

// Google Maps at a position with 7 decimals and the given zoom level, satellite view.
std::string google_maps_url(double lat, double lon, int zoom);

// The Google Earth Pro download page (DOVIVI_EARTH_SERVER overrides the host).
std::string google_earth_download_url();

// True for 8 <= lat <= 24 and 102 <= lon <= 118, bounds included.
bool in_vietnam(double lat, double lon);

// "Tâm bản đồ: {lat}, {lon}" with six decimals, with the warning when outside Vietnam.
std::string centre_line(double lat, double lon);

// What every command and the window say of a drawing whose coordinates are local: it has no
// place on the earth until the user names a coordinate system for it.
inline constexpr const char* LOCAL_NOT_PLACED =
    "bản vẽ dùng tọa độ cục bộ (không phải VN-2000 hay độ WGS84) nên không đặt được lên bản đồ; "
    "hãy chọn hệ tọa độ, tỉnh hoặc kinh tuyến trục cho bản vẽ.";

// The centre of a drawing's extent in WGS84 (longitude, latitude). Throws Error (a sentence
// that follows "Lỗi tọa độ: ") when the drawing cannot be placed on the earth: its coordinates
// are local (CrsDecision::local, and no system was named since; LOCAL_NOT_PLACED), or the
// centre or a corner of the extent converts to no finite position, or to one beyond 90° of
// latitude or 180° of longitude (metres read as degrees, axes swapped the wrong way). Exports,
// previews, links and alignment all ask it first, so that they agree.
Point placed_centre(const Box& extent, const Converter& conv, bool local);

}  // namespace dovivi
