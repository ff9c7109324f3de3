#include "core/readers/dxf_rivovu.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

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
// Below this many model-space tags one thread does the whole walk.
constexpr std::size_t PARALLEL_MIN_TAGS = 200000;

// Splits the model space into two runs of about equal tag counts, for two threads.
std::size_t split_point(std::span<const Entity> ents) {
    std::size_t total = 0;
    for (const Entity& e : ents) total += e.tags.size();
    if (total < PARALLEL_MIN_TAGS) return ents.size();
    std::size_t acc = 0;
    for (std::size_t i = 0; i < ents.size(); ++i) {
        acc += ents[i].tags.size();
        if (acc * 2 >= total) return i + 1;
    }
    return ents.size();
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
        if (f.kind == Kind::text) f.text = std::string(dxf::trim_view(fixed[k++]));
    }
    std::erase_if(features, [](const Feature& f) { return f.kind == Kind::text && f.text.empty(); });
}

}  // namespace detail

namespace {
std::vector<Feature> features_of(dxf::Document&& document, std::size_t file_size, double flatten_tol);
}  // namespace

std::vector<Feature> read_dxf(const std::filesystem::path& path) {
    return read_dxf(path, DXF_FLATTEN_TOL);
}

std::vector<Feature> read_dxf(const std::filesystem::path& path, double flatten_tol) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    return features_of(dxf::read_document(path), ec ? 0 : static_cast<std::size_t>(size), flatten_tol);
}

namespace detail {

std::vector<Feature> _read_dxf_bytes(std::string bytes, double flatten_tol) {
    std::size_t size = bytes.size();
    return features_of(dxf::read_document(std::move(bytes)), size, flatten_tol);
}

}  // namespace detail

namespace {

std::vector<Feature> features_of(dxf::Document&& document, std::size_t file_size, double flatten_tol) {
    dxf::FeatureSink first;
    dxf::FeatureSink second;
    {
        const dxf::Document doc = std::move(document);
        const dxf::Tables tables = dxf::build_tables(doc);
        std::span<const Entity> ents = doc.model_space();
        const std::size_t cut = split_point(ents);
        // Most model-space entities make one feature each.
        first.reserve(cut);
        second.reserve(ents.size() - cut);
        std::size_t budget_n = std::max<std::size_t>(MIN_EXPANSION_BUDGET, file_size / BYTES_PER_EXPANDED_ENTITY);
        std::atomic<std::ptrdiff_t> budget{static_cast<std::ptrdiff_t>(budget_n)};
        std::atomic<std::ptrdiff_t> points_left{
            static_cast<std::ptrdiff_t>(std::max(MIN_POINT_BUDGET, file_size * POINTS_PER_BYTE))};

        auto walk = [&](std::span<const Entity> part, dxf::FeatureSink& out) {
            dxf::Walker w(doc, tables, flatten_tol, budget, points_left, out);
            for (const Entity& e : part) {
                try {
                    w.handle(e, dxf::Parent{}, 0, nullptr);
                } catch (const std::exception&) {
                    // One bad entity is dropped; the drawing goes on.
                }
            }
        };

        if (cut >= ents.size()) {
            walk(ents, first);
        } else {
            std::exception_ptr failure;
            std::thread helper([&] {
                try {
                    walk(ents.subspan(cut), second);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            walk(ents.first(cut), first);
            helper.join();
            if (failure) std::rethrow_exception(failure);
        }
    }  // the document and its bytes are released here

    // One TCVN3 decision over every text of the drawing, in feature order.
    std::vector<std::string> texts;
    const std::size_t n_first = first.texts().size();
    texts.reserve(n_first + second.texts().size());
    for (std::string& t : first.texts()) texts.push_back(std::move(t));
    for (std::string& t : second.texts()) texts.push_back(std::move(t));
    texts = tcvn3::convert_all(std::move(texts));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string_view t = dxf::trim_view(texts[i]);
        std::string& dst = i < n_first ? first.texts()[i] : second.texts()[i - n_first];
        dst = t.size() == texts[i].size() ? std::move(texts[i]) : std::string(t);
    }
    texts = {};

    std::vector<Feature> features;
    features.reserve(first.size() + second.size());
    detail::advise_huge_pages(features.data(), features.capacity() * sizeof(Feature));
    first.emit(features);
    second.emit(features);
    return features;
}

}  // namespace

}  // namespace dovivi
