/*
 * Stores features and a JSON record as a zip archive of NPY columns, reads them back, and names
 * and prunes the cache files that hold such archives. ztd_bytes makes one pass to collect layer
 * and source names and a second to fill the columns, where an index stands for each repeated name
 * or dash pattern. load_ztd_bytes checks the record's version, then the counts and indexes, and
 * only then builds features, walking the columns with running positions because no offsets are
 * stored. The two must agree on member names, element types and codes. The cache functions use the
 * drawing's path, size and time as the key to its file.
 */
#include "core/store/project_file.hpp"

#include <openssl/evp.h>
#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/platform/data_folder.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/model/utf8.hpp"
#include "core/store/feature_json.hpp"
#include "core/platform/memory_hint.hpp"
#include "core/store/npy.hpp"
#include "core/store/zip_container.hpp"

namespace dovivi {

namespace fs = std::filesystem;
using npy::Dtype;

namespace {

// Stands between the items of the joined text members. append_item turns it into a space inside an
// item, so the number of items survives the round trip.
constexpr char SEP = '\x1f';
// Kind codes from a file must be below this before they are cast to Kind.
constexpr std::size_t KIND_COUNT = 4;
// Compression level of every member: a cache file is written while the user waits for the
// drawing, and the fastest level costs about a third less time than level 6 for files some
// 6% larger that inflate just as fast.
constexpr int ZIP_LEVEL = 1;
// Nesting of the record beyond this is no record of ours; refusing keeps every later
// recursive walk (writing, printing) safe.
constexpr int MAX_RECORD_DEPTH = 64;

[[noreturn]] void damaged(const std::string& why) {
    throw Error("File .ztd bị hỏng: " + why + ".");
}

// ---------------------------------------------------------------- byte order

template <class T>
T load_le(const char* p) {
    // Copied rather than read through a cast pointer, because the bytes in a member need not be
    // aligned for T.
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        std::reverse(b, b + sizeof v);
        std::memcpy(&v, b, sizeof v);
    }
    return v;
}

// The little-endian bytes of a column; on little-endian hosts the column's own memory.
template <class T>
std::string_view le_bytes(const std::vector<T>& v, std::string& scratch) {
    // The result points either into v or into scratch, so it is good only until v changes or
    // scratch is used for the next column.
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
        return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
    } else {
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

// Reads points straight from the coordinate bytes into a Ring without zero-filling it first.
struct PointReader {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Point;
    using difference_type = std::ptrdiff_t;
    using pointer = const Point*;
    using reference = Point;
    // Points at the x of a pair; y follows 8 bytes later, and a step moves by 16 bytes.
    const char* p = nullptr;

    // The Point is made on the spot and returned by value, as there is no Point object in the
    // file's bytes to refer to.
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
    // Distance in points, not bytes, which tells a range constructor the number of elements before
    // it copies any.
    friend difference_type operator-(PointReader a, PointReader b) { return (a.p - b.p) / 16; }
    friend bool operator==(PointReader a, PointReader b) { return a.p == b.p; }
    friend auto operator<=>(PointReader a, PointReader b) { return a.p <=> b.p; }
};

// first and count are in points. Nothing is checked here: the caller must already have compared
// the sum of the counts with the size of the coordinate table.
Ring read_ring(const char* data, std::size_t first, std::size_t count) {
    PointReader b{data + first * 16};
    return Ring(b, b + static_cast<std::ptrdiff_t>(count));
}

// ---------------------------------------------------------------- UTF-8

// The text as an item of a joined list: separators inside it become spaces.
void append_item(std::string& out, std::string_view s) {
    // Replacement starts at the new text, since the separators already in out divide the earlier
    // items and must stay.
    std::size_t start = out.size();
    append_valid_utf8(out, s);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), SEP, ' ');
}

// Splits a joined text list; an empty blob is one empty item.
std::vector<std::string_view> split_items(std::string_view blob) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        // The size test keeps memchr from being called on an empty rest, such as after a separator
        // at the very end or for an empty blob.
        const void* hit = blob.size() > start ? std::memchr(blob.data() + start, SEP, blob.size() - start) : nullptr;
        if (!hit) break;
        std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - blob.data());
        items.push_back(blob.substr(start, pos - start));
        start = pos + 1;
    }
    // The rest after the last separator is always an item, so k separators give k + 1 items. The
    // views point into blob, which must outlive them.
    items.push_back(blob.substr(start));
    return items;
}

// ---------------------------------------------------------------- JSON members

// The record as one line: ", " and ": " separators, non-ASCII kept, floats as Python writes them.
void append_record(std::string& out, const ZtdRecord& v, int depth) {
    // The record itself is at depth 0, so 64 levels may nest inside it. Stopping here also bounds
    // the recursion of this function.
    if (depth > MAX_RECORD_DEPTH) throw Error("Thông tin kèm theo của file .ztd lồng nhau quá sâu.");
    switch (v.type()) {
        case ZtdRecord::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                // append_json_string leaves non-ASCII bytes unchecked in this mode, so keys and
                // strings are made valid first; parse_record refuses a record that is not UTF-8.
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
        // Kept apart from the signed case so that values above the largest int64 are written as
        // they are.
        case ZtdRecord::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case ZtdRecord::value_t::number_float:
            append_json_number(out, v.get<double>());
            break;
        case ZtdRecord::value_t::null:
            out += "null";
            break;
        // Binary and discarded values of the JSON library end here, having no JSON text.
        default:
            throw Error("Thông tin kèm theo của file .ztd có giá trị không ghi được.");
    }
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
    // Skips white space even when the character does not match, so a caller may try several
    // characters in turn.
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
    // Refuses anything but white space after the value; call it once the outermost bracket is
    // closed.
    void end() {
        ws();
        if (m_pos != m_s.size()) fail();
    }
    [[noreturn]] void fail() const { damaged(std::string("thành phần ") + m_member + " không phải JSON hợp lệ"); }

    double number() {
        ws();
        std::string_view rest = m_s.substr(m_pos);
        // The words are tried before the digit grammar, which would stop at their first letter.
        // The dash and hatch writers can produce them, because they use append_json_number.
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
        // A leading zero stands alone: of 012 only the 0 is taken, and the 1 then fails in the
        // caller, which looks for a comma or a bracket.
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
        // Converts only the i characters that the grammar above accepted, so from_chars cannot run
        // on into text it would take more freely.
        auto res = std::from_chars(rest.data(), rest.data() + i, v);
        if (res.ec == std::errc::result_out_of_range) {
            // Python reads such text as infinity or zero; so do we.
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
            // A number is required after each comma, so [1, 2,] fails while [] has already
            // returned above.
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
        // Eighteen digits always fit in 64 bits, so the loop needs no overflow test. "0" is
        // accepted, but "07" is not, which leaves one spelling for each index.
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

// Reads [[...], [...]]; the position of a pattern in the outer array is the number that dash_idx
// refers to.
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
            // The value is read even when the key gave no index, because the reader has to get
            // past it and its syntax still counts.
            j.expect(':');
            std::vector<HatchLine> lines;
            j.expect('[');
            if (!j.accept(']')) {
                do {
                    HatchLine h;
                    j.expect('[');
                    // The five numbers have no names in the file; their order must match the loop
                    // in ztd_bytes that writes them.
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
            // An index out of range, or one whose hatch kind is not 2, is dropped without an
            // error. If a key appears twice, the later lines replace the earlier ones.
            if (idx && *idx < features.size() && hatch_kind[*idx] == 2) features[*idx].hatch = std::move(lines);
        } while (j.accept(','));
        j.expect('}');
    }
    j.end();
}

// ---------------------------------------------------------------- reading

struct Member {
    // Holds the extracted bytes that array.data points into, so views taken from a member last no
    // longer than the member.
    zip::Buffer bytes;
    npy::Array array;
    const char* data() const { return array.data.data(); }
    std::size_t count() const { return static_cast<std::size_t>(array.count); }
};

// Finds, unpacks and checks the members of one archive. It keeps a view of the archive, whose
// bytes must outlive it, and unpacks a member anew at each call of get.
class ArchiveReader {
  public:
    explicit ArchiveReader(std::string_view archive) : m_archive(archive), m_entries(zip::read_directory(archive)) {}

    bool has(std::string_view key) const { return zip::find(m_entries, std::string(key) + ".npy") != nullptr; }

    // The member as a 1-D array (or 2-D of pairs) of one of the allowed types.
    Member get(std::string_view key, std::initializer_list<Dtype> types, bool pairs = false) const {
        std::string name = std::string(key) + ".npy";
        const zip::Entry* e = zip::find(m_entries, name);
        if (!e) damaged("thiếu thành phần " + std::string(key));
        Member m;
        m.bytes = zip::extract(m_archive, *e);
        m.array = npy::parse(m.bytes.view(), key);
        // The first of the allowed types is the one named in the message as expected, so the usual
        // type goes first in a list.
        if (std::find(types.begin(), types.end(), m.array.dtype) == types.end())
            damaged("thành phần " + std::string(key) + " có kiểu dữ liệu '" + std::string(npy::descr(m.array.dtype)) +
                    "' thay vì '" + std::string(npy::descr(*types.begin())) + "'");
        // The shape is tested as well as the type, because later code takes count() as the number
        // of rows, and half of it as the number of pairs.
        if (pairs ? (m.array.ndim != 2 || m.array.shape[1] != 2) : m.array.ndim != 1)
            damaged("thành phần " + std::string(key) + " có số chiều không đúng");
        return m;
    }

  private:
    std::string_view m_archive;
    std::vector<zip::Entry> m_entries;
};

ZtdRecord parse_record(std::string_view text) {
    if (!is_valid_utf8(text)) damaged("thông tin kèm theo (meta) không phải UTF-8 hợp lệ");
    // A private type for leaving the parser from its callback; it cannot be mistaken for the
    // library's own exceptions, so the two failures get different messages.
    struct TooDeep {};
    ZtdRecord rec;
    try {
        // The callback runs while the text is being read, so a deeply nested record is given up
        // before the whole of it has been built. Returning true keeps the value.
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
    // Unsigned comes first because is_number_integer is also true for unsigned values; read as
    // int64, a huge one could turn negative and pass as an old version.
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(ZTD_VERSION)) throw NewerZtdError();
    } else if (it->is_number_integer()) {
        if (it->get<std::int64_t>() > ZTD_VERSION) throw NewerZtdError();
    } else if (it->is_number_float()) {
        if (it->get<double>() > ZTD_VERSION) throw NewerZtdError();
    } else if (!it->is_boolean()) {  // Python compares a bool as 0 or 1
        damaged("phiên bản trong thông tin kèm theo không phải một số");
    }
}

// Returns views into keep, which the caller must hold for as long as it uses them. The bytes are
// checked as UTF-8 before the split, so the items need no check of their own.
std::vector<std::string_view> text_list(const ArchiveReader& ar, std::string_view key, Member& keep) {
    keep = ar.get(key, {Dtype::u1});
    std::string_view blob = keep.array.data;
    if (!is_valid_utf8(blob)) damaged("thành phần " + std::string(key) + " không phải UTF-8 hợp lệ");
    return split_items(blob);
}

// Index column values as 64-bit, whichever of the allowed integer types holds them.
std::int64_t int_at(const Member& m, std::size_t i) {
    // A byte goes through uint8_t first: index 200 would otherwise come out as -56 where char is
    // signed.
    return m.array.dtype == Dtype::u1 ? static_cast<std::uint8_t>(m.data()[i])
                                      : load_le<std::int32_t>(m.data() + 4 * i);
}

}  // namespace

NewerZtdError::NewerZtdError() : Error("File .ztd được tạo bởi phiên bản phần mềm mới hơn.") {}

// Loads in a fixed order: record, version, columns, checks, features. The build loops do no bounds
// checks and rely on the ones made before them, so a new index column needs its check in the first
// half.
ZtdContent load_ztd_bytes(std::string_view bytes) {
    ArchiveReader ar(bytes);
    ZtdContent out;
    {
        // The scope frees the unpacked record text before the columns are read.
        Member meta = ar.get("meta", {Dtype::u1});
        out.record = parse_record(meta.array.data);
    }
    // Done before any column is asked for, so a newer file is reported as newer, not as damaged
    // because a column is absent or has changed.
    check_version(out.record);

    Member kind = ar.get("kind", {Dtype::u1});
    // The length of kind is the number of features, and per_feature holds the other columns to it.
    const std::size_t n = kind.count();
    auto per_feature = [&](std::string_view key, std::initializer_list<Dtype> types) {
        Member m = ar.get(key, types);
        if (m.count() != n) damaged("thành phần " + std::string(key) + " không có đủ một giá trị cho mỗi đối tượng");
        return m;
    };
    Member layer = per_feature("layer", {Dtype::i4});
    Member color = per_feature("color", {Dtype::i4});
    Member height = per_feature("height", {Dtype::f4});
    // The writer uses bytes for up to 255 source names and i4 beyond that; int_at reads both.
    Member source = per_feature("source", {Dtype::u1, Dtype::i4});
    Member npts = per_feature("npts", {Dtype::i4});
    Member coords = ar.get("coords", {Dtype::f8}, true);
    std::optional<Member> angle, anchor;
    // angle and anchor may be absent; the features then keep the values they were constructed
    // with.
    if (ar.has("angle")) angle = per_feature("angle", {Dtype::f4});
    if (ar.has("anchor")) anchor = per_feature("anchor", {Dtype::u1});
    // Declared outside the calls because the three lists below are views into these members.
    Member texts_m, layers_m, sources_m;
    auto texts = text_list(ar, "texts", texts_m);
    auto layers = text_list(ar, "layers", layers_m);
    auto sources = text_list(ar, "sources", sources_m);

    // Check every index before building anything, so a damaged file costs no feature memory.
    const auto* kinds = reinterpret_cast<const std::uint8_t*>(kind.data());
    std::size_t text_count = 0;
    std::uint64_t total_points = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (kinds[i] >= KIND_COUNT) damaged("mã loại đối tượng nằm ngoài bảng");
        text_count += kinds[i] == static_cast<std::uint8_t>(Kind::text);
        std::int32_t np = load_le<std::int32_t>(npts.data() + 4 * i);
        if (np < 0) damaged("số điểm của một đối tượng là số âm");
        // Summed in 64 bits, so many large counts cannot wrap round to a total that happens to
        // match.
        total_points += static_cast<std::uint64_t>(np);
        std::int32_t li = load_le<std::int32_t>(layer.data() + 4 * i);
        if (li < 0 || static_cast<std::size_t>(li) >= layers.size()) damaged("chỉ số lớp nằm ngoài danh sách lớp");
        std::int64_t si = int_at(source, i);
        if (si < 0 || static_cast<std::size_t>(si) >= sources.size()) damaged("chỉ số nguồn nằm ngoài danh sách nguồn");
        // The code is tested for texts only, because the build loop looks it up for no other kind.
        if (anchor && kinds[i] == static_cast<std::uint8_t>(Kind::text) &&
            static_cast<std::uint8_t>(anchor->data()[i]) >= ANCHORS.size())
            damaged("mã neo chữ nằm ngoài bảng");
    }
    // count() is the number of doubles, two for each point.
    const std::size_t point_count = coords.count() / 2;
    if (total_points != point_count) damaged("tổng số điểm không khớp với bảng toạ độ");
    // Without text features the blob is empty and still splits into one empty item, so the counts
    // are compared only when there are texts.
    if (text_count > 0 && texts.size() != text_count) damaged("số chữ không khớp với số đối tượng chữ");

    // The line-pattern, hole and hatch group, when the file has it.
    const bool group = ar.has("dash_idx");
    Member dash_idx, dash_screen, hole_owner, hole_npts, hole_coords, hatch_kind, hatch_lines;
    std::vector<std::vector<double>> dash_table;
    // dash_idx stands for the whole group: if it is there, get treats any other member of the
    // group that is absent as damage.
    if (group) {
        dash_idx = per_feature("dash_idx", {Dtype::i4});
        dash_screen = per_feature("dash_screen", {Dtype::u1});
        {
            Member table = ar.get("dash_table", {Dtype::u1});
            dash_table = parse_dash_table(table.array.data);
        }
        hole_owner = ar.get("hole_owner", {Dtype::i4});
        hole_npts = ar.get("hole_npts", {Dtype::i4});
        hole_coords = ar.get("hole_coords", {Dtype::f8}, true);
        hatch_kind = per_feature("hatch_kind", {Dtype::u1});
        hatch_lines = ar.get("hatch_lines", {Dtype::u1});
        // The two columns are parallel, one row for each hole ring, and the loop below uses one
        // length for both.
        if (hole_npts.count() != hole_owner.count()) damaged("số vòng lỗ không khớp giữa hole_owner và hole_npts");
        std::uint64_t hole_points = 0;
        for (std::size_t r = 0; r < hole_owner.count(); ++r) {
            std::int32_t owner = load_le<std::int32_t>(hole_owner.data() + 4 * r);
            if (owner < 0 || static_cast<std::size_t>(owner) >= n) damaged("chủ của một vòng lỗ nằm ngoài danh sách");
            std::int32_t np = load_le<std::int32_t>(hole_npts.data() + 4 * r);
            if (np < 0) damaged("số điểm của một vòng lỗ là số âm");
            hole_points += static_cast<std::uint64_t>(np);
        }
        if (hole_points != hole_coords.count() / 2) damaged("tổng số điểm lỗ không khớp với bảng toạ độ lỗ");
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t d = load_le<std::int32_t>(dash_idx.data() + 4 * i);
            // A negative index means no pattern, so only the others are held to the table.
            if (d >= 0 && static_cast<std::size_t>(d) >= dash_table.size()) damaged("chỉ số mẫu nét nằm ngoài bảng");
        }
    }

    // Build the features in one pass over the columns.
    std::vector<std::string> layer_names(layers.begin(), layers.end());
    std::vector<std::string> source_names(sources.begin(), sources.end());
    // Inside this function fs is the feature list and hides the namespace alias of the same name.
    std::vector<Feature>& fs = out.features;
    // With room for n features, emplace_back never moves the block, so the memory advised below is
    // the memory that gets filled.
    fs.reserve(n);
    detail::advise_huge_pages(fs.data(), n * sizeof(Feature));
    // Points and texts are stored end to end without offsets. These positions are right only if
    // each feature moves them on, in file order.
    std::size_t point_pos = 0, text_pos = 0;
    const char* xy = coords.data();
    for (std::size_t i = 0; i < n; ++i) {
        auto k = static_cast<Kind>(kinds[i]);
        auto np = static_cast<std::size_t>(load_le<std::int32_t>(npts.data() + 4 * i));
        Feature& f =
            fs.emplace_back(k, layer_names[static_cast<std::size_t>(load_le<std::int32_t>(layer.data() + 4 * i))],
                            read_ring(xy, point_pos, np));
        point_pos += np;
        // The colour is packed as 0xRRGGBB: 16744448 is 0xFF8000 and gives 255, 128, 0. A negative
        // value means no colour, and f.color stays unset.
        std::int32_t c = load_le<std::int32_t>(color.data() + 4 * i);
        if (c >= 0)
            f.color = Rgb{static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
                          static_cast<std::uint8_t>(c & 0xFF)};
        // Stored in single precision, so a height of 2.5 comes back exactly but 0.1 comes back as
        // 0.10000000149011612.
        f.height = static_cast<double>(load_le<float>(height.data() + 4 * i));
        f.source = source_names[static_cast<std::size_t>(int_at(source, i))];
        if (k == Kind::text) {
            // Texts are counted separately from features: the third text item belongs to the third
            // feature of kind text, wherever that stands.
            f.text = std::string(texts[text_pos++]);
            if (angle) f.angle = static_cast<double>(load_le<float>(angle->data() + 4 * i));
            if (anchor) f.anchor = std::string(ANCHORS[static_cast<std::uint8_t>(anchor->data()[i])]);
        }
        if (group) {
            std::int32_t d = load_le<std::int32_t>(dash_idx.data() + 4 * i);
            if (d >= 0) {
                f.dash = dash_table[static_cast<std::size_t>(d)];
                f.dash_screen = dash_screen.data()[i] != 0;
            }
            std::uint8_t hk = static_cast<std::uint8_t>(hatch_kind.data()[i]);
            // Code 1 is a hatch without lines and is finished here. Code 2 also starts empty, and
            // parse_hatch_lines fills it from its entry if there is one.
            if (hk == 1 || hk == 2) f.hatch.emplace();
        }
    }
    if (group) {
        std::size_t pos = 0;
        for (std::size_t r = 0; r < hole_owner.count(); ++r) {
            auto owner = static_cast<std::size_t>(load_le<std::int32_t>(hole_owner.data() + 4 * r));
            auto np = static_cast<std::size_t>(load_le<std::int32_t>(hole_npts.data() + 4 * r));
            auto& holes = fs[owner].holes;
            // The list is made at the owner's first ring, so a feature without rings keeps holes
            // unset. Rings of one owner need not be neighbours; they are added in file order.
            if (!holes) holes.emplace();
            holes->push_back(read_ring(hole_coords.data(), pos, np));
            pos += np;
        }
        // Has to run after the build loop, since it writes into features that already exist.
        parse_hatch_lines(hatch_lines.array.data, reinterpret_cast<const std::uint8_t*>(hatch_kind.data()), fs);
    }
    return out;
}

namespace {

// The file's bytes, read into a buffer that is not zero-filled first. Not mapped: a file
// shortened by another program while mapped would kill the process instead of failing the load.
class FileBytes {
  public:
    explicit FileBytes(const fs::path& path) {
        // Opened at the end so that tellg gives the size; the read position is set back to 0
        // before reading.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) throw Error("Không mở được file: " + platform::path_to_utf8(path));
        std::streamoff size = in.tellg();
        if (size < 0) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
        m_size = static_cast<std::size_t>(size);
        // new char[] leaves the bytes unset, unlike a vector or string of that size. An empty file
        // still gets one byte, so the pointer is never null.
        m_data.reset(new char[m_size ? m_size : 1]);
        detail::advise_huge_pages(m_data.get(), m_size);
        in.seekg(0);
        in.read(m_data.get(), size);
        // A file that became shorter after its size was taken gives fewer bytes and is reported as
        // unreadable.
        if (in.gcount() != size) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
    }
    std::string_view view() const { return {m_data.get(), m_size}; }

  private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

}  // namespace

// The buffer may go when this returns, because the features and the record hold copies, not views
// into it.
ZtdContent load_ztd(const fs::path& path) {
    FileBytes bytes(path);
    return load_ztd_bytes(bytes.view());
}

// ---------------------------------------------------------------- writing

namespace detail {

std::string json_arr(const nlohmann::json& value) {
    std::string out;
    // The members only ever hold numbers in nested arrays and objects.
    struct Walk {
        std::string& out;
        // Recurses with one more level for each array or object and appends to the shared string.
        // Keys and strings are escaped to plain ASCII, unlike those of append_record.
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
                // Tested before is_number_integer, which is true for unsigned values too.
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
    // NaN and the infinities have no digits to round and pass through unchanged.
    if (!std::isfinite(x)) return x;
    // The longest text is about 317 characters: a sign, 309 digits, the point and 6 decimals.
    char buf[400];
    // Rounds through decimal text, so 0.1234567 becomes 0.123457 and is read back as the double
    // nearest to that. Scaling by a million and back would add rounding errors of its own.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    double v = x;
    std::from_chars(buf, res.ptr, v);
    return v;
}

void append_numbers(std::string& out, const std::vector<double>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        append_json_number(out, v[i]);
    }
    out += ']';
}

// A distinct-name table sorted by code point (UTF-8 byte order is code point order).
struct CodeTable {
    std::vector<std::string_view> names;
    // Both containers hold views into the features' own strings, so the features must stay
    // unchanged while the table is in use. The numbers are placeholders until build runs.
    std::unordered_map<std::string_view, std::int32_t> index;

    void add(std::string_view name) { index.try_emplace(name, 0); }
    // Call it once, after the last add. Sorting makes the numbering depend on the set of names,
    // not on the order of the features or of the hash table.
    void build() {
        names.reserve(index.size());
        for (const auto& [name, i] : index) names.push_back(name);
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size(); ++i) index[names[i]] = static_cast<std::int32_t>(i);
    }
    // Writes the names in index order, so item k after split_items is the name with index k.
    std::string joined() const {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += SEP;
            append_item(out, names[i]);
        }
        return out;
    }
};

struct Writer {
    zip::Writer zip{ZIP_LEVEL};
    // Filled by le_bytes on big-endian hosts only, and overwritten at each column.
    std::string scratch;

    template <class T>
    void column(std::string_view key, Dtype t, const std::vector<T>& v) {
        // Without a column count the header describes one dimension, which is what the reader
        // demands of these members. Header and data are passed as two pieces, so the column is not
        // copied just to join them.
        std::string h = npy::header(t, v.size());
        zip.add(std::string(key) + ".npy", {h, le_bytes(v, scratch)});
    }
    // xy holds x and y in turn, so the number of rows is half its length.
    void pairs(std::string_view key, const std::vector<double>& xy) {
        std::string h = npy::header(Dtype::f8, xy.size() / 2, 2);
        zip.add(std::string(key) + ".npy", {h, le_bytes(xy, scratch)});
    }
    // Stores text as an array of bytes, so the JSON and name members have the same container
    // format as the numeric ones.
    void blob(std::string_view key, std::string_view bytes) {
        std::string h = npy::header(Dtype::u1, bytes.size());
        zip.add(std::string(key) + ".npy", {h, bytes});
    }
};

}  // namespace

std::string ztd_bytes(const std::vector<Feature>& features, const ZtdRecord& record) {
    // A null record stands for an empty one; any other value that is not an object has no place
    // for the version entry.
    if (!record.is_null() && !record.is_object())
        throw Error("Thông tin kèm theo của file .ztd phải là một đối tượng JSON.");
    // Works on a copy, so the caller's record stays as it was. A version entry that came with it
    // is overwritten with the current one.
    ZtdRecord meta = record.is_null() ? ZtdRecord::object() : record;
    meta["version"] = ZTD_VERSION;
    std::string meta_text;
    append_record(meta_text, meta, 0);

    const std::size_t n = features.size();
    CodeTable layers, sources;
    {
        // Neighbouring features often share a name, and comparing with the last one then saves a
        // hash lookup. Adding a name again would change nothing, so this affects speed only.
        const std::string* last_layer = nullptr;
        const std::string* last_source = nullptr;
        for (const Feature& f : features) {
            if (!last_layer || *last_layer != f.layer) layers.add(f.layer), last_layer = &f.layer;
            if (!last_source || *last_source != f.source) sources.add(f.source), last_source = &f.source;
        }
    }
    layers.build();
    sources.build();

    // The sized columns start at zero, which already means a solid-width dash flag of false and no
    // hatch; the loop below sets the entries that differ.
    std::vector<std::uint8_t> kind(n), anchor(n), dash_screen(n), hatch_kind(n), source_u1;
    std::vector<std::int32_t> layer(n), color(n), npts(n), dash_idx(n), source_i4, hole_owner, hole_npts;
    std::vector<float> height(n), angle(n);
    std::vector<double> coords, hole_coords;
    // Decided once for the whole column. From 256 names on the indexes are stored as i4, and
    // exactly one of the two vectors is sized and written.
    const bool wide_source = sources.names.size() >= 256;
    (wide_source ? source_i4.resize(n) : source_u1.resize(n));

    // Counted first so that coords is allocated once at its final size; the loop below then fills
    // it by position.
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
    const std::string* last_source = nullptr;
    std::int32_t layer_i = 0, source_i = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Feature& f = features[i];
        if (!f.coords.empty() && f.coords.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw Error("Đối tượng có quá nhiều điểm để ghi vào file .ztd.");
        // An unset pattern and an empty one both get index -1, so both come back from the file as
        // unset.
        if (f.dash && !f.dash->empty()) {
            rounded.clear();
            dash_key.clear();
            for (double v : *f.dash) {
                // Rounding lets patterns that differ only by calculation noise share an entry:
                // 0.30000000000000004 and 0.3 both become 0.3.
                double r = round6(v);
                rounded.push_back(r);
                double k = r == 0.0 ? 0.0 : r;  // -0.0 and 0.0 are the same length
                // The key is the raw bytes of the rounded lengths, eight for each, so patterns of
                // different length or order never share one.
                dash_key.append(reinterpret_cast<const char*>(&k), sizeof k);
            }
            // A new pattern gets the current count as its index, which is also its position in
            // dash_json. That holds because the text is appended and the count raised together.
            auto [it, added] = dash_lookup.try_emplace(dash_key, dash_count);
            if (added) {
                if (dash_count) dash_json += ", ";
                append_numbers(dash_json, rounded);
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
                // Rings are written flat, with the owner's index and the point count in parallel
                // columns; the reader rebuilds the nesting from these two.
                hole_owner.push_back(static_cast<std::int32_t>(i));
                hole_npts.push_back(static_cast<std::int32_t>(ring.size()));
                for (const Point& p : ring) {
                    hole_coords.push_back(p.x);
                    hole_coords.push_back(p.y);
                }
            }
        }
        if (f.hatch) {
            // Three states are kept: 0 for no hatch, 1 for a hatch without lines and 2 for one
            // whose lines are in hatch_json.
            hatch_kind[i] = f.hatch->empty() ? 1 : 2;
            if (!f.hatch->empty()) {
                if (any_hatch) hatch_json += ", ";
                any_hatch = true;
                // The key is the feature's index in decimal, the form NumJson::key accepts;
                // feature 7 gives "7": [[...], ...].
                hatch_json += '"' + std::to_string(i) + "\": [";
                for (std::size_t h = 0; h < f.hatch->size(); ++h) {
                    const HatchLine& line = (*f.hatch)[h];
                    if (h) hatch_json += ", ";
                    hatch_json += '[';
                    for (double v : {line.angle, line.base_x, line.base_y, line.offset_x, line.offset_y}) {
                        append_json_number(hatch_json, v);
                        // The separator is always followed by the dash list, which is [] when
                        // there are no dashes.
                        hatch_json += ", ";
                    }
                    append_numbers(hatch_json, line.dashes);
                    hatch_json += ']';
                }
                hatch_json += ']';
            }
        }
        angle[i] = static_cast<float>(f.angle);
        // An anchor that is not in the table is stored as code 0 and comes back as the first entry
        // of ANCHORS.
        auto a = std::find(ANCHORS.begin(), ANCHORS.end(), f.anchor);
        anchor[i] = a == ANCHORS.end() ? 0 : static_cast<std::uint8_t>(a - ANCHORS.begin());
        kind[i] = static_cast<std::uint8_t>(f.kind);
        // at() finds each name because the first pass added it. While the name stays the same, the
        // index from the previous feature is used again.
        if (!last_layer || *last_layer != f.layer) layer_i = layers.index.at(f.layer), last_layer = &f.layer;
        layer[i] = layer_i;
        // The colour 255, 128, 0 becomes 0xFF8000. Packed colours are never negative, which leaves
        // -1 free for a feature without one.
        color[i] = f.color ? (f.color->r << 16) | (f.color->g << 8) | f.color->b : -1;
        height[i] = static_cast<float>(f.height);
        if (!last_source || *last_source != f.source) source_i = sources.index.at(f.source), last_source = &f.source;
        if (wide_source)
            source_i4[i] = source_i;
        else
            source_u1[i] = static_cast<std::uint8_t>(source_i);
        npts[i] = static_cast<std::int32_t>(f.coords.size());
        for (const Point& p : f.coords) {
            coords[pt++] = p.x;
            coords[pt++] = p.y;
        }
        if (f.kind == Kind::text) {
            // The separator depends on the number of texts so far, not on whether the blob is
            // empty: "" followed by "A" must give a separator and then A, or the first text would
            // be lost.
            if (text_count++) texts += SEP;
            append_item(texts, f.text);
        }
    }
    dash_json += ']';
    hatch_json += '}';

    // From here on the columns are complete. The names and types must match the get calls in
    // load_ztd_bytes.
    Writer w;
    w.column("kind", Dtype::u1, kind);
    w.column("layer", Dtype::i4, layer);
    w.column("color", Dtype::i4, color);
    w.column("height", Dtype::f4, height);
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
    // The whole archive is built in memory before the target is touched, so an error while
    // encoding leaves an existing file as it was.
    std::string bytes = ztd_bytes(features, record);
    write_file_atomic(path, bytes);
}

// A quick test that reads the archive's directory and looks for the record's entry. No member is
// unpacked, so a file that passes can still fail to load.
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
                // A request that runs past the end is shortened to the bytes that exist, and one
                // that starts there gets an empty view above.
                len = static_cast<std::size_t>(std::min<std::uint64_t>(len, static_cast<std::uint64_t>(size) - offset));
                // The buffer is used again for each request, so a returned view is good only until
                // the next one.
                buf.resize(len);
                // A short read leaves the stream in a failed state in which seekg would do
                // nothing, so the state is reset first.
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

// ---------------------------------------------------------------- cache

fs::path cache_dir() {
    fs::path dir = data_dir() / "cache";
    std::error_code ec;
    // An existing folder is no error, so each caller can simply ask for the path.
    fs::create_directories(dir, ec);
    if (ec) throw Error("Không tạo được thư mục bộ nhớ đệm: " + platform::path_to_utf8(dir));
    return dir;
}

namespace {

// Unicode lower case as Python's str.lower gives it for paths (U+0130 maps to two code points).
std::string lower_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t cp = 0;
        auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        // A zero or negative length reports bytes that cannot be decoded; moving on by one byte
        // keeps the loop going.
        if (len <= 0) {
            out += s[i++];  // not UTF-8: kept as it is
            continue;
        }
        i += static_cast<std::size_t>(len);
        // utf8proc_tolower maps one code point to one, so this letter is written by hand as i
        // followed by the combining dot U+0307.
        if (cp == 0x0130) {
            out += "i\xCC\x87";
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::string cache_name(const fs::path& drawing_abs, long long mtime_s, unsigned long long size) {
    // Lower case lets spellings of the path that differ only in case share one cache file.
    std::string key = lower_utf8(platform::path_to_utf8(drawing_abs));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest only shortens a path of any length to a fixed part of the file name. Eight of its
    // bytes are used, which gives 16 hex digits.
    if (EVP_Digest(key.data(), key.size(), digest, &len, EVP_md5(), nullptr) != 1 || len < 8)
        throw Error("Không tính được tên file bộ nhớ đệm.");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name;
    for (int i = 0; i < 8; ++i) {
        name += HEX[digest[i] >> 4];
        name += HEX[digest[i] & 0xF];
    }
    // Time, size and format version are part of the name, so a changed drawing or a new format
    // looks for a different file, and the old one stays until it is pruned.
    name += '_' + std::to_string(mtime_s) + '_' + std::to_string(size) + "_v" + std::to_string(ZTD_VERSION) + ".ztd";
    return name;
}

fs::path cache_path_for(const fs::path& drawing) {
    std::error_code ec;
    fs::path abs = fs::absolute(drawing, ec);
    if (ec) throw Error("Không xem được thông tin file: " + platform::path_to_utf8(drawing));
    // Removes . and .. by text alone, so a/../b and b give the same name; symbolic links are not
    // followed.
    abs = abs.lexically_normal();
    auto size = fs::file_size(abs, ec);
    if (ec) throw Error("Không xem được thông tin file: " + platform::path_to_utf8(drawing));
    auto mtime = fs::last_write_time(abs, ec);
    if (ec) throw Error("Không xem được thông tin file: " + platform::path_to_utf8(drawing));
    // The file clock may count from another starting point than the system clock, so the time is
    // converted before its seconds go into the name.
    auto since_epoch = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();  // truncates
    return cache_dir() / cache_name(abs, secs, size);
}

// Keeps the newest files by write time and removes the rest. A keep of 0 removes each .ztd file it
// can, and one at or above their number removes none.
void clear_old_cache(std::size_t keep) {
    fs::path dir = cache_dir();
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) throw Error("Không liệt kê được thư mục bộ nhớ đệm: " + platform::path_to_utf8(dir));
    // increment reports trouble through ec and then makes the iterator equal to end, so the loop
    // stops and the test after it raises the error.
    for (; it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = platform::path_to_utf8(p.filename());
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ztd") != 0) continue;
        // A separate code, so that one file that cannot be examined does not look like a failure
        // of the listing.
        std::error_code mec;
        auto t = fs::last_write_time(p, mec);
        if (mec) continue;  // vanished meanwhile: nothing to prune
        files.emplace_back(t, p);
    }
    if (ec) throw Error("Không liệt kê được thư mục bộ nhớ đệm: " + platform::path_to_utf8(dir));
    // Newest first, so the files to remove are those from position keep onwards.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = keep; i < files.size(); ++i) {
        std::error_code rec;
        fs::remove(files[i].second, rec);  // a file in use stays; it is pruned on a later write
    }
}

}  // namespace dovivi
