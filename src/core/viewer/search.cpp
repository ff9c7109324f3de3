#include "core/viewer/search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/model/utf8.hpp"

namespace dovivi::viewer {

namespace {

// Substring test that stays linear in the text whatever the query: a pasted 10,000-character
// query over a long text must not take |text| × |query| steps, as a naive search can.
class Substring {
  public:
    explicit Substring(std::string_view q) : m_q(q) {
        if (q.size() <= SHORT) return;
        // Knuth-Morris-Pratt failure table.
        m_fail.assign(q.size(), 0);
        for (std::size_t i = 1, k = 0; i < q.size(); ++i) {
            while (k > 0 && q[i] != q[k]) k = m_fail[k - 1];
            if (q[i] == q[k]) ++k;
            m_fail[i] = k;
        }
    }
    bool in(std::string_view h) const {
        if (h.size() < m_q.size()) return false;
        if (m_q.size() <= SHORT) return h.find(m_q) != std::string_view::npos;
        for (std::size_t i = 0, k = 0; i < h.size(); ++i) {
            while (k > 0 && h[i] != m_q[k]) k = m_fail[k - 1];
            if (h[i] == m_q[k] && ++k == m_q.size()) return true;
        }
        return false;
    }

  private:
    static constexpr std::size_t SHORT = 16;  // find's worst case is then at most 16 steps per byte
    std::string_view m_q;
    std::vector<std::size_t> m_fail;
};

// The layer's name from the scene's short layer table rather than from the feature, which
// would cost a cache miss per result; a feature on an unlisted layer is never visible anyway.
const std::string& layer_name(const Scene& scene, std::int32_t pos, const Feature& f) {
    const auto& layers = scene.layers();
    return pos >= 0 && std::size_t(pos) < layers.size() ? layers[std::size_t(pos)] : f.layer;
}

// Reorders results by a stable sort on their positions (less compares two positions), moving
// each result once.
template <class Less>
void put_in_order(std::vector<SearchResult>& results, Less less) {
    std::vector<std::size_t> order(results.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<SearchResult> sorted;
    sorted.reserve(results.size());
    for (const std::size_t i : order) sorted.push_back(std::move(results[i]));
    results = std::move(sorted);
}

std::string single_line(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

}  // namespace

std::string count_label(const ResultList& list) {
    std::string s = list.heading + ": " + fmt_grouped(double(list.results.size()), 0) + " kết quả";
    if (list.results.size() > MAX_RESULTS) s += " · hiện " + std::to_string(MAX_RESULTS) + " đầu tiên";
    return s;
}

std::string area_cell(const SearchResult& r) {
    return r.area ? fmt_grouped(*r.area, 1) : std::string();
}

std::optional<double> parse_num(std::string_view text) {
    std::string s;
    for (const char c : trim(text)) {
        if (c == ' ') continue;
        s += c == ',' ? '.' : c;
    }
    if (s.empty()) return std::nullopt;
    const auto v = parse_double(s);
    if (!v) throw ValueError(std::string(AREA_NOT_A_NUMBER));
    return v;
}

std::optional<ResultList> text_search(const Scene& scene, std::shared_ptr<const TextIndex>& index,
                                      std::string_view query, bool contains) {
    const std::string typed = to_valid_utf8(trim(query));
    const std::string q = search_lower(typed);
    if (q.empty() || !scene.has_data()) return std::nullopt;
    const SceneTexts& tx = scene.texts();
    if (!index || !index->indexes(scene)) index = TextIndex::build(scene);
    const TextIndex& ix = *index;

    // A query typed without diacritics searches the folded texts, so "tran" finds "Trần"; one
    // with diacritics matches them exactly, so "trần" does not find "trấn".
    const std::string qf = search_fold(q);
    const bool folded = qf == q;
    auto hay = [&](std::size_t i) { return folded ? ix.folded(i) : ix.lowered(i); };
    const bool substring = contains || !is_single_token(q);

    std::vector<std::uint32_t> hits;
    const auto& vis = scene.text_vis();
    if (!substring) {
        for (const std::uint32_t i : ix.with_token(q, folded))
            if (vis[i]) hits.push_back(i);
    } else {
        const Substring needle(q);
        for (std::size_t i = 0; i < ix.count(); ++i)
            if (vis[i] && needle.in(hay(i))) hits.push_back(std::uint32_t(i));
    }

    // Results are made in scene order, which walks the features front to back, and only then
    // put in order: exact matches first, then shorter texts, scene order on ties.
    ResultList list;
    list.heading = "“" + typed + "”";
    list.results.reserve(hits.size());
    std::vector<std::uint64_t> rank;
    rank.reserve(hits.size());
    for (const std::uint32_t i : hits) {
        SearchResult& r = list.results.emplace_back();
        r.text = single_line(ix.text(i));
        r.layer = layer_name(scene, tx.text_layer[i], *tx.texts[i]);
        r.area = ix.parcel_area(i);
        r.point = tx.text_xy[i];
        const bool exact = hay(i) == (folded ? qf : q);
        rank.push_back((std::uint64_t(exact ? 0 : 1) << 32) | ix.length(i));
    }
    put_in_order(list.results, [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    return list;
}

std::optional<ResultList> area_search(const Scene& scene, std::shared_ptr<const TextIndex>& index,
                                      std::string_view amin, std::string_view amax, AreaSource source) {
    if (!scene.has_data()) return std::nullopt;
    const auto lo_v = parse_num(amin);
    const auto hi_v = parse_num(amax);
    if (!lo_v && !hi_v) throw ValueError(std::string(AREA_EMPTY));
    const double lo = lo_v.value_or(0.0);
    const double hi = hi_v.value_or(std::numeric_limits<double>::infinity());

    ResultList list;
    list.heading = fmt_grouped(lo, 0) + " – " + (hi_v ? fmt_grouped(hi, 0) : std::string("∞")) + " m²";
    if (source != AreaSource::poly) {
        const SceneTexts& tx = scene.texts();
        if (!index || !index->indexes(scene)) index = TextIndex::build(scene);
        const auto& vis = scene.text_vis();
        for (const ParcelEntry& e : index->parcels()) {
            if (!vis[e.text] || !(lo <= e.area && e.area <= hi)) continue;
            SearchResult& r = list.results.emplace_back();
            const std::string_view number = index->parcel_number(e.text), text = trim(index->text(e.text));
            r.text.reserve(16 + number.size() + text.size());
            r.text.append("Thửa ").append(number).append(" · ").append(text);
            r.layer = layer_name(scene, tx.text_layer[e.text], *tx.texts[e.text]);
            r.area = e.area;
            r.point = tx.text_xy[e.text];
        }
    }
    if (source != AreaSource::label) {
        const SceneShapes& sh = scene.shapes();
        const auto& vis = scene.shape_vis();
        for (std::size_t i = 0; i < sh.count(); ++i) {
            if (!vis[i] || !sh.is_poly[i] || sh.big[i]) continue;
            const double a = sh.area[i];
            if (!(lo <= a && a <= hi)) continue;
            const Box& b = sh.bb[i];
            SearchResult& r = list.results.emplace_back();
            r.layer = layer_name(scene, sh.shape_layer[i], *sh.shapes[i]);
            r.text = "Vùng · " + r.layer;
            r.area = a;
            r.point = Point{(b.xmin + b.xmax) / 2.0, (b.ymin + b.ymax) / 2.0};
            r.shape = i;
        }
    }
    // Stable: equal areas keep their order, so labels stay before polygons.
    put_in_order(list.results,
                 [&](std::size_t a, std::size_t b) { return *list.results[a].area < *list.results[b].area; });
    return list;
}

Placement goto_result(const Scene& scene, const ShapeIndex* index, const SearchResult& r, const View& current,
                      const ConverterFactory& conv) {
    Placement pl;
    pl.view = current;
    const SceneShapes& sh = scene.shapes();
    if (r.shape && *r.shape < sh.count()) {
        const Box& b = sh.bb[*r.shape];
        const double pad = std::max(b.xmax - b.xmin, b.ymax - b.ymin) * 0.6 + 10.0;
        pl.view = zoom_to(current, Box{b.xmin - pad, b.ymin - pad, b.xmax + pad, b.ymax + pad}, 1.0);
        pl.selected = r.shape;
        pl.info = info_text(scene, pl.selected, r.point, std::nullopt, conv);
        return pl;
    }
    pl.marker = r.point;
    pl.view.cx = r.point.x;
    pl.view.cy = r.point.y;
    pl.view.s = std::max(current.s, std::min(current.w, current.h) / 120.0);
    pl.selected = polygon_at(scene, index, r.point);
    pl.info = info_text(scene, pl.selected, r.point, r.text, conv);
    return pl;
}

}  // namespace dovivi::viewer
