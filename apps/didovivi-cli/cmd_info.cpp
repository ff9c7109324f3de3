// "info" and "dump": a file loaded through the same pipeline as the window, summarised or
// written out feature by feature for comparison with other programs' output.

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli.hpp"
#include "cli_common.hpp"
#include "core/app/loading.hpp"
#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/side_thread.hpp"
#include "core/store/feature_json.hpp"

namespace dovivi::cli {

namespace {

struct LoadArgs {
    std::string file;
    bool use_cache = true;
};

// FILE [--no-cache]; prints the problem with the command's usage line and returns no value
// when the arguments do not fit.
std::optional<LoadArgs> parse_load_args(const Args& args, const char* command) {
    LoadArgs out;
    const auto refuse = [command](const std::string& problem) {
        std::fprintf(stderr, "%s\nCách dùng: didovivi-cli %s\n", problem.c_str(), usage_of(command));
        return std::nullopt;
    };
    bool options_ended = false, no_cache = false;
    for (const auto& a : args) {
        if (!options_ended && a == "--") {
            options_ended = true;
        } else if (!options_ended && a == "--no-cache") {
            if (no_cache) return refuse(repeated_option(a));
            no_cache = true;
            out.use_cache = false;
        } else if (!options_ended && a.size() > 1 && a[0] == '-') {
            return refuse("Tham số không hợp lệ: " + a);
        } else if (out.file.empty()) {
            out.file = a;
        } else {
            return refuse("Thừa tham số: " + a);
        }
    }
    if (out.file.empty()) return refuse("Thiếu tên file.");
    return out;
}

struct Loaded {
    LoadResult result;
    double seconds = 0.0;
};

// The load as the window runs it; a failure is reported with the window's prefix.
std::optional<Loaded> load(const LoadArgs& a) {
    Loaded out;
    auto t0 = std::chrono::steady_clock::now();
    try {
        out.result = read_any_interruptible(platform::path_from_utf8(a.file), a.use_cache);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Không mở được file: %s\n", error_text(e).c_str());
        return std::nullopt;
    }
    for (const std::string& w : out.result.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return out;
}

struct Summary {
    std::array<std::size_t, 4> per_kind{};  // by Kind
    std::size_t layers = 0;                 // distinct
    std::optional<Box> extent;
};

struct Tally {
    std::array<std::size_t, 4> per_kind{};  // by Kind
    std::unordered_set<std::string_view> layers;
};

Tally tally(std::span<const Feature> features) {
    Tally out;
    const std::string* last_layer = nullptr;
    for (const Feature& f : features) {
        ++out.per_kind.at(static_cast<std::size_t>(f.kind));
        if (last_layer == nullptr || *last_layer != f.layer) {
            last_layer = &f.layer;
            out.layers.insert(f.layer);
        }
    }
    return out;
}

// Counts, layers and extent, each half of the features on its own thread: the records of a
// large drawing fill a hundred megabytes, and its points lie scattered over more.
Summary summarise(std::span<const Feature> features) {
    const std::size_t half = features.size() / 2;
    Tally second;
    SideThread helper([&] { second = tally(features.subspan(half)); });
    Tally first = tally(features.first(half));
    helper.join();
    Summary out;
    for (std::size_t k = 0; k < out.per_kind.size(); ++k) out.per_kind[k] = first.per_kind[k] + second.per_kind[k];
    first.layers.merge(second.layers);
    out.layers = first.layers.size();
    out.extent = extent_of(features);
    return out;
}

}  // namespace

int cmd_info(const Args& args_in) {
    Args args = args_in;
    const CoordOptions coord = take_coord_options(args);
    auto a = parse_load_args(args, "info");
    if (!a) return 1;
    auto loaded = load(*a);
    if (!loaded) return 1;
    const auto& features = loaded->result.features;

    const Summary sum = summarise(features);

    std::printf("Nguồn: %s (%s)\n", loaded->result.source.c_str(),
                std::string(source_label(loaded->result.source)).c_str());
    std::printf("Thời gian đọc: %.3f s\n", loaded->seconds);
    std::printf("Số đối tượng: %zu\n", features.size());
    for (Kind k : {Kind::polygon, Kind::line, Kind::text, Kind::point})
        std::printf("  %s: %zu\n", std::string(kind_name(k)).c_str(), sum.per_kind[static_cast<std::size_t>(k)]);
    std::printf("Số lớp: %zu\n", sum.layers);
    if (const auto& box = sum.extent) {
        std::printf("Phạm vi: x %.3f … %.3f, y %.3f … %.3f\n", box->xmin, box->xmax, box->ymin, box->ymax);
    } else {
        std::printf("Phạm vi: không có\n");
    }
    // What the window would do next: clean, settle the coordinate system, place the centre.
    Drawing d = prepare_drawing(platform::path_from_utf8(a->file), std::move(loaded->result.features),
                                std::move(loaded->result.record), coord);
    const bool ok = print_crs_report(d, stdout);
    keep_until_exit(std::move(d));
    return ok ? 0 : 1;
}

int cmd_dump(const Args& args) {
    auto a = parse_load_args(args, "dump");
    if (!a) return 1;
    auto loaded = load(*a);
    if (!loaded) return 1;

    std::string out;
    out.reserve(1 << 16);
    for (const auto& f : loaded->result.features) {
        append_feature_json(out, f);
        out += '\n';
        if (out.size() >= (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fputs("Không ghi được kết quả ra đầu ra chuẩn.\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace dovivi::cli
