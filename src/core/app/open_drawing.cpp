/*
 * Opens a drawing in two steps: open_drawing times read_any, then prepare_drawing cleans the
 * features, counts them, decides the coordinate system and words the log. settle_by_imagery may
 * run afterwards on the same OpenedDrawing and replace that decision. One rule ties them together:
 * log begins with the decision's own lines and the removal lines follow, so window_log and
 * settle_by_imagery can split it at decision.log.size(). Change the order in which log is filled
 * and both break.
 */
#include "core/app/open_drawing.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/model/cleaning.hpp"

namespace dovivi {

namespace {

// Reading a large drawing takes about three quarters of an open; cleaning and the decision share
// the rest about equally.
constexpr double READ_SHARE = 0.75;
constexpr double CLEANING_SHARE = 0.5;  // of what follows the read

FeatureCounts count_kinds(const std::vector<Feature>& features) {
    FeatureCounts c;
    for (const Feature& f : features) {
        switch (f.kind) {
            case Kind::polygon:
                ++c.polygons;
                break;
            case Kind::line:
                ++c.lines;
                break;
            case Kind::text:
                ++c.texts;
                break;
            case Kind::point:
                ++c.points;
                break;
        }
    }
    return c;
}

// One decimal with "." whatever the locale (the window's process runs under the user's).
std::string one_decimal(double v) {
    // Fixed notation of a huge value needs more room than this: 1e100 takes 103 characters,
    // to_chars reports an error and the result is "0.0".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "0.0";
    return std::string(buf, end);
}

}  // namespace

// Any tag other than "ztd" and "cache" counts as the original file.
std::string_view source_label(std::string_view tag) {
    if (tag == "ztd") return "file .ztd";
    if (tag == "cache") return "bộ nhớ đệm";
    return "file gốc";
}

// Points are counted in FeatureCounts but not mentioned in the sentence.
std::string summary_text(std::string_view source, double seconds, const FeatureCounts& counts, std::size_t layers) {
    return "Đã mở từ " + std::string(source_label(source)) + " trong " + one_decimal(seconds) + " giây — " +
           group_thousands(counts.polygons) + " vùng, " + group_thousands(counts.lines) + " đường, " +
           group_thousands(counts.texts) + " chữ, " + std::to_string(layers) + " lớp.";
}

std::vector<CrsLine> OpenedDrawing::window_log() const {
    const std::size_t decided = decision.log.size();
    std::vector<CrsLine> out;
    for (const std::string& w : warnings) out.push_back({w, "warn"});
    // With one warning, two decision lines and one removal line, the result is warning, decision,
    // decision, summary, removal. The min keeps the split inside log should it be shorter than the
    // decision's own list.
    out.insert(out.end(), log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(decided, log.size())));
    out.push_back(summary);
    out.insert(out.end(), log.begin() + static_cast<std::ptrdiff_t>(std::min(decided, log.size())), log.end());
    return out;
}

OpenedDrawing prepare_drawing(const std::filesystem::path& path, LoadResult loaded, double seconds,
                              const CrsState& current, const RememberedCrs& remembered, Feedback* feedback) {
    OpenedDrawing d;
    d.path = path;
    d.source = std::move(loaded.source);
    d.seconds = seconds;
    d.record = std::move(loaded.record);
    // Must be taken before the features are moved into clean_drawing below.
    d.read_count = loaded.features.size();
    d.warnings = std::move(loaded.warnings);

    CrsDecisionInput in;
    if (d.record.is_object()) in.file_record = d.record;
    in.remembered = remembered.for_file;
    in.last = remembered.last;
    in.current = current;

    check_cancel(feedback);
    report(feedback, 0.0, "Đang làm sạch bản vẽ…");
    // Cleaning visits every feature anyway: what the decision reads of them is taken on the way.
    DrawingScanner scanner(feedback);
    // Asked before cleaning, because the scanner can only gather during that one pass. If the
    // decision needs nothing from the features, no scanner is passed and in.gathered stays as it
    // was.
    const bool gather = decision_reads_features(in);
    CleanedDrawing cleaned = clean_drawing(std::move(loaded.features), gather ? &scanner : nullptr);
    d.outliers = cleaned.outliers;
    d.duplicates = cleaned.duplicates;
    d.features = std::move(cleaned.kept);
    if (gather) in.gathered = std::move(scanner).finish(cleaned.extent);
    check_cancel(feedback);

    d.layers = layer_names(d.features);
    d.counts = count_kinds(d.features);

    report(feedback, CLEANING_SHARE, "Đang xác định hệ tọa độ…");
    // Set only now, so that the decision sees the cleaned features and not the junk.
    in.features = d.features;
    d.decision = _apply_crs(in);
    check_cancel(feedback);

    // The decision's lines go in first; the removal lines are appended after them.
    d.log = d.decision.log;
    if (d.outliers > 0)
        d.log.push_back(
            {"Đã bỏ " + group_thousands(d.outliers) + " đối tượng rác nằm lệch xa vùng bản đồ chính.", "info"});
    if (d.duplicates > 0)
        d.log.push_back(
            {"Đã bỏ " + group_thousands(d.duplicates) + " đối tượng vẽ trùng khít nhau (bản vẽ ghép chồng 2 lần).",
             "info"});
    d.summary = {summary_text(d.source, d.seconds, d.counts, d.layers.size()), "ok"};
    // A drawing the reader could not read whole is never announced as a plain success.
    if (!d.warnings.empty()) {
        // The status line shows the summary alone: it names what was lost, not only that something was.
        d.summary.text += " Bản vẽ chưa đầy đủ: " + d.warnings.front();
        // The first warning is already quoted, so three warnings give "2 cảnh báo khác".
        if (d.warnings.size() > 1)
            d.summary.text += " (và " + group_thousands(d.warnings.size() - 1) + " cảnh báo khác trong nhật ký)";
        d.summary.kind = "warn";
    }
    report(feedback, 1.0);
    return d;
}

void settle_by_imagery(OpenedDrawing& d, const OpenRequest& request, Basemap& basemap, const ProgressFn& progress,
                       Feedback* feedback) {
    if (!d.decision.settling.imagery_pending) return;
    // The very input prepare_drawing decided from.
    CrsDecisionInput in;
    if (d.record.is_object()) in.file_record = d.record;
    in.features = d.features;
    in.remembered = request.remembered.for_file;
    in.last = request.remembered.last;
    in.current = request.current;
    // Measured while d still holds the old decision, since its length marks where the removal
    // lines begin.
    const std::size_t decided = std::min(d.decision.log.size(), d.log.size());
    // The overload that takes a CrsDecisionInput, not a recursive call.
    CrsDecision again = settle_by_imagery(in, d.decision, basemap, progress, feedback);
    std::vector<CrsLine> log = again.log;
    // If the old decision had two lines of three and the new one has four, the log ends up with
    // five: four new, then the kept removal line.
    log.insert(log.end(), d.log.begin() + static_cast<std::ptrdiff_t>(decided), d.log.end());
    d.decision = std::move(again);
    d.log = std::move(log);
}

OpenedDrawing open_drawing(const OpenRequest& request, const LoadLog& log, Feedback* feedback) {
    const auto t0 = std::chrono::steady_clock::now();
    LoadResult loaded;
    {
        // The braces end the reading stage before the next one opens for the remaining quarter.
        Feedback::Stage stage(feedback, 0.0, READ_SHARE);
        loaded = read_any(request.path, request.use_cache, log, feedback);
    }
    // Covers read_any alone, so the time shown to the user leaves out cleaning and the decision.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Feedback::Stage stage(feedback, READ_SHARE, 1.0);
    return prepare_drawing(request.path, std::move(loaded), seconds, request.current, request.remembered, feedback);
}

}  // namespace dovivi
