#include "core/viewer/search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/model/utf8.hpp"

namespace dovivi::viewer {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        std::size_t j = i;
        if (!is_space(next_code_point(s, j))) break;
        i = j;
    }
    return i;
}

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

std::string single_line(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Stable: exact matches first, then by length in code points.
void order_matches(std::vector<SearchResult>& results, std::vector<std::pair<bool, std::uint32_t>>& keys) {
    std::vector<std::size_t> order(results.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a].first != keys[b].first) return keys[a].first;
        return keys[a].second < keys[b].second;
    });
    std::vector<SearchResult> sorted;
    sorted.reserve(results.size());
    for (const std::size_t i : order) sorted.push_back(std::move(results[i]));
    results = std::move(sorted);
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

std::optional<ParcelLabel> parse_parcel(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!is_digit(s[i]) || (i > 0 && is_digit(s[i - 1]))) continue;
        std::size_t j = i;
        while (j < s.size() && is_digit(s[j])) ++j;
        std::size_t k = skip_spaces(s, j);
        if (k >= s.size() || s[k] != '/') continue;
        k = skip_spaces(s, k + 1);
        if (k >= s.size() || !is_digit(s[k])) continue;
        std::size_t e = k;
        while (e < s.size() && is_digit(s[e])) ++e;
        if (e + 1 < s.size() && (s[e] == '.' || s[e] == ',') && is_digit(s[e + 1])) {
            e += 1;
            while (e < s.size() && is_digit(s[e])) ++e;
        }
        std::string area(s.substr(k, e - k));
        std::replace(area.begin(), area.end(), ',', '.');
        const auto v = parse_double(area);
        if (!v) continue;  // digits always read; kept for safety
        return ParcelLabel{std::string(s.substr(i, j - i)), *v};
    }
    return std::nullopt;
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
    if (!index || !index->indexes(tx)) index = TextIndex::build(tx);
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

    ResultList list;
    list.heading = "“" + typed + "”";
    list.results.reserve(hits.size());
    std::vector<std::pair<bool, std::uint32_t>> keys;
    keys.reserve(hits.size());
    for (const std::uint32_t i : hits) {
        const Feature& f = *tx.texts[i];
        SearchResult r;
        r.text = single_line(f.text);
        r.layer = f.layer;
        if (auto p = parse_parcel(f.text)) r.area = p->area;
        r.point = tx.text_xy[i];
        list.results.push_back(std::move(r));
        keys.emplace_back(hay(i) == q, ix.length(i));
    }
    order_matches(list.results, keys);
    return list;
}

std::optional<ResultList> area_search(const Scene& scene, std::string_view amin, std::string_view amax,
                                      AreaSource source) {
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
        const auto& vis = scene.text_vis();
        for (std::size_t i = 0; i < tx.count(); ++i) {
            if (!vis[i]) continue;
            const Feature& f = *tx.texts[i];
            const auto p = parse_parcel(f.text);
            if (!p || !(lo <= p->area && p->area <= hi)) continue;
            list.results.push_back({"Thửa " + p->number + " · " + std::string(trim(f.text)), f.layer, p->area,
                                    tx.text_xy[i], std::nullopt});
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
            const std::string& layer = sh.shapes[i]->layer;
            list.results.push_back(
                {"Vùng · " + layer, layer, a, Point{(b.xmin + b.xmax) / 2.0, (b.ymin + b.ymax) / 2.0}, i});
        }
    }
    std::stable_sort(list.results.begin(), list.results.end(),
                     [](const SearchResult& a, const SearchResult& b) { return *a.area < *b.area; });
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
