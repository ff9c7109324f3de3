#pragma once
// The scaled one-page PDF: the map clipped to a frame at a true map scale, an optional
// coordinate grid, and the title block, scale bar, source line and north arrow around it.
// Runs on a worker thread; everything it reads is in the options it is given.

#include <cairo.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"
#include "core/model/feedback.hpp"
#include "core/render/scene.hpp"
#include "core/render/surface.hpp"
#include "core/render/view.hpp"

namespace dovivi::printing {

// PDF points per millimetre (72 / 25.4).
inline constexpr double MM = 2.834645669291339;

struct Paper {
    std::string_view name;
    double long_mm;
    double short_mm;
};
inline constexpr std::array<Paper, 5> PAPERS = {{
    {"A4", 297, 210},
    {"A3", 420, 297},
    {"A2", 594, 420},
    {"A1", 841, 594},
    {"A0", 1189, 841},
}};

inline constexpr std::array<std::string_view, 8> SCALES = {
    "Vừa vùng đang xem", "1:200", "1:500", "1:1000", "1:2000", "1:5000", "1:10000", "Tùy chọn…"};

// A rectangle on the page in millimetres, from its top-left corner.
struct Rect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PageLayout {
    double w = 0.0;  // paper, mm
    double h = 0.0;
    Rect frame;  // the map frame, mm
    friend bool operator==(const PageLayout&, const PageLayout&) = default;
};

// Paper by name ("A4"…"A0"; throws ValueError for another), portrait swapping its sides,
// and the map frame inside it: margin 10, head band 16 and foot band 18 when frame_on.
PageLayout _layout(std::string_view paper, bool portrait, bool frame_on);

// The scale denominator from a scale choice (an entry of SCALES): fit view_box into frame
// for "Vừa…", the custom text for "Tùy…" (1000 when unreadable), else the number after ":".
// Never below 1.
double _denominator(std::string_view choice, std::string_view custom_text, const Box& view_box, const Rect& frame);

// The custom denominator text as a number: every "1:" removed, "," read as the decimal mark,
// trimmed; no value when that is not a finite decimal number. Not bounded.
std::optional<double> _read_custom(std::string_view custom_text);

// A round grid spacing near span / n: 1, 2, 2.5, 5 or 10 times a power of ten.
double _nice_step(double span, int n = 6);

// Everything a page needs, collected on the window thread before the worker starts.
struct PrintOptions {
    PageLayout page;
    double n = 1000.0;  // scale denominator
    bool light = true;  // white paper: light theme inside the frame
    bool text = true;
    bool grid = true;
    bool frame_on = true;
    bool fill = false;
    std::string title;
    std::string crs;     // coordinate-system line; empty when none is chosen
    bool base = false;   // a background is requested
    std::string src;     // the drawing's path (UTF-8), or empty
    std::string credit;  // the background's credit, or empty
    double cx = 0.0;     // the page is centred here (drawing units)
    double cy = 0.0;
    std::shared_ptr<const Scene> scene;
    // Asked for the background raster of a view at ow × oh pixels (waiting for its tiles);
    // an empty Surface means no background. Only called when base is set.
    std::function<Surface(const View& view, int ow, int oh)> basemap;
    // "dd/mm/yyyy" for the subtitle; today's date when not given.
    std::optional<std::string> date;
};

// Writes the PDF page to path (replacing it in one step, never half-written) and returns
// the scale denominator. Throws Error with a Vietnamese message when it cannot be written, and
// Cancelled when the feedback is cancelled (the target is then left as it was).
double build_pdf(const std::filesystem::path& path, const PrintOptions& o, Feedback* feedback = nullptr);

// Pixel size of the background raster for a frame in mm: 200 dpi, longer side at most 6000.
std::pair<int, int> _basemap_pixels(const Rect& frame);

// "Tỷ lệ 1:{n}   ·   Hệ tọa độ: {crs}   ·   In ngày {date}".
std::string _subtitle(double n, std::string_view crs, std::string_view date);

// n with "," between groups of three digits and no decimals.
std::string _thousands(double n);

// "Đã tạo PDF tỷ lệ 1:{n} ({size} MB)." for a file of this many bytes.
std::string _done_text(double n, std::uintmax_t bytes);

// The title's size in points: 14 when it fits, shrunk down to 9 before it is wrapped.
inline constexpr double TITLE_SIZE = 14.0;
inline constexpr double MIN_TITLE_SIZE = 9.0;
// The head band holds two lines of the smallest title.
inline constexpr std::size_t MAX_TITLE_LINES = 2;

struct TitleFit {
    double size = TITLE_SIZE;
    std::vector<std::string> lines;
    bool beside = true;  // on the subtitle's line; else on the lines above it
};

// How the title fits in bold Arial: one line beside the subtitle (beside_width points) at
// 14 points, or shrunk to no less than 9; else above the subtitle across full_width, on
// one line of 9 to 14 points or on lines of 9 broken between words (inside a word wider
// than a line), at most MAX_TITLE_LINES, the last ending in "…" when text is left over.
TitleFit _fit_title(cairo_t* ctx, std::string_view title, double beside_width, double full_width);

// The coordinate grid of a view, in frame coordinates: dashed lines at a round spacing,
// then their labels on patches of white paper that no line crosses.
void _draw_grid(cairo_t* ctx, const View& view);

}  // namespace dovivi::printing
