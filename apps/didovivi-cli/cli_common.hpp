#pragma once
// What every drawing subcommand shares: the coordinate options and the road of one drawing
// without a window (read, drop outliers, drop duplicates, coordinate decision with explicit
// options winning).

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "core/app/crs_decision.hpp"
#include "core/app/open_drawing.hpp"
#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"

namespace dovivi::cli {

// [--province NAME | --zone NAME | --wgs84 | --meridian TEXT] [--swap] [--shift DX,DY] [--no-imagery]
struct CoordOptions {
    std::optional<std::string> province;  // exactly as listed
    std::optional<std::string> zone;      // a 6° zone label, exactly as listed
    bool wgs84 = false;
    std::optional<std::string> meridian;  // already checked with parse_degrees
    bool swap = false;                    // --swap given: axes exchanged
    std::optional<Point> shift;
    bool no_imagery = false;  // settle a merged province's meridian without satellite imagery

    // A mode, province or meridian was given (the decision then counts as settled).
    bool chooses_system() const { return province || zone || wgs84 || meridian; }
};

// The usage fragment for the command table.
inline constexpr const char* COORD_USAGE =
    "[--province TÊN | --zone TÊN | --wgs84 | --meridian KT] [--swap] [--shift DX,DY] [--no-imagery]";

// Removes the coordinate options from args and returns them. Throws Error for a missing
// value, more than one system choice, an unlisted province or zone (naming close matches),
// a bad shift, and "Lỗi tọa độ: …" for a meridian without a number or outside Vietnam's zones.
CoordOptions take_coord_options(Args& args);

// The explicit options applied on top of a state.
void apply_coord_options(CrsState& state, const CoordOptions& opts);

// A fresh converter for the state; throws Error "Lỗi tọa độ: {message}".
Converter make_converter(const CrsState& state);

// Everything after a "--" is a name, never an option, even when it begins with "-"; the
// helpers below look for options only before it.

// Removes the first argument that is not an option (or, when none is left before "--", the
// first one after it) and returns it as a path; throws Error "Thiếu {what}." when none is left.
std::filesystem::path take_path(Args& args, const char* what);
// Throws Error "Tham số không hợp lệ: {first left}" (or "Thừa tham số: …" for a name after
// "--") when any argument but the "--" itself was not taken.
void reject_leftovers(const Args& args);

// Removes a flag from args; true when it was there. Throws Error naming the flag when it is
// given twice.
bool take_flag(Args& args, const std::string& flag);
// The message for an option given twice.
std::string repeated_option(std::string_view name);
// Removes "--name VALUE" (or "--name=VALUE") from args; throws Error when the value is missing
// or the option is given twice.
std::optional<std::string> take_value(Args& args, const std::string& name);
// The non-empty items of a comma-separated list ("--layers A,B"), in order.
std::vector<std::string> split_list(const std::string& s);

// One drawing after the window's load steps, with the explicit options on top.
struct Drawing : OpenedDrawing {
    CrsState crs;         // the decision's state with the explicit options applied
    bool settled = true;  // the province is known (decided, or given explicitly)
    bool local = false;   // local coordinates and no system given: no meridian applies

    Converter converter() const { return make_converter(crs); }
};

// Drops outliers and duplicates and settles the coordinate system of features already read.
// Remembered choices come from settings.json, which is read but never written. A merged
// province left unsettled is compared with satellite imagery unless opts say not to.
Drawing prepare_drawing(const std::filesystem::path& path, std::vector<Feature> features, nlohmann::ordered_json record,
                        const CoordOptions& opts);

// The window's open workflow, then the explicit options. Throws Error "Không mở được file:
// {message}". SIGINT or SIGTERM while it runs stops it (the converter and its work folders
// too) and then ends the tool by that signal.
Drawing open_drawing(const std::filesystem::path& path, const CoordOptions& opts, bool use_cache = true);

// read_any as open_drawing runs it (the same stop on SIGINT or SIGTERM); its failures unchanged.
LoadResult read_any_interruptible(const std::filesystem::path& path, bool use_cache);

// extent(features), the two halves on two threads: reaching the points of a large drawing is
// bound by memory latency, which a second core halves. The same box as extent() gives.
std::optional<Box> extent_of(std::span<const Feature> features);

// Hands a value over to the end of the process instead of freeing it now. The tool ends right
// after its command, and the system takes a whole drawing's memory back at once, where freeing
// hundreds of thousands of features one by one is a noticeable part of a run. The value stays
// reachable to the end, so leak checkers do not count it.
void keep_until_exit(std::shared_ptr<const void> value);

template <class T>
void keep_until_exit(T&& value) {
    keep_until_exit(std::shared_ptr<const void>(std::make_shared<std::decay_t<T>>(std::forward<T>(value))));
}

using dovivi::group_thousands;

// Prints the cleaning counts, the decision with its guess and log lines, and the drawing's
// centre in WGS84 (warning when outside Vietnam). False, after printing "Lỗi tọa độ: …" on
// stderr, when the meridian text cannot be read.
bool print_crs_report(const Drawing& d, std::FILE* out);

}  // namespace dovivi::cli
