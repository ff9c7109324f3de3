#include "core/readers/dxf_aci.hpp"

#include <array>

namespace dovivi::dxf {

namespace {

// The classic AutoCAD palette. 1-9 are named; 10-249 are 24 hues 15 degrees apart, each in
// ten shades (brightness 255, 204, 153, 127, 76, every one full and half saturated, the pale
// shade's floor at half the brightness); 250-255 are greys. Components are truncated, which
// reproduces the published table (20 = 255,63,0; 23 = 204,127,102; 49 = 76,66,38).
constexpr std::array<int, 5> SHADE_VALUE = {255, 204, 153, 127, 76};
constexpr std::array<std::array<std::uint8_t, 3>, 10> NAMED = {{
    {0, 0, 0}, {255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255},
    {0, 0, 255}, {255, 0, 255}, {255, 255, 255}, {128, 128, 128}, {192, 192, 192},
}};
constexpr std::array<std::uint8_t, 6> GREYS = {51, 80, 105, 130, 190, 255};

std::array<Rgb, 256> build_palette() {
    std::array<Rgb, 256> p{};
    for (int i = 0; i < 10; ++i) {
        p[i] = Rgb{NAMED[i][0], NAMED[i][1], NAMED[i][2]};
    }
    for (int i = 10; i < 250; ++i) {
        int group = i / 10 - 1;  // hue = 15 degrees x group
        int shade = i % 10;
        int v = SHADE_VALUE[shade / 2];
        int lo = (shade % 2 == 1) ? v / 2 : 0;
        int sector = group / 4;            // 60-degree sector of the hue circle
        double f = (group % 4) / 4.0;      // position inside the sector
        int rising = lo + static_cast<int>((v - lo) * f);
        int falling = lo + static_cast<int>((v - lo) * (1.0 - f));
        int r = 0, g = 0, b = 0;
        switch (sector) {
            case 0: r = v; g = rising; b = lo; break;
            case 1: r = falling; g = v; b = lo; break;
            case 2: r = lo; g = v; b = rising; break;
            case 3: r = lo; g = falling; b = v; break;
            case 4: r = rising; g = lo; b = v; break;
            default: r = v; g = lo; b = falling; break;
        }
        p[i] = Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
    }
    for (int i = 250; i < 256; ++i) {
        std::uint8_t c = GREYS[i - 250];
        p[i] = Rgb{c, c, c};
    }
    return p;
}

const std::array<Rgb, 256> PALETTE = build_palette();

}  // namespace

std::optional<Rgb> aci_color(int index) {
    if (index < 1 || index > 255) {
        return std::nullopt;
    }
    return PALETTE[static_cast<std::size_t>(index)];
}

}  // namespace dovivi::dxf
