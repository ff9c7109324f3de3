#pragma once
// One HTTP(S) GET of a map tile, with the limits a tile download must keep.

#include <atomic>
#include <chrono>
#include <string>

namespace dovivi::imagery {

// The public tile service; DOVIVI_TILE_SERVER ("http[s]://host[:port]") replaces it.
inline constexpr const char* DEFAULT_TILE_SERVER = "https://server.arcgisonline.com";

// A tile is tens of kilobytes; anything this large is not a tile, and reading on would
// only let a broken server fill memory.
inline constexpr std::size_t MAX_TILE_BYTES = 4u << 20;

// DOVIVI_TILE_SERVER when it is a plain "http[s]://host[:port]" (a trailing "/" dropped),
// else DEFAULT_TILE_SERVER.
std::string tile_server();

struct FetchResult {
    bool ok = false;  // status 200 and the whole body read
    long status = 0;  // HTTP status, 0 when the server never answered
    std::string body;
    std::string error;  // the status code as text, or the kind of transport failure
};

// GET url with the User-Agent header; never throws. cancel, when given and set, aborts the transfer.
FetchResult http_get(const std::string& url, const std::string& user_agent, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancel = nullptr, std::size_t max_bytes = MAX_TILE_BYTES);

}  // namespace dovivi::imagery
