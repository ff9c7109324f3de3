#pragma once
// A small ASCII DXF writer: enough for the self-test's drawing and for tests and the sample
// drawing that need a DXF made on the fly (header, LTYPE and LAYER tables, blocks, LINE,
// LWPOLYLINE, CIRCLE, TEXT, MTEXT, POINT, HATCH, INSERT with ATTRIBs). Texts are written as the
// bytes given, so a caller can write TCVN3 bytes into an ANSI_1252 or ANSI_1258 drawing.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi::dxf {

struct WriterLayer {
    std::string name;
    int color = 7;  // negative: the layer is off
    std::string linetype = "CONTINUOUS";
    std::optional<std::uint32_t> true_color;
};

struct WriterLinetype {
    std::string name;
    std::vector<double> pattern;  // > 0 dash, < 0 gap
};

// Common properties of an entity; empty strings and no values are not written.
struct Props {
    std::string layer = "0";
    std::optional<int> color;                 // code 62
    std::optional<std::uint32_t> true_color;  // code 420
    std::string linetype;                     // code 6
    std::optional<double> ltscale;            // code 48
};

struct HatchLoop {
    std::vector<Point> points;
    std::vector<double> bulges;  // empty or one per point
};

class Writer {
  public:
    // acadver "AC1015" (2000) by default; codepage as DXF names it ("ANSI_1252", "ANSI_1258").
    explicit Writer(std::string codepage = "ANSI_1252", std::string acadver = "AC1015");

    void header_double(std::string_view name, double value);
    void layer(WriterLayer l);
    void layer(std::string name, int color, std::string linetype = "CONTINUOUS",
               std::optional<std::uint32_t> true_color = std::nullopt);
    void linetype(WriterLinetype lt);

    // Entities go to the block opened last, else to model space.
    void begin_block(std::string_view name, Point base = {});
    void end_block();

    void line(Point a, Point b, const Props& p = {});
    void lwpolyline(std::span<const Point> pts, bool closed, const Props& p = {}, std::span<const double> bulges = {});
    void circle(Point c, double r, const Props& p = {});
    void point(Point at, const Props& p = {});
    // halign/valign as TEXT stores them (72 / 73); the alignment point is written when either is set.
    void text(Point at, double height, std::string_view text, const Props& p = {}, double rotation = 0.0,
              int halign = 0, int valign = 0, std::optional<Point> align = std::nullopt);
    void mtext(Point at, double height, std::string_view text, const Props& p = {}, int attachment = 1,
               double rotation = 0.0);
    // Solid when pattern is empty; each pattern line as the HATCH stores it.
    void hatch(std::span<const HatchLoop> loops, const Props& p = {}, std::span<const HatchLine> pattern = {},
               std::string_view pattern_name = "SOLID");
    struct Attrib {
        std::string tag;
        std::string text;
        Point at;
        double height = 1.0;
        bool invisible = false;
    };
    void insert(std::string_view block, Point at, const Props& p = {}, double scale = 1.0, double rotation = 0.0,
                std::span<const Attrib> attribs = {});
    // Any entity from raw tags (code, value), for cases the helpers above do not cover.
    void raw(std::string_view type, std::span<const std::pair<int, std::string>> tags);

    // The whole file, CR/LF line ends as CAD programs write them.
    std::string str() const;
    // Writes the file in one step (never half-written). Throws Error.
    void save(const std::filesystem::path& path) const;

  private:
    void tag(int code, std::string_view value);
    void tag(int code, double value);
    void tag(int code, long long value);
    void begin(std::string_view type, const Props& p);
    std::string& target();

    std::string m_codepage;
    std::string m_acadver;
    std::vector<std::pair<std::string, double>> m_header;
    std::vector<WriterLayer> m_layers;
    std::vector<WriterLinetype> m_linetypes;
    std::string m_blocks;
    std::string m_entities;
    bool m_in_block = false;
    unsigned m_handle = 0x100;
};

}  // namespace dovivi::dxf
