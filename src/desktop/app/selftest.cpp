/*
 * Runs a list of named checks on the libraries and the program's own subsystems, writes a text
 * report and returns a process exit code. selftest_checks builds the list and run_checks goes
 * through it in order. A check passes by returning, with an optional text for the report, and
 * fails by throwing, so one failure does not stop the checks after it. run_selftest returns 0 only
 * when the run is good and its report has been written.
 */
#include "desktop/app/selftest.hpp"

#include <cairo.h>
#include <kiss_fftndr.h>

#include <QImage>
#include <charconv>
#include <cstdio>

#include "core/app/loading.hpp"
#include "core/export/kml_writer.hpp"
#include "core/geo/vn2000.hpp"
#include "core/imagery/autoalign.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/error.hpp"
#include "core/platform/data_folder.hpp"
#include "core/platform/errlog.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/printing/printing.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/readers/dxf_writer.hpp"
#include "core/readers/tcvn3.hpp"
#include "core/store/project_file.hpp"
#include "desktop/ui/legal.hpp"

namespace dovivi::desktop {

namespace fs = std::filesystem;

namespace {

void require(bool condition, const char* what) {
    if (!condition) throw Error(what);
}

// The shortest decimal text that reads back to the same double.
std::string shortest(double v) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot overflow and
    // the error code is not looked at. to_chars writes no terminating zero, hence the string built
    // from the two pointers.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character's start.
// "Trường" has 9 bytes: "ư" takes 2 and "ờ" 3, so three are skipped and the result is 6.
std::size_t code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The one-piece DXF of the drawing check, written with the core's own writer: a closed
// parcel and the place name "xã Nghi Trường" in TCVN3 bytes, as a Western code page shows
// them ("x", U+00B7, " Nghi Tr", U+00AD, "êng").
fs::path write_selftest_dxf() {
    dxf::Writer w("ANSI_1252");
    const Point parcel[] = {{600000, 2070000}, {600100, 2070000}, {600100, 2070080}};
    w.lwpolyline(parcel, true);
    // A hex escape runs on for as long as hex digits follow. Here the space and the "n" end them;
    // a letter from a to f straight after one would be swallowed and need a split literal.
    w.text({600050, 2070040}, 2.0, "x\xB7 Nghi Tr\xAD\xEAng");
    const fs::path path = platform::temp_dir() / "didovivi_selftest.dxf";
    w.save(path);
    return path;
}

std::string check_dxf_layer() {
    dxf::Writer w;
    const Point line[] = {{0, 0}, {1, 1}};
    w.lwpolyline(line, false);
    // The round trip stays in memory and compares only the number of features. The leading
    // ::dovivi is needed because plain detail means dovivi::desktop::detail here.
    require(::dovivi::detail::_read_dxf_bytes(w.str()).size() == 1, "Lớp DXF không đọc lại được một đường vừa ghi.");
    return {};
}

std::string check_kissfft() {
    const int dims[] = {4, 4};
    // With no buffer passed in, kissfft allocates the plan itself, so it has to be freed. The last
    // dimension of a real transform must be even, which 4 satisfies. Only the plan is made; no
    // transform is run.
    kiss_fftndr_cfg cfg = kiss_fftndr_alloc(dims, 2, 0, nullptr, nullptr);
    require(cfg != nullptr, "Không tạo được phép biến đổi Fourier.");
    kiss_fftndr_free(cfg);
    return {};
}

std::string check_cairo_loads() {
    require(cairo_version() > 0 && cairo_version_string() != nullptr, "cairo không cho biết phiên bản.");
    return {};
}

// The map view hands cairo's ARGB32 frames to Qt as they are: B, G, R, A bytes per pixel.
std::string check_qimage_bridge() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1.0, 0.5, 0.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Drawing may still be pending in cairo; the flush must come before the pixels are read
    // directly.
    cairo_surface_flush(s);
    // QImage borrows cairo's memory without copying it, so the surface must outlive every read
    // from img. Passing cairo's stride keeps the second row, where the tested pixel lies, at the
    // right offset.
    const QImage img(cairo_image_surface_get_data(s), 2, 2, cairo_image_surface_get_stride(s),
                     QImage::Format_ARGB32_Premultiplied);
    const QRgb px = img.pixel(1, 1);
    // Full red with no blue shows the channel order: swapped channels would give red 0 and blue
    // 255. Half green may round to 127 or 128, so one step either way is accepted.
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && qRed(px) == 255 && qBlue(px) == 0 &&
                    std::abs(qGreen(px) - 128) <= 1;
    cairo_surface_destroy(s);
    // Tested only after the surface is destroyed, so that a throw does not leak it.
    require(ok, "Ảnh cairo không chuyển đúng sang ảnh của giao diện.");
    return {};
}

// Reads the written file back through the same read_dxf that takes a path, and reports the feature
// count and the texts found. These are not compared with expected values; the check fails only
// when a step throws.
std::string check_doc_dxf() {
    const fs::path path = write_selftest_dxf();
    const std::vector<Feature> features = read_dxf(path);
    std::vector<std::string> texts;
    for (const Feature& f : features)
        if (f.kind == Kind::text) texts.push_back(f.text);
    return std::to_string(features.size()) + " doi tuong, chu: " + detail::bracket_list(texts);
}

std::string check_vn2000() {
    // VN-2000 puts 500000 on the central meridian, so x = 600000 lies about 100 km east of
    // 104.75°. The result goes into the report uncompared.
    const Point p = Converter("vn2000_3", 104.75)(600000, 2070000);
    return "(" + shortest(p.x) + ", " + shortest(p.y) + ")";
}

std::string check_kml() {
    // The ring is closed by repeating its first point at the end.
    const Feature f(Kind::polygon, "L", {{600000, 2070000}, {600100, 2070000}, {600100, 2070080}, {600000, 2070000}});
    KmlOptions options;
    options.title = "test";
    const std::string kml = build_kml(std::span(&f, 1), Converter("vn2000_3", 104.75), options);
    // Characters are counted instead of bytes, so an accented letter in the KML adds one to the
    // figure.
    return std::to_string(code_points(kml)) + " ky tu KML";
}

std::string check_cairo_surface() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    // cairo returns an error surface instead of null when creation fails, so the status is what
    // tells. It is read before the surface is destroyed, which is allowed for an error surface
    // too.
    const cairo_status_t status = cairo_surface_status(s);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) throw Error(std::string("cairo: ") + cairo_status_to_string(status));
    return {};
}

}  // namespace

namespace detail {

// Two items a and b give ['a', 'b'] and an empty list gives []. Quotes inside an item are not
// escaped, so the text is for reading, not parsing.
std::string bracket_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out + "]";
}

// The order here is the order of the report. The document check captures files by copy because the
// list is run after this function has returned, when a reference could dangle.
std::vector<SelfCheck> selftest_checks(const ProgramFiles& files) {
    std::vector<SelfCheck> checks = {
        // The platform components: our DXF layer, the FFT, cairo, and Qt's image bridge.
        {"import dxf_layer", check_dxf_layer},
        {"import kissfft", check_kissfft},
        {"import cairo", check_cairo_loads},
        {"import QImage", check_qimage_bridge},
        // The program's own subsystems, each through one of its own entry points.
        {"import dxf_rivovu",
         [] {
             require(::dovivi::detail::reader_for(".dxf") != nullptr && ::dovivi::detail::reader_for(".dwg") != nullptr,
                     "Không có bộ đọc DXF/DWG.");
             return std::string();
         }},
        {"import dgn_rivovu",
         [] {
             require(::dovivi::detail::reader_for(".dgn") != nullptr, "Không có bộ đọc DGN.");
             return std::string();
         }},
        {"import kml_writer",
         [] {
             // KML colours are written alpha, blue, green, red: opaque red is ff 00 00 ff, whereas
             // alpha-first RGB would give ffff0000.
             require(::dovivi::detail::kml_color(Rgb{255, 0, 0}, 255) == "ff0000ff", "Màu KML sai.");
             return std::string();
         }},
        {"import printing",
         [] {
             const auto page = printing::_layout("A4", true, true);
             require(page.frame.w > 0 && page.frame.h > 0, "Khổ giấy A4 không dựng được.");
             return std::string();
         }},
        {"import basemap",
         [] {
             require(find_provider("Vệ tinh") != nullptr, "Không có nguồn ảnh vệ tinh.");
             return std::string();
         }},
        {"import autoalign",
         [] {
             // VN-2000 coordinates are in metres, so the factor is compared for exact equality
             // with 1.
             require(::dovivi::detail::_units_per_metre(Converter("vn2000_3", 105.0), Box{0, 0, 1, 1}) == 1.0,
                     "Tự nắn: đơn vị sai.");
             return std::string();
         }},
        {"import legal",
         [] {
             // The version is repeated here on purpose of the comparison: a change to
             // ui::TERMS_VERSION needs the same change on this line, or the check fails.
             require(std::string(ui::TERMS_VERSION) == "1.1" && !ui::support().empty(), "Thiếu nội dung pháp lý.");
             return std::string();
         }},
        {"import errlog",
         [] {
             require(errlog::detail::label("crash") == "LỖI BẤT NGỜ" && !data_dir_path().empty(),
                     "Nhật ký lỗi không dùng được.");
             return std::string();
         }},
        {"import tcvn3",
         [] {
             // "Trường" in TCVN3 as a Western code page decodes it: U+00AD, U+00EA for "ườ".
             require(tcvn3::to_unicode("Tr\u00AD\u00EAng", true) == "Trường", "Chuyển mã TCVN3 sai.");
             return std::string();
         }},
        {"import project_file",
         [] {
             require(load_ztd_bytes(ztd_bytes({})).features.empty(), "File .ztd rỗng không đọc lại được.");
             return std::string();
         }},
        {"doc DXF + TCVN3", check_doc_dxf},
        {"VN-2000 -> WGS84", check_vn2000},
        {"xuat KML", check_kml},
        {"ve Cairo", check_cairo_surface},
        {"tai lieu kem theo",
         [files] {
             // Only reports: a missing document never fails the run.
             const std::pair<const char*, fs::path> docs[] = {
                 {"DIEU_KHOAN_SU_DUNG.txt", files.terms()},
                 {"THIRD_PARTY_LICENSES.txt", files.licenses()},
                 {"HUONG_DAN.html", files.guide()},
                 {"app.ico", files.app_ico()},
             };
             std::vector<std::string> present;
             for (const auto& [name, path] : docs) {
                 std::error_code ec;
                 // The error_code overload makes a path that cannot be examined count as absent
                 // instead of throwing, which would fail the check.
                 if (fs::is_regular_file(path, ec)) present.emplace_back(name);
             }
             return present.empty() ? std::string() : bracket_list(present);
         }},
    };
    return checks;
}

// Entries are collected apart from the report because its first line, "TAT CA OK" or "CO LOI", is
// known only after the last check. A check returning "[]" gives "OK   name: []"; an empty result
// gives just "OK   name". Whatever a check throws is caught here.
SelfTestRun run_checks(const std::vector<SelfCheck>& checks) {
    SelfTestRun run;
    std::string entries;
    for (const SelfCheck& c : checks) {
        try {
            const std::string result = c.run();
            entries += "OK   " + c.name + (result.empty() ? "" : ": " + result) + "\n";
        } catch (...) {
            run.ok = false;
            const errlog::FailureDetails d = errlog::details_of(std::current_exception());
            std::string details = d.type + ": " + d.message + "\n";
            // A line break is added only when the call chain lacks one, so that the break after
            // the details leaves an empty line below the failed entry.
            if (!d.call_chain.empty()) details += d.call_chain + (d.call_chain.back() == '\n' ? "" : "\n");
            entries += "LOI  " + c.name + "\n" + details + "\n";
        }
    }
    run.report = std::string(run.ok ? "TAT CA OK" : "CO LOI") + "\n" + entries;
    return run;
}

}  // namespace detail

// The exit code 1 stands both for a failed check and for a report that could not be written; in
// the second case the message on stderr tells them apart, even if all checks passed.
int run_selftest(const fs::path& report, const ProgramFiles& files) {
    const detail::SelfTestRun run = detail::run_checks(detail::selftest_checks(files));
    // A report that cannot be written whole leaves the previous one as it was. Only a regular
    // file or a new one takes it (the write refuses a device or a FIFO in its place).
    try {
        write_file_atomic(report, run.report);
    } catch (const std::exception& e) {
        platform::prepare_console();
        std::fprintf(stderr, "Không ghi được báo cáo tự kiểm tra: %s\n", e.what());
        return 1;
    }
    return run.ok ? 0 : 1;
}

}  // namespace dovivi::desktop
