#pragma once
// Addresses of outside web services. Hosts are settings: compiled-in defaults that an
// environment variable overrides; the paths and query keys are fixed.

#include <string>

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

}  // namespace dovivi
