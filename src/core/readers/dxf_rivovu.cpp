#include "core/readers/dxf_rivovu.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/error.hpp"
#include "core/model/feedback.hpp"
#include "core/model/text.hpp"
#include "core/platform/side_thread.hpp"
#include "core/readers/dxf_buffer.hpp"
#include "core/readers/dxf_document.hpp"
#include "core/readers/dxf_sink.hpp"
#include "core/readers/dxf_walk.hpp"
#include "core/readers/tcvn3.hpp"

namespace dovivi {

using dxf::Entity;

namespace {

// Entities visited inside block references per read, at least this many and otherwise one per
// few bytes of the file: a small file whose blocks insert each other many times over cannot
// make work or memory out of proportion to its size.
constexpr std::size_t MIN_EXPANSION_BUDGET = 200000;
constexpr std::size_t BYTES_PER_EXPANDED_ENTITY = 4;
// Points the whole drawing may make: at least this many (the entity budget times a typical
// path), otherwise two per byte of the file. Flattening makes up to thousands of points from one
// small curve and block references multiply that, so a tiny file could otherwise ask for
// gigabytes. Real drawings stay far below.
constexpr std::size_t MIN_POINT_BUDGET = 4000000;
constexpr std::size_t POINTS_PER_BYTE = 2;
// What a read takes at its peak per byte of the file, for the message when memory runs out:
// the bytes, their tags and the features of a 100 MB drawing of 2 million points peak at
// 630 MB, and drawings of longer entities take less.
constexpr std::uint64_t DXF_MEMORY_PER_BYTE = 7;
// Below this many model-space tags one thread does the whole walk.
constexpr std::size_t PARALLEL_MIN_TAGS = 200000;
// Progress of a read as measured on a 50 MB drawing: the document (bytes, tags, sections) about
// half, the walk most of the rest, then texts and records.
constexpr double DOCUMENT_SHARE = 0.48;
constexpr double WALK_SHARE = 0.92;

struct Split {
    std::size_t cut;           // entities of the first run
    double first_share = 1.0;  // its share of the model space's tags
};

// Splits the model space into two runs of about equal tag counts, for two threads.
Split split_point(std::span<const Entity> ents) {
    std::size_t total = 0;
    for (const Entity& e : ents) total += e.tags.size();
    if (total < PARALLEL_MIN_TAGS) return {ents.size()};
    std::size_t acc = 0;
    for (std::size_t i = 0; i < ents.size(); ++i) {
        acc += ents[i].tags.size();
        if (acc * 2 >= total) return {i + 1, static_cast<double>(acc) / static_cast<double>(total)};
    }
    return {ents.size()};
}

struct LeftOut {
    std::uint64_t expansion = 0;  // by the block expansion budget
    std::uint64_t points = 0;     // by the point budget
    std::uint64_t depth = 0;      // inside blocks nested beyond the depth limit

    void add(const dxf::Walker& w) {
        expansion += w.expansion_left_out();
        points += w.points_left_out();
        depth += w.depth_left_out();
    }
};

std::vector<std::string> warnings_of(const LeftOut& left_out) {
    std::vector<std::string> w;
    if (left_out.expansion > 0)
        w.push_back("Bản vẽ lồng khối (block) quá nhiều: " + std::to_string(left_out.expansion) +
                    " đối tượng trong khối không được đọc.");
    if (left_out.depth > 0)
        w.push_back("Bản vẽ lồng khối (block) sâu quá " + std::to_string(dxf::MAX_BLOCK_DEPTH) +
                    " tầng: " + std::to_string(left_out.depth) + " đối tượng trong khối không được vẽ.");
    if (left_out.points > 0)
        w.push_back("Bản vẽ tạo ra quá nhiều điểm: " + std::to_string(left_out.points) + " đối tượng không được đọc.");
    return w;
}

}  // namespace

namespace detail {

std::string _mtext_plain(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        char ch = s[i];
        if (ch == '{' || ch == '}') continue;  // grouping of formatting
        if (ch == '^' && i + 1 < n) {
            char nx = s[i + 1];
            if (nx == 'J') {
                out += '\n';
                ++i;
                continue;
            }
            if (nx == 'I') {
                out += ' ';
                ++i;
                continue;
            }
            if (nx == ' ') {
                out += '^';
                ++i;
                continue;
            }
            out += ch;
            continue;
        }
        if (ch != '\\' || i + 1 >= n) {
            out += ch;
            continue;
        }
        char code = s[++i];
        switch (code) {
            case 'P':
            case 'N':
            case 'X':
                out += '\n';
                break;
            case '~':
                out += ' ';
                break;
            case '\\':
            case '{':
            case '}':
                out += code;
                break;
            case 'L':
            case 'l':
            case 'O':
            case 'o':
            case 'K':
            case 'k':
                break;
            case 'S': {
                // Stacked text "a^b;", "a/b;" or "a#b;" reads as a/b.
                std::size_t end = s.find(';', i + 1);
                if (end == std::string_view::npos) end = n;
                for (std::size_t j = i + 1; j < end; ++j) {
                    char c = s[j];
                    if (c == '^' || c == '#') c = '/';
                    if (c == '\\' && j + 1 < end) c = s[++j];
                    out += c;
                }
                i = end;
                break;
            }
            case 'f':
            case 'F':
            case 'H':
            case 'h':
            case 'W':
            case 'w':
            case 'Q':
            case 'q':
            case 'T':
            case 't':
            case 'A':
            case 'a':
            case 'C':
            case 'c':
            case 'p': {
                std::size_t end = s.find(';', i + 1);
                i = end == std::string_view::npos ? n : end;
                break;
            }
            default:
                // Any other escape (\U+ already resolved by decoding): keep the letter as text.
                out += '\\';
                out += code;
                break;
        }
    }
    return out;
}

void _convert_texts(std::vector<Feature>& features) {
    std::vector<std::string> texts;
    for (Feature& f : features) {
        if (f.kind == Kind::text) texts.push_back(std::move(f.text));
    }
    if (texts.empty()) return;
    std::vector<std::string> fixed = tcvn3::convert_all(std::move(texts));
    std::size_t k = 0;
    for (Feature& f : features) {
        if (f.kind == Kind::text) f.text = std::string(trim(fixed[k++]));
    }
    std::erase_if(features, [](const Feature& f) { return f.kind == Kind::text && f.text.empty(); });
}

}  // namespace detail

namespace {
ReadResult features_of(dxf::Document&& document, std::size_t file_size, double flatten_tol,
                       Feedback* feedback = nullptr);
}  // namespace

std::vector<Feature> read_dxf(const std::filesystem::path& path, double flatten_tol, Feedback* feedback) {
    return read_dxf_result(path, flatten_tol, feedback).features;
}

ReadResult read_dxf_result(const std::filesystem::path& path, double flatten_tol, Feedback* feedback) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) size = 0;
    try {
        dxf::Document document = [&] {
            Feedback::Stage stage(feedback, 0.0, DOCUMENT_SHARE);
            return dxf::read_document(path, feedback);
        }();
        return features_of(std::move(document), static_cast<std::size_t>(size), flatten_tol, feedback);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(size * DXF_MEMORY_PER_BYTE);
    }
}

namespace detail {

std::vector<Feature> _read_dxf_bytes(std::string bytes, double flatten_tol) {
    std::size_t size = bytes.size();
    try {
        return features_of(dxf::read_document(std::move(bytes)), size, flatten_tol).features;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(size * DXF_MEMORY_PER_BYTE);
    }
}

}  // namespace detail

namespace {

ReadResult features_of(dxf::Document&& document, std::size_t file_size, double flatten_tol, Feedback* feedback) {
    dxf::FeatureSink first;
    dxf::FeatureSink second;
    LeftOut left_out;
    std::vector<std::string> damage;
    {
        const dxf::Document doc = std::move(document);
        damage.assign(doc.damage().begin(), doc.damage().end());
        const dxf::Tables tables = dxf::build_tables(doc);
        std::span<const Entity> ents = doc.model_space();
        const Split split = split_point(ents);
        const std::size_t cut = split.cut;
        const std::uint64_t expansion =
            std::max<std::uint64_t>(MIN_EXPANSION_BUDGET, file_size / BYTES_PER_EXPANDED_ENTITY);
        // Each run has its own share of the points, by its share of the tags, so that where the
        // points run out depends on the drawing alone.
        const double points = static_cast<double>(std::max(MIN_POINT_BUDGET, file_size * POINTS_PER_BYTE));
        const auto first_points = static_cast<std::int64_t>(points * split.first_share);
        const dxf::WalkLimits first_limits{expansion, first_points};
        const dxf::WalkLimits second_limits{expansion, static_cast<std::int64_t>(points) - first_points};

        // Only the calling thread reports; its run is about half of the work when there are two.
        Feedback::Stage stage(feedback, DOCUMENT_SHARE, WALK_SHARE);
        report(feedback, 0.0, "Đang dựng các đối tượng bản vẽ…");
        dxf::Walker a(doc, tables, flatten_tol, first_limits, first);
        // Each sink is sized once: growing it would copy it and touch twice the memory.
        first.reserve(a.features_hint(ents.first(cut)));
        if (cut >= ents.size()) {
            a.walk(ents, 0, feedback, true);
        } else {
            dxf::Walker b(doc, tables, flatten_tol, second_limits, second);
            SideThread helper([&] {
                second.reserve(b.features_hint(ents.subspan(cut)));
                // The expansion the first run asks for comes before the second's, as if one
                // thread read the whole drawing; counting it expands nothing.
                b.walk(ents.subspan(cut), b.charges_of(ents.first(cut)), feedback, false);
            });
            // A failure here waits for the helper as it goes out of scope (a cancel reaches
            // the helper too, which then ends soon).
            a.walk(ents.first(cut), 0, feedback, true);
            helper.join();  // throws what the helper threw
            left_out.add(b);
        }
        left_out.add(a);
    }  // the document and its bytes are released here
    check_cancel(feedback);
    report(feedback, WALK_SHARE, "Đang chuyển mã chữ…");

    // One TCVN3 decision over every text of the drawing, in feature order.
    std::vector<std::string> texts;
    const std::size_t n_first = first.texts().size();
    texts.reserve(n_first + second.texts().size());
    for (std::string& t : first.texts()) texts.push_back(std::move(t));
    for (std::string& t : second.texts()) texts.push_back(std::move(t));
    texts = tcvn3::convert_all(std::move(texts));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string_view t = trim(texts[i]);
        std::string& dst = i < n_first ? first.texts()[i] : second.texts()[i - n_first];
        dst = t.size() == texts[i].size() ? std::move(texts[i]) : std::string(t);
    }
    texts = {};
    check_cancel(feedback);

    ReadResult result;
    std::vector<Feature>& features = result.features;
    features.reserve(first.size() + second.size());
    detail::advise_huge_pages(features.data(), features.capacity() * sizeof(Feature));
    first.emit(features);
    second.emit(features);
    result.warnings = std::move(damage);
    for (std::string& w : warnings_of(left_out)) result.warnings.push_back(std::move(w));
    report(feedback, 1.0);
    return result;
}

}  // namespace

}  // namespace dovivi
