#pragma once
// Decoded tile images and the few pixel operations the basemap needs on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovivi {

// 8-bit pixels, rows top-down, tightly packed; channels 3 (RGB) or 4 (RGBA, not premultiplied).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;

    Image() = default;
    Image(int w, int h, int ch) : width(w), height(h), channels(ch), pixels(std::size_t(w) * h * ch, 0) {}
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * width * channels; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * width * channels; }
};

// Bodies decoding to anything larger than a tile are refused: a hostile or broken server must
// not be able to make 600 cached "tiles" cost gigabytes.
inline constexpr int MAX_IMAGE_SIDE = 256;

// The JPEG or PNG body decoded completely (palette and grey expanded to RGB, transparency to
// RGBA), or no value when it is neither, is truncated or corrupt, or exceeds max_side.
std::optional<Image> decode_image(std::string_view bytes, int max_side = MAX_IMAGE_SIDE);

// PNG bytes of an RGB or RGBA image; empty on failure.
std::string encode_png(const Image& img);
// Baseline JPEG bytes of an RGB image (alpha dropped); empty on failure.
std::string encode_jpeg(const Image& img, int quality = 90);

namespace imaging {

// Area-averaging reduction to w x h RGB (alpha ignored).
Image reduce_rgb(const Image& src, int w, int h);

// The w x h block at (x, y) as RGB; parts outside the source stay black.
Image crop_rgb(const Image& src, int x, int y, int w, int h);

// Bilinear enlargement (or reduction) to w x h, pixel centres aligned.
Image resize_bilinear(const Image& src, int w, int h);

// Pastes src into the RGB image dst at (x, y), clipped to dst; RGBA sources blend through their alpha.
void paste(Image& dst, const Image& src, int x, int y);

}  // namespace imaging

}  // namespace dovivi
