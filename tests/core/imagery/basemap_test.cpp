/*
 * Tests the basemap from its coordinate formulas, settings and image codec up to finished
 * surfaces, against a loopback server whose answers each test chooses. A tile is looked for in
 * memory, then on disk, then downloaded: a blocking call waits for the download, while a
 * non-blocking one queues it and reports the tile as pending. Tests of the second kind draw, call
 * wait_idle and draw again to see the tiles that have arrived. The server's hit count tells which
 * of the three layers gave an answer. Tiles are addressed as layer, zoom, column and row, with
 * layer 1 for the labels.
 */
#include "core/imagery/basemap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <numbers>
#include <set>
#include <thread>
#include <tuple>

#include "core/imagery/image_codec.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_fetch.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "support/links.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using test::solid;
using test::TempDir;
using test::TileRequest;
using test::TileServer;

void serve(httplib::Response& res, const std::string& body, const char* type = "image/png") {
    res.set_content(body, type);
}

// The cache goes into a subfolder of the test's own folder, so a test can delete the cache or put
// another file beside it.
BasemapConfig config(const TileServer& s, const TempDir& d, std::chrono::milliseconds timeout = TILE_TIMEOUT) {
    return BasemapConfig{s.url(), d.path() / "tiles", timeout};
}

// Waits until the pool has nothing queued or running (a test failure after 20 s).
void wait_idle(const Basemap& bm) {
    for (int i = 0; i < 2000 && bm.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An ASSERT in a helper leaves only the helper: the calling test is marked as failed but goes
    // on.
    ASSERT_FALSE(bm.busy());
}

// Gives red, green, blue and alpha as cairo stores them, with the colours already multiplied by
// alpha. The flush makes pending drawing reach the memory that is read here.
std::array<std::uint8_t, 4> pixel(const Surface& s, int x, int y) {
    cairo_surface_flush(s.get());
    // Rows are found by the stride in bytes, which may exceed four times the width; only then is
    // the row read as 32-bit pixels.
    const auto* row = cairo_image_surface_get_data(s.get()) + std::size_t(y) * cairo_image_surface_get_stride(s.get());
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), std::uint8_t(p >> 24)};
}

// Web Mercator pixel -> longitude, latitude at zoom z (the inverse of lonlat_to_px).
Point px_to_lonlat(double gx, double gy, int z) {
    // The world is 256 pixels wide at zoom 0 and doubles with each zoom. Its middle, gx = gy = n /
    // 2, gives 0, 0, because sinh(0) is 0.
    double n = 256.0 * std::ldexp(1.0, z);
    double lon = gx / n * 360.0 - 180.0;
    double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * gy / n))) * 180.0 / std::numbers::pi;
    return {lon, lat};
}

// A view on a wgs84 drawing (degrees) whose chosen zoom is exactly z, centred at (lon, lat).
View degree_view(double lon, double lat, int z, int w, int h) {
    // At zoom 0 one pixel spans 360 / 256 = 1.40625 degrees, so this scale is the zoom's own
    // number of pixels per degree. For zoom 10 it is 1024 / 1.40625 = 728.2, and 360 degrees then
    // take 262144 = 256 * 1024 pixels.
    return View(lon, lat, std::ldexp(1.0, z) / 1.40625, w, h);
}

TEST(WebMercator, PixelCoordinatesFollowTheSphericalFormulas) {
    struct Row {
        double lon, lat;
        int z;
        double x, y;
    } rows[] = {
        {0, 0, 0, 128, 128},
        {-180, 0, 1, 0, 256},
        {180, 0, 2, 1024, 512},
        // a latitude of 90 is taken as 85
        {0, 90, 0, 128, lonlat_to_px(0, 85, 0).y},
        {0, -90, 3, 1024, lonlat_to_px(0, -85, 3).y},
        // Hà Nội at zoom 17: tile column 104076, row 57701 (the usual slippy-map formula, in Python)
        {105.8542, 21.0285, 17, 104076 * 256 + 0.0, 57701 * 256 + 0.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.lon << "," << r.lat << " z" << r.z);
        Point p = lonlat_to_px(r.lon, r.lat, r.z);
        // The row at zoom 17 knows only which tile holds the point, so whole tile numbers are
        // compared there and exact pixels elsewhere.
        if (r.z == 17) {
            EXPECT_EQ(std::floor(p.x / 256), r.x / 256);
            EXPECT_EQ(std::floor(p.y / 256), r.y / 256);
        } else {
            EXPECT_NEAR(p.x, r.x, 1e-9);
            EXPECT_NEAR(p.y, r.y, 1e-9);
        }
    }
    EXPECT_LT(lonlat_to_px(0, 85, 0).y, 1.0);  // 85° is near the top edge, not beyond it
}

// At 21° N a pixel at zoom 0 covers about 146,145 m, and the zoom is the rounded base-2 logarithm
// of that over the wanted resolution: for 10 m it is 13.8, so 14. For 0.1 m it would be 20, which
// the imagery caps at 18 and the street map at 19; the lower end stops at 1.
TEST(Basemap, ChoosesTheZoomNearestTheOutputResolution) {
    Basemap sat("Vệ tinh", {"http://127.0.0.1:9", fs::temp_directory_path() / "unused", TILE_TIMEOUT});
    Basemap street("Bản đồ đường", {"http://127.0.0.1:9", fs::temp_directory_path() / "unused", TILE_TIMEOUT});
    struct Row {
        double mpp;
        int sat, street;
    } rows[] = {{1.0, 17, 17}, {0.5, 18, 18}, {2.0, 16, 16}, {10.0, 14, 14}, {0.1, 18, 19}, {1e9, 1, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mpp);
        EXPECT_EQ(sat.choose_zoom(21.0, r.mpp), r.sat);
        EXPECT_EQ(street.choose_zoom(21.0, r.mpp), r.street);
    }
}

TEST(Basemap, ProvidersHaveTheirCreditsFoldersAndAddresses) {
    TempDir d;
    Basemap labels("Vệ tinh + nhãn", {"http://127.0.0.1:1234", d.path(), TILE_TIMEOUT});
    EXPECT_EQ(labels.credit(), "Ảnh vệ tinh & nhãn: Esri, Maxar, Earthstar Geographics");
    // Folder names lose the spaces and the plus sign but keep the accented letters.
    EXPECT_EQ(detail::_folder_name("Vệ tinh"), "Vệtinh");
    EXPECT_EQ(detail::_folder_name("Bản đồ đường"), "Bảnđồđường");
    // The labels get a folder of their own with the ending _ov, and are PNG files because they
    // need transparency.
    EXPECT_EQ(labels.tile_path({1, 5, 3, 4}), d.path() / fs::path(u8"Vệtinhnhãn_ov") / "5" / "3" / "4.png");
    EXPECT_EQ(labels.tile_path({0, 5, 3, 4}), d.path() / fs::path(u8"Vệtinhnhãn") / "5" / "3" / "4.jpg");
    // The address ends in zoom, row, column, while the path on disk is zoom, column, row: tile {0,
    // 5, 3, 4} is asked for as 5/4/3 but stored as 5/3/4.
    EXPECT_EQ(labels.tile_url({0, 5, 3, 4}),
              "http://127.0.0.1:1234/ArcGIS/rest/services/World_Imagery/MapServer/tile/5/4/3");
    EXPECT_EQ(labels.tile_url({1, 5, 3, 4}),
              "http://127.0.0.1:1234/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/MapServer/tile/5/4/3");
    // The name that stands for no basemap is not a provider, so constructing one from it must
    // throw.
    EXPECT_THROW(Basemap("Không nền"), ValueError);
}

// A trailing slash is dropped; another scheme, a path or query, or an empty value falls back to
// the default as a whole. The answer follows each change of the variable, so it must not be
// remembered from the first call.
TEST(TileServerSetting, OnlyAPlainSchemeHostAndPortOverridesTheDefault) {
    struct Row {
        const char* env;
        std::string want;
    } rows[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://tiles.example.org/", "https://tiles.example.org"},
        {"ftp://127.0.0.1", imagery::DEFAULT_TILE_SERVER},
        {"http://127.0.0.1/evil?x=", imagery::DEFAULT_TILE_SERVER},
        {"", imagery::DEFAULT_TILE_SERVER},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.env);
        testing::set_env("DOVIVI_TILE_SERVER", r.env);
        EXPECT_EQ(imagery::tile_server(), r.want);
    }
    testing::unset_env("DOVIVI_TILE_SERVER");
    EXPECT_EQ(imagery::tile_server(), imagery::DEFAULT_TILE_SERVER);
}

TEST(Placeholder, OnlyPlainLightGreyTilesAreTakenForTheNoImageryNotice) {
    Image noisy = solid(256, 256, 200, 200, 200);
    // The value flips every 8 pixels along a row and again every 2048 pixels, which is eight rows
    // of 256, so the picture is a checkerboard. Half 120 and half 255 give a mean of 187.5 with a
    // deviation of 67.5, well over the limit of 30.
    for (std::size_t i = 0; i < noisy.pixels.size(); i += 3) {
        std::uint8_t v = ((i / 3) / 8 + (i / 3) / 2048) % 2 ? 120 : 255;  // 8-pixel stripes
        noisy.pixels[i] = noisy.pixels[i + 1] = noisy.pixels[i + 2] = v;
    }
    // The dark text covers 16 * 176 = 2816 of 65536 pixels, about 4 percent. That lowers the mean
    // only to 199 and gives a deviation of about 23, so the tile still counts as the notice.
    Image notice = solid(256, 256, 204, 204, 204);
    for (int y = 120; y < 136; ++y)  // a line of dark notice text
        for (int x = 40; x < 216; ++x) std::fill_n(notice.row(y) + x * 3, 3, std::uint8_t(90));
    struct Row {
        const char* what;
        std::optional<Image> img;
        bool placeholder;
    } rows[] = {
        {"no image", std::nullopt, true},
        {"uniform grey 200", solid(256, 256, 200, 200, 200), true},
        {"grey with a notice line", notice, true},
        {"grey RGBA", solid(256, 256, 210, 210, 210, 4), true},
        {"dark grey 100", solid(256, 256, 100, 100, 100), false},
        {"white 240", solid(256, 256, 240, 240, 240), false},
        {"green field", solid(256, 256, 190, 215, 180), false},
        {"grey stripes (deviation > 30)", noisy, false},
        {"empty image", Image(), false},
    };
    // The first and last rows mark a difference to keep: a missing image counts as a placeholder,
    // an image without pixels does not.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(is_placeholder(r.img), r.placeholder);
    }
}

TEST(ImageToSurface, WritesPremultipliedArgbRowsAtCairosStride) {
    // Three by two pixels with mixed alpha. Each colour becomes colour * alpha / 255, so 200, 100,
    // 50 at alpha 51 turns into 40, 20, 10, and a pixel with alpha 0 loses its colour entirely.
    Image img(3, 2, 4);
    const std::uint8_t px[] = {255, 0, 0, 255, 0,   255, 0,  128, 10, 20, 30, 0,
                               1,   2, 3, 255, 200, 100, 50, 51,  9,  9,  9,  255};
    std::copy(std::begin(px), std::end(px), img.pixels.begin());
    Surface s = image_to_surface(img);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(cairo_image_surface_get_format(s.get()), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ((std::array<std::uint8_t, 4>{255, 0, 0, 255}), pixel(s, 0, 0));
    EXPECT_EQ((std::array<std::uint8_t, 4>{0, 128, 0, 128}), pixel(s, 1, 0));
    EXPECT_EQ((std::array<std::uint8_t, 4>{0, 0, 0, 0}), pixel(s, 2, 0));
    EXPECT_EQ((std::array<std::uint8_t, 4>{40, 20, 10, 51}), pixel(s, 1, 1));
    // Three channels get full alpha. Five pixels take 15 bytes in the image but at least 20 in a
    // cairo row, so the last pixel is right only if the source is stepped by its own channel
    // count.
    Surface rgb = image_to_surface(solid(5, 1, 7, 8, 9));
    EXPECT_EQ((std::array<std::uint8_t, 4>{7, 8, 9, 255}), pixel(rgb, 4, 0));
}

TEST(Codec, DecodesWholeBodiesOnly) {
    Image pic = solid(256, 256, 30, 160, 90);
    std::string jpg = encode_jpeg(pic);
    std::string png = encode_png(solid(16, 8, 1, 2, 3, 4));
    ASSERT_FALSE(jpg.empty());
    ASSERT_FALSE(png.empty());
    auto j = decode_image(jpg);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->channels, 3);
    // JPEG is lossy, so the colour is compared with a tolerance.
    EXPECT_NEAR(j->pixels[1], 160, 3);
    auto p = decode_image(png);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->channels, 4);
    EXPECT_EQ(p->width, 16);
    std::string flipped = jpg;
    flipped[flipped.size() / 2] ^= 0x5A;
    flipped[flipped.size() / 2 + 7] ^= 0xA5;
    // Both cut files start with a proper header, so checking the first bytes would not be enough
    // to refuse them. The 512 by 16 PNG is whole and is refused for its size alone.
    const std::string bad[] = {jpg.substr(0, jpg.size() / 2), png.substr(0, png.size() - 20), "<html>not found</html>",
                               "", encode_png(solid(512, 16, 1, 1, 1))};
    for (const auto& b : bad) EXPECT_FALSE(decode_image(b)) << b.size();
}

TEST(Image, RefusesSizesThatCannotBeAndRowsOutsideItself) {
    // (-2) x (-2) would wrap to a 4-byte buffer claiming a width of -2.
    EXPECT_THROW(Image(-2, -2, 1), std::invalid_argument);
    // One past the largest side, and a channel count no format here uses, are refused just like
    // negative sizes.
    EXPECT_THROW(Image(MAX_IMAGE_DIMENSION + 1, 1, 3), std::invalid_argument);
    EXPECT_THROW(Image(1, 1, 5), std::invalid_argument);
    Image img(4, 3, 3);
    // Rows follow each other without padding: 4 pixels * 3 channels = 12 bytes a row, 24 for two.
    EXPECT_EQ(img.row(2) - img.row(0), 24);
    EXPECT_THROW(img.row(3), std::out_of_range);
    EXPECT_THROW(img.row(-1), std::out_of_range);
    // A side of zero is allowed and simply holds no pixels.
    EXPECT_EQ(Image(0, 5, 4).pixels.size(), 0u);
}

// One way for a download to go wrong, with the text last_error() must then give. The default of
// five seconds leaves room for the rows that are not about time.
struct FailureRow {
    const char* what;
    std::function<void(httplib::Response&)> answer;
    std::string last_error;
    std::chrono::milliseconds timeout{5000};
};

// Whatever the cause, a failed tile counts as one error, marks the basemap dirty and leaves no
// file, since a file written for it would be read back as a tile later.
TEST(Basemap, FailedDownloadsAreCountedKeptDarkAndNeverWrittenToDisk) {
    const std::string jpg = encode_jpeg(solid(256, 256, 10, 200, 10));
    const FailureRow rows[] = {
        {"404", [](httplib::Response& r) { r.status = 404; }, "404"},
        {"500",
         [](httplib::Response& r) {
             // The 500 comes with a body, which must not matter: the status decides before the
             // content is looked at.
             r.status = 500;
             r.set_content("oops", "text/plain");
         },
         "500"},
        {"body that is not an image", [](httplib::Response& r) { r.set_content("<html>hi</html>", "text/html"); },
         "not an image"},
        {"truncated JPEG", [&](httplib::Response& r) { r.set_content(jpg.substr(0, jpg.size() / 3), "image/jpeg"); },
         "not an image"},
        {"time-out", [](httplib::Response&) { std::this_thread::sleep_for(std::chrono::milliseconds(900)); }, "timeout",
         std::chrono::milliseconds(300)},
        {"connection closed mid-body",
         [](httplib::Response& r) {
             // A length of 100000 is announced, but only the four bytes that open a JPEG are sent
             // before the connection ends, so a plausible beginning must not pass for a tile.
             r.set_content_provider(100000, "image/jpeg", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                 sink.write("\xFF\xD8\xFF\xE0", 4);
                 return false;  // httplib drops the connection
             });
         },
         "connection closed"},
        {"huge body with a length",
         [](httplib::Response& r) { r.set_content(std::string(6u << 20, 'x'), "image/jpeg"); }, "too large"},
        {"endless chunked body",
         [](httplib::Response& r) {
             // No length is announced here, so the limit has to be enforced while the body
             // arrives. The provider stops by itself at 256 MiB, or as soon as a write fails
             // because the client has hung up.
             r.set_chunked_content_provider("image/jpeg", [](std::size_t off, httplib::DataSink& sink) {
                 std::string chunk(64 * 1024, '\xFF');
                 return off < (256u << 20) && sink.write(chunk.data(), chunk.size());
             });
         },
         "too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir d;
        TileServer server([&](const TileRequest&, httplib::Response& res) { row.answer(res); });
        Basemap bm("Vệ tinh", config(server, d, row.timeout));
        // The second value says whether the answer is final, not whether there is a picture: a
        // failure gives no image and true, a tile still pending gives no image and false.
        auto [img, ok] = bm.get_tile(0, 5, 3, 4, true);
        EXPECT_FALSE(img);
        EXPECT_TRUE(ok);
        EXPECT_EQ(bm.errors(), 1);
        EXPECT_EQ(bm.last_error(), row.last_error);
        EXPECT_TRUE(bm.dirty());
        EXPECT_FALSE(fs::exists(bm.tile_path({0, 5, 3, 4})));
        // the failed marker stays: not asked for again, blocking or not
        auto again = bm.get_tile(0, 5, 3, 4, false);
        EXPECT_FALSE(again.first);
        EXPECT_TRUE(again.second);
        EXPECT_FALSE(bm.busy());
        // A single request in all also shows that the download was not retried behind the scenes.
        EXPECT_EQ(server.hits(), 1);
    }
}

TEST(Basemap, AServerThatIsNotThereCountsAsAFailure) {
    TempDir d;
    int port = 0;
    {
        TileServer gone([](const TileRequest&, httplib::Response&) {});
        // The port is taken from the end of a live server's address. The server closes at the end
        // of this block, so nothing listens there when the basemap tries it.
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    Basemap bm("Vệ tinh", {"http://127.0.0.1:" + std::to_string(port), d.path(), TILE_TIMEOUT});
    EXPECT_FALSE(bm.get_tile(0, 3, 1, 1, true).first);
    EXPECT_EQ(bm.errors(), 1);
    EXPECT_EQ(bm.last_error(), "connection refused");
}

// Normally a surface is returned even when its tiles failed, painted dark. With imagery_only set,
// a caller that needs real imagery gets an empty surface instead, and can tell the two apart.
TEST(Basemap, ABlockingSurfaceForImageryOnlyIsEmptyWhenNoTileCame) {
    const std::string jpg = encode_jpeg(solid(256, 256, 10, 200, 10));
    struct Row {
        const char* what;
        bool serves;
        bool imagery_only;
        bool surface;
    } rows[] = {
        {"tiles, any surface", true, false, true},
        {"tiles, imagery only", true, true, true},
        {"404s, any surface: dark", false, false, true},
        {"404s, imagery only: none", false, true, false},
    };
    Converter wgs("wgs84");
    View v = degree_view(105.85, 21.03, 14, 300, 200);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir d;
        TileServer server([&](const TileRequest&, httplib::Response& res) {
            if (row.serves) return serve(res, jpg, "image/jpeg");
            res.status = 404;
        });
        Basemap bm("Vệ tinh", config(server, d));
        // Zero for the width and height keeps the view's own size.
        Surface s = bm.surface(v, wgs, true, 0, 0, 0, MAX_TILES, row.imagery_only);
        EXPECT_EQ(s.ok(), row.surface);
        EXPECT_EQ(bm.last_stats().loaded > 0, row.serves);
    }
}

TEST(Basemap, TilesAreCachedOnDiskAsDownloadedAndInMemory) {
    TempDir d;
    const std::string jpg = encode_jpeg(solid(256, 256, 10, 200, 10));
    std::string agent;
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        agent = t.user_agent;
        serve(res, jpg, "image/jpeg");
    });
    // Links planted under the temporary names an older version wrote through.
    const fs::path folder = d.path() / "tiles" / fs::path(u8"Vệtinh") / "12" / "3250";
    fs::create_directories(folder);
    write_file_atomic(d.path() / "victim", "precious");
    // Each link has a name built from the tile's file name and a number, and points at the victim
    // file. A download that wrote through one of them would change the victim, which is compared
    // below.
    for (int i = 0; i < 64; ++i)
        testing::make_symlink(d.path() / "victim", folder / ("1800.jpg.tmp" + std::to_string(i)));
    {
        // The block ends this basemap, and with it the tiles it holds in memory, before the next
        // one opens the same folder.
        Basemap bm("Vệ tinh", config(server, d));
        auto [img, ok] = bm.get_tile(0, 12, 3250, 1800, true);
        ASSERT_TRUE(img);
        EXPECT_TRUE(ok);
        EXPECT_EQ(agent, USER_AGENT);
        fs::path p = folder / "1800.jpg";
        ASSERT_TRUE(fs::exists(p));
        // The file holds the server's bytes unchanged; decoding and encoding a JPEG again would
        // lose quality.
        EXPECT_EQ(read_file(p), jpg);
        EXPECT_EQ(read_file(d.path() / "victim"), "precious");
        EXPECT_TRUE(bm.get_tile(0, 12, 3250, 1800, false).first);  // memory
        EXPECT_EQ(server.hits(), 1);
        EXPECT_EQ(bm.errors(), 0);
    }
    {
        Basemap fresh("Vệ tinh", config(server, d));  // empty memory, same disk cache
        // Even a non-blocking call returns the image at once when the disk has it, without
        // queueing anything.
        auto [img, ok] = fresh.get_tile(0, 12, 3250, 1800, false);
        EXPECT_TRUE(img);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(fresh.busy());
        EXPECT_EQ(server.hits(), 1);
    }
    {
        // a cache file that does not decode is ignored and the tile fetched again
        write_file_atomic(d.path() / "tiles" / fs::path(u8"Vệtinh") / "12" / "3250" / "1800.jpg", "garbage");
        Basemap fresh("Vệ tinh", config(server, d));
        // The blocking call downloads the tile a second time and replaces the damaged file, so the
        // next start finds a good one.
        EXPECT_TRUE(fresh.get_tile(0, 12, 3250, 1800, true).first);
        EXPECT_EQ(server.hits(), 2);
        EXPECT_EQ(read_file(fresh.tile_path({0, 12, 3250, 1800})), jpg);
    }
}

TEST(Basemap, NonBlockingRequestsQueueOnceAndNeverWaitForTheServer) {
    TempDir d;
    const std::string jpg = encode_jpeg(solid(256, 256, 10, 200, 10));
    // m guards open, waited_out and asked, which the server's handlers share with the test.
    std::mutex m;
    std::condition_variable cv;
    bool open = false, waited_out = false;
    std::set<std::tuple<int, int, int>> asked;
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        std::unique_lock<std::mutex> lk(m);
        asked.emplace(t.z, t.x, t.y);
        // Waiting gives up the lock, so several handlers can be held at the same time. The limit
        // of ten seconds keeps a basemap that does wait for the server from hanging the test;
        // waited_out then reports it.
        if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return open; })) waited_out = true;
        serve(res, jpg, "image/jpeg");
    });
    Basemap bm("Vệ tinh", config(server, d));
    Converter wgs("wgs84");
    View v = degree_view(105.85, 21.03, 14, 300, 200);
    Surface first = bm.surface(v, wgs);  // returns while every download is held at the server
    ASSERT_TRUE(first.ok());
    // The second draw asks for the same tiles while they are still pending, which must not queue
    // them again.
    bm.surface(v, wgs);
    EXPECT_TRUE(bm.busy());
    EXPECT_FALSE(bm.last_stats().complete);
    EXPECT_EQ(bm.last_stats().loaded, 0);
    // A tile never asked for before is queued and reported as pending: no image, and no final
    // answer.
    auto [img, ok] = bm.get_tile(0, 14, 0, 0, false);
    EXPECT_FALSE(img);
    EXPECT_FALSE(ok);
    {
        std::lock_guard<std::mutex> lk(m);
        // Changed under the lock, so that a handler between its check and its wait cannot miss the
        // notification.
        open = true;
    }
    cv.notify_all();
    wait_idle(bm);
    EXPECT_FALSE(waited_out);
    EXPECT_TRUE(bm.dirty());
    bm.clear_dirty();
    EXPECT_FALSE(bm.dirty());
    Surface second = bm.surface(v, wgs);
    EXPECT_TRUE(bm.last_stats().complete);
    EXPECT_EQ(bm.last_stats().loaded, bm.last_stats().tiles);
    // each tile was queued once, however often it was asked for while pending
    bm.surface(v, wgs);
    wait_idle(bm);
    // asked holds each address once while the server counts every request, so equal numbers mean
    // that no tile was fetched twice.
    EXPECT_EQ(server.hits(), int(asked.size()));
    Surface third = bm.surface(v, wgs);
    // Nothing has changed since the last draw, so the same surface comes back without being
    // painted again.
    EXPECT_EQ(third.get(), second.get());
    EXPECT_TRUE(bm.last_stats().reused);
}

TEST(Basemap, MemoryCacheKeepsTheSixHundredMostRecentTiles) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Basemap bm("Vệ tinh", config(server, d));
    const std::string jpg = encode_jpeg(solid(256, 256, 10, 200, 10));
    // The files are written straight into the cache's layout, so filling the memory needs no
    // download and each request seen by the server is a real miss.
    for (int i = 0; i < 650; ++i) {
        fs::path p = bm.tile_path({0, 12, i, 7});
        fs::create_directories(p.parent_path());
        write_file_atomic(p, jpg);
    }
    for (int i = 0; i < 650; ++i) ASSERT_TRUE(bm.get_tile(0, 12, i, 7, false).first) << i;  // disk hits
    bm.get_tile(0, 12, 60, 7, false);  // touched: now among the most recent
    // With the files gone, only memory can still answer, which makes visible what it has dropped:
    // of tiles 0 to 649 the last 600 remain, 50 to 649.
    fs::remove_all(d.path() / "tiles");
    EXPECT_TRUE(bm.get_tile(0, 12, 50, 7, false).first) << "the 600 most recent stay";
    EXPECT_TRUE(bm.get_tile(0, 12, 60, 7, false).first);
    EXPECT_TRUE(bm.get_tile(0, 12, 649, 7, false).first);
    EXPECT_FALSE(bm.get_tile(0, 12, 0, 7, false).first) << "the oldest were dropped from memory";
    EXPECT_FALSE(bm.get_tile(0, 12, 49, 7, false).first);
    wait_idle(bm);
    // Only the two dropped tiles, 0 and 49, went to the server.
    EXPECT_EQ(server.hits(), 2);
}

TEST(Basemap, WarpPlacesAKnownPixelWhereTheConverterSays) {
    TempDir d;
    const Converter conv("vn2000_3", 105.5);
    const Point centre{560000, 2320000};
    // The three points are in drawing metres. The server paints them through the converter and the
    // surface must show them where the view puts them, so both routes have to agree.
    const Point marks[] = {centre, {centre.x - 150, centre.y + 100}, {centre.x + 170, centre.y - 120}};
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        Image img = solid(256, 256, 40, 110, 60);
        for (const auto& m : marks) {
            Point ll = conv(m);
            Point g = lonlat_to_px(ll.x, ll.y, t.z);
            // The mark's position relative to this tile's corner, which may lie outside 0 to 255.
            // Each tile paints the part of the 5 by 5 square that falls on it, so a mark across a
            // tile border stays whole.
            int gx = int(std::floor(g.x)) - t.x * 256, gy = int(std::floor(g.y)) - t.y * 256;
            for (int y = gy - 2; y <= gy + 2; ++y)
                for (int x = gx - 2; x <= gx + 2; ++x)
                    if (x >= 0 && y >= 0 && x < 256 && y < 256) {
                        std::uint8_t* p = img.row(y) + x * 3;
                        p[0] = 250;
                        p[1] = p[2] = 10;
                    }
        }
        serve(res, encode_png(img));
    });
    Basemap bm("Vệ tinh", config(server, d));
    // These scales do not match a zoom's own resolution, so the tiles really have to be resampled.
    for (double scale : {0.8, 1.0, 1.3}) {
        SCOPED_TRACE(scale);
        View v(centre.x, centre.y, scale, 500, 400);
        Surface s = bm.surface(v, conv, true);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(cairo_image_surface_get_width(s.get()), 500);
        // The scale is in pixels per metre, so its inverse is the resolution the zoom is chosen
        // for.
        EXPECT_EQ(bm.last_stats().z, bm.choose_zoom(conv(centre).y, 1.0 / scale));
        for (const auto& m : marks) {
            Point want = v.pt(m);
            // Averages the centres of the red pixels within ten pixels of the wanted place. The
            // mean is steadier than a single pixel, because resampling softens the mark's edges.
            double sx = 0, sy = 0, n = 0;
            for (int y = int(want.y) - 10; y <= int(want.y) + 10; ++y)
                for (int x = int(want.x) - 10; x <= int(want.x) + 10; ++x) {
                    auto p = pixel(s, x, y);
                    if (p[0] > 150 && p[1] < 90) {
                        sx += x + 0.5;
                        sy += y + 0.5;
                        ++n;
                    }
                }
            ASSERT_GT(n, 0);
            EXPECT_NEAR(sx / n, want.x, 1.0);
            EXPECT_NEAR(sy / n, want.y, 1.0);
        }
    }
    // other output sizes cover the same view
    View v(centre.x, centre.y, 1.0, 500, 400);
    Surface big = bm.surface(v, conv, true, 1000, 800);
    ASSERT_TRUE(big.ok());
    Point want = v.pt(marks[1]);
    // Twice the width and height show the same ground, so the mark's coordinates double as well.
    auto p = pixel(big, int(want.x * 2), int(want.y * 2));
    EXPECT_GT(p[0], 150);
    EXPECT_LT(p[1], 90);
}

// Frames on screen write over the last frame's surface and mosaic instead of making new ones:
// never over a surface somebody still holds, and with the same pixels a fresh one would have.
TEST(Basemap, FramesReuseOnlyASurfaceNobodyElseHolds) {
    TempDir d;
    const Converter conv("vn2000_3", 105.5);
    TileServer server([](const TileRequest& t, httplib::Response& res) {
        // The colour depends on the tile's column and row, so neighbouring tiles differ and a
        // frame painted from the wrong tiles cannot pass. PNG keeps the values exact.
        serve(res, encode_png(solid(256, 256, std::uint8_t(t.x * 37), std::uint8_t(t.y * 53), std::uint8_t(t.z))));
    });
    Basemap bm("Vệ tinh", config(server, d));
    const View here(560000, 2320000, 0.5, 640, 480), there(561500, 2319000, 0.5, 640, 480);
    // Copies the pixels, so a later frame written over the surface cannot change what was
    // recorded. The 480 rows match both views; a view of another height would need its own number.
    auto bytes = [](const Surface& s) {
        cairo_surface_flush(s.get());
        const auto* p = cairo_image_surface_get_data(s.get());
        return std::vector<std::uint8_t>(p, p + std::size_t(cairo_image_surface_get_stride(s.get())) * 480);
    };
    // Every tile in memory first, so that frames never wait.
    const std::vector<std::uint8_t> want_here = bytes(bm.surface(here, conv, true));
    const std::vector<std::uint8_t> want_there = bytes(bm.surface(there, conv, true));
    ASSERT_NE(want_here, want_there);

    // Not blocking, yet complete, since the two blocking draws above have loaded every tile.
    Surface a = bm.surface(here, conv);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(bytes(a), want_here);
    Surface b = bm.surface(there, conv);  // a is still held: a new surface
    ASSERT_TRUE(b.ok());
    EXPECT_NE(b.get(), a.get());
    EXPECT_EQ(bytes(a), want_here);
    EXPECT_EQ(bytes(b), want_there);
    // A bare address kept for comparison, without a reference of its own; a counted one would make
    // the surface look held and prevent its reuse.
    cairo_surface_t* const held_by_cache = b.get();
    // Both holders let go, which leaves b's surface with the cache alone. Because the cache keeps
    // it alive, no new surface could be given the same address by chance.
    a = Surface();
    b = Surface();
    Surface c = bm.surface(here, conv);  // only the cache held the last one: written over
    EXPECT_EQ(c.get(), held_by_cache);
    EXPECT_EQ(bytes(c), want_here);
}

TEST(Basemap, AGreyPlaceholderIsReplacedByAnEnlargedQuarterOfItsParent) {
    TempDir d;
    // The parent tile's four quarters, numbered row * 2 + column, each in its own colour.
    const std::array<std::array<std::uint8_t, 3>, 4> quarter = {
        {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {200, 200, 30}}};
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        // Zoom 10 answers with plain light grey, which is taken for the notice of missing imagery;
        // other zooms give the coloured quarters.
        if (t.z == 10) return serve(res, encode_png(solid(256, 256, 200, 200, 200)));
        Image img(256, 256, 3);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const auto& c = quarter[std::size_t((y >= 128) * 2 + (x >= 128))];
                std::copy(c.begin(), c.end(), img.row(y) + x * 3);
            }
        serve(res, encode_png(img));
    });
    Basemap bm("Vệ tinh", config(server, d));
    Converter wgs("wgs84");
    for (int child : {0, 1, 2, 3}) {
        SCOPED_TRACE(child);
        // 812 and 450 are both even, so the four children share one parent and the lowest bits of
        // column and row name the quarter. Child 3 is tile 813, 451 and must show quarter 3.
        int tx = 812 + (child & 1), ty = 450 + (child >> 1);
        Point ll = px_to_lonlat(tx * 256 + 128, ty * 256 + 128, 10);
        // A view of 64 pixels on the tile's centre stays within that one tile of 256.
        View v = degree_view(ll.x, ll.y, 10, 64, 64);
        bm.surface(v, wgs);  // queues the child and its parents
        wait_idle(bm);
        Surface s = bm.surface(v, wgs);
        // The enlarged parent only stands in for the tile, so the surface does not count as
        // complete.
        EXPECT_FALSE(bm.last_stats().complete);
        auto p = pixel(s, 32, 32);
        const auto& want = quarter[std::size_t(((ty & 1) * 2) + (tx & 1))];
        EXPECT_NEAR(p[0], want[0], 2);
        EXPECT_NEAR(p[1], want[1], 2);
        EXPECT_NEAR(p[2], want[2], 2);
    }
    // A placeholder was downloaded properly and is not an error.
    EXPECT_EQ(bm.errors(), 0);
}

TEST(Basemap, AFailedTileStaysDarkAndIsNotQueuedAgain) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Basemap bm("Vệ tinh", config(server, d));
    Converter wgs("wgs84");
    Point ll = px_to_lonlat(812 * 256 + 128, 450 * 256 + 128, 10);
    View v = degree_view(ll.x, ll.y, 10, 64, 64);
    // The first draw only queues the downloads; they have failed by the time wait_idle returns.
    bm.surface(v, wgs);
    wait_idle(bm);
    int hits = server.hits();
    EXPECT_EQ(bm.errors(), hits);  // one per failed download
    Surface s = bm.surface(v, wgs);
    EXPECT_TRUE(bm.last_stats().complete);  // failures are final answers
    // The dark colour that stands for a tile without imagery, fully opaque.
    EXPECT_EQ((std::array<std::uint8_t, 4>{28, 30, 34, 255}), pixel(s, 32, 32));
    wait_idle(bm);
    // The count is unchanged after another draw, so a failed tile is not asked for with every
    // frame.
    EXPECT_EQ(server.hits(), hits);
    EXPECT_EQ(bm.last_error(), "404");
}

TEST(Basemap, TheOverlayIsPastedThroughItsAlpha) {
    TempDir d;
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        if (!t.overlay) return serve(res, encode_jpeg(solid(256, 256, 20, 100, 200)), "image/jpeg");
        // White labels whose left half is fully transparent and whose right half is opaque.
        Image label = solid(256, 256, 255, 255, 255, 4);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) label.row(y)[x * 4 + 3] = x < 128 ? 0 : 255;
        serve(res, encode_png(label));
    });
    Basemap bm("Vệ tinh + nhãn", config(server, d));
    Converter wgs("wgs84");
    Point ll = px_to_lonlat(812 * 256 + 128, 450 * 256 + 128, 10);
    // A view of 256 by 256 on the tile's centre covers just that tile, so columns 60 and 200 lie
    // on either side of the change at 128.
    Surface s = bm.surface(degree_view(ll.x, ll.y, 10, 256, 256), wgs, true);
    ASSERT_TRUE(s.ok());
    auto left = pixel(s, 60, 128), right = pixel(s, 200, 128);
    EXPECT_NEAR(left[2], 200, 4);  // imagery shows through the transparent half
    EXPECT_EQ(right[0], 255);      // the opaque half of the labels covers it
    // The two layers are cached as separate files, so each can be read back by itself.
    EXPECT_TRUE(fs::exists(bm.tile_path({1, 10, 812, 450})));
    EXPECT_TRUE(fs::exists(bm.tile_path({0, 10, 812, 450})));
}

TEST(Basemap, LargeViewsLowerTheZoomUntilTheTileCapHolds) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Basemap bm("Vệ tinh", config(server, d));
    const Converter conv("vn2000_3", 105.5);
    View v(560000, 2320000, 1.0, 3000, 3000);  // 3 km at 1 m per pixel: zoom 17 would need 121 tiles
    // The default cap is below the 121 tiles of zoom 17. One zoom lower halves each side and needs
    // about a quarter of them, which fits.
    ASSERT_TRUE(bm.surface(v, conv).ok());
    EXPECT_LE(bm.last_stats().tiles, MAX_TILES);
    EXPECT_EQ(bm.last_stats().z, 16);
    // A higher cap passed by the caller lets the same view keep zoom 17.
    ASSERT_TRUE(bm.surface(v, conv, false, 0, 0, 0, ALIGN_MAX_TILES).ok());
    EXPECT_GT(bm.last_stats().tiles, MAX_TILES);
    EXPECT_LE(bm.last_stats().tiles, ALIGN_MAX_TILES);
    EXPECT_EQ(bm.last_stats().z, 17);
    // half the world across: lowered to zoom 1 and no further
    ASSERT_TRUE(bm.surface(View(0, 0, 1000 / 200.0, 1000, 500), Converter("wgs84"), false, 0, 0, 0, 2).ok());
    // The view is 1000 / 5 = 200 degrees wide around 0, 0, so even zoom 1 needs all four of its
    // tiles. That is over the cap of 2, but the zoom stops there and the surface is still made.
    EXPECT_EQ(bm.last_stats().z, 1);
}

// Each case must give an empty surface rather than an exception, and without asking the server for
// anything.
TEST(Basemap, NoSurfaceForEmptyOutputsPolarViewsOrFailingConverters) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Basemap bm("Vệ tinh", config(server, d));
    Converter wgs("wgs84");
    EXPECT_FALSE(bm.surface(View(105, 21, 1000, 0, 0), wgs));
    EXPECT_FALSE(bm.surface(View(105, 21, 1000, 100, 100), wgs, false, -5, 10));
    EXPECT_FALSE(bm.surface(View(105, 86, 1000, 100, 100), wgs));
    EXPECT_FALSE(bm.surface(View(105, -85.5, 1000, 100, 100), wgs));
    // Any callable from two coordinates to a point serves as the converter; an Error it throws
    // must be caught inside surface.
    auto throws = [](double, double) -> Point { throw Error("Lỗi tọa độ"); };
    EXPECT_FALSE(bm.surface(View(0, 0, 1, 100, 100), throws));
    // The view spans x from -50 to 50, so only the part beyond 10 fails. A few points that are not
    // numbers are enough to refuse the whole surface.
    auto nan = [](double x, double) -> Point { return {x > 10 ? std::nan("") : 105.0, 21.0}; };
    EXPECT_FALSE(bm.surface(View(0, 0, 1, 100, 100), nan));
    EXPECT_EQ(server.hits(), 0);
}

}  // namespace
}  // namespace dovivi
