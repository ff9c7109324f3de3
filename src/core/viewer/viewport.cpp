/*
 * Converts between canvas pixels, views and coordinates for the map tools. to_world and zoom_to
 * are plain arithmetic that leaves the given view unchanged, while to_lonlat turns exceptions and
 * non-finite results into an empty value.
 */
#include "core/viewer/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace dovivi::viewer {

std::string_view message_kind_name(MessageKind k) {
    switch (k) {
        case MessageKind::info:
            return "info";
        case MessageKind::ok:
            return "ok";
        case MessageKind::warn:
            return "warn";
        case MessageKind::err:
            return "err";
    }
    return "info";
}

// Canvas y grows downwards and drawing y upwards, hence the minus: with cy 200, h 600 and s 2,
// pixel row 100 gives 200 - (100 - 300) / 2 = 300.
Point to_world(const View& v, double sx, double sy) {
    return {v.cx + (sx - v.w / 2.0) / v.s, v.cy - (sy - v.h / 2.0) / v.s};
}

View zoom_to(const View& v, const Box& box, double margin) {
    View out = v;
    out.cx = (box.xmin + box.xmax) / 2.0;
    out.cy = (box.ymin + box.ymax) / 2.0;
    out.s = margin * std::min(v.w / std::max(box.xmax - box.xmin, 1e-9), v.h / std::max(box.ymax - box.ymin, 1e-9));
    return out;
}

std::optional<Point> to_lonlat(const ConverterFactory& conv, Point xy, std::string* error) {
    if (!conv) {
        if (error) *error = "Chưa có hệ tọa độ.";
        return std::nullopt;
    }
    try {
        // The factory is called inside the try because building the converter can throw too.
        const Point ll = conv()(xy);
        if (std::isfinite(ll.x) && std::isfinite(ll.y)) return ll;
        // The series give NaN for NaN input and nonsense, not an exception, for absurd points.
        if (error) *error = "Không đổi được điểm này sang vĩ độ, kinh độ.";
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

}  // namespace dovivi::viewer
