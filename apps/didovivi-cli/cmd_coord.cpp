// "coord": drawing coordinates to WGS84 "lat, lon" and back, for one point or every line of
// standard input. A conversion users need on its own, without any drawing.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli_common.hpp"
#include "core/model/error.hpp"

namespace dovivi::cli {

namespace {

std::optional<double> number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Two numbers separated by white space and/or one comma ("x y", "x,y", "lat, lon").
std::optional<Point> pair_of(std::string_view line) {
    std::string_view parts[2];
    int n = 0;
    bool comma = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == ',') {
            if (comma || n != 1) return std::nullopt;
            comma = true;
            ++i;
        } else {
            if (n == 2) return std::nullopt;
            const std::size_t b = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != '\r' &&
                   line[i] != '\n')
                ++i;
            parts[n++] = line.substr(b, i - b);
        }
    }
    if (n != 2) return std::nullopt;
    const auto a = number(parts[0]);
    const auto b = number(parts[1]);
    if (!a || !b) return std::nullopt;
    return Point{*a, *b};
}

// Why a longitude and latitude are no position on the earth, or no value.
std::optional<std::string> off_earth(double lon, double lat) {
    if (lon >= -180.0 && lon <= 180.0 && lat >= -90.0 && lat <= 90.0) return std::nullopt;
    char buf[160];
    std::snprintf(buf, sizeof buf, "kinh độ %.10g, vĩ độ %.10g", lon, lat);
    return std::string("Tọa độ nằm ngoài Trái Đất (") + buf + "): kinh độ phải trong −180…180°, vĩ độ trong −90…90°.";
}

// The converted text of one point, or why there is none.
struct Converted {
    std::optional<std::string> text;
    std::string problem;  // empty: not a finite position
};

Converted convert(const Converter& conv, bool inverse, Point in) {
    char buf[128];
    if (!inverse) {
        const Point ll = conv(in.x, in.y);
        if (!std::isfinite(ll.x) || !std::isfinite(ll.y)) return {};
        if (auto p = off_earth(ll.x, ll.y)) return {std::nullopt, *p};
        std::snprintf(buf, sizeof buf, "%.7f, %.7f", ll.y, ll.x);
    } else {
        // Input is "lat, lon", as this command prints it and as map sites copy it.
        if (auto p = off_earth(in.y, in.x)) return {std::nullopt, *p};
        const Point xy = conv.inverse(in.y, in.x);
        if (!std::isfinite(xy.x) || !std::isfinite(xy.y)) return {};
        if (conv.is_wgs84())
            std::snprintf(buf, sizeof buf, "%.7f %.7f", xy.x, xy.y);
        else
            std::snprintf(buf, sizeof buf, "%.3f %.3f", xy.x, xy.y);
    }
    return {std::string(buf), {}};
}

}  // namespace

int cmd_coord(const Args& args_in) {
    Args args = args_in;
    const CoordOptions opts = take_coord_options(args);
    const bool inverse = take_flag(args, "--inverse");
    const char* usage = usage_of("coord");
    // Up to "--" a word with a dash is an option unless it is a negative number; after it
    // everything is a number, as typed.
    const auto marker = std::find(args.begin(), args.end(), std::string("--"));
    for (auto it = args.begin(); it != marker; ++it)
        if (it->size() > 1 && (*it)[0] == '-' && !number(*it)) {
            std::fprintf(stderr, "Tham số không hợp lệ: %s\nCách dùng: didovivi-cli %s\n", it->c_str(), usage);
            return 1;
        }
    if (marker != args.end()) args.erase(marker);

    CrsState state;
    apply_coord_options(state, opts);
    const Converter conv = make_converter(state);
    if (!opts.chooses_system())
        std::fprintf(stderr,
                     "Chưa chọn tọa độ: dùng %s, kinh tuyến trục %s (chọn bằng --province, --zone, --wgs84 hoặc "
                     "--meridian).\n",
                     state.mode.c_str(), state.meridian.c_str());

    if (!args.empty()) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        const auto p = pair_of(joined);
        if (!p) {
            std::fprintf(stderr, "Cần đúng hai số X Y.\nCách dùng: didovivi-cli %s\n", usage);
            return 1;
        }
        const Converted c = convert(conv, inverse, *p);
        if (!c.text) {
            if (!c.problem.empty())
                std::fprintf(stderr, "%s\n", c.problem.c_str());
            else
                std::fprintf(stderr, "Không chuyển được tọa độ: %s\n", joined.c_str());
            return 1;
        }
        std::printf("%s\n", c.text->c_str());
        return 0;
    }

    int rc = 0;
    std::string line;
    for (std::size_t n = 1; std::getline(std::cin, line); ++n) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto p = pair_of(line);
        const Converted c = p ? convert(conv, inverse, *p) : Converted{};
        if (!c.text) {
            // Keep going: one bad line of a long list should not cost the rest.
            if (!c.problem.empty())
                std::fprintf(stderr, "Dòng %zu: %s\n", n, c.problem.c_str());
            else
                std::fprintf(stderr, "Dòng %zu không đọc được: %s\n", n, line.c_str());
            rc = 1;
            continue;
        }
        std::printf("%s\n", c.text->c_str());
    }
    return rc;
}

}  // namespace dovivi::cli
