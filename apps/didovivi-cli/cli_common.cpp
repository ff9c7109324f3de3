/*
 * Takes the shared options out of the argument list, reads a drawing and settles which coordinate
 * system it is in. The helpers erase what they take from one Args: options have to go first, then
 * names through take_path, and reject_leftovers refuses what remains. open_drawing or
 * prepare_drawing fills a Drawing in which explicit options override the decision, and
 * print_crs_report describes the result. Reads run under a signal guard whose state is global, so
 * one read at a time can be interrupted.
 */
#include "cli_common.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>

#include "cli_checks.hpp"
#include "core/app/loading.hpp"
#include "core/geo/crs_guess.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/error.hpp"
#include "core/model/text.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/side_thread.hpp"
#include "core/store/settings.hpp"

namespace dovivi::cli {

namespace {

// Edit distance over code points of two folded names.
std::size_t distance(const std::u32string& a, const std::u32string& b) {
    // Keeps one row of the edit table: after pass i, row[j] is the cost of turning the first i
    // letters of a into the first j of b. For "lao" and "lai" the last cell is 1, from diag 0 plus
    // one substitution.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the diagonal of the next column and is lost once overwritten,
            // hence the copy.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence. "đ" is C4 91: n is 2, cp starts as 0x04
        // and becomes 0x04 << 6 | 0x11 = 0x111. The input is taken as UTF-8 and not validated; the
        // bound on i + k keeps a sequence cut short from reading past the end.
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += n;
    }
    return out;
}

// Listed names close to what was typed, best first: names beginning with it, names with a
// word beginning with it, names containing it, then names a few typing slips away; marks and
// case do not count.
template <std::size_t N>
std::vector<std::string> close_matches(const std::array<MeridianEntry, N>& table, const std::string& typed) {
    const std::string q(trim(detail::_fold(typed)));
    const std::u32string qc = code_points(q);
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const auto& e : table) {
        const std::string key = detail::_fold(e.name);
        // Lower is better. Containment counts both ways, so a listed name inside a longer typed
        // text also scores 2. Beyond that, the number of edits allowed grows with the length
        // typed: 6 letters allow 2, 12 allow 4, and the score 3 + d keeps these behind the direct
        // hits. For an empty q the substring tests are skipped, as they would match each entry.
        std::size_t score;
        if (!q.empty() && key.starts_with(q))
            score = 0;
        else if (!q.empty() && key.find(" " + q) != std::string::npos)
            score = 1;
        else if (!q.empty() && (key.find(q) != std::string::npos || q.find(key) != std::string::npos))
            score = 2;
        else if (const std::size_t d = distance(qc, code_points(key)); d <= std::max<std::size_t>(2, qc.size() / 3))
            score = 3 + d;
        else
            continue;
        scored.emplace_back(score, e.name);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scored.size() && i < 5; ++i) out.push_back(scored[i].second);
    return out;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += sep;
        out += s;
    }
    return out;
}

// A name given to --province that is a provincial unit in force since 1 July 2025 and not an
// old province ("Huế", "Tỉnh Gia Lai"): which old provinces it joined, whose meridians count.
std::optional<std::string> unit_2025_hint(const std::string& typed) {
    // Strips the words for province and city from both sides of the comparison, so "Tỉnh Gia Lai"
    // and "Gia Lai" both become "gia lai".
    const auto bare = [](std::string_view name) {
        std::string q(trim(detail::_fold(name)));
        for (std::string_view word : {"tinh ", "thanh pho ", "tp. ", "tp.", "tp "})
            if (q.starts_with(word)) q = std::string(trim(std::string_view(q).substr(word.size())));
        return q;
    };
    const std::string q = bare(typed);
    for (const Unit2025& u : UNITS_2025) {
        if (q != bare(u.name)) continue;
        std::vector<std::string> joined, choices;
        for (std::int8_t m : u.members()) {
            const MeridianEntry& e = PROVINCE_MERIDIANS[static_cast<std::size_t>(m)];
            joined.push_back(std::string(e.name) + " cũ (" + std::string(e.meridian) + ")");
            choices.push_back("--province \"" + std::string(e.name) + "\"");
        }
        std::string said = std::string(u.official_name) + " (từ 1/7/2025) ";
        said += joined.size() == 1 ? "là " + joined.front() : "gồm " + join(joined, ", ");
        return said + "; kinh tuyến trục theo tỉnh cũ: dùng " + join(choices, " hoặc ") + ".";
    }
    return std::nullopt;
}

std::optional<double> parse_number(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // from_chars accepts a minus sign but no plus, so the plus goes first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be a number: "12m" stops before the end and is refused, and so are
    // "inf" and "nan", which from_chars itself would accept.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

namespace {

// Where the options end: at the first "--", after which every argument is a name, even one
// that begins with "-" (a file called "-s.dxf").
Args::iterator options_end(Args& args) {
    // Erasing from args invalidates this iterator, so it has to be looked up again after each
    // erase.
    return std::find(args.begin(), args.end(), std::string("--"));
}

bool is_option_named(const std::string& arg, const std::string& name) {
    // The '=' has to follow directly, so that a longer option starting with the same letters is
    // not taken for this one.
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// An option given twice is refused rather than one of its values silently winning.
void refuse_repeat(Args& args, const std::string& name) {
    const auto end = options_end(args);
    if (std::any_of(args.begin(), end, [&](const std::string& a) { return is_option_named(a, name); }))
        throw Error(repeated_option(name));
}

}  // namespace

std::string repeated_option(std::string_view name) {
    return "Tùy chọn " + std::string(name) + " được ghi hai lần: mỗi tùy chọn chỉ ghi một lần.";
}

std::filesystem::path take_path(Args& args, const char* what) {
    const auto end = options_end(args);
    // Only a leading "--" marks an option here, so "-s.dxf" is taken as a path. A value still
    // standing after its option, as in "--zone X", would be taken too; the options with values
    // therefore have to be removed first.
    auto it = std::find_if(args.begin(), end, [](const std::string& a) { return a.rfind("--", 0) != 0; });
    // The "--" stays in args, so the next call finds the following name behind it and
    // reject_leftovers can tell names from options.
    if (it == end && end != args.end() && end + 1 != args.end()) it = end + 1;
    if (it == end || it == args.end()) throw Error(std::string("Thiếu ") + what + ".");
    std::filesystem::path p = platform::path_from_utf8(*it);
    args.erase(it);
    return p;
}

void reject_leftovers(const Args& args) {
    bool options_ended = false;
    for (const std::string& a : args) {
        // Only the first "--" is a separator; a second one counts as a surplus name.
        if (a == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        throw Error((options_ended ? "Thừa tham số: " : "Tham số không hợp lệ: ") + a);
    }
}

bool take_flag(Args& args, const std::string& flag) {
    const auto end = options_end(args);
    // Matches the bare flag only: "--swap=1" alone stays in args for reject_leftovers, but next to
    // a "--swap" it counts as a repeat.
    auto it = std::find(args.begin(), end, flag);
    if (it == end) return false;
    args.erase(it);
    refuse_repeat(args, flag);
    return true;
}

std::optional<std::string> take_value(Args& args, const std::string& name) {
    const auto end = options_end(args);
    for (auto it = args.begin(); it != end; ++it) {
        if (!is_option_named(*it, name)) continue;
        std::string v;
        if (*it == name) {
            if (it + 1 == args.end()) throw Error("Thiếu giá trị sau " + name + ".");
            // The next argument is the value whatever it begins with, which lets "--shift -5,3"
            // through.
            v = *(it + 1);
            args.erase(it, it + 2);
        } else {
            v = it->substr(name.size() + 1);
            args.erase(it);
        }
        refuse_repeat(args, name);
        return v;
    }
    return std::nullopt;
}

std::vector<std::string> split_list(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // "A,,B" gives A and B: the piece between the commas is empty and skipped. Items are not
    // trimmed, so "A, B" yields " B" with its blank.
    while (start <= s.size()) {
        std::size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

CoordOptions take_coord_options(Args& args) {
    CoordOptions o;
    o.province = take_value(args, "--province");
    o.zone = take_value(args, "--zone");
    o.wgs84 = take_flag(args, "--wgs84");
    o.meridian = take_value(args, "--meridian");
    o.swap = take_flag(args, "--swap");
    o.no_imagery = take_flag(args, "--no-imagery");
    const auto shift = take_value(args, "--shift");

    const int chosen = (o.province ? 1 : 0) + (o.zone ? 1 : 0) + (o.wgs84 ? 1 : 0) + (o.meridian ? 1 : 0);
    if (chosen > 1) throw Error("Chỉ chọn một trong --province, --zone, --wgs84, --meridian.");

    // Names as typed on a keyboard without Vietnamese input ("nghe an") mean the listed one.
    const auto listed = [](const auto& table, const std::string& typed) {
        std::vector<std::string_view> names;
        for (const auto& e : table) names.push_back(e.name);
        const std::string name = match_name(typed, names);
        // An unmatched name is kept as typed, so that the error below quotes the user's own words.
        return name.empty() ? typed : name;
    };
    if (o.province) o.province = listed(PROVINCE_MERIDIANS, *o.province);
    if (o.zone) o.zone = listed(ZONE6_MERIDIANS, *o.zone);

    if (o.province && !province_meridian(*o.province)) {
        std::string msg = "Không có tỉnh \"" + *o.province + "\" trong danh sách.";
        if (auto hint = unit_2025_hint(*o.province)) {
            msg += " " + *hint;
        } else {
            const auto near = close_matches(PROVINCE_MERIDIANS, *o.province);
            if (!near.empty()) msg += " Gần giống: " + join(near, ", ") + ".";
        }
        throw Error(msg);
    }
    if (o.zone && !zone6_meridian(*o.zone)) {
        std::vector<std::string> all;
        for (const auto& z : ZONE6_MERIDIANS) all.emplace_back(z.name);
        throw Error("Không có múi \"" + *o.zone + "\" trong danh sách. Các múi: " + join(all, ", ") + ".");
    }
    if (o.meridian) {
        double deg = 0.0;
        try {
            // Parsed only to be checked; the option keeps its text, which apply_coord_options
            // parses again.
            deg = parse_degrees(*o.meridian);
        } catch (const Error& e) {
            throw Error(std::string("Lỗi tọa độ: ") + e.what());
        }
        if (auto problem = meridian_problem(deg, *o.meridian)) throw Error("Lỗi tọa độ: " + *problem);
    }
    if (shift) {
        const auto comma = shift->find(',');
        std::optional<double> dx, dy;
        // Splits at the first comma. Without one both numbers stay empty and fail below, and
        // "1,2,3" fails because "2,3" is not a number.
        if (comma != std::string::npos) {
            dx = parse_number(std::string_view(*shift).substr(0, comma));
            dy = parse_number(std::string_view(*shift).substr(comma + 1));
        }
        if (!dx || !dy) throw Error("Giá trị --shift không hợp lệ: \"" + *shift + "\" (cần DX,DY).");
        o.shift = Point{*dx, *dy};
    }
    return o;
}

void apply_coord_options(CrsState& state, const CoordOptions& opts) {
    // At most one of these is set after take_coord_options. The dereferenced lookups below rely on
    // it too: it has already refused names that are not in the tables, and a lookup of such a name
    // would return an empty optional.
    if (opts.province) {
        state.mode = std::string(MODES[0].label);
        state.province = *opts.province;
        state.meridian = std::string(*province_meridian(*opts.province));
    } else if (opts.zone) {
        state.mode = std::string(MODES[1].label);
        // A zone label shares the province field, which is why the meridian branch below searches
        // both tables.
        state.province = *opts.zone;
        state.meridian = std::string(*zone6_meridian(*opts.zone));
    } else if (opts.wgs84) {
        state.mode = std::string(MODES[2].label);
        state.province.clear();
    } else if (opts.meridian) {
        // A meridian means a projected drawing; the province stays only when its meridian agrees.
        if (state.code() == "wgs84") {
            state.mode = std::string(MODES[0].label);
            state.province.clear();
        }
        const double typed = parse_degrees(*opts.meridian);
        std::optional<std::string_view> listed = province_meridian(state.province);
        if (!listed) listed = zone6_meridian(state.province);
        // Compared as degrees, so that two spellings of one meridian agree. A name found in
        // neither table is dropped as well.
        if (!state.province.empty() && (!listed || parse_degrees(*listed) != typed)) state.province.clear();
        state.meridian = *opts.meridian;
    }
    // The option can only turn the swap on; without it the state's own value stands. The shift
    // replaces the earlier one and is not added to it.
    if (opts.swap) state.swap_xy = true;
    if (opts.shift) {
        state.dx = opts.shift->x;
        state.dy = opts.shift->y;
    }
}

Converter make_converter(const CrsState& state) {
    try {
        return state.converter();
    } catch (const Error& e) {
        throw Error(std::string("Lỗi tọa độ: ") + e.what());
    }
}

namespace {

// The tool's own stop: SIGINT or SIGTERM (on Windows also SIGBREAK, Ctrl+Break, which is what
// reaches a program started in a console group of its own) while a drawing is read cancels the
// read, so that the converter's process group and the work folders go with it, and the tool
// then ends by the same signal. At any other moment the signal does what it always does.
std::atomic<Feedback*> g_interruptible{nullptr};
// Written in a signal handler, hence the type; 0 means that no signal came since the last guarded
// read began.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_stop_signal(int sig) {
    Feedback* f = g_interruptible.load();
    if (f == nullptr) {
        // With no read running, puts the default action back and raises the signal again, so the
        // process ends as if this handler were not there.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    // Stored before the cancel, so that the number is already there when the cancellation is
    // noticed.
    g_signal = sig;
    f->cancel();
}

class Interruptible {
  public:
    explicit Interruptible(Feedback& feedback) {
        // The order matters: a signal arriving right after a handler is installed must find the
        // pointer set, and its number must not be wiped by the reset. The Feedback is only
        // borrowed and has to outlive this object.
        g_signal = 0;
        g_interruptible.store(&feedback);
        m_int = std::signal(SIGINT, on_stop_signal);
        m_term = std::signal(SIGTERM, on_stop_signal);
#ifdef SIGBREAK
        m_break = std::signal(SIGBREAK, on_stop_signal);
#endif
    }
    ~Interruptible() {
        std::signal(SIGINT, m_int);
        std::signal(SIGTERM, m_term);
#ifdef SIGBREAK
        std::signal(SIGBREAK, m_break);
#endif
        g_interruptible.store(nullptr);
    }
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;

    // After the cancelled read has cleaned up: ends the tool by the signal that stopped it.
    static void end_if_signalled() {
        // To be called once the guard is gone and the read has been unwound. Raising the signal
        // under its default action lets the parent process see what really ended the tool, not an
        // ordinary exit code.
        const int sig = g_signal;
        if (sig == 0) return;
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }

  private:
    using Handler = void (*)(int);
    Handler m_int;
    Handler m_term;
#ifdef SIGBREAK
    Handler m_break;
#endif
};

void print_line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The explicit options on top of the decision; a merged province left unsettled is first
// compared with satellite imagery, unless a system was given or imagery declined.
void apply_options(Drawing& d, const OpenRequest& request, const CoordOptions& opts) {
    if (d.decision.settling.imagery_pending && !opts.chooses_system() && !opts.no_imagery) {
        Basemap basemap("Vệ tinh");
        settle_by_imagery(d, request, basemap, print_line);
    }
    // Copied after the comparison, so that whatever it changed in the decision counts, and before
    // the options, which have the last word.
    d.crs = d.decision.state;
    apply_coord_options(d.crs, opts);
    // Only a system choice settles the drawing or ends its local state; --swap or --shift alone
    // does not.
    d.settled = d.decision.settled || opts.chooses_system();
    d.local = d.decision.local && !opts.chooses_system();
}

}  // namespace

Drawing prepare_drawing(const std::filesystem::path& path, std::vector<Feature> features, nlohmann::ordered_json record,
                        const CoordOptions& opts) {
    LoadResult loaded{std::move(features), std::move(record), "", {}};
    Drawing d;
    OpenRequest request;
    request.path = path;
    request.remembered = remembered_crs(path);
    // Assigns just the OpenedDrawing part; crs, settled and local hold their defaults until
    // apply_options has run.
    static_cast<OpenedDrawing&>(d) =
        dovivi::prepare_drawing(path, std::move(loaded), 0.0, request.current, request.remembered);
    apply_options(d, request, opts);
    return d;
}

namespace {

// Below this many features one thread finds the extent sooner than two.
constexpr std::size_t PARALLEL_EXTENT_MIN = 20000;

struct PartExtent {
    std::optional<Box> box;
    // Every coordinate finite. Then the box is the first smallest and largest value met, in the
    // halves as in the whole; a NaN would stop extent() taking the rest of its feature's points.
    bool plain = true;
};

PartExtent part_extent(std::span<const Feature> features) {
    PartExtent out;
    Box b{};
    bool any = false;
    for (const Feature& f : features) {
        for (const Point& p : f.coords) {
            out.plain = out.plain && std::isfinite(p.x) && std::isfinite(p.y);
            // The first point seeds the box, since starting from zeros would stretch it to the
            // origin: (3, 5) and (1, 8) give x 1 to 3 and y 5 to 8.
            if (!any) {
                b = {p.x, p.y, p.x, p.y};
                any = true;
            }
            b.xmin = std::min(b.xmin, p.x);
            b.ymin = std::min(b.ymin, p.y);
            b.xmax = std::max(b.xmax, p.x);
            b.ymax = std::max(b.ymax, p.y);
        }
    }
    if (any) out.box = b;
    return out;
}

}  // namespace

std::optional<Box> extent_of(std::span<const Feature> features) {
    if (features.size() < PARALLEL_EXTENT_MIN) return extent(features);
    const std::size_t half = features.size() / 2;
    PartExtent second;
    // The halves do not overlap and features is only read, so the one result crossing threads is
    // second, which may not be looked at before join(). For 20001 features the split is 10000 and
    // 10001.
    SideThread helper([&] { second = part_extent(features.subspan(half)); });
    const PartExtent first = part_extent(features.first(half));
    helper.join();
    // One non-finite coordinate sends the whole list through extent(), so the answer in such cases
    // is its own and not a merge of halves.
    if (!first.plain || !second.plain) return extent(features);
    if (!first.box) return second.box;
    if (!second.box) return first.box;
    return Box{std::min(first.box->xmin, second.box->xmin), std::min(first.box->ymin, second.box->ymin),
               std::max(first.box->xmax, second.box->xmax), std::max(first.box->ymax, second.box->ymax)};
}

void keep_until_exit(std::shared_ptr<const void> value) {
    // Never destroyed, on purpose: its destructor would free everything kept at exit after all.
    static auto* const kept = new std::vector<std::shared_ptr<const void>>();
    kept->push_back(std::move(value));
}

LoadResult read_any_interruptible(const std::filesystem::path& path, bool use_cache) {
    // Declared outside the try block so that it outlives the guard pointing at it.
    Feedback feedback;
    LoadResult loaded;
    try {
        Interruptible stop(feedback);
        loaded = read_any(path, use_cache, print_line, &feedback);
    } catch (const Cancelled&) {
        // Unwinding has already destroyed the guard and restored the handlers. A cancel that no
        // signal caused goes on to the caller.
        Interruptible::end_if_signalled();
        throw;
    }
    Interruptible::end_if_signalled();  // a signal that came as the read was ending
    return loaded;
}

Drawing open_drawing(const std::filesystem::path& path, const CoordOptions& opts, bool use_cache) {
    OpenRequest request;
    request.path = path;
    request.use_cache = use_cache;
    request.remembered = remembered_crs(path);
    Feedback feedback;
    Drawing d;
    try {
        Interruptible stop(feedback);
        static_cast<OpenedDrawing&>(d) = dovivi::open_drawing(request, print_line, &feedback);
    } catch (const Cancelled&) {
        // Returns only if no signal came; then the cancel is reported as an ordinary failure to
        // open.
        Interruptible::end_if_signalled();
        throw Error(std::string("Không mở được file: ") + std::string(MSG_CANCELLED));
    } catch (const std::exception& e) {
        throw Error("Không mở được file: " + error_text(e));
    }
    Interruptible::end_if_signalled();  // a signal that came as the load was ending
    for (const std::string& w : d.warnings) print_line(w);
    // Outside the try block, so errors from here keep their own text, and a signal during the
    // imagery comparison acts as it would without the guard.
    apply_options(d, request, opts);
    return d;
}

namespace {

const char* step_text(SettleStep step) {
    switch (step) {
        case SettleStep::name:
            return "tên tỉnh trong bản vẽ";
        case SettleStep::boxes:
            return "1 – vị trí bản vẽ so với khung các tỉnh cũ";
        case SettleStep::mentions:
            return "2 – chữ khác trong bản vẽ ghi tỉnh cũ";
        case SettleStep::imagery:
            return "3 – so với ảnh vệ tinh";
        case SettleStep::ask:
            return "4 – chưa quyết định được, cửa sổ sẽ hỏi tỉnh";
        case SettleStep::none:
            break;
    }
    return "";
}

// The candidates, the step that decided and why, and what the province dialog would show.
void print_settling(const CrsDecision& decision, std::FILE* out) {
    const ProvinceSettling& s = decision.settling;
    if (s.step == SettleStep::none) return;
    if (s.named.empty())
        std::fprintf(out, "Tên tỉnh trong bản vẽ: không thấy\n");
    else
        std::fprintf(out, "Tên tỉnh trong bản vẽ: %s – %d lần\n", s.named.c_str(), s.hits);
    if (!s.candidates.empty()) std::fprintf(out, "%s\n", s.named.empty() ? "Theo tọa độ có thể thuộc:" : "Ứng viên:");
    for (const ProvinceCandidate& c : s.candidates) {
        std::string line = "  " + c.province + " (" + c.meridian + "): ";
        char buf[128];
        if (c.centre) {
            std::snprintf(buf, sizeof buf, "tâm %.6f, %.6f, ", c.centre->y, c.centre->x);
            line += buf;
        }
        line += c.in_box ? "trong khung tỉnh" : "ngoài khung tỉnh";
        if (!s.named.empty()) line += "; ghi riêng " + std::to_string(c.mentions) + " lần";
        if (c.imagery) {
            std::snprintf(buf, sizeof buf, "; ảnh vệ tinh điểm %.1f, tỉ lệ %.2f%s", c.imagery->score, c.imagery->ratio,
                          c.imagery->ok ? ", chắc chắn" : "");
            line += buf;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out, "Quyết định ở bước: %s\n", step_text(s.step));
    if (!s.reason.empty()) std::fprintf(out, "Lý do: %s\n", s.reason.c_str());
    if (s.imagery_pending) std::fprintf(out, "Ảnh vệ tinh: chưa so (--no-imagery)\n");
    // Tests the decision's own flag, not Drawing::settled, so the dialog contents are shown even
    // if an explicit option has settled the system.
    if (!decision.settled) {
        const ProvinceDialog& dlg = decision.dialog;
        std::fprintf(out, "Hộp chọn tỉnh: chọn sẵn %s", dlg.preselect.empty() ? "(không)" : dlg.preselect.c_str());
        if (!dlg.offered.empty()) std::fprintf(out, "; gợi ý %s", join(dlg.offered, ", ").c_str());
        std::fprintf(out, "\n");
        if (!dlg.note.empty()) std::fprintf(out, "Ghi chú hộp chọn tỉnh: %s\n", dlg.note.c_str());
    }
}

}  // namespace

bool print_crs_report(const Drawing& d, std::FILE* out) {
    std::fprintf(out, "Làm sạch: bỏ %s đối tượng rác, %s đối tượng trùng; còn %s đối tượng\n",
                 group_thousands(d.outliers).c_str(), group_thousands(d.duplicates).c_str(),
                 group_thousands(d.features.size()).c_str());
    const CrsState& s = d.crs;
    if (d.local) {
        // Neither degrees nor VN-2000 metres: whatever mode the state still holds does not apply.
        std::fprintf(out, "Hệ tọa độ: cục bộ (không phải VN-2000 hay độ WGS84)\n");
        std::fprintf(out, "Tỉnh / múi: không áp dụng (tọa độ cục bộ)\n");
        std::fprintf(out, "Kinh tuyến trục: không áp dụng (tọa độ cục bộ)\n");
    } else {
        std::fprintf(out, "Hệ tọa độ: %s (%s)\n", s.mode.c_str(), std::string(s.code()).c_str());
        std::fprintf(out, "Tỉnh / múi: %s\n", s.province.empty() ? "(chưa chọn)" : s.province.c_str());
        std::fprintf(out, "Kinh tuyến trục: %s\n", s.code() == "wgs84" ? "(không dùng)" : s.meridian.c_str());
    }
    std::fprintf(out, "Đảo X/Y: %s\n", s.swap_xy ? "có" : "không");
    if (s.dx != 0.0 || s.dy != 0.0) std::fprintf(out, "Nắn vị trí: %.3f, %.3f\n", s.dx, s.dy);
    if (d.local)
        std::fprintf(out, "Đã rõ tỉnh: không cần (tọa độ cục bộ)\n");
    else
        std::fprintf(out, "Đã rõ tỉnh: %s\n", d.settled ? "có" : "chưa (cửa sổ sẽ hỏi tỉnh)");
    if (!d.decision.guess.text.empty())
        std::fprintf(out, "Nhận dạng [%s]: %s\n", d.decision.guess.kind.c_str(), d.decision.guess.text.c_str());
    print_settling(d.decision, out);
    for (const CrsLine& l : d.log) std::fprintf(out, "[%s] %s\n", l.kind.c_str(), l.text.c_str());

    const auto ext = extent_of(d.features);
    // A drawing without points still counts as a successful report; only a failed converter
    // returns false.
    if (!ext) return true;
    if (d.local) {
        std::fprintf(out, "Tâm bản đồ: không có – tọa độ cục bộ không đặt được lên bản đồ\n");
        return true;
    }
    Converter conv;
    try {
        conv = make_converter(s);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    // The middle of the box, not the mean of the points: xmin 500000 and xmax 600000 give 550000.
    // Conversion comes after, so the whole drawing costs one converted point.
    const Point c = conv((ext->xmin + ext->xmax) / 2.0, (ext->ymin + ext->ymax) / 2.0);
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) {
        std::fprintf(out, "Tâm bản đồ: không tính được — NGOÀI VIỆT NAM, kiểm tra lại tỉnh / Đảo X/Y\n");
        return true;
    }
    // A coarse frame in degrees. Latitude 21, longitude 105.8 lies inside; with the two exchanged,
    // 105.8 is beyond 24, which is why the message points to the swap.
    const bool inside = 8 <= c.y && c.y <= 24 && 102 <= c.x && c.x <= 118;
    std::fprintf(out, "Tâm bản đồ: %.6f, %.6f%s\n", c.y, c.x,
                 inside ? "" : " — NGOÀI VIỆT NAM, kiểm tra lại tỉnh / Đảo X/Y");
    return true;
}

}  // namespace dovivi::cli
