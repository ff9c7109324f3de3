#include "core/imagery/raster_ops.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <new>

namespace dovivi::imagery {

namespace {

std::vector<float> gaussian_kernel(double sigma) {
    int r = std::max(1, int(std::ceil(3.0 * sigma)));
    std::vector<float> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        double v = std::exp(-0.5 * (i * i) / (sigma * sigma));
        k[std::size_t(i + r)] = float(v);
        sum += v;
    }
    for (auto& v : k) v = float(v / sum);
    return k;
}

// The real 2-D transform of a rows x cols raster (cols even) as rows x (cols/2 + 1) complex
// values: real transforms along the rows, then complex ones down the columns. Built from the
// 1-D transforms because kiss_fftndr_alloc of the packaged kissfft returns no configuration.
class Fft2Real {
  public:
    Fft2Real(int rows, int cols, bool inverse)
        : m_rows(rows),
          m_cols(cols),
          m_cc(cols / 2 + 1),
          m_r(kiss_fftr_alloc(cols, inverse ? 1 : 0, nullptr, nullptr)),
          m_c(kiss_fft_alloc(rows, inverse ? 1 : 0, nullptr, nullptr)) {
        if (!m_r || !m_c) {
            kiss_fftr_free(m_r);
            kiss_fft_free(m_c);
            throw std::bad_alloc();
        }
    }
    ~Fft2Real() {
        kiss_fftr_free(m_r);
        kiss_fft_free(m_c);
    }
    Fft2Real(const Fft2Real&) = delete;
    Fft2Real& operator=(const Fft2Real&) = delete;

    // real (rows x cols) -> freq (rows x cc)
    void forward(const float* real, kiss_fft_cpx* freq) const {
        for (int y = 0; y < m_rows; ++y) kiss_fftr(m_r, real + std::size_t(y) * m_cols, freq + std::size_t(y) * m_cc);
        columns(freq);
    }
    // freq (rows x cc, overwritten) -> real (rows x cols), unnormalised
    void inverse(kiss_fft_cpx* freq, float* real) const {
        columns(freq);
        for (int y = 0; y < m_rows; ++y) kiss_fftri(m_r, freq + std::size_t(y) * m_cc, real + std::size_t(y) * m_cols);
    }

  private:
    // Column transforms a block of columns at a time, so the gathers read whole cache lines.
    void columns(kiss_fft_cpx* freq) const {
        constexpr int B = 8;
        std::vector<kiss_fft_cpx> in(static_cast<std::size_t>(B) * m_rows), out(static_cast<std::size_t>(m_rows));
        for (int c0 = 0; c0 < m_cc; c0 += B) {
            int nb = std::min(B, m_cc - c0);
            for (int y = 0; y < m_rows; ++y)
                for (int b = 0; b < nb; ++b) in[std::size_t(b) * m_rows + y] = freq[std::size_t(y) * m_cc + c0 + b];
            for (int b = 0; b < nb; ++b) {
                kiss_fft(m_c, &in[std::size_t(b) * m_rows], out.data());
                std::copy(out.begin(), out.end(), in.begin() + std::ptrdiff_t(b) * m_rows);
            }
            for (int y = 0; y < m_rows; ++y)
                for (int b = 0; b < nb; ++b) freq[std::size_t(y) * m_cc + c0 + b] = in[std::size_t(b) * m_rows + y];
        }
    }

    int m_rows, m_cols, m_cc;
    kiss_fftr_cfg m_r;
    kiss_fft_cfg m_c;
};

}  // namespace

void gaussian_blur(Grid& g, double sigma) {
    if (g.w <= 0 || g.h <= 0 || sigma <= 0) return;
    auto k = gaussian_kernel(sigma);
    const int r = int(k.size() / 2);
    // Horizontal: each row copied with its ends extended, so the inner loop has no branches.
    std::vector<float> row(std::size_t(g.w + 2 * r));
    for (int y = 0; y < g.h; ++y) {
        float* src = &g.v[std::size_t(y) * g.w];
        for (int i = 0; i < r; ++i) {
            row[std::size_t(i)] = src[0];
            row[std::size_t(g.w + r + i)] = src[g.w - 1];
        }
        std::copy(src, src + g.w, row.begin() + r);
        // kernel outside, pixels inside: the inner loop is a plain multiply-add over the row
        std::fill(src, src + g.w, 0.0f);
        for (std::size_t i = 0; i < k.size(); ++i) {
            const float kv = k[i];
            const float* p = &row[i];
            for (int x = 0; x < g.w; ++x) src[x] += kv * p[x];
        }
    }
    // Vertical: whole rows at a time, which keeps memory access sequential.
    std::vector<float> out(g.v.size());
    for (int y = 0; y < g.h; ++y) {
        float* o = &out[std::size_t(y) * g.w];
        std::fill(o, o + g.w, 0.0f);
        for (int i = -r; i <= r; ++i) {
            int sy = std::clamp(y + i, 0, g.h - 1);
            const float* s = &g.v[std::size_t(sy) * g.w];
            float kv = k[std::size_t(i + r)];
            for (int x = 0; x < g.w; ++x) o[x] += kv * s[x];
        }
    }
    g.v.swap(out);
}

Grid gradient_magnitude(const Grid& g) {
    Grid out(g.w, g.h);
    if (g.w < 2 || g.h < 2) return out;
    for (int y = 0; y < g.h; ++y) {
        int ya = y > 0 ? y - 1 : 0, yb = y < g.h - 1 ? y + 1 : g.h - 1;
        float fy = (y > 0 && y < g.h - 1) ? 0.5f : 1.0f;
        for (int x = 0; x < g.w; ++x) {
            int xa = x > 0 ? x - 1 : 0, xb = x < g.w - 1 ? x + 1 : g.w - 1;
            float fx = (x > 0 && x < g.w - 1) ? 0.5f : 1.0f;
            float gx = (g.at(xb, y) - g.at(xa, y)) * fx;
            float gy = (g.at(x, yb) - g.at(x, ya)) * fy;
            out.at(x, y) = std::sqrt(gx * gx + gy * gy);
        }
    }
    return out;
}

Grid ridge_magnitude(const Grid& g) {
    Grid out(g.w, g.h);
    for (int y = 1; y + 1 < g.h; ++y)
        for (int x = 1; x + 1 < g.w; ++x) {
            const float c = g.at(x, y);
            const float xx = g.at(x + 1, y) - 2 * c + g.at(x - 1, y);
            const float yy = g.at(x, y + 1) - 2 * c + g.at(x, y - 1);
            const float xy =
                0.25f * (g.at(x + 1, y + 1) - g.at(x - 1, y + 1) - g.at(x + 1, y - 1) + g.at(x - 1, y - 1));
            const float half = 0.5f * (xx - yy);
            out.at(x, y) = 0.5f * std::abs(xx + yy) + std::sqrt(half * half + xy * xy);
        }
    return out;
}

double percentile(const std::vector<float>& values, double q) {
    if (values.empty()) return 0.0;
    std::vector<float> a(values);
    double rank = std::clamp(q, 0.0, 100.0) / 100.0 * double(a.size() - 1);
    std::size_t lo = std::size_t(std::floor(rank));
    std::size_t hi = std::min(lo + 1, a.size() - 1);
    std::nth_element(a.begin(), a.begin() + std::ptrdiff_t(lo), a.end());
    double vlo = a[lo];
    double vhi = vlo;
    if (hi != lo) vhi = *std::min_element(a.begin() + std::ptrdiff_t(lo) + 1, a.end());
    return vlo + (vhi - vlo) * (rank - double(lo));
}

int fft_size(int n) {
    for (int m = std::max(n, 2);; ++m) {
        if (m % 2) continue;
        int k = m;
        for (int p : {2, 3, 5})
            while (k % p == 0) k /= p;
        if (k == 1) return m;
    }
}

Grid correlate_window(const Grid& e, const Grid& l, int r) {
    const int h = e.h, w = e.w;
    r = std::max(0, std::min({r, h - 1, w - 1}));
    // Zero padding to h + r (then up to a fast length) keeps the circular correlation equal
    // to the linear one for every lag the window reads: a lag k within +-r could only alias
    // with k -+ N, which lies beyond +-(h - 1) where the correlation is zero anyway. This is
    // what padding to 2h buys, for a fraction of the transform size when r is small.
    const int N = fft_size(h + r), M = fft_size(w + r);
    const int Mc = M / 2 + 1;
    std::vector<float> real(std::size_t(N) * M, 0.0f);
    std::vector<kiss_fft_cpx> fe(std::size_t(N) * Mc), fl(std::size_t(N) * Mc);
    {
        Fft2Real fwd(N, M, false);
        auto load = [&](const Grid& g) {
            std::fill(real.begin(), real.end(), 0.0f);
            for (int y = 0; y < h; ++y) std::copy_n(&g.v[std::size_t(y) * w], w, &real[std::size_t(y) * M]);
        };
        load(e);
        fwd.forward(real.data(), fe.data());
        load(l);
        fwd.forward(real.data(), fl.data());
    }
    for (std::size_t i = 0; i < fe.size(); ++i) {
        // E * conj(L)
        float ar = fe[i].r, ai = fe[i].i, br = fl[i].r, bi = -fl[i].i;
        fe[i].r = ar * br - ai * bi;
        fe[i].i = ar * bi + ai * br;
    }
    fl.clear();
    fl.shrink_to_fit();
    {
        Fft2Real inv(N, M, true);
        inv.inverse(fe.data(), real.data());
    }
    const float scale = 1.0f / (float(N) * float(M));
    Grid win(2 * r + 1, 2 * r + 1);
    for (int iy = 0; iy <= 2 * r; ++iy) {
        int ry = ((iy - r) % N + N) % N;
        for (int ix = 0; ix <= 2 * r; ++ix) {
            int rx = ((ix - r) % M + M) % M;
            win.at(ix, iy) = real[std::size_t(ry) * M + rx] * scale;
        }
    }
    return win;
}

}  // namespace dovivi::imagery
