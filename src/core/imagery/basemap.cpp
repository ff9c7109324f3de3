#include "core/imagery/basemap.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

#include "core/imagery/tile_fetch.hpp"
#include "core/imagery/warp.hpp"
#include "core/model/error.hpp"
#include "core/platform/data_folder.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"

namespace dovivi {

namespace fs = std::filesystem;

namespace {

// Ground size of one zoom-0 pixel at the equator, metres.
constexpr double ZOOM0_MPP = 156543.03;
// Metres per degree of longitude on the equator (WGS84), for drawings stored in degrees.
constexpr double M_PER_DEG_EQ = 6378137.0 * std::numbers::pi / 180.0;
const std::array<std::uint8_t, 3> MOSAIC_FILL = {28, 30, 34};

int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int wrap(int a, int n) {
    return ((a % n) + n) % n;
}

std::string replace_all(std::string s, std::string_view what, const std::string& with) {
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
        s.replace(p, what.size(), with);
    return s;
}

}  // namespace

const Provider* find_provider(std::string_view name) {
    for (const auto& p : PROVIDERS)
        if (p.name == name) return &p;
    return nullptr;
}

Point lonlat_to_px(double lon, double lat, int z) {
    double n = TILE * std::ldexp(1.0, z);
    double x = (lon + 180.0) / 360.0 * n;
    double r = std::clamp(lat, -85.0, 85.0) * std::numbers::pi / 180.0;
    double y = (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / std::numbers::pi) / 2.0 * n;
    return {x, y};
}

bool is_placeholder(const Image* img) {
    if (!img) return true;
    if (img->width <= 0 || img->height <= 0 || (img->channels != 3 && img->channels != 4)) return false;
    Image small = imaging::reduce_rgb(*img, 32, 32);
    double sat = 0, sum = 0, sum2 = 0;
    const std::size_t npx = 32 * 32;
    for (std::size_t i = 0; i < npx; ++i) {
        const std::uint8_t* p = &small.pixels[i * 3];
        sat += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        for (int c = 0; c < 3; ++c) {
            sum += p[c];
            sum2 += double(p[c]) * p[c];
        }
    }
    sat /= double(npx);
    double n = 3.0 * double(npx);
    double mean = sum / n;
    double sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    return sat < 6 && mean > 185 && mean < 230 && sd < 30;
}

Surface image_to_surface(const Image& img) {
    if (img.width <= 0 || img.height <= 0 || (img.channels != 3 && img.channels != 4)) return {};
    Surface s = Surface::image(img.width, img.height);
    if (!s.ok()) return {};
    cairo_surface_flush(s.get());
    std::uint8_t* data = cairo_image_surface_get_data(s.get());
    int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < img.height; ++y) {
        auto* o = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        const std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width; ++x, p += img.channels) {
            std::uint32_t a = img.channels == 4 ? p[3] : 255u;
            auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            o[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

namespace detail {

std::string _folder_name(std::string_view provider) {
    std::string out;
    auto* s = reinterpret_cast<const utf8proc_uint8_t*>(provider.data());
    utf8proc_ssize_t i = 0, n = utf8proc_ssize_t(provider.size());
    while (i < n) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t len = utf8proc_iterate(s + i, n - i, &cp);
        if (len <= 0) {
            ++i;
            continue;
        }
        switch (utf8proc_category(cp)) {
            case UTF8PROC_CATEGORY_LU:
            case UTF8PROC_CATEGORY_LL:
            case UTF8PROC_CATEGORY_LT:
            case UTF8PROC_CATEGORY_LM:
            case UTF8PROC_CATEGORY_LO:
            case UTF8PROC_CATEGORY_ND:
            case UTF8PROC_CATEGORY_NL:
            case UTF8PROC_CATEGORY_NO:
                out.append(provider.substr(std::size_t(i), std::size_t(len)));
                break;
            default:
                break;
        }
        i += len;
    }
    return out;
}

}  // namespace detail

Basemap::Basemap(std::string_view provider, BasemapConfig config)
    : m_provider(find_provider(provider)), m_provider_name(provider), m_timeout(config.timeout) {
    if (!m_provider) throw ValueError("Không có nguồn bản đồ nền: " + std::string(provider));
    m_server = config.server.empty() ? imagery::tile_server() : config.server;
    m_cache_dir = config.cache_dir.empty() ? data_dir() / "tiles" : config.cache_dir;
    m_pool.reserve(POOL_THREADS);
    for (int i = 0; i < POOL_THREADS; ++i) m_pool.emplace_back([this] { _worker(); });
}

Basemap::~Basemap() {
    {
        std::lock_guard<std::mutex> q(m_qlock);
        m_stop = true;
        m_queue.clear();
    }
    m_cancel = true;
    m_qcv.notify_all();
    for (auto& t : m_pool) t.join();
}

bool Basemap::busy() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_pending.empty() || m_running_blocking > 0;
}

bool Basemap::dirty() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dirty;
}

void Basemap::clear_dirty() {
    std::lock_guard<std::mutex> g(m_lock);
    m_dirty = false;
}

int Basemap::errors() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_errors;
}

std::string Basemap::last_error() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_last_error;
}

Basemap::Stats Basemap::last_stats() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stats;
}

fs::path Basemap::tile_path(const TileKey& k) const {
    std::string folder = detail::_folder_name(m_provider->name) + (k.layer == 1 ? "_ov" : "");
    std::string ext = k.layer == 1 ? "png" : std::string(m_provider->ext);
    return m_cache_dir / platform::path_from_utf8(folder) / std::to_string(k.z) / std::to_string(k.x) /
           (std::to_string(k.y) + "." + ext);
}

std::string Basemap::tile_url(const TileKey& k) const {
    std::string path(k.layer == 1 ? m_provider->overlay_path : m_provider->path);
    path = replace_all(path, "{z}", std::to_string(k.z));
    path = replace_all(path, "{y}", std::to_string(k.y));
    path = replace_all(path, "{x}", std::to_string(k.x));
    return m_server + path;
}

std::optional<Basemap::TilePtr> Basemap::_mem_get(const TileKey& k) {
    auto it = m_mem.find(k);
    if (it == m_mem.end()) return std::nullopt;
    m_lru.splice(m_lru.end(), m_lru, it->second);
    return it->second->second;
}

void Basemap::_mem_put(const TileKey& k, TilePtr img) {
    auto it = m_mem.find(k);
    if (it != m_mem.end()) {
        it->second->second = std::move(img);
        m_lru.splice(m_lru.end(), m_lru, it->second);
    } else {
        m_lru.emplace_back(k, std::move(img));
        m_mem.emplace(k, std::prev(m_lru.end()));
    }
    while (m_lru.size() > MEM_TILES) {
        m_mem.erase(m_lru.front().first);
        m_lru.pop_front();
    }
}

namespace {

// The placeholder test runs once per decoded tile, not once per frame.
bool decode_tile_into(std::string_view bytes, Image& out, bool& placeholder) {
    auto img = decode_image(bytes);
    if (!img) return false;
    placeholder = is_placeholder(&*img);
    out = std::move(*img);
    return true;
}

}  // namespace

std::optional<Basemap::TilePtr> Basemap::_disk_get(const TileKey& k) {
    fs::path p = tile_path(k);
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec || size == 0 || size > imagery::MAX_TILE_BYTES) return std::nullopt;
    std::string bytes;
    try {
        bytes = read_file(p);
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable cache file: the tile is simply downloaded again
    }
    auto c = std::make_shared<Cached>();
    if (!decode_tile_into(bytes, c->img, c->placeholder)) return std::nullopt;
    TilePtr t = std::move(c);
    std::lock_guard<std::mutex> g(m_lock);
    _mem_put(k, t);
    return t;
}

Basemap::TilePtr Basemap::_download(const TileKey& k) {
    auto r = imagery::http_get(tile_url(k), USER_AGENT, m_timeout, &m_cancel);
    std::shared_ptr<Cached> tile;
    std::string error = r.error;
    if (r.ok) {
        auto c = std::make_shared<Cached>();
        if (decode_tile_into(r.body, c->img, c->placeholder)) {
            tile = std::move(c);
        } else {
            error = "not an image";
        }
    }
    if (tile) {
        // The window and the tool, and a blocking and a pooled download, may write the same
        // tile at once: each writes a temporary file of its own and moves it into place.
        const fs::path p = tile_path(k);
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        try {
            write_file_atomic(p, r.body);
            error.clear();
        } catch (const Error&) {
            // The image itself is good: keep showing it, but say the cache could not be written.
            error = "disk";
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!error.empty()) {
        ++m_errors;
        m_last_error = error;
    }
    _mem_put(k, tile);
    m_pending.erase(k);
    m_dirty = true;
    m_arrived.notify_all();
    return tile;
}

std::pair<Basemap::TilePtr, bool> Basemap::_get(const TileKey& k, bool blocking) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (auto t = _mem_get(k)) return {*t, true};
    }
    if (auto t = _disk_get(k)) return {*t, true};
    if (blocking) {
        {
            std::unique_lock<std::mutex> g(m_lock);
            // Already on its way in the pool (a blocking surface queues its whole range first,
            // so six downloads run at once): wait for it rather than fetch it twice.
            if (m_pending.count(k)) {
                m_arrived.wait(g, [&] { return !m_pending.count(k); });
                if (auto t = _mem_get(k)) return {*t, true};
            }
            ++m_running_blocking;
        }
        TilePtr t = _download(k);
        std::lock_guard<std::mutex> g(m_lock);
        --m_running_blocking;
        return {t, true};
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_pending.insert(k).second) return {nullptr, false};
    }
    _enqueue([this, k] { _download(k); });
    return {nullptr, false};
}

std::pair<std::shared_ptr<const Image>, bool> Basemap::get_tile(int layer, int z, int x, int y, bool blocking) {
    auto [t, ok] = _get(TileKey{layer, z, x, y}, blocking);
    if (!t) return {nullptr, ok};
    return {std::shared_ptr<const Image>(t, &t->img), ok};
}

void Basemap::_enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> q(m_qlock);
        if (m_stop) return;
        m_queue.push_back(std::move(job));
    }
    m_qcv.notify_one();
}

void Basemap::_worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> q(m_qlock);
            m_qcv.wait(q, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A download reports its own failures; anything else (out of memory) must not end
            // the thread and with it every later download.
        }
    }
}

int Basemap::choose_zoom(double mean_lat, double mpp, int zoom_bias) const {
    double l = std::log2(ZOOM0_MPP * std::cos(mean_lat * std::numbers::pi / 180.0) / std::max(mpp, 1e-6));
    int z = std::isfinite(l) ? int(std::nearbyint(std::clamp(l, -64.0, 64.0))) : 1;
    return std::clamp(z + zoom_bias, 1, m_provider->max_zoom);
}

bool Basemap::_fill_from_parent(Image& mosaic, int tx, int ty, int z, int tx0, int ty0) {
    for (int up = 1; up <= 4; ++up) {
        int pz = z - up;
        if (pz < 1) break;
        int n = 1 << pz;
        TileKey pk{0, pz, wrap(floor_div(tx, 1 << up), n), ty >> up};
        TilePtr parent;
        bool in_mem = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (auto t = _mem_get(pk)) {
                parent = *t;
                in_mem = true;
            }
        }
        if (!in_mem && up <= 2)
            parent = _get(pk, false).first;  // may queue the parent
        else if (!parent) {
            if (auto t = _disk_get(pk)) parent = *t;
        }
        if (!parent || parent->placeholder) continue;
        int sub = TILE >> up;
        int wx = wrap(tx, 1 << z);
        int mask = (1 << up) - 1;
        Image part = imaging::crop_rgb(parent->img, (wx & mask) * sub, (ty & mask) * sub, sub, sub);
        imaging::paste(mosaic, imaging::resize_bilinear(part, TILE, TILE), (tx - tx0) * TILE, (ty - ty0) * TILE);
        return true;
    }
    return false;
}

Surface Basemap::surface(const View& view, const Converter& conv, bool blocking, int out_w, int out_h, int zoom_bias,
                         int max_tiles, bool imagery_only) {
    return _surface(
        view, [&conv](double x, double y) { return conv(x, y); }, conv.is_wgs84(), blocking, out_w, out_h, zoom_bias,
        max_tiles, imagery_only);
}

Surface Basemap::surface(const View& view, const std::function<Point(double, double)>& to_lonlat, bool blocking,
                         int out_w, int out_h, int zoom_bias, int max_tiles) {
    return _surface(view, to_lonlat, false, blocking, out_w, out_h, zoom_bias, max_tiles);
}

Surface Basemap::_surface(const View& view, const std::function<Point(double, double)>& to_lonlat, bool degrees,
                          bool blocking, int out_w, int out_h, int zoom_bias, int max_tiles, bool imagery_only) {
    // Cairo's own limit on image surfaces; beyond it no surface could be made anyway.
    constexpr double MAX_SIDE = 32767;
    double wv = out_w ? out_w : view.w, hv = out_h ? out_h : view.h;
    if (!(wv >= 1 && hv >= 1 && wv <= MAX_SIDE && hv <= MAX_SIDE)) return {};
    const int W = int(wv), H = int(hv);
    if (!(view.s > 0) || !std::isfinite(view.s) || !std::isfinite(view.cx) || !std::isfinite(view.cy)) return {};

    constexpr double F[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
    std::array<Point, 25> ll;
    std::array<Point, 25> out_px;
    double lat_sum = 0;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            double vx = F[c] * view.w, vy = F[r] * view.h;
            double x = view.cx + (vx - view.w / 2) / view.s;
            double y = view.cy - (vy - view.h / 2) / view.s;
            Point p;
            try {
                p = to_lonlat(x, y);
            } catch (...) {
                return {};  // a converter that cannot place the view: no background
            }
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::abs(p.x) > 1e6) return {};
            ll[std::size_t(r * 5 + c)] = p;
            out_px[std::size_t(r * 5 + c)] = {F[c] * W, F[r] * H};
            lat_sum += p.y;
        }
    }
    double mean_lat = lat_sum / 25.0;
    if (!(mean_lat > -85.0 && mean_lat < 85.0)) return {};

    double mpp = (1.0 / view.s) * (view.w / W);
    // A drawing in degrees: a pixel's ground size along the parallel, so the zoom matches the
    // tiles' own longitude resolution.
    if (degrees) mpp *= M_PER_DEG_EQ * std::cos(mean_lat * std::numbers::pi / 180.0);
    int z = choose_zoom(mean_lat, mpp, zoom_bias);

    std::array<Point, 25> g;
    int tx0 = 0, tx1 = 0, ty0 = 0, ty1 = 0;
    auto project = [&] {
        double gx0 = 1e300, gx1 = -1e300, gy0 = 1e300, gy1 = -1e300;
        for (std::size_t i = 0; i < 25; ++i) {
            g[i] = lonlat_to_px(ll[i].x, ll[i].y, z);
            gx0 = std::min(gx0, g[i].x);
            gx1 = std::max(gx1, g[i].x);
            gy0 = std::min(gy0, g[i].y);
            gy1 = std::max(gy1, g[i].y);
        }
        tx0 = int(std::floor(gx0 / TILE));
        tx1 = int(std::floor(gx1 / TILE));
        ty0 = int(std::floor(gy0 / TILE));
        ty1 = int(std::floor(gy1 / TILE));
    };
    auto count = [&] { return (long long)(tx1 - tx0 + 1) * (ty1 - ty0 + 1); };
    project();
    while (count() > max_tiles && z > 1) {
        --z;
        project();
    }
    // Only a view wider than the world at zoom 1 gets here; its mosaic would be unbounded.
    if (count() > std::max<long long>(max_tiles, 16)) return {};

    const int nx = tx1 - tx0 + 1, ny = ty1 - ty0 + 1;
    const int nz = 1 << z;
    int loaded = 0, filled = 0;
    bool complete = true;
    const int layers = m_provider->overlay_path.empty() ? 1 : 2;
    if (blocking) {
        // Queue every missing tile first so the pool fetches them in parallel; the loop below
        // then waits for each in turn.
        for (int layer = 0; layer < layers; ++layer)
            for (int tx = tx0; tx <= tx1; ++tx)
                for (int ty = std::max(ty0, 0); ty <= std::min(ty1, nz - 1); ++ty)
                    _get(TileKey{layer, z, wrap(tx, nz), ty}, false);
    }
    // Every tile is in hand, or known to be missing, before the mosaic is made: a blocking
    // surface may wait many seconds for a slow or unreachable server, and its mosaic of up to
    // hundreds of tiles must not be held resident all that time.
    std::vector<std::pair<TilePtr, bool>> tiles;
    tiles.reserve(std::size_t(layers) * std::size_t(nx) * std::size_t(ny));
    for (int layer = 0; layer < layers; ++layer)
        for (int tx = tx0; tx <= tx1; ++tx)
            for (int ty = std::max(ty0, 0); ty <= std::min(ty1, nz - 1); ++ty)
                tiles.push_back(_get(TileKey{layer, z, wrap(tx, nz), ty}, blocking));
    // A caller that wants imagery or nothing is spared a mosaic and a raster as large as its
    // output when not one tile counts as loaded below (the base layer's come first, and its grey
    // placeholders count as missing).
    if (imagery_only) {
        const std::size_t per_layer = tiles.size() / std::size_t(layers);
        bool any = false;
        for (std::size_t i = 0; i < tiles.size() && !any; ++i)
            any = tiles[i].first && (i >= per_layer || !tiles[i].first->placeholder);
        if (!any) {
            std::lock_guard<std::mutex> lk(m_lock);
            m_stats = Stats{z, nx * ny, 0, false, false};
            return {};
        }
    }

    // On screen, every frame with imagery makes one: it reuses the last one's pixels. A blocking
    // caller (a print, an alignment) makes one now and then, possibly far larger, and keeps none.
    Image mosaic;
    mosaic.width = nx * TILE;
    mosaic.height = ny * TILE;
    if (!blocking) {
        std::lock_guard<std::mutex> lk(m_lock);
        mosaic.pixels.swap(m_mosaic_spare);
    }
    mosaic.pixels.resize(std::size_t(mosaic.width) * std::size_t(mosaic.height) * 3);
    // Handed back on every way out, once every lock taken below is let go.
    struct KeepMosaic {
        Basemap& b;
        Image& mosaic;
        bool keep;
        ~KeepMosaic() {
            if (!keep) return;
            std::lock_guard<std::mutex> lk(b.m_lock);
            if (mosaic.pixels.capacity() > b.m_mosaic_spare.capacity()) b.m_mosaic_spare.swap(mosaic.pixels);
        }
    } keep_mosaic{*this, mosaic, !blocking};
    // one row filled pixel by pixel, the others copied from it
    for (int x = 0; x < mosaic.width; ++x) std::copy(MOSAIC_FILL.begin(), MOSAIC_FILL.end(), mosaic.row(0) + x * 3);
    for (int y = 1; y < mosaic.height; ++y) std::memcpy(mosaic.row(y), mosaic.row(0), std::size_t(mosaic.width) * 3);

    auto next_tile = tiles.begin();
    for (int layer = 0; layer < layers; ++layer) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            for (int ty = ty0; ty <= ty1; ++ty) {
                if (ty < 0 || ty >= nz) continue;
                auto [t, ok] = std::move(*next_tile++);
                if (t && layer == 0 && t->placeholder) {
                    t = nullptr;
                    ok = false;
                }
                if (!t) {
                    if (!ok) complete = false;
                    if (layer == 0 && !ok && _fill_from_parent(mosaic, tx, ty, z, tx0, ty0)) ++filled;
                    continue;
                }
                imaging::paste(mosaic, t->img, (tx - tx0) * TILE, (ty - ty0) * TILE);
                ++loaded;
            }
        }
    }

    SurfaceKey key{z,
                   tx0,
                   tx1,
                   ty0,
                   ty1,
                   std::round(view.cx * 1e3) / 1e3,
                   std::round(view.cy * 1e3) / 1e3,
                   std::round(view.s * 1e9) / 1e9,
                   W,
                   H,
                   loaded,
                   filled,
                   complete};
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_stats = Stats{z, nx * ny, loaded, complete, false};
        if (m_last_key && *m_last_key == key && m_last_surface) {
            m_stats.reused = true;
            return m_last_surface;
        }
    }

    std::array<imagery::PixelPair, 25> pairs;
    for (std::size_t i = 0; i < 25; ++i)
        pairs[i] = {out_px[i].x, out_px[i].y, g[i].x - double(tx0) * TILE, g[i].y - double(ty0) * TILE};
    auto m = imagery::fit_affine(pairs);
    if (!m) return {};
    // The last surface is written over when nobody but this cache holds it any more (a frame
    // lets go of its background once drawn): a surface as large as the view is not made and
    // faulted in again for every frame. Copies of m_last_surface are only made under the lock.
    Surface s;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        cairo_surface_t* last = m_last_surface.get();
        if (last && cairo_surface_get_reference_count(last) == 1 && cairo_image_surface_get_width(last) == W &&
            cairo_image_surface_get_height(last) == H) {
            s = std::move(m_last_surface);
            m_last_surface = Surface();
            m_last_key.reset();
        }
    }
    if (!s) s = Surface::image(W, H);
    if (!s.ok()) return {};
    cairo_surface_flush(s.get());
    imagery::warp_rgb_to_argb32(mosaic, *m, W, H, cairo_image_surface_get_data(s.get()),
                                cairo_image_surface_get_stride(s.get()));
    cairo_surface_mark_dirty(s.get());

    std::lock_guard<std::mutex> lk(m_lock);
    m_last_key = key;
    m_last_surface = s;
    return s;
}

}  // namespace dovivi
