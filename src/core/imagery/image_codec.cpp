/*
 * Converts JPEG and PNG bodies to tightly packed 8-bit pixels and back, and does the pixel work of
 * shrinking, cropping, resizing and pasting. Decoding picks a codec from the leading bytes, checks
 * the declared size before allocating, and returns an image only if the library reported neither
 * error nor warning. Codec failures come back as no value or an empty string. No mutable state is
 * kept between calls; the pixel operations return a new image, except pasting, which writes into
 * its destination.
 */
#include "core/imagery/image_codec.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace dovivi {

namespace {

// The casts matter: plain char may be signed, and a negative value would never equal 0xFF or 0xD8.
bool is_jpeg(std::string_view b) {
    return b.size() >= 3 && std::uint8_t(b[0]) == 0xFF && std::uint8_t(b[1]) == 0xD8 && std::uint8_t(b[2]) == 0xFF;
}

bool is_png(std::string_view b) {
    static const unsigned char SIG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return b.size() >= 8 && std::memcmp(b.data(), SIG, 8) == 0;
}

// Owns one TurboJPEG handle, so every early return releases it. The handle may be null when the
// library could not create it, so callers test h first. Copying is deleted because two owners
// would destroy the same handle twice.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

std::optional<Image> decode_jpeg(std::string_view bytes, int max_side) {
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return std::nullopt;
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto size = static_cast<unsigned long>(bytes.size());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data, size, &w, &h, &subsamp, &colorspace) != 0) return std::nullopt;
    // The header alone gives the size, so an oversized image is refused before any pixel memory is
    // allocated for it.
    if (w <= 0 || h <= 0 || w > max_side || h > max_side) return std::nullopt;
    Image img(w, h, 3);
    // A warning (a truncated or damaged stream that libjpeg patched up with grey) is a failure
    // too: only a body that decodes completely may be cached.
    if (tjDecompress2(tj.h, data, size, img.pixels.data(), w, 0, h, TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        return std::nullopt;
    return img;
}

std::optional<Image> decode_png(std::string_view bytes, int max_side) {
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size())) return std::nullopt;
    // The limits are compared as unsigned, before the casts to int below, so a huge declared width
    // cannot turn negative and slip through.
    if (pi.width == 0 || pi.height == 0 || pi.width > unsigned(max_side) || pi.height > unsigned(max_side)) {
        png_image_free(&pi);
        return std::nullopt;
    }
    bool alpha = (pi.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // After the header read, format describes the file. Overwriting it asks libpng to convert to
    // 8-bit RGB or RGBA, which is how palette and grey images are expanded; the channel count of
    // img must match this choice.
    pi.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Image img(int(pi.width), int(pi.height), alpha ? 4 : 3);
    if (!png_image_finish_read(&pi, nullptr, img.pixels.data(), 0, nullptr)) {
        png_image_free(&pi);
        return std::nullopt;
    }
    // Warnings mean libpng accepted damage (a bad CRC, trailing garbage inside IDAT).
    if (PNG_IMAGE_FAILED(pi) || (pi.warning_or_error & PNG_IMAGE_WARNING) != 0) {
        png_image_free(&pi);
        return std::nullopt;
    }
    png_image_free(&pi);
    return img;
}

}  // namespace

// The content decides, not a file extension, so a PNG body stored under a .jpg name still decodes.
std::optional<Image> decode_image(std::string_view bytes, int max_side) {
    if (is_jpeg(bytes)) return decode_jpeg(bytes, max_side);
    if (is_png(bytes)) return decode_png(bytes, max_side);
    return std::nullopt;
}

std::string encode_png(const Image& img) {
    if (img.width <= 0 || img.height <= 0 || (img.channels != 3 && img.channels != 4)) return {};
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = png_uint_32(img.width);
    pi.height = png_uint_32(img.height);
    pi.format = img.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // A first pass only measures the encoded size; the second writes into a buffer of that size
    // and sets size to the bytes really written.
    if (!png_image_write_get_memory_size(pi, size, 0, img.pixels.data(), 0, nullptr)) return {};
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&pi, out.data(), &size, 0, img.pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

std::string encode_jpeg(const Image& img, int quality) {
    if (img.width <= 0 || img.height <= 0 || (img.channels != 3 && img.channels != 4)) return {};
    TjHandle tj(tjInitCompress());
    if (!tj.h) return {};
    // With a null buffer and zero size TurboJPEG allocates the output itself, so it must be
    // released with tjFree on both paths, after the bytes are copied out.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    int pf = img.channels == 4 ? TJPF_RGBA : TJPF_RGB;
    if (tjCompress2(tj.h, img.pixels.data(), img.width, 0, img.height, pf, &buf, &size, TJSAMP_420, quality, 0) != 0) {
        tjFree(buf);
        return {};
    }
    std::string out(reinterpret_cast<const char*>(buf), size);
    tjFree(buf);
    return out;
}

namespace imaging {

// Each output pixel averages the source rectangle it covers, weighting border pixels by the
// covered fraction. Going from 5 columns to 2, sx is 2.5: output 0 takes columns 0 and 1 whole and
// half of column 2, output 1 the other half and columns 3 and 4. The source needs at least three
// channels.
Image reduce_rgb(const Image& src, int w, int h) {
    Image out(w, h, 3);
    if (src.width <= 0 || src.height <= 0) return out;
    double sx = double(src.width) / w, sy = double(src.height) / h;
    std::vector<double> acc(3);
    for (int oy = 0; oy < h; ++oy) {
        double y0 = oy * sy, y1 = (oy + 1) * sy;
        for (int ox = 0; ox < w; ++ox) {
            double x0 = ox * sx, x1 = (ox + 1) * sx;
            acc.assign(3, 0.0);
            double area = 0.0;
            for (int y = int(y0); y < src.height && y < y1; ++y) {
                double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                if (wy <= 0) continue;
                const std::uint8_t* r = src.row(y);
                for (int x = int(x0); x < src.width && x < x1; ++x) {
                    double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    if (wx <= 0) continue;
                    const std::uint8_t* p = r + std::size_t(x) * src.channels;
                    for (int c = 0; c < 3; ++c) acc[c] += wx * wy * p[c];
                    area += wx * wy;
                }
            }
            std::uint8_t* o = out.row(oy) + std::size_t(ox) * 3;
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t(std::clamp(std::lround(acc[c] / std::max(area, 1e-12)), 0L, 255L));
        }
    }
    return out;
}

// The offset may be negative: with x = -2 and w = 4, output columns 0 and 1 keep the zeros the new
// image starts with, and column 2 takes source column 0.
Image crop_rgb(const Image& src, int x, int y, int w, int h) {
    Image out(w, h, 3);
    for (int oy = 0; oy < h; ++oy) {
        int sy = y + oy;
        if (sy < 0 || sy >= src.height) continue;
        for (int ox = 0; ox < w; ++ox) {
            int sx = x + ox;
            if (sx < 0 || sx >= src.width) continue;
            const std::uint8_t* p = src.row(sy) + std::size_t(sx) * src.channels;
            std::uint8_t* o = out.row(oy) + std::size_t(ox) * 3;
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }
    return out;
}

Image resize_bilinear(const Image& src, int w, int h) {
    Image out(w, h, src.channels);
    if (src.width <= 0 || src.height <= 0) return out;
    double sx = double(src.width) / w, sy = double(src.height) / h;
    int ch = src.channels;
    for (int oy = 0; oy < h; ++oy) {
        // Half-pixel shifts map centre to centre, and the clamp repeats the edge pixels. Enlarging
        // 2 rows to 4 gives positions 0, 0.25, 0.75 and 1, the first and last clamped from -0.25
        // and 1.25.
        double fy = std::clamp((oy + 0.5) * sy - 0.5, 0.0, double(src.height - 1));
        int y0 = int(fy);
        int y1 = std::min(y0 + 1, src.height - 1);
        double ty = fy - y0;
        for (int ox = 0; ox < w; ++ox) {
            double fx = std::clamp((ox + 0.5) * sx - 0.5, 0.0, double(src.width - 1));
            int x0 = int(fx);
            // On the last column both neighbours are the same pixel, which keeps the read inside
            // the row.
            int x1 = std::min(x0 + 1, src.width - 1);
            double tx = fx - x0;
            const std::uint8_t* a = src.row(y0) + std::size_t(x0) * ch;
            const std::uint8_t* b = src.row(y0) + std::size_t(x1) * ch;
            const std::uint8_t* c = src.row(y1) + std::size_t(x0) * ch;
            const std::uint8_t* d = src.row(y1) + std::size_t(x1) * ch;
            std::uint8_t* o = out.row(oy) + std::size_t(ox) * ch;
            for (int k = 0; k < ch; ++k) {
                double top = a[k] + (b[k] - a[k]) * tx;
                double bot = c[k] + (d[k] - c[k]) * tx;
                o[k] = std::uint8_t(std::lround(top + (bot - top) * ty));
            }
        }
    }
    return out;
}

void paste(Image& dst, const Image& src, int x, int y) {
    // The clipped rectangle is in dst coordinates; subtracting x or y gives the source position.
    // With x = -10, pasting starts at dst column 0 from source column 10.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(dst.width, x + src.width), y1 = std::min(dst.height, y + src.height);
    if (x0 >= x1 || y0 >= y1) return;
    if (src.channels == dst.channels && src.channels == 3) {
        for (int dy = y0; dy < y1; ++dy)
            std::memcpy(dst.row(dy) + std::size_t(x0) * 3, src.row(dy - y) + std::size_t(x0 - x) * 3,
                        std::size_t(x1 - x0) * 3);
        return;
    }
    for (int dy = y0; dy < y1; ++dy) {
        const std::uint8_t* s = src.row(dy - y) + std::size_t(x0 - x) * src.channels;
        std::uint8_t* d = dst.row(dy) + std::size_t(x0) * dst.channels;
        for (int dx = x0; dx < x1; ++dx, s += src.channels, d += dst.channels) {
            if (src.channels == 4) {
                unsigned a = s[3];
                // Adding 127 rounds the integer division: source 200 over 100 at alpha 128 gives
                // 38427 / 255 = 150. Alpha 0 keeps the destination and 255 gives the source
                // exactly.
                for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
    }
}

}  // namespace imaging

}  // namespace dovivi
