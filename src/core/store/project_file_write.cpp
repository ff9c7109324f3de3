// Writing .ztd files: the features as columns, the record and the JSON members, deflated into
// one archive that replaces the target in one step.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/model/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/store/feature_json.hpp"
#include "core/store/npy.hpp"
#include "core/store/project_file.hpp"
#include "core/store/project_file_layout.hpp"
#include "core/store/zip_container.hpp"

namespace dovivi {

namespace fs = std::filesystem;
using npy::Dtype;
using ztd::MAX_RECORD_DEPTH;
using ztd::SEP;

namespace {

// Compression level of every member: a cache file is written while the user waits for the
// drawing, and the fastest level costs about a third less time than level 6 for files some
// 6% larger that inflate just as fast.
constexpr int ZIP_LEVEL = 1;

// The little-endian bytes of a column; on little-endian hosts the column's own memory.
template <class T>
std::string_view le_bytes(const std::vector<T>& v, std::string& scratch) {
    // The returned view owns nothing: it points into v or, for swapped multi-byte values, into
    // scratch, so it holds good only until either is changed. Single-byte types have no byte order
    // and take the direct path on any host.
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
        return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
    } else {
        // Each value is copied out, reversed and copied back through memcpy, so v itself stays in
        // host order.
        scratch.resize(v.size() * sizeof(T));
        for (std::size_t i = 0; i < v.size(); ++i) {
            char b[sizeof(T)];
            std::memcpy(b, &v[i], sizeof(T));
            std::reverse(b, b + sizeof(T));
            std::memcpy(scratch.data() + i * sizeof(T), b, sizeof(T));
        }
        return scratch;
    }
}

// The text as an item of a joined list: separators inside it become spaces.
void append_item(std::string& out, std::string_view s) {
    // Remembering where this item begins keeps the replacement away from the separators already in
    // out, which divide the earlier items.
    std::size_t start = out.size();
    append_valid_utf8(out, s);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), SEP, ' ');
}

// The record as one line: ", " and ": " separators, non-ASCII kept, floats as
// append_json_number writes them.
void append_record(std::string& out, const ZtdRecord& v, int depth) {
    // The check runs on entry for scalars too, with the outermost value at depth 0, so a value at
    // depth MAX_RECORD_DEPTH is still written and one level deeper throws. It also bounds the
    // recursion.
    if (depth > MAX_RECORD_DEPTH) throw Error("Thông tin kèm theo của file .ztd lồng nhau quá sâu.");
    switch (v.type()) {
        case ZtdRecord::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                append_json_string(out, to_valid_utf8(key));
                out += ": ";
                append_record(out, item, depth + 1);
            }
            out += '}';
            break;
        }
        case ZtdRecord::value_t::array: {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ", ";
                append_record(out, v[i], depth + 1);
            }
            out += ']';
            break;
        }
        case ZtdRecord::value_t::string:
            append_json_string(out, to_valid_utf8(v.get_ref<const std::string&>()));
            break;
        case ZtdRecord::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case ZtdRecord::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        // Unsigned values have their own case because those above the int64 maximum would turn
        // negative if read through the signed one.
        case ZtdRecord::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case ZtdRecord::value_t::number_float:
            append_json_number(out, v.get<double>());
            break;
        case ZtdRecord::value_t::null:
            out += "null";
            break;
        // Binary and discarded values end here, as JSON text has no form for them.
        default:
            throw Error("Thông tin kèm theo của file .ztd có giá trị không ghi được.");
    }
}

}  // namespace

namespace detail {

// Walks the value recursively and appends to one shared string, throwing on excessive depth or an
// unwritable type. Nothing partial reaches the caller, because out is local until the return.
std::string json_arr(const nlohmann::json& value) {
    std::string out;
    // The members only ever hold numbers in nested arrays and objects.
    struct Walk {
        std::string& out;
        void operator()(const nlohmann::json& v, int depth) {
            if (depth > MAX_RECORD_DEPTH) throw Error("Dữ liệu JSON lồng nhau quá sâu.");
            if (v.is_array()) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ", ";
                    (*this)(v[i], depth + 1);
                }
                out += ']';
            } else if (v.is_object()) {
                out += '{';
                bool first = true;
                for (const auto& [k, item] : v.items()) {
                    if (!first) out += ", ";
                    first = false;
                    append_json_string(out, k, true);
                    out += ": ";
                    (*this)(item, depth + 1);
                }
                out += '}';
            } else if (v.is_number_float()) {
                append_json_number(out, v.get<double>());
            } else if (v.is_number_unsigned()) {
                // This test has to come before is_number_integer, which is also true for unsigned
                // values: 18446744073709551615 would otherwise be read as int64 and written as -1.
                out += std::to_string(v.get<std::uint64_t>());
            } else if (v.is_number_integer()) {
                out += std::to_string(v.get<std::int64_t>());
            } else if (v.is_string()) {
                append_json_string(out, v.get_ref<const std::string&>(), true);
            } else if (v.is_boolean()) {
                out += v.get<bool>() ? "true" : "false";
            } else if (v.is_null()) {
                out += "null";
            } else {
                throw Error("Dữ liệu JSON có giá trị không ghi được.");
            }
        }
    };
    Walk{out}(value, 0);
    return out;
}

}  // namespace detail

namespace {

// Correctly rounded to 6 decimals, ties to even (the exact binary value decides).
double round6(double x) {
    // Infinities and NaN have no decimals to round and pass through unchanged.
    if (!std::isfinite(x)) return x;
    // The longest finite double in fixed form has 309 integer digits; with a sign, the point and 6
    // decimals that makes 317 characters, so the buffer always suffices.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    double v = x;
    // Rounding happens in the text, and parsing it back gives the double nearest to that decimal.
    // For example 0.0078125, which binary holds exactly, lies midway between two candidates, is
    // written as 0.007812 and comes back as that value.
    std::from_chars(buf, res.ptr, v);
    return v;
}

// A distinct-name table sorted by code point (UTF-8 byte order is code point order).
struct CodeTable {
    // Both containers hold views, not copies, so the text handed to add must outlive the table and
    // stay unchanged.
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::int32_t> index;

    // The 0 is a placeholder until build assigns the real positions; adding a name again changes
    // nothing.
    void add(std::string_view name) { index.try_emplace(name, 0); }
    // Call once, after the last add: names is appended to, not cleared. Positions are assigned
    // after sorting, so adding "B" and then "A" gives A index 0 and B index 1, whatever order the
    // hash map yields.
    void build() {
        names.reserve(index.size());
        for (const auto& [name, i] : index) names.push_back(name);
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size(); ++i) index[names[i]] = static_cast<std::int32_t>(i);
    }
    std::string joined() const {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += SEP;
            append_item(out, names[i]);
        }
        return out;
    }
};

// Wraps each array as one .npy member of the archive, the header followed by the raw bytes. On
// big-endian hosts scratch is reused, so it holds the swapped bytes of one column at a time.
struct Writer {
    zip::Writer zip{ZIP_LEVEL};
    std::string scratch;

    template <class T>
    void column(std::string_view key, Dtype t, const std::vector<T>& v) {
        std::string h = npy::header(t, v.size());
        zip.add(std::string(key) + ".npy", {h, le_bytes(v, scratch)});
    }
    // Takes a flat x, y, x, y list and declares it as rows of two: 6 doubles become 3 rows. The
    // length must therefore be even.
    void pairs(std::string_view key, const std::vector<double>& xy) {
        std::string h = npy::header(Dtype::f8, xy.size() / 2, 2);
        zip.add(std::string(key) + ".npy", {h, le_bytes(xy, scratch)});
    }
    // Text is stored as a one-dimensional byte array whose length is the byte count, not the
    // character count.
    void blob(std::string_view key, std::string_view bytes) {
        std::string h = npy::header(Dtype::u1, bytes.size());
        zip.add(std::string(key) + ".npy", {h, bytes});
    }
};

}  // namespace

// Makes two passes over the features: the first collects the distinct layer and source names, the
// second fills the columns with indices into the sorted tables. Columns indexed by i have one
// entry per feature, while points, holes, texts and dashes are gathered in lists of their own.
std::string ztd_bytes(const std::vector<Feature>& features, const ZtdRecord& record) {
    if (!record.is_null() && !record.is_object())
        throw Error("Thông tin kèm theo của file .ztd phải là một đối tượng JSON.");
    // Working on a copy lets the version be set without touching the caller's record, and it
    // overrides any "version" the caller supplied.
    ZtdRecord meta = record.is_null() ? ZtdRecord::object() : record;
    meta["version"] = ZTD_VERSION;
    std::string meta_text;
    append_record(meta_text, meta, 0);

    const std::size_t n = features.size();
    CodeTable layers, sources;
    {
        // Neighbouring features often can share a layer or source, so comparing with the previous
        // one skips the hash lookup for a run of equal names. The pointers stay valid because
        // features is not modified.
        const std::string* last_layer = nullptr;
        const SourceText* last_source = nullptr;
        for (const Feature& f : features) {
            if (!last_layer || *last_layer != f.layer) layers.add(f.layer), last_layer = &f.layer;
            if (!last_source || *last_source != f.source) sources.add(f.source), last_source = &f.source;
        }
    }
    // Both tables must be built before the second pass, which reads their final positions.
    layers.build();
    sources.build();

    std::vector<std::uint8_t> kind(n), anchor(n), dash_screen(n), hatch_kind(n), source_u1;
    std::vector<std::int32_t> layer(n), color(n), npts(n), dash_idx(n), source_i4, hole_owner, hole_npts;
    std::vector<float> height(n), angle(n);
    std::vector<double> coords, hole_coords;
    // Up to 255 names the largest index is 254 and a byte holds it; from 256 names on the column
    // is int32. Only the chosen vector is sized, and the loop below must write to that same one.
    const bool wide_source = sources.names.size() >= 256;
    (wide_source ? source_i4.resize(n) : source_u1.resize(n));

    std::size_t total_points = 0;
    for (const Feature& f : features) total_points += f.coords.size();
    coords.resize(2 * total_points);

    std::string texts, dash_json = "[", hatch_json = "{";
    std::unordered_map<std::string, std::int32_t> dash_lookup;
    std::int32_t dash_count = 0;
    std::vector<double> rounded;
    std::string dash_key;
    std::size_t text_count = 0;
    bool any_hatch = false;

    std::size_t pt = 0;
    const std::string* last_layer = nullptr;
    const SourceText* last_source = nullptr;
    std::int32_t layer_i = 0, source_i = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Feature& f = features[i];
        // Point counts are stored as int32, so this check must precede the narrowing cast to npts
        // further down.
        if (!f.coords.empty() && f.coords.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw Error("Đối tượng có quá nhiều điểm để ghi vào file .ztd.");
        // An empty dash list is treated like none: the index becomes -1 and dash_screen keeps its
        // initial 0.
        if (f.dash && !f.dash->empty()) {
            rounded.clear();
            dash_key.clear();
            for (double v : *f.dash) {
                double r = round6(v);
                rounded.push_back(r);
                // The key is made of raw bytes, in which the two zeros differ although they
                // compare equal.
                double k = r == 0.0 ? 0.0 : r;  // -0.0 and 0.0 are the same length
                dash_key.append(reinterpret_cast<const char*>(&k), sizeof k);
            }
            // Patterns equal after rounding share one table entry: 0.50000001, 0.2 and 0.5, 0.2
            // give the same key. A new pattern gets the current count as its index, which matches
            // its place in the JSON array because the count grows only when an entry is appended.
            auto [it, added] = dash_lookup.try_emplace(dash_key, dash_count);
            if (added) {
                if (dash_count) dash_json += ", ";
                append_json_numbers(dash_json, rounded, NonFinite::spelled);
                ++dash_count;
            }
            dash_idx[i] = it->second;
            dash_screen[i] = f.dash_screen ? 1 : 0;
        } else {
            dash_idx[i] = -1;
        }
        if (f.holes) {
            for (const Ring& ring : *f.holes) {
                if (ring.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                    throw Error("Đối tượng có quá nhiều điểm để ghi vào file .ztd.");
                // The three hole lists advance together in ring order. If feature 4 has rings of 4
                // and 3 points, owners gain 4, 4, counts gain 4, 3 and hole_coords gains 14
                // doubles.
                hole_owner.push_back(static_cast<std::int32_t>(i));
                hole_npts.push_back(static_cast<std::int32_t>(ring.size()));
                for (const Point& p : ring) {
                    hole_coords.push_back(p.x);
                    hole_coords.push_back(p.y);
                }
            }
        }
        if (f.hatch) {
            // The value 0 left by initialisation means no hatch, 1 a hatch that is present but
            // empty, and 2 one with an entry in hatch_json.
            hatch_kind[i] = f.hatch->empty() ? 1 : 2;
            if (!f.hatch->empty()) {
                if (any_hatch) hatch_json += ", ";
                any_hatch = true;
                // Entries are keyed by the feature's position written as a string, so feature 7
                // appears under "7" and features without lines take no space.
                hatch_json += '"' + std::to_string(i) + "\": ";
                append_hatch_json(hatch_json, *f.hatch, NonFinite::spelled);
            }
        }
        angle[i] = static_cast<float>(f.angle);
        // An anchor without a code is stored as 0.
        anchor[i] = static_cast<std::uint8_t>(f.anchor.code().value_or(0));
        kind[i] = static_cast<std::uint8_t>(f.kind);
        if (!last_layer || *last_layer != f.layer) layer_i = layers.index.at(f.layer), last_layer = &f.layer;
        layer[i] = layer_i;
        // Packs the colour as 0xRRGGBB: red 255, green 128, blue 0 gives 16744448. With components
        // from 0 to 255 the result is never negative, which leaves -1 free to mean no colour.
        color[i] = f.color ? (f.color->r << 16) | (f.color->g << 8) | f.color->b : -1;
        height[i] = static_cast<float>(f.height);
        if (!last_source || *last_source != f.source) source_i = sources.index.at(f.source), last_source = &f.source;
        if (wide_source)
            source_i4[i] = source_i;
        else
            source_u1[i] = static_cast<std::uint8_t>(source_i);
        // No start offsets are stored: a feature's points begin after the sum of the npts before
        // it, so coords must be filled in feature order.
        npts[i] = static_cast<std::int32_t>(f.coords.size());
        for (const Point& p : f.coords) {
            coords[pt++] = p.x;
            coords[pt++] = p.y;
        }
        if (f.kind == Kind::text) {
            // Counting the texts, rather than testing whether the string is empty, keeps the
            // separator after an empty first text. The nth item thus belongs to the nth feature of
            // kind text.
            if (text_count++) texts += SEP;
            append_item(texts, f.text);
        }
    }
    // Without dashes or hatch lines these close to "[]" and "{}", which are still valid JSON.
    dash_json += ']';
    hatch_json += '}';

    Writer w;
    w.column("kind", Dtype::u1, kind);
    w.column("layer", Dtype::i4, layer);
    w.column("color", Dtype::i4, color);
    w.column("height", Dtype::f4, height);
    // Both widths use the same member name; the type in the .npy header tells them apart.
    if (wide_source)
        w.column("source", Dtype::i4, source_i4);
    else
        w.column("source", Dtype::u1, source_u1);
    w.column("npts", Dtype::i4, npts);
    w.pairs("coords", coords);
    w.column("angle", Dtype::f4, angle);
    w.column("anchor", Dtype::u1, anchor);
    w.blob("texts", texts);
    w.blob("layers", layers.joined());
    w.blob("sources", sources.joined());
    w.column("dash_idx", Dtype::i4, dash_idx);
    w.column("dash_screen", Dtype::u1, dash_screen);
    w.blob("dash_table", dash_json);
    w.column("hole_owner", Dtype::i4, hole_owner);
    w.column("hole_npts", Dtype::i4, hole_npts);
    w.pairs("hole_coords", hole_coords);
    w.column("hatch_kind", Dtype::u1, hatch_kind);
    w.blob("hatch_lines", hatch_json);
    w.blob("meta", meta_text);
    return w.zip.finish();
}

void save_ztd(const fs::path& path, const std::vector<Feature>& features, const ZtdRecord& record) {
    // The whole archive is built in memory before the path is touched, so an error thrown while
    // encoding leaves an existing file as it was.
    std::string bytes = ztd_bytes(features, record);
    write_file_atomic(path, bytes);
}

}  // namespace dovivi
