#pragma once
// Text search through the token index, area search from parcel labels and from polygons, the
// result list with its count label, and going to a result. Everything looks only at visible
// layers, through the scene's visibility at the time of the call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"
#include "core/render/scene.hpp"
#include "core/render/shape_index.hpp"
#include "core/render/view.hpp"
#include "core/viewer/identify.hpp"
#include "core/viewer/search_index.hpp"
#include "core/viewer/viewport.hpp"

namespace dovivi::viewer {

// Hints shown in the count label when the area bounds cannot be used.
inline constexpr std::string_view AREA_NOT_A_NUMBER = "Diện tích phải là số, ví dụ 200 hoặc 1500.5";
inline constexpr std::string_view AREA_EMPTY = "Nhập diện tích từ – đến (m²).";

// One finding. Text results have no shape; polygon results carry their shape index.
struct SearchResult {
    std::string text;  // the list's first column
    std::string layer;
    std::optional<double> area;  // m²
    Point point;                 // where to go
    std::optional<std::size_t> shape;
    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// Every result of one search (also those beyond the MAX_RESULTS listed rows) and its heading.
struct ResultList {
    std::string heading;
    std::vector<SearchResult> results;
};

// "{heading}: {n} kết quả", n comma-grouped, plus " · hiện 1000 đầu tiên" beyond MAX_RESULTS.
std::string count_label(const ResultList& list);
// The area column: comma-grouped with one decimal, empty without an area.
std::string area_cell(const SearchResult& r);

// An area bound as typed: spaces deleted, "," read as "."; no value when empty. Throws
// ValueError AREA_NOT_A_NUMBER when the rest is not a number.
std::optional<double> parse_num(std::string_view text);

// Text search: the query trimmed and lower-cased; a single token matches whole tokens, anything
// else (or contains = true) matches as a substring. A query without diacritics also finds texts
// with them. Exact matches first, then shorter texts; scene order on ties. index is built on
// first use and rebuilt when it belongs to other texts. No value when the query is empty or the
// scene has no data; an empty list means nothing was found. Never throws on any query.
std::optional<ResultList> text_search(const Scene& scene, std::shared_ptr<const TextIndex>& index,
                                      std::string_view query, bool contains = false);

enum class AreaSource { label, poly, both };

// Area search between the typed bounds (m², inclusive; a missing bound is 0 or +∞), smallest
// area first. Labels are read through the text index, built here when missing as for text
// search. No value without data. Throws ValueError AREA_NOT_A_NUMBER or AREA_EMPTY.
std::optional<ResultList> area_search(const Scene& scene, std::shared_ptr<const TextIndex>& index,
                                      std::string_view amin, std::string_view amax,
                                      AreaSource source = AreaSource::both);

// Where the view goes and what it shows for a search result or a located position.
struct Placement {
    View view;                            // new centre and scale; canvas size unchanged
    std::optional<std::size_t> selected;  // shape to outline
    std::optional<Point> marker;          // point to ring
    std::vector<InfoRun> info;            // the info text to show
    bool show_info_tab = false;           // switch to the info tab (else stay on the search tab)
};

// Selecting a result row: a polygon fills the view with a margin, a text centres on its point
// without zooming out and outlines the smallest polygon under it. Never throws.
Placement goto_result(const Scene& scene, const ShapeIndex* index, const SearchResult& r, const View& current,
                      const ConverterFactory& conv);

}  // namespace dovivi::viewer
