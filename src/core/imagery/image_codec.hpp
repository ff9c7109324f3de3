#pragma once
// Decoded tile images and the few pixel operations the basemap needs on them.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dovivi {

// Largest side of any image: cairo's own limit for image surfaces, so nothing larger is ever
// drawn or shown, and a size computed from hostile input cannot ask for unbounded memory.
inline constexpr int MAX_IMAGE_DIMENSION = 32767;

// 8-bit pixels, rows top-down, tightly packed; channels 3 (RGB) or 4 (RGBA, not premultiplied).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;

    Image() = default;
    // A black image; throws std::invalid_argument for a negative side, a side beyond
    // MAX_IMAGE_DIMENSION or a channel count outside 1-4.
    Image(int w, int h, int ch) : width(w), height(h), channels(ch), pixels(byte_size(w, h, ch), 0) {}

    // Row y's first byte; throws std::out_of_range for a row outside the image.
    std::uint8_t* row(int y) { return pixels.data() + row_offset(y); }
    const std::uint8_t* row(int y) const { return pixels.data() + row_offset(y); }

  private:
    static std::size_t byte_size(int w, int h, int ch) {
        if (w < 0 || h < 0 || w > MAX_IMAGE_DIMENSION || h > MAX_IMAGE_DIMENSION || ch < 1 || ch > 4)
            throw std::invalid_argument("image size out of range");
        return std::size_t(w) * std::size_t(h) * std::size_t(ch);
    }
    std::size_t row_offset(int y) const {
        const std::size_t stride = std::size_t(width) * std::size_t(channels);
        if (y < 0 || y >= height || width < 0 || channels < 0 || (std::size_t(y) + 1) * stride > pixels.size())
            throw std::out_of_range("image row out of range");
        return std::size_t(y) * stride;
    }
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
