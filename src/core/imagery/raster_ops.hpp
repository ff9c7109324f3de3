#pragma once
// Small numeric kernels on single-channel float rasters: Gaussian blur, gradients,
// percentiles, and cross-correlation through real 2-D Fourier transforms.

#include <cstddef>
#include <vector>

namespace dovivi::imagery {

// Row-major, rows top-down.
struct Grid {
    int w = 0;
    int h = 0;
    std::vector<float> v;

    Grid() = default;
    Grid(int width, int height, float fill = 0.0f) : w(width), h(height), v(std::size_t(width) * height, fill) {}
    float& at(int x, int y) { return v[std::size_t(y) * w + x]; }
    float at(int x, int y) const { return v[std::size_t(y) * w + x]; }
};

// In place; separable kernel cut at 3 sigma, edges extended by their border values.
void gaussian_blur(Grid& g, double sigma);

// Length of the gradient: central differences inside, one-sided on the first and last row and column.
Grid gradient_magnitude(const Grid& g);

// The Hessian's eigenvalue of largest magnitude, in absolute value: the second derivative
// across a thin line, largest on the line's middle where the gradient is nil. Central
// differences; 0 on the first and last row and column.
Grid ridge_magnitude(const Grid& g);

// The q-th percentile (0-100) with linear interpolation between ranks; 0 for an empty grid.
double percentile(const std::vector<float>& values, double q);

// Smallest n' >= n that is even and has no prime factor above 5 (fast for the FFT).
int fft_size(int n);

// The transform size correlate_window uses for a raster side n and lags up to r.
inline int correlation_size(int n, int r) {
    return fft_size(n + r);
}

// The search window of the cross-correlation C(k) = sum_n e(n + k) * l(n) of two rasters
// of equal size, zero-padded so that no lag within +-r wraps: (2r+1) x (2r+1) values,
// row iy and column ix holding the lag (iy - r, ix - r). r is clamped to the raster's size.
Grid correlate_window(const Grid& e, const Grid& l, int r);

}  // namespace dovivi::imagery
