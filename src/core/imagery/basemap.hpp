#pragma once
// Online tile imagery under the drawing: Web Mercator tiles fetched by a small pool, kept in
// a memory and a disk cache, stitched into a mosaic and warped into the drawing's view
// through an affine map fitted on 25 converted points.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/imagery/image_codec.hpp"
#include "core/model/features.hpp"
#include "core/render/surface.hpp"
#include "core/render/view.hpp"

namespace dovivi {

inline constexpr int TILE = 256;
inline constexpr int MAX_TILES = 90;
inline constexpr int ALIGN_MAX_TILES = 400;
inline constexpr std::size_t MEM_TILES = 600;
inline constexpr int POOL_THREADS = 6;
inline constexpr const char* USER_AGENT = "DIDovivi/1.0 (desktop map viewer)";
inline constexpr std::chrono::milliseconds TILE_TIMEOUT{15000};

struct Provider {
    std::string_view name;
    std::string_view path;          // {z}, {y}, {x}: zoom, row, column
    std::string_view overlay_path;  // empty: no overlay
    int max_zoom;
    std::string_view ext;
    std::string_view credit;
};

// The providers in the order the map view lists them.
inline constexpr Provider PROVIDERS[] = {
    {"Vệ tinh", "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}", "", 18, "jpg",
     "Ảnh vệ tinh: Esri, Maxar, Earthstar Geographics"},
    {"Vệ tinh + nhãn", "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}",
     "/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/MapServer/tile/{z}/{y}/{x}", 18, "jpg",
     "Ảnh vệ tinh & nhãn: Esri, Maxar, Earthstar Geographics"},
    {"Bản đồ đường", "/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}", "", 19, "jpg",
     "Bản đồ: Esri, HERE, Garmin, © OpenStreetMap"},
};

// The provider of that name, or nullptr.
const Provider* find_provider(std::string_view name);

// Global Web Mercator pixel coordinates at zoom z (latitude clamped to ±85°).
Point lonlat_to_px(double lon, double lat, int z);

// The plain grey "no imagery here yet" tiles; no image counts as a placeholder.
bool is_placeholder(const Image* img);
inline bool is_placeholder(const std::optional<Image>& img) {
    return is_placeholder(img ? &*img : nullptr);
}

// An ARGB32 surface (premultiplied, cairo's stride) holding the image's pixels; an empty
// Surface when cairo cannot make one.
Surface image_to_surface(const Image& img);

// Where a Basemap looks for tiles; tests point it at loopback and a temporary folder.
struct BasemapConfig {
    std::string server;               // "" = tile_server() (DOVIVI_TILE_SERVER or the public service)
    std::filesystem::path cache_dir;  // "" = data_dir() / "tiles"
    std::chrono::milliseconds timeout = TILE_TIMEOUT;
};

struct TileKey {
    int layer = 0;  // 0 imagery, 1 overlay
    int z = 0;
    int x = 0;  // column, already wrapped
    int y = 0;  // row
    friend auto operator<=>(const TileKey&, const TileKey&) = default;
};

class Basemap {
  public:
    // Throws ValueError for a provider name not in PROVIDERS.
    explicit Basemap(std::string_view provider = "Vệ tinh", BasemapConfig config = {});
    // Queued downloads that have not started are dropped and running ones cancelled.
    ~Basemap();
    Basemap(const Basemap&) = delete;
    Basemap& operator=(const Basemap&) = delete;

    const std::string& provider() const { return m_provider_name; }
    std::string credit() const { return std::string(m_provider->credit); }
    // True while any download is queued or running.
    bool busy() const;
    bool dirty() const;
    void clear_dirty();
    int errors() const;
    std::string last_error() const;

    // An ARGB32 raster of out_w x out_h (default: the view's size) covering exactly the view,
    // or an empty Surface when no background can be made (empty size, a failed conversion, a
    // view beyond ±85°). Without blocking, missing tiles are queued and drawn dark or from a
    // parent; blocking waits for each download on this thread. imagery_only: an empty Surface
    // too when not one tile of imagery could be had, rather than a dark raster of that size.
    Surface surface(const View& view, const Converter& conv, bool blocking = false, int out_w = 0, int out_h = 0,
                    int zoom_bias = 0, int max_tiles = MAX_TILES, bool imagery_only = false);
    // The same with any drawing -> (lon, lat) map; a thrown exception or a non-finite result is a failure.
    Surface surface(const View& view, const std::function<Point(double, double)>& to_lonlat, bool blocking = false,
                    int out_w = 0, int out_h = 0, int zoom_bias = 0, int max_tiles = MAX_TILES);

    // One tile: (image or none, ok). ok false: not available yet (queued when not blocking).
    std::pair<std::shared_ptr<const Image>, bool> get_tile(int layer, int z, int x, int y, bool blocking);

    // The zoom a surface of this ground resolution (metres per output pixel) asks for.
    int choose_zoom(double mean_lat, double mpp, int zoom_bias = 0) const;

    // Where a tile lives on disk.
    std::filesystem::path tile_path(const TileKey& k) const;
    std::string tile_url(const TileKey& k) const;

    // What the last surface used (for tests and the benchmark).
    struct Stats {
        int z = 0;
        int tiles = 0;
        int loaded = 0;
        bool complete = false;
        bool reused = false;
    };
    Stats last_stats() const;

  private:
    struct Cached {
        Image img;
        bool placeholder = false;
    };
    using TilePtr = std::shared_ptr<const Cached>;  // null: a failed download
    // Parent-filled tiles count too: a parent that arrives after the first frame must
    // replace the dark cell even when the tile itself never comes (a placeholder).
    struct SurfaceKey {
        int z, tx0, tx1, ty0, ty1;
        double cx, cy, s;
        int W, H, loaded, filled;
        bool complete;
        friend bool operator==(const SurfaceKey&, const SurfaceKey&) = default;
    };

    std::optional<TilePtr> _mem_get(const TileKey& k);   // under the lock; moves to the recent end
    void _mem_put(const TileKey& k, TilePtr img);        // under the lock; trims to MEM_TILES
    std::optional<TilePtr> _disk_get(const TileKey& k);  // no lock held; stores a hit in mem
    std::pair<TilePtr, bool> _get(const TileKey& k, bool blocking);
    TilePtr _download(const TileKey& k);  // no lock held on entry
    void _enqueue(std::function<void()> job);
    void _worker();
    bool _fill_from_parent(Image& mosaic, int tx, int ty, int z, int tx0, int ty0);
    Surface _surface(const View& view, const std::function<Point(double, double)>& to_lonlat, bool degrees,
                     bool blocking, int out_w, int out_h, int zoom_bias, int max_tiles, bool imagery_only = false);

    const Provider* m_provider;
    std::string m_provider_name;
    std::string m_server;
    std::filesystem::path m_cache_dir;
    std::chrono::milliseconds m_timeout;

    // The one lock of the basemap: guards everything below up to the pool.
    mutable std::mutex m_lock;
    std::list<std::pair<TileKey, TilePtr>> m_lru;  // least recently used first
    std::map<TileKey, std::list<std::pair<TileKey, TilePtr>>::iterator> m_mem;
    std::set<TileKey> m_pending;
    std::condition_variable m_arrived;  // with m_lock: a pending download finished
    int m_running_blocking = 0;
    bool m_dirty = false;
    int m_errors = 0;
    std::string m_last_error;
    std::optional<SurfaceKey> m_last_key;
    Surface m_last_surface;
    // The pixels of the last on-screen mosaic, kept for the next frame's: a frame with imagery
    // would otherwise fault in some 10 MB anew each time.
    std::vector<std::uint8_t> m_mosaic_spare;
    Stats m_stats;

    // The pool's own queue (not basemap state: it only hands jobs to threads).
    std::mutex m_qlock;
    std::condition_variable m_qcv;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    std::atomic<bool> m_cancel{false};
    std::vector<std::thread> m_pool;
};

namespace detail {
// The provider name with every character that is not a letter or digit removed.
std::string _folder_name(std::string_view provider);
}  // namespace detail

}  // namespace dovivi
