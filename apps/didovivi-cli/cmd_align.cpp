// align: the window's automatic alignment without its dialogs. The estimate goes to standard
// output with the verdict the window would show; progress goes to standard error. Nothing
// is applied: the printed --shift is what the other subcommands take to use the result.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli.hpp"
#include "cli_checks.hpp"
#include "cli_common.hpp"
#include "core/imagery/autoalign.hpp"
#include "core/model/error.hpp"
#include "core/model/portable_math.hpp"
#include "core/platform/platform.hpp"

namespace dovivi::cli {

namespace {

// "1,234.5": fixed decimals, "," between groups of three digits, whatever the locale.
std::string grouped(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::abs(v), std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    std::size_t dot = s.find('.');
    std::size_t int_end = dot == std::string::npos ? s.size() : dot;
    // Works from the decimal point leftwards, so an insertion never moves a position still to be
    // visited: 1234567.5 becomes 1234,567.5 and then 1,234,567.5.
    for (std::size_t i = int_end; i > 3; i -= 3) s.insert(i - 3, ",");
    // A value that rounds to nothing loses its sign: -0.04 with one decimal reads 0.0, not -0.0.
    bool zero = s.find_first_not_of("0.,") == std::string::npos;
    return (v < 0 && !zero ? "-" : "") + s;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

}  // namespace

int cmd_align(const Args& in) {
    Args args = in;
    CoordOptions opts = take_coord_options(args);
    bool no_cache = take_flag(args, "--no-cache");
    std::optional<double> search;
    if (auto s = take_value(args, "--search")) {
        double v = 0;
        auto r = std::from_chars(s->data(), s->data() + s->size(), v);
        // The whole text must be one number, so "500m" is refused. Writing the test as !(v > 0)
        // also refuses NaN, and infinity falls to the upper bound.
        if (r.ec != std::errc() || r.ptr != s->data() + s->size() || !(v > 0) || v > 50000)
            throw Error("Phạm vi tìm không hợp lệ: " + *s);
        search = v;
    }
    const auto path = take_path(args, "file bản vẽ");
    // Must come after every option and the path have been taken out of args, because what is still
    // there counts as unknown.
    reject_leftovers(args);

    Drawing d = open_drawing(path, opts, !no_cache);
    Converter conv = d.converter();
    // The returned centre is dropped. An error thrown here ends the command before the slow
    // network estimate starts.
    placed_centre(d.features, conv, d.local);
    const bool wgs84 = d.crs.code() == "wgs84";
    // A wrong central meridian displaces the whole drawing, and the estimate would measure that
    // displacement as if it were a shift to apply. Export only warns in the same situation.
    if (!wgs84 && d.crs.province.empty() && !opts.meridian) throw Error("Hãy chọn tỉnh trước, rồi mới tự nắn.");

    std::fputs("Bắt đầu tự nắn theo ảnh vệ tinh (cần Internet, khoảng 15–90 giây)…\n", stderr);
    Alignment a;
    try {
        a = estimate_shift(d.features, conv, search,
                           [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); });
    } catch (const std::exception& e) {
        throw Error("Tự nắn theo ảnh vệ tinh không thành công: " + error_text(e));
    }

    // dx and dy are in drawing units. In degrees, seven decimals resolve about a centimetre, the
    // same as two decimals in metres.
    std::printf("Ước lượng: dx %s, dy %s, điểm %s, tỉ lệ %s, vòng 2 %s, %s\n", fixed(a.dx, wgs84 ? 7 : 2).c_str(),
                fixed(a.dy, wgs84 ? 7 : 2).c_str(), fixed(a.score, 1).c_str(), fixed(a.ratio, 2).c_str(),
                fixed(a.fine, 1).c_str(), a.ok ? "chắc chắn" : "không chắc chắn");

    // The verdict reads in metres; a drawing in degrees is measured at its own latitude.
    double mx = a.dx, my = a.dy;
    if (wgs84) {
        auto ext = robust_extent(d.features);
        // Degrees per metre around the drawing, roughly 0.000009, so a dx of 0.00009 comes out
        // near 10 m. Without an extent the values stay undivided.
        double k = ext ? detail::_units_per_metre(conv, *ext) : 1.0;
        mx /= k;
        my /= k;
    }
    const double dist = pmath::hypot(mx, my);
    // An uncertain estimate is still a completed run: exit code 0, but no --shift line for the
    // user to copy.
    if (!a.ok) {
        std::printf("Tự nắn không chắc chắn (điểm %s, tỉ lệ %s).\n", fixed(a.score, 1).c_str(),
                    fixed(a.ratio, 2).c_str());
        std::printf(
            "Không tìm được vị trí khớp chắc chắn với ảnh vệ tinh (ảnh mờ, khu vực ít ranh giới rõ, hoặc bản vẽ "
            "khác xa thực địa).\n\nHãy dùng 'Nắn tay: chọn 2 điểm'.\n");
        return 0;
    }
    if (dist < 3) {
        std::printf("Bản vẽ đã khớp ảnh vệ tinh (lệch %s m) – không cần nắn.\n", fixed(dist, 1).c_str());
        return 0;
    }
    std::string ew = std::string(mx < 0 ? "tây" : "đông") + " " + grouped(std::abs(mx), 1) + " m";
    std::string ns = std::string(my < 0 ? "nam" : "bắc") + " " + grouped(std::abs(my), 1) + " m";
    // Both limits must hold: ratio 2.5 with score 9 is still "khá".
    const char* confidence = (a.ratio >= 1.8 && a.score >= 10) ? "cao" : "khá";
    std::printf(
        "Phát hiện bản vẽ đang nằm lệch %s m so với ảnh vệ tinh.\n\nCần dịch bản vẽ về phía %s, %s.\nĐộ tin cậy: %s.\n",
        grouped(std::round(dist), 0).c_str(), ew.c_str(), ns.c_str(), confidence);
    // Prints the total shift, the one already in effect plus the estimate: 5 and 12.5 give 17.50.
    // It adds a.dx and a.dy, not mx and my, because --shift is in drawing units.
    std::printf("Áp dụng: --shift %s,%s\n", fixed(d.crs.dx + a.dx, wgs84 ? 7 : 2).c_str(),
                fixed(d.crs.dy + a.dy, wgs84 ? 7 : 2).c_str());
    return 0;
}

}  // namespace dovivi::cli
