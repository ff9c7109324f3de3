#include "core/readers/dxf_aci.hpp"

#include <array>

namespace dovivi::dxf {

namespace {

// Indexes 10-249 are 24 hues, 15 degrees apart, each in five brightnesses (255, 204, 153, 127,
// 76), every brightness once saturated and once half-saturated (the odd index). Channels are
// quarters of the brightness, truncated, which reproduces AutoCAD's table exactly (15 degrees
// of red at full brightness is 255,63,0; its pale twin 255,159,127). 250-255 are the greys.
std::array<Rgb, 256> build() {
    std::array<Rgb, 256> t{};
    auto grey = [](int v) {
        return Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
    };
    t[1] = {255, 0, 0};
    t[2] = {255, 255, 0};
    t[3] = {0, 255, 0};
    t[4] = {0, 255, 255};
    t[5] = {0, 0, 255};
    t[6] = {255, 0, 255};
    t[7] = {255, 255, 255};
    t[8] = grey(128);
    t[9] = grey(192);
    static constexpr int BRIGHT[5] = {255, 204, 153, 127, 76};
    for (int i = 10; i < 250; ++i) {
        int hue = (i - 10) / 10, row = (i - 10) % 10;
        int seg = hue / 4, q = hue % 4;
        // Channel strength in quarters (0-4) around the colour wheel.
        int r = 0, g = 0, b = 0;
        switch (seg) {
            case 0:
                r = 4, g = q, b = 0;
                break;
            case 1:
                r = 4 - q, g = 4, b = 0;
                break;
            case 2:
                r = 0, g = 4, b = q;
                break;
            case 3:
                r = 0, g = 4 - q, b = 4;
                break;
            case 4:
                r = q, g = 0, b = 4;
                break;
            default:
                r = 4, g = 0, b = 4 - q;
                break;
        }
        int v = BRIGHT[row / 2];
        bool pale = row % 2 == 1;
        auto ch = [&](int k) { return static_cast<std::uint8_t>(pale ? v * (4 + k) / 8 : v * k / 4); };
        t[static_cast<std::size_t>(i)] = {ch(r), ch(g), ch(b)};
    }
    static constexpr int GREYS[6] = {51, 91, 132, 173, 214, 255};
    for (int k = 0; k < 6; ++k) t[static_cast<std::size_t>(250 + k)] = grey(GREYS[k]);
    return t;
}

}  // namespace

std::optional<Rgb> aci_color(int index) {
    static const std::array<Rgb, 256> PALETTE = build();
    if (index < 1 || index > 255) return std::nullopt;
    return PALETTE[static_cast<std::size_t>(index)];
}

}  // namespace dovivi::dxf
