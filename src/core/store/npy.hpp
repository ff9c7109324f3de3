#pragma once
// Arrays in the NPY file format: the four element types a .ztd file uses, one or two
// dimensions, row-major. Headers of format versions 1.0, 2.0 and 3.0 are read; 1.0 is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovivi::npy {

enum class Dtype : std::uint8_t { u1, i4, f4, f8 };

std::size_t item_size(Dtype t);
std::string_view descr(Dtype t);  // "|u1", "<i4", "<f4", "<f8"

struct Array {
    Dtype dtype = Dtype::u1;
    int ndim = 1;
    std::array<std::uint64_t, 2> shape{};  // unused dimensions are 1
    std::uint64_t count = 0;               // number of elements
    std::string_view data;                 // count * item_size bytes, little-endian
};

// The array held in a member's bytes (data points into them). Throws Error naming the member
// for a bad magic, an unreadable header, another element type, fortran_order True, more than
// two dimensions, or a shape that disagrees with the data length.
Array parse(std::string_view bytes, std::string_view member);

// The version 1.0 header (magic to line feed) for an array of the type and shape; 1-D when
// cols is 0, else (rows, cols). The data that follows it is 64-byte aligned.
std::string header(Dtype t, std::uint64_t rows, std::uint64_t cols = 0);

}  // namespace dovivi::npy
