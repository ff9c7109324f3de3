#pragma once
// The road of one drawing from its path to what the window shows, shared by the window and the
// command-line tool: read it (cache, converter, reader), drop far-away junk and exact duplicates,
// collect the layers, count the features, settle the coordinate system and word the log lines.
// Everything runs on the caller's thread from copies made before it starts, so the window runs
// it whole on its load worker and only applies the result on its own thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/crs_decision.hpp"
#include "core/app/loading.hpp"
#include "core/model/features.hpp"
#include "core/model/feedback.hpp"
#include "core/model/numfmt.hpp"
#include "core/store/settings.hpp"

namespace dovivi {

// What a load needs besides the file, copied on the window thread before the worker starts.
struct OpenRequest {
    std::filesystem::path path;
    bool use_cache = true;     // false: re-read the drawing itself ("Đọc lại từ file gốc …")
    CrsState current;          // the coordinate-system state before the load
    RememberedCrs remembered;  // remembered_crs(path), read before the worker starts
};

struct FeatureCounts {
    std::size_t polygons = 0;
    std::size_t lines = 0;
    std::size_t texts = 0;
    std::size_t points = 0;
};

// One drawing after the load steps, ready to be applied.
struct OpenedDrawing {
    std::filesystem::path path;
    std::string source;                                                // "ztd", "cache" or "file"
    double seconds = 0.0;                                              // reading time
    nlohmann::ordered_json record = nlohmann::ordered_json::object();  // the .ztd record; empty for "file"
    std::size_t read_count = 0;                                        // features as read, before cleaning
    std::size_t outliers = 0;
    std::size_t duplicates = 0;
    // What the reader had to leave out, one sentence each (LoadResult::warnings); kind "warn".
    std::vector<std::string> warnings;
    std::vector<Feature> features;    // cleaned
    std::vector<std::string> layers;  // distinct, sorted by code point
    FeatureCounts counts;             // of the cleaned features
    // The coordinate-system decision: state to apply, guess line, settled (false: ask for the
    // province), remember (store state for this file with remember_crs).
    CrsDecision decision;
    std::vector<CrsLine> log;  // the decision's lines, then the "Đã bỏ …" lines
    // "Đã mở từ {source} trong {seconds} giây — … lớp.", kind "ok"; with reader warnings it adds
    // that the drawing is not whole with the first of them, and is of kind "warn".
    CrsLine summary;

    // Every line in the order the window logs them: the reader's warnings, the decision's, the
    // summary, the "Đã bỏ …".
    std::vector<CrsLine> window_log() const;
};

// Cleans, counts and decides for a file already read (seconds: how long reading took).
// Cancelled between the steps when the feedback is cancelled.
OpenedDrawing prepare_drawing(const std::filesystem::path& path, LoadResult loaded, double seconds,
                              const CrsState& current, const RememberedCrs& remembered, Feedback* feedback = nullptr);

// read_any (log receives its texts), then prepare_drawing. Throws the reader's own Error
// unchanged (the window prefixes "Không mở được file: "), OdaNotFound, DgnV8Error, or Cancelled.
// Progress: reading up to 0.75, then cleaning and the decision.
OpenedDrawing open_drawing(const OpenRequest& request, const LoadLog& log = {}, Feedback* feedback = nullptr);

// The imagery step of the coordinate decision (settle_by_imagery) for a drawing opened with this
// request: nothing happens unless the decision left it pending; otherwise the decision and its
// log lines are replaced. Slow (tiles over the network): the window runs it on its load worker
// after open_drawing, the tool unless told not to. Throws Cancelled only.
void settle_by_imagery(OpenedDrawing& d, const OpenRequest& request, Basemap& basemap, const ProgressFn& progress = {},
                       Feedback* feedback = nullptr);

// How the summary names a source tag: "file .ztd", "bộ nhớ đệm", "file gốc".
std::string_view source_label(std::string_view tag);

// "Đã mở từ {source label} trong {seconds, one decimal} giây — {polygons} vùng, {lines} đường,
// {texts} chữ, {layers} lớp."
std::string summary_text(std::string_view source, double seconds, const FeatureCounts& counts, std::size_t layers);

}  // namespace dovivi
