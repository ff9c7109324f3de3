// Reading .ztd files: the archive's members checked against one another before any feature
// is built, then the features made in one pass over the columns.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/model/byte_reader.hpp"
#include "core/model/saturating.hpp"
#include "core/model/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/platform/memory_hint.hpp"
#include "core/platform/platform.hpp"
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

constexpr std::size_t KIND_COUNT = 4;

// A project's members unpack to many times its size when the drawing is regular (a grid of
// short lines packs 33 to 1, a long repeated text a thousand to 1), so no ratio to the file's
// size bounds them. What does: each member's declared size must be one its compressed bytes can
// unpack to, its size must fit the counts the other members give, and everything together
// (the file, its unpacked members and the features built from them) must fit the memory the
// process can have. Nothing is unpacked or built before that is known.
// The longest array header a member may carry before its data: a version 1.0 header is at
// most 10 + 65535 bytes; the writers of these files use 128.
constexpr std::uint64_t MAX_NPY_HEADER = 12 + 65535;

[[noreturn]] void damaged(const std::string& why) {
    throw Error("File .ztd bị hỏng: " + why + ".");
}

// Refuses, before allocating it, what the process could never hold.
void check_memory(std::uint64_t needed) {
    if (needed > detail::memory_ceiling()) throw OutOfMemory(needed);
}

// "8.4 MB", or "5 KB" below a megabyte.
std::string size_text(std::uint64_t bytes) {
    char buf[32];
    if (bytes >= 1'000'000)
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.0f KB", std::max(1.0, static_cast<double>(bytes) / 1e3));
    return buf;
}

// Reads points straight from the coordinate bytes into a Ring without zero-filling it first.
struct PointReader {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Point;
    using difference_type = std::ptrdiff_t;
    using pointer = const Point*;
    using reference = Point;
    const char* p = nullptr;

    Point operator*() const { return {load_le<double>(p), load_le<double>(p + 8)}; }
    Point operator[](difference_type k) const { return *(*this + k); }
    PointReader& operator++() {
        p += 16;
        return *this;
    }
    PointReader operator++(int) {
        PointReader old = *this;
        p += 16;
        return old;
    }
    PointReader& operator--() {
        p -= 16;
        return *this;
    }
    PointReader operator--(int) {
        PointReader old = *this;
        p -= 16;
        return old;
    }
    PointReader& operator+=(difference_type k) {
        p += 16 * k;
        return *this;
    }
    PointReader& operator-=(difference_type k) {
        p -= 16 * k;
        return *this;
    }
    friend PointReader operator+(PointReader a, difference_type k) { return a += k; }
    friend PointReader operator+(difference_type k, PointReader a) { return a += k; }
    friend PointReader operator-(PointReader a, difference_type k) { return a -= k; }
    friend difference_type operator-(PointReader a, PointReader b) { return (a.p - b.p) / 16; }
    friend bool operator==(PointReader a, PointReader b) { return a.p == b.p; }
    friend auto operator<=>(PointReader a, PointReader b) { return a.p <=> b.p; }
};

Ring read_ring(const char* data, std::size_t first, std::size_t count) {
    PointReader b{data + first * 16};
    return Ring(b, b + static_cast<std::ptrdiff_t>(count));
}

// Splits a joined text list; an empty blob is one empty item.
std::vector<std::string_view> split_items(std::string_view blob) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        const void* hit = blob.size() > start ? std::memchr(blob.data() + start, SEP, blob.size() - start) : nullptr;
        if (!hit) break;
        std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - blob.data());
        items.push_back(blob.substr(start, pos - start));
        start = pos + 1;
    }
    items.push_back(blob.substr(start));
    return items;
}

// A reader of the two numeric JSON members (line patterns, hatch lines): only arrays of
// numbers, an object of such arrays, and the NaN/Infinity spellings their writer may use.
class NumJson {
  public:
    NumJson(std::string_view s, const char* member) : m_s(s), m_member(member) {}

    void ws() {
        while (m_pos < m_s.size() &&
               (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }
    bool accept(char c) {
        ws();
        if (m_pos < m_s.size() && m_s[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!accept(c)) fail();
    }
    void end() {
        ws();
        if (m_pos != m_s.size()) fail();
    }
    [[noreturn]] void fail() const { damaged(std::string("thành phần ") + m_member + " không phải JSON hợp lệ"); }

    double number() {
        ws();
        std::string_view rest = m_s.substr(m_pos);
        for (auto [word, value] : {std::pair<std::string_view, double>{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                   {"Infinity", std::numeric_limits<double>::infinity()},
                                   {"-Infinity", -std::numeric_limits<double>::infinity()}}) {
            if (rest.substr(0, word.size()) == word) {
                m_pos += word.size();
                return value;
            }
        }
        // JSON's grammar, stricter than from_chars: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        std::size_t i = 0;
        auto digit = [&](std::size_t k) { return k < rest.size() && rest[k] >= '0' && rest[k] <= '9'; };
        if (i < rest.size() && rest[i] == '-') ++i;
        if (!digit(i)) fail();
        if (rest[i] == '0')
            ++i;
        else
            while (digit(i)) ++i;
        if (i < rest.size() && rest[i] == '.') {
            ++i;
            if (!digit(i)) fail();
            while (digit(i)) ++i;
        }
        if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
            ++i;
            if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
            if (!digit(i)) fail();
            while (digit(i)) ++i;
        }
        double v = 0;
        auto res = std::from_chars(rest.data(), rest.data() + i, v);
        if (res.ec == std::errc::result_out_of_range) {
            // A number beyond the double range reads as infinity, one below it as zero: the
            // nearest value there is, not damage.
            bool neg = rest[0] == '-';
            bool tiny = rest.substr(0, i).find_first_of("eE") != std::string_view::npos &&
                        rest.substr(0, i).find("e-") != std::string_view::npos;
            v = tiny ? (neg ? -0.0 : 0.0) : (neg ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
        } else if (res.ec != std::errc() || res.ptr != rest.data() + i) {
            fail();
        }
        m_pos += i;
        return v;
    }

    // [n, n, ...]
    std::vector<double> numbers() {
        std::vector<double> out;
        expect('[');
        if (accept(']')) return out;
        do {
            out.push_back(number());
        } while (accept(','));
        expect(']');
        return out;
    }

    // A key of the hatch-line object: the decimal feature index, or no value for a key
    // that is no canonical decimal number (its writer never makes one; it is ignored).
    std::optional<std::size_t> key() {
        ws();
        if (m_pos >= m_s.size() || m_s[m_pos] != '"') fail();
        std::size_t end = m_s.find('"', m_pos + 1);
        if (end == std::string_view::npos) fail();
        std::string_view k = m_s.substr(m_pos + 1, end - m_pos - 1);
        if (k.find('\\') != std::string_view::npos) fail();
        m_pos = end + 1;
        std::size_t v = 0;
        if (k.empty() || k.size() > 18 || (k.size() > 1 && k[0] == '0')) return std::nullopt;
        for (char c : k) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::size_t>(c - '0');
        }
        return v;
    }

  private:
    std::string_view m_s;
    const char* m_member;
    std::size_t m_pos = 0;
};

std::vector<std::vector<double>> parse_dash_table(std::string_view s) {
    NumJson j(s, "dash_table");
    std::vector<std::vector<double>> table;
    j.expect('[');
    if (!j.accept(']')) {
        do {
            table.push_back(j.numbers());
        } while (j.accept(','));
        j.expect(']');
    }
    j.end();
    return table;
}

// Fills the hatch of every feature of hatch kind 2 that has an entry; others keep theirs.
void parse_hatch_lines(std::string_view s, const std::uint8_t* hatch_kind, std::vector<Feature>& features) {
    NumJson j(s, "hatch_lines");
    j.expect('{');
    if (!j.accept('}')) {
        do {
            auto idx = j.key();
            j.expect(':');
            std::vector<HatchLine> lines;
            j.expect('[');
            if (!j.accept(']')) {
                do {
                    HatchLine h;
                    j.expect('[');
                    h.angle = j.number();
                    j.expect(',');
                    h.base_x = j.number();
                    j.expect(',');
                    h.base_y = j.number();
                    j.expect(',');
                    h.offset_x = j.number();
                    j.expect(',');
                    h.offset_y = j.number();
                    j.expect(',');
                    h.dashes = j.numbers();
                    j.expect(']');
                    lines.push_back(std::move(h));
                } while (j.accept(','));
                j.expect(']');
            }
            if (idx && *idx < features.size() && hatch_kind[*idx] == 2) features[*idx].hatch = std::move(lines);
        } while (j.accept(','));
        j.expect('}');
    }
    j.end();
}

struct Member {
    zip::Buffer bytes;
    npy::Array array;
    const char* data() const { return array.data.data(); }
    std::size_t count() const { return static_cast<std::size_t>(array.count); }
};

// Every member's size is checked before any is inflated: each against what its compressed bytes
// can unpack to, all of them together against the memory the process can have, and each
// against the number of elements the members read before it say it holds. A member's
// inflation stops at its checked size, so nothing a file declares or holds can make the reader
// allocate beyond these bounds.
class ArchiveReader {
  public:
    ArchiveReader(std::string_view archive, std::uint64_t& needed)
        : m_archive(archive), m_entries(zip::read_directory(archive)) {
        std::uint64_t declared = 0;
        for (const zip::Entry& e : m_entries) {
            zip::check_size(e);
            declared = sat_add(declared, e.size);
        }
        // Every feature costs its record at least, and the kind member holds a byte for each.
        std::uint64_t features = 0;
        if (const zip::Entry* k = zip::find(m_entries, "kind.npy"); k && k->size > MAX_NPY_HEADER)
            features = k->size - MAX_NPY_HEADER;
        needed = sat_add(sat_add(archive.size(), declared), sat_mul(features, sizeof(Feature)));
        check_memory(needed);
        m_unpacked = declared;
    }

    // What all members unpack to.
    std::uint64_t unpacked() const { return m_unpacked; }

    bool has(std::string_view key) const { return zip::find(m_entries, std::string(key) + ".npy") != nullptr; }

    // The member as a 1-D array (or 2-D of pairs) of one of the allowed types. With count
    // given, the member must be able to hold no more than that many elements (pairs counting
    // as two) of the largest allowed type; it is refused before inflating otherwise.
    Member get(std::string_view key, std::initializer_list<Dtype> types, bool pairs = false,
               std::optional<std::uint64_t> count = std::nullopt) const {
        std::string name = std::string(key) + ".npy";
        const zip::Entry* e = zip::find(m_entries, name);
        if (!e) damaged("thiếu thành phần " + std::string(key));
        if (count) {
            std::uint64_t item = 0;
            for (Dtype t : types) item = std::max<std::uint64_t>(item, npy::item_size(t));
            const std::uint64_t elements = pairs ? 2 * *count : *count;
            if (e->size > MAX_NPY_HEADER + elements * item)
                damaged("thành phần " + std::string(key) + " khai báo " + size_text(e->size) +
                        ", nhiều hơn số phần tử mà các thành phần khác cho biết");
        }
        Member m;
        m.bytes = zip::extract(m_archive, *e);
        m.array = npy::parse(m.bytes.view(), key);
        if (std::find(types.begin(), types.end(), m.array.dtype) == types.end())
            damaged("thành phần " + std::string(key) + " có kiểu dữ liệu '" + std::string(npy::descr(m.array.dtype)) +
                    "' thay vì '" + std::string(npy::descr(*types.begin())) + "'");
        if (pairs ? (m.array.ndim != 2 || m.array.shape[1] != 2) : m.array.ndim != 1)
            damaged("thành phần " + std::string(key) + " có số chiều không đúng");
        return m;
    }

  private:
    std::string_view m_archive;
    std::vector<zip::Entry> m_entries;
    std::uint64_t m_unpacked = 0;
};

ZtdRecord parse_record(std::string_view text) {
    if (!is_valid_utf8(text)) damaged("thông tin kèm theo (meta) không phải UTF-8 hợp lệ");
    struct TooDeep {};
    ZtdRecord rec;
    try {
        rec = ZtdRecord::parse(text, [](int depth, nlohmann::json::parse_event_t, ZtdRecord&) {
            if (depth > MAX_RECORD_DEPTH) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        damaged("thông tin kèm theo (meta) lồng nhau quá sâu");
    } catch (const nlohmann::json::exception&) {
        damaged("thông tin kèm theo (meta) không phải JSON hợp lệ");
    }
    if (!rec.is_object()) damaged("thông tin kèm theo (meta) không phải một đối tượng JSON");
    return rec;
}

void check_version(const ZtdRecord& rec) {
    auto it = rec.find("version");
    if (it == rec.end()) return;  // files from before the version entry count as version 0
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(ZTD_VERSION)) throw NewerZtdError();
    } else if (it->is_number_integer()) {
        if (it->get<std::int64_t>() > ZTD_VERSION) throw NewerZtdError();
    } else if (it->is_number_float()) {
        if (it->get<double>() > ZTD_VERSION) throw NewerZtdError();
    } else if (!it->is_boolean()) {  // a bool counts as version 0 or 1, never newer
        damaged("phiên bản trong thông tin kèm theo không phải một số");
    }
}

std::vector<std::string_view> text_list(const ArchiveReader& ar, std::string_view key, Member& keep) {
    keep = ar.get(key, {Dtype::u1});
    std::string_view blob = keep.array.data;
    if (!is_valid_utf8(blob)) damaged("thành phần " + std::string(key) + " không phải UTF-8 hợp lệ");
    return split_items(blob);
}

// Index column values as 64-bit, whichever of the allowed integer types holds them.
std::int64_t int_at(const Member& m, std::size_t i) {
    return m.array.dtype == Dtype::u1 ? static_cast<std::uint8_t>(m.data()[i])
                                      : load_le<std::int32_t>(m.data() + 4 * i);
}

}  // namespace

NewerZtdError::NewerZtdError() : Error("File .ztd được tạo bởi phiên bản phần mềm mới hơn.") {}

namespace {

// load_ztd_bytes, with what the load takes as far as it is known so far in needed.
ZtdContent load_checked(std::string_view bytes, std::uint64_t& needed) {
    needed = bytes.size();
    ArchiveReader ar(bytes, needed);
    ZtdContent out;
    {
        Member meta = ar.get("meta", {Dtype::u1});
        out.record = parse_record(meta.array.data);
    }
    check_version(out.record);

    Member kind = ar.get("kind", {Dtype::u1});
    const std::size_t n = kind.count();
    auto per_feature = [&](std::string_view key, std::initializer_list<Dtype> types) {
        Member m = ar.get(key, types, false, n);
        if (m.count() != n) damaged("thành phần " + std::string(key) + " không có đủ một giá trị cho mỗi đối tượng");
        return m;
    };
    Member layer = per_feature("layer", {Dtype::i4});
    Member color = per_feature("color", {Dtype::i4});
    Member height = per_feature("height", {Dtype::f4});
    Member source = per_feature("source", {Dtype::u1, Dtype::i4});
    Member npts = per_feature("npts", {Dtype::i4});
    std::optional<Member> angle, anchor;
    if (ar.has("angle")) angle = per_feature("angle", {Dtype::f4});
    if (ar.has("anchor")) anchor = per_feature("anchor", {Dtype::u1});
    Member texts_m, layers_m, sources_m;
    auto texts = text_list(ar, "texts", texts_m);
    auto layers = text_list(ar, "layers", layers_m);
    auto sources = text_list(ar, "sources", sources_m);

    // Check every index before building anything, so a damaged file costs no feature memory.
    // Every feature gets its own copy of its layer name, and of its source name unless that is
    // one of the usual ones, which all features share.
    std::vector<SourceText> source_names;
    std::vector<std::uint64_t> source_bytes;
    for (std::string_view s : sources) {
        const SourceText& t = source_names.emplace_back(s);
        source_bytes.push_back(t.code() ? 0 : s.size());
    }
    // A name short enough for the string's own room costs nothing beyond the record.
    auto copy_cost = [](std::size_t len) -> std::uint64_t { return len < sizeof(std::string) ? 0 : len + 1; };
    const auto* kinds = reinterpret_cast<const std::uint8_t*>(kind.data());
    std::size_t text_count = 0;
    std::uint64_t total_points = 0;
    // Bytes the features will take: records, copied names and texts, points.
    std::uint64_t build = sat_mul(n, sizeof(Feature)) + texts_m.array.data.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (kinds[i] >= KIND_COUNT) damaged("mã loại đối tượng nằm ngoài bảng");
        text_count += kinds[i] == static_cast<std::uint8_t>(Kind::text);
        std::int32_t np = load_le<std::int32_t>(npts.data() + 4 * i);
        if (np < 0) damaged("số điểm của một đối tượng là số âm");
        total_points += static_cast<std::uint64_t>(np);
        std::int32_t li = load_le<std::int32_t>(layer.data() + 4 * i);
        if (li < 0 || static_cast<std::size_t>(li) >= layers.size()) damaged("chỉ số lớp nằm ngoài danh sách lớp");
        std::int64_t si = int_at(source, i);
        if (si < 0 || static_cast<std::size_t>(si) >= sources.size()) damaged("chỉ số nguồn nằm ngoài danh sách nguồn");
        build += copy_cost(layers[static_cast<std::size_t>(li)].size()) +
                 copy_cost(source_bytes[static_cast<std::size_t>(si)]);
        if (anchor && kinds[i] == static_cast<std::uint8_t>(Kind::text) &&
            static_cast<std::uint8_t>(anchor->data()[i]) >= ANCHORS.size())
            damaged("mã neo chữ nằm ngoài bảng");
    }
    build = sat_add(build, sat_mul(total_points, sizeof(Point)));
    needed = sat_add(bytes.size() + ar.unpacked(), build);
    check_memory(needed);
    Member coords = ar.get("coords", {Dtype::f8}, true, total_points);
    const std::size_t point_count = coords.count() / 2;
    if (total_points != point_count) damaged("tổng số điểm không khớp với bảng toạ độ");
    if (text_count > 0 && texts.size() != text_count) damaged("số chữ không khớp với số đối tượng chữ");

    // The line-pattern, hole and hatch group, when the file has it.
    const bool group = ar.has("dash_idx");
    Member dash_idx, dash_screen, hole_owner, hole_npts, hole_coords, hatch_kind, hatch_lines;
    std::vector<std::vector<double>> dash_table;
    if (group) {
        dash_idx = per_feature("dash_idx", {Dtype::i4});
        dash_screen = per_feature("dash_screen", {Dtype::u1});
        {
            Member table = ar.get("dash_table", {Dtype::u1});
            dash_table = parse_dash_table(table.array.data);
        }
        hole_owner = ar.get("hole_owner", {Dtype::i4});
        hole_npts = ar.get("hole_npts", {Dtype::i4}, false, hole_owner.count());
        hatch_kind = per_feature("hatch_kind", {Dtype::u1});
        hatch_lines = ar.get("hatch_lines", {Dtype::u1});
        if (hole_npts.count() != hole_owner.count()) damaged("số vòng lỗ không khớp giữa hole_owner và hole_npts");
        std::uint64_t hole_points = 0;
        for (std::size_t r = 0; r < hole_owner.count(); ++r) {
            std::int32_t owner = load_le<std::int32_t>(hole_owner.data() + 4 * r);
            if (owner < 0 || static_cast<std::size_t>(owner) >= n) damaged("chủ của một vòng lỗ nằm ngoài danh sách");
            std::int32_t np = load_le<std::int32_t>(hole_npts.data() + 4 * r);
            if (np < 0) damaged("số điểm của một vòng lỗ là số âm");
            hole_points += static_cast<std::uint64_t>(np);
        }
        hole_coords = ar.get("hole_coords", {Dtype::f8}, true, hole_points);
        if (hole_points != hole_coords.count() / 2) damaged("tổng số điểm lỗ không khớp với bảng toạ độ lỗ");
        // Every feature gets its own copy of its line pattern, every hole ring its points.
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t d = load_le<std::int32_t>(dash_idx.data() + 4 * i);
            if (d >= 0 && static_cast<std::size_t>(d) >= dash_table.size()) damaged("chỉ số mẫu nét nằm ngoài bảng");
            if (d >= 0) build = sat_add(build, dash_table[static_cast<std::size_t>(d)].size() * sizeof(double));
        }
        build = sat_add(build, sat_add(sat_mul(hole_points, sizeof(Point)), sat_mul(hole_owner.count(), sizeof(Ring))));
        // Hatch lines take no more as numbers than their text takes.
        build = sat_add(build, hatch_lines.array.data.size());
        needed = sat_add(bytes.size() + ar.unpacked(), build);
        check_memory(needed);
    }

    // Build the features in one pass over the columns.
    std::vector<std::string> layer_names(layers.begin(), layers.end());
    std::vector<Feature>& fs = out.features;
    fs.reserve(n);
    detail::advise_huge_pages(fs.data(), n * sizeof(Feature));
    std::size_t point_pos = 0, text_pos = 0;
    const char* xy = coords.data();
    for (std::size_t i = 0; i < n; ++i) {
        auto k = static_cast<Kind>(kinds[i]);
        auto np = static_cast<std::size_t>(load_le<std::int32_t>(npts.data() + 4 * i));
        Feature& f =
            fs.emplace_back(k, layer_names[static_cast<std::size_t>(load_le<std::int32_t>(layer.data() + 4 * i))],
                            read_ring(xy, point_pos, np));
        point_pos += np;
        std::int32_t c = load_le<std::int32_t>(color.data() + 4 * i);
        if (c >= 0)
            f.color = Rgb{static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                          static_cast<std::uint8_t>(c & 0xFF)};
        f.height = static_cast<double>(load_le<float>(height.data() + 4 * i));
        f.source = source_names[static_cast<std::size_t>(int_at(source, i))];
        if (k == Kind::text) {
            f.text = std::string(texts[text_pos++]);
            if (angle) f.angle = static_cast<double>(load_le<float>(angle->data() + 4 * i));
            if (anchor) f.anchor = ANCHORS[static_cast<std::uint8_t>(anchor->data()[i])];
        }
        if (group) {
            std::int32_t d = load_le<std::int32_t>(dash_idx.data() + 4 * i);
            if (d >= 0) {
                f.dash = dash_table[static_cast<std::size_t>(d)];
                f.dash_screen = dash_screen.data()[i] != 0;
            }
            std::uint8_t hk = static_cast<std::uint8_t>(hatch_kind.data()[i]);
            if (hk == 1 || hk == 2) f.hatch.emplace();
        }
    }
    if (group) {
        std::size_t pos = 0;
        for (std::size_t r = 0; r < hole_owner.count(); ++r) {
            auto owner = static_cast<std::size_t>(load_le<std::int32_t>(hole_owner.data() + 4 * r));
            auto np = static_cast<std::size_t>(load_le<std::int32_t>(hole_npts.data() + 4 * r));
            auto& holes = fs[owner].holes;
            if (!holes) holes.emplace();
            holes->push_back(read_ring(hole_coords.data(), pos, np));
            pos += np;
        }
        parse_hatch_lines(hatch_lines.array.data, reinterpret_cast<const std::uint8_t*>(hatch_kind.data()), fs);
    }
    return out;
}

}  // namespace

ZtdContent load_ztd_bytes(std::string_view bytes) {
    std::uint64_t needed = 0;
    try {
        return load_checked(bytes, needed);
    } catch (const std::bad_alloc&) {
        // However far the load got, it fails whole, with about what it would have taken.
        throw OutOfMemory(needed);
    }
}

namespace {

// The file's bytes, read into a buffer that is not zero-filled first. Not mapped: a file
// shortened by another program while mapped would kill the process instead of failing the load.
class FileBytes {
  public:
    explicit FileBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) throw Error("Không mở được file: " + platform::path_to_utf8(path));
        std::streamoff size = in.tellg();
        if (size < 0) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
        m_size = static_cast<std::size_t>(size);
        m_data.reset(new char[m_size ? m_size : 1]);
        detail::advise_huge_pages(m_data.get(), m_size);
        in.seekg(0);
        in.read(m_data.get(), size);
        if (in.gcount() != size) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
    }
    std::string_view view() const { return {m_data.get(), m_size}; }

  private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

}  // namespace

ZtdContent load_ztd(const fs::path& path, Feedback* feedback) {
    // The columns are read in bulk and fast; cancelling between the two halves is enough.
    report(feedback, 0.0, "Đang đọc file .ztd…");
    check_readable_file(path);  // a folder or FIFO by that name is no project file
    std::optional<FileBytes> bytes;
    try {
        bytes.emplace(path);
    } catch (const std::bad_alloc&) {
        std::error_code ec;
        throw OutOfMemory(fs::file_size(path, ec));
    }
    check_cancel(feedback);
    report(feedback, 0.3);
    ZtdContent content = load_ztd_bytes(bytes->view());
    report(feedback, 1.0);
    return content;
}

bool is_valid_ztd(const fs::path& path) noexcept {
    try {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return false;
        std::streamoff size = in.tellg();
        if (size < 0) return false;
        std::string buf;
        auto entries = zip::read_directory(
            static_cast<std::uint64_t>(size), [&](std::uint64_t offset, std::size_t len) -> std::string_view {
                if (offset >= static_cast<std::uint64_t>(size)) return {};
                len = static_cast<std::size_t>(std::min<std::uint64_t>(len, static_cast<std::uint64_t>(size) - offset));
                buf.resize(len);
                in.clear();
                in.seekg(static_cast<std::streamoff>(offset));
                in.read(buf.data(), static_cast<std::streamsize>(len));
                return std::string_view(buf.data(), static_cast<std::size_t>(in.gcount()));
            });
        return zip::find(entries, "meta.npy") != nullptr;
    } catch (...) {
        return false;  // any failure to read it as an archive means "not a usable .ztd"
    }
}

}  // namespace dovivi
