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
    if (!std::isfinite(D) || std::abs(D) < 1e-12) return std::nullopt;
    std::array<double, 3> x{};
    for (int k = 0; k < 3; ++k) {
        double A[3][3];
        std::memcpy(A, M, sizeof A);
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
    auto su = solve3(M, ru);
    auto sv = solve3(M, rv);
    if (!su || !sv) return std::nullopt;
    Affine m;
    m.a = (*su)[0];
    m.b = (*su)[1];
    m.c = (*su)[2] - m.a * mx - m.b * my;
    m.d = (*sv)[0];
    m.e = (*sv)[1];
    m.f = (*sv)[2] - m.d * mx - m.e * my;
    return m;
}

void warp_rgb_to_argb32(const Image& mosaic, const Affine& m, int W, int H, std::uint8_t* out, int stride) {
    const int mw = mosaic.width, mh = mosaic.height, ch = mosaic.channels;
    const std::uint8_t* px = mosaic.pixels.data();
    const std::size_t mstride = std::size_t(mw) * ch;
    for (int Y = 0; Y < H; ++Y) {
        auto* o = reinterpret_cast<std::uint32_t*>(out + std::size_t(Y) * stride);
        // Sample positions in the mosaic's index space (pixel centres at integers).
        double u = m.a * 0.5 + m.b * (Y + 0.5) + m.c - 0.5;
        double v = m.d * 0.5 + m.e * (Y + 0.5) + m.f - 0.5;
        for (int X = 0; X < W; ++X, u += m.a, v += m.d) {
            if (!(u >= -0.5 && v >= -0.5 && u <= mw - 0.5 && v <= mh - 0.5)) {
                o[X] = 0xFF000000u;
                continue;
            }
            double cu = std::min(std::max(u, 0.0), double(mw - 1));
            double cv = std::min(std::max(v, 0.0), double(mh - 1));
            int x0 = int(cu), y0 = int(cv);
            int x1 = x0 + 1 < mw ? x0 + 1 : x0;
            int y1 = y0 + 1 < mh ? y0 + 1 : y0;
            double tx = cu - x0, ty = cv - y0;
            const std::uint8_t* p00 = px + std::size_t(y0) * mstride + std::size_t(x0) * ch;
            const std::uint8_t* p01 = px + std::size_t(y0) * mstride + std::size_t(x1) * ch;
            const std::uint8_t* p10 = px + std::size_t(y1) * mstride + std::size_t(x0) * ch;
            const std::uint8_t* p11 = px + std::size_t(y1) * mstride + std::size_t(x1) * ch;
            std::uint32_t rgb[3];
            for (int k = 0; k < 3; ++k) {
                double top = p00[k] + (p01[k] - p00[k]) * tx;
                double bot = p10[k] + (p11[k] - p10[k]) * tx;
                rgb[k] = std::uint32_t(top + (bot - top) * ty + 0.5);
            }
            o[X] = 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
        }
    }
}

}  // namespace dovivi::imagery
