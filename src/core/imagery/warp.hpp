#pragma once
// The affine map from output pixels to mosaic pixels and the bilinear warp through it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/imagery/image_codec.hpp"

namespace dovivi::imagery {

// u = a*X + b*Y + c, v = d*X + e*Y + f, (X, Y) in output pixels, (u, v) in mosaic pixels.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
};

struct PixelPair {
    double X, Y;  // output pixel
    double u, v;  // mosaic pixel
};

// Least squares per mosaic axis over the pairs; no value when the points do not span a plane.
std::optional<Affine> fit_affine(std::span<const PixelPair> pairs);

// Fills a W x H ARGB32 buffer (cairo's layout, stride in bytes): each output pixel takes the
// mosaic colour at the affine image of its centre, bilinearly; outside the mosaic it is black.
// Continuous coordinates put pixel i on [i, i + 1) on both sides.
void warp_rgb_to_argb32(const Image& mosaic, const Affine& m, int W, int H, std::uint8_t* out, int stride);

}  // namespace dovivi::imagery
