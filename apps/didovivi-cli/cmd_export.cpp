// export, save and preview: the window's outgoing workflows without their dialogs. Questions
// the window would ask become warnings on standard error, since a batch run cannot answer.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "cli.hpp"
#include "cli_checks.hpp"
#include "cli_common.hpp"
#include "core/app/links.hpp"
#include "core/app/loading.hpp"
#include "core/export/kml_writer.hpp"
#include "core/model/cleaning.hpp"
#include "core/model/error.hpp"
#include "core/model/text.hpp"
#include "core/platform/platform.hpp"
#include "core/store/project_file.hpp"

namespace dovivi::cli {

namespace {

namespace fs = std::filesystem;

// Above this many texts the export prints a warning but still goes ahead.
constexpr std::size_t MANY_TEXTS = 30000;

// Size in units of 1,000,000 bytes with one decimal: 2,345,678 bytes reads 2.3. A size that cannot
// be read shows as 0.0 instead of failing a command whose file is already written.
std::string megabytes(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    double mb = ec ? 0.0 : static_cast<double>(size) / 1'000'000.0;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, mb, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

std::string file_name(const fs::path& p) {
    return platform::path_to_utf8(p.filename());
}

void warn(const std::string& s) {
    std::fprintf(stderr, "%s\n", s.c_str());
}

// The widest stage name, "đọc+làm sạch", in characters.
constexpr std::size_t STAGE_WIDTH = 12;

// Stage times for --timings, on standard error so they never mix with the result line.
class Stopwatch {
  public:
    explicit Stopwatch(bool on) : m_on(on), m_last(std::chrono::steady_clock::now()) {}
    // Reports the time since the previous lap, or since construction for the first one, so each
    // call belongs right after the stage it names.
    void lap(const char* stage) {
        auto now = std::chrono::steady_clock::now();
        if (m_on) {
            // Padded by characters, not bytes: the Vietnamese stage names hold multi-byte letters.
            std::string name = stage;
            std::size_t chars = 0;
            // In UTF-8 every byte after the first of a letter has the form 10xxxxxx and is not
            // counted: "lọc" is 5 bytes but 3 characters, so it gets 9 spaces.
            for (char c : name) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            if (chars < STAGE_WIDTH) name.append(STAGE_WIDTH - chars, ' ');
            std::fprintf(stderr, "  %s %8.3f s\n", name.c_str(), std::chrono::duration<double>(now - m_last).count());
        }
        m_last = now;
    }

  private:
    bool m_on;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace

// Options come out of args first, then the two paths in order, input before output. The selected
// features are then labelled, filtered, turned into KML text and written, with a lap after each
// stage.
int cmd_export(const Args& in) {
    Args args = in;
    CoordOptions coord = take_coord_options(args);
    auto layers_opt = take_value(args, "--layers");
    bool labels = !take_flag(args, "--no-labels");
    bool fill = !take_flag(args, "--no-fill");
    bool skip_symbols = !take_flag(args, "--keep-symbols");
    bool tiles = !take_flag(args, "--no-tiles");
    bool include_text = take_flag(args, "--text");
    bool use_cache = !take_flag(args, "--no-cache");
    // Started before the paths are checked and the drawing is opened, so the first lap covers
    // both.
    Stopwatch clock(take_flag(args, "--timings"));
    int opacity = 35;
    if (auto o = take_value(args, "--opacity")) {
        double v = 0;
        auto r = std::from_chars(o->data(), o->data() + o->size(), v);
        // The range test is negated as a whole so that NaN, which fails every comparison, is
        // refused too.
        if (r.ec != std::errc() || r.ptr != o->data() + o->size() || !(v >= 5 && v <= 100)) {
            throw Error("Độ đậm màu tô phải là số từ 5 đến 100: " + *o);
        }
        opacity = static_cast<int>(v);  // the slider reads whole numbers, the fraction cut off
    }
    fs::path input = take_path(args, "file bản vẽ");
    fs::path output = take_path(args, "file KMZ cần ghi");
    reject_leftovers(args);
    // Checked before the drawing is opened, so an unsuitable output name does not cost a long
    // load.
    check_output(input, output, {".kmz", ".kml"});
    // Used only to word the failure message below.
    const bool kmz = detail::extension_of(output) == ".kmz";

    Drawing d = open_drawing(input, coord, use_cache);
    clock.lap("đọc+làm sạch");

    std::vector<Feature> chosen;
    if (layers_opt) {
        std::vector<std::string> names = checked_layers(*layers_opt, d.layers);
        std::set<std::string> visible(names.begin(), names.end());
        // The wanted layers are copied out, keeping the drawing's order. Without --layers the
        // whole list is moved instead, and d.features must not be read after that.
        for (const Feature& f : d.features) {
            if (visible.count(f.layer)) chosen.push_back(f);
        }
    } else {
        chosen = std::move(d.features);
    }
    // Also reached when the layers named exist but hold no features.
    if (chosen.empty()) throw Error("Không có đối tượng nào để xuất.");

    Converter conv = make_converter(d.crs);
    // Runs on the selection, not the whole drawing, so the placement concerns only what is
    // exported. The returned centre is not needed.
    placed_centre(chosen, conv, d.local);
    // Only a warning here, unlike the automatic alignment, which refuses to run without a province
    // or --meridian.
    if (d.crs.code() != "wgs84" && d.crs.province.empty()) {
        warn("Chưa chọn tỉnh – đang dùng kinh tuyến trục " + d.crs.meridian +
             ".\nSai kinh tuyến trục sẽ làm bản đồ lệch vị trí.");
    }
    if (include_text) {
        auto n = static_cast<std::size_t>(
            std::count_if(chosen.begin(), chosen.end(), [](const Feature& f) { return f.kind == Kind::text; }));
        if (n > MANY_TEXTS) warn("Sẽ xuất " + group_thousands(n) + " chữ – Google Earth có thể rất chậm.");
    }

    std::size_t assigned = 0;
    std::string kml;
    // One try block around labelling, filtering, building and writing gives a failure in any of
    // them the same prefix.
    try {
        // Works on the full selection, before the filter makes its reduced list. With --no-labels
        // the count stays 0 and the result line says so.
        if (labels) assigned = assign_labels(chosen);
        clock.lap("gán nhãn");
        // --keep-symbols turns off both switches of the filter together.
        std::vector<Feature> out = filter_for_export(chosen, skip_symbols, skip_symbols);
        clock.lap("lọc");
        KmlOptions o;
        o.title = file_name(input);
        o.include_text = include_text;
        o.fill_polygons = fill;
        o.label_polygons = labels;
        o.fill_opacity = opacity / 100.0;
        // Zero stands for no tiling.
        o.tile_size = tiles ? 1000.0 : 0.0;
        // The sizes set above do not suit coordinates in degrees, so the options are adapted to
        // the latitude at the middle of the exported extent. If the filter left nothing there is
        // no extent, and they stay as they are.
        if (conv.is_wgs84()) {
            if (auto ext = extent(out)) {
                Point c = conv((ext->xmin + ext->xmax) / 2.0, (ext->ymin + ext->ymax) / 2.0);
                o = kml_options_for_degrees(o, c.y);
            }
        }
        kml = build_kml(out, conv, o);
        clock.lap("dựng KML");
        // Must precede the result line, which reads the size back from the written file.
        save(output, kml);
        clock.lap("ghi file");
    } catch (const std::exception& e) {
        throw Error(std::string(kmz ? "Không xuất được KMZ: " : "Không xuất được KML: ") + error_text(e));
    }
    std::printf("Đã xuất %s (%s MB, gán %s nhãn).\n", file_name(output).c_str(), megabytes(output).c_str(),
                group_thousands(assigned).c_str());
    return 0;
}

// Writes the features as loaded, with the coordinate settings beside them in the record: the shift
// is stored as dx and dy, not added to the points here.
int cmd_save(const Args& in) {
    Args args = in;
    CoordOptions coord = take_coord_options(args);
    const bool use_cache = !take_flag(args, "--no-cache");
    fs::path input = take_path(args, "file bản vẽ");
    fs::path output = take_path(args, "file .ztd cần ghi");
    reject_leftovers(args);
    check_output(input, output, {".ztd"});

    Drawing d = open_drawing(input, coord, use_cache);
    const std::string ext = lower_ascii(platform::path_to_utf8(input.extension()));
    std::error_code ec;
    fs::path absolute = fs::absolute(input, ec);
    ZtdRecord record = ZtdRecord::object();
    // A project file used as input is not recorded as its own source; the lower-cased extension
    // makes .ZTD count as well. For other inputs the absolute path is kept, or the path as typed
    // if it cannot be made absolute.
    record["source"] = ext == ".ztd" ? std::string() : platform::path_to_utf8(ec ? input : absolute);
    record["mode"] = d.crs.mode;
    record["province"] = d.crs.province;
    record["meridian"] = d.crs.meridian;
    record["swap_xy"] = d.crs.swap_xy;
    record["dx"] = d.crs.dx;
    record["dy"] = d.crs.dy;
    try {
        save_ztd(output, d.features, record);
    } catch (const std::exception& e) {
        throw Error("Không lưu được file .ztd: " + error_text(e));
    }
    std::printf("Đã lưu %s (%s MB).\n", file_name(output).c_str(), megabytes(output).c_str());
    return 0;
}

int cmd_preview(const Args& in) {
    Args args = in;
    CoordOptions coord = take_coord_options(args);
    const bool use_cache = !take_flag(args, "--no-cache");
    fs::path input = take_path(args, "file bản vẽ");
    reject_leftovers(args);

    Drawing d = open_drawing(input, coord, use_cache);
    // The point holds longitude in x and latitude in y, hence the swapped order in the calls
    // below, which take latitude first.
    const Point ll = placed_centre(d.features, make_converter(d.crs), d.local);
    std::printf("%s\n%s\n", centre_line(ll.y, ll.x).c_str(), google_maps_url(ll.y, ll.x).c_str());
    return 0;
}

}  // namespace dovivi::cli
