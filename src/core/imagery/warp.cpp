/*
 * Fits an affine map to point pairs by least squares and resamples a mosaic through such a map.
 * fit_affine gathers the sums of the normal equations and has solve3 solve them once for u and
 * once for v. warp_rgb_to_argb32 goes through the output row by row, maps each pixel centre back
 * into the mosaic and blends the four mosaic pixels around that spot in integer arithmetic.
 */
#include "core/imagery/warp.hpp"

#include <cmath>
#include <cstring>

namespace dovivi::imagery {

namespace {

// Solves the 3x3 normal equations by Cramer's rule; no value when singular.
std::optional<std::array<double, 3>> solve3(const double M[3][3], const double r[3]) {
    auto det3 = [](const double A[3][3]) {
        return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
               A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    };
    double D = det3(M);
    // The determinant vanishes when the points coincide or lie on one line. NaN and infinity need
    // their own test, as neither is below the threshold.
    if (!std::isfinite(D) || std::abs(D) < 1e-12) return std::nullopt;
    std::array<double, 3> x{};
    for (int k = 0; k < 3; ++k) {
        double A[3][3];
        std::memcpy(A, M, sizeof A);
        // Column k gives way to the right-hand side, in a fresh copy because the previous pass
        // overwrote another column.
        for (int i = 0; i < 3; ++i) A[i][k] = r[i];
        x[k] = det3(A) / D;
    }
    return x;
}

}  // namespace

std::optional<Affine> fit_affine(std::span<const PixelPair> pairs) {
    if (pairs.size() < 3) return std::nullopt;
    // Centre the output coordinates so the normal equations stay well conditioned for
    // rasters thousands of pixels wide.
    double mx = 0, my = 0;
    for (const auto& p : pairs) {
        mx += p.X;
        my += p.Y;
    }
    mx /= double(pairs.size());
    my /= double(pairs.size());
    double M[3][3] = {};
    double ru[3] = {}, rv[3] = {};
    for (const auto& p : pairs) {
        double row[3] = {p.X - mx, p.Y - my, 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) M[i][j] += row[i] * row[j];
            ru[i] += row[i] * p.u;
            rv[i] += row[i] * p.v;
        }
    }
    // M holds output coordinates only, so both axes share it and differ just in the right-hand
    // side.
    auto su = solve3(M, ru);
    auto sv = solve3(M, rv);
    if (!su || !sv) return std::nullopt;
    Affine m;
    m.a = (*su)[0];
    m.b = (*su)[1];
    // The fit is u = a*(X - mx) + b*(Y - my) + k; multiplying out moves the means into the offset.
    // With a = 2, b = 0, mx = 5 and k = 13, c becomes 3.
    m.c = (*su)[2] - m.a * mx - m.b * my;
    m.d = (*sv)[0];
    m.e = (*sv)[1];
    m.f = (*sv)[2] - m.d * mx - m.e * my;
    return m;
}

// Reads the first three channels of a mosaic pixel and skips further ones, so the mosaic needs at
// least three.
void warp_rgb_to_argb32(const Image& mosaic, const Affine& m, int W, int H, std::uint8_t* out, int stride) {
    const int mw = mosaic.width, mh = mosaic.height, ch = mosaic.channels;
    const std::uint8_t* px = mosaic.pixels.data();
    const std::size_t mstride = std::size_t(mw) * ch;
    // Positions step in 16.16 fixed point along a row: a frame is millions of pixels and the
    // double-to-int conversions would otherwise dominate. Rows restart from the exact affine
    // value, so the rounding error never exceeds one step's worth per row (< 1/1000 pixel).
    constexpr double ONE = 65536.0;
    const std::int64_t du = std::llround(m.a * ONE), dv = std::llround(m.d * ONE);
    const std::int64_t umax = std::int64_t(mw - 1) << 16, vmax = std::int64_t(mh - 1) << 16;
    // The outer pixels reach half a pixel beyond their centres: with mw = 100, u counts as inside
    // from -0.5 to 99.5.
    const std::int64_t ulo = -(std::int64_t(1) << 15), vlo = ulo;
    const std::int64_t uhi = umax + (std::int64_t(1) << 15), vhi = vmax + (std::int64_t(1) << 15);
    for (int Y = 0; Y < H; ++Y) {
        auto* o = reinterpret_cast<std::uint32_t*>(out + std::size_t(Y) * stride);
        // Sample positions in the mosaic's index space (pixel centres at integers).
        double u0 = m.a * 0.5 + m.b * (Y + 0.5) + m.c - 0.5;
        double v0 = m.d * 0.5 + m.e * (Y + 0.5) + m.f - 0.5;
        // llround has no defined result for NaN or values out of range; 1e9 * 65536 is about
        // 6.6e13, well within 64 bits.
        if (!std::isfinite(u0) || !std::isfinite(v0) || std::abs(u0) > 1e9 || std::abs(v0) > 1e9) {
            for (int X = 0; X < W; ++X) o[X] = 0xFF000000u;
            continue;
        }
        std::int64_t u = std::llround(u0 * ONE), v = std::llround(v0 * ONE);
        for (int X = 0; X < W; ++X, u += du, v += dv) {
            if (u < ulo || v < vlo || u > uhi || v > vhi) {
                o[X] = 0xFF000000u;
                continue;
            }
            // In the half-pixel rim the position is pulled back to the outermost centre, which
            // repeats the border colour and keeps x0 and y0 from going negative.
            std::int64_t cu = u < 0 ? 0 : (u > umax ? umax : u);
            std::int64_t cv = v < 0 ? 0 : (v > vmax ? vmax : v);
            int x0 = int(cu >> 16), y0 = int(cv >> 16);
            // The top 8 bits of the fraction are the weight: u = 2.25 is 147456, so x0 = 2, tx =
            // 64, and the right neighbour counts 64/256.
            unsigned tx = unsigned((cu >> 8) & 0xFF), ty = unsigned((cv >> 8) & 0xFF);
            int x1 = x0 + 1 < mw ? x0 + 1 : x0;
            int y1 = y0 + 1 < mh ? y0 + 1 : y0;
            const std::uint8_t* r0 = px + std::size_t(y0) * mstride;
            const std::uint8_t* r1 = px + std::size_t(y1) * mstride;
            const std::uint8_t* p00 = r0 + std::size_t(x0) * ch;
            const std::uint8_t* p01 = r0 + std::size_t(x1) * ch;
            const std::uint8_t* p10 = r1 + std::size_t(x0) * ch;
            const std::uint8_t* p11 = r1 + std::size_t(x1) * ch;
            const unsigned w00 = (256 - tx) * (256 - ty), w01 = tx * (256 - ty), w10 = (256 - tx) * ty, w11 = tx * ty;
            std::uint32_t pix = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                // The weights add up to 65536, so the shift divides by their sum and 32768 rounds
                // to nearest. Four values of 255 give 255 again, so no channel spills into the
                // next.
                unsigned c = (p00[k] * w00 + p01[k] * w01 + p10[k] * w10 + p11[k] * w11 + 32768u) >> 16;
                pix |= std::uint32_t(c) << (16 - 8 * k);
            }
            o[X] = pix;
        }
    }
}

}  // namespace dovivi::imagery
