#pragma once
// The one failure type users see: what() is a Vietnamese sentence, UTF-8, shown as is.

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace dovivi {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value the user typed or a file holds is out of its domain (a meridian text without a number, ...).
struct ValueError : Error {
    using Error::Error;
};

// Memory ran out (or would, by what the file declares) while a drawing or project was read: the
// whole read fails, never with a smaller drawing. needed_bytes: about what the read takes.
struct OutOfMemory : Error {
    explicit OutOfMemory(std::uint64_t needed_bytes)
        : Error("Không đủ bộ nhớ để đọc bản vẽ này (cần khoảng " + std::to_string(whole_mb(needed_bytes)) + " MB).") {}

    static std::uint64_t whole_mb(std::uint64_t bytes) { return bytes < 1'000'000 ? 1 : (bytes + 500'000) / 1'000'000; }
};

// When memory ran out somewhere no estimate is at hand.
inline constexpr const char* MSG_OUT_OF_MEMORY = "Không đủ bộ nhớ để làm việc này.";

// The sentence to show for a failure: its own, or the Vietnamese one for running out of
// memory, whose what() is the library's English name.
inline std::string error_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return MSG_OUT_OF_MEMORY;
    return e.what();
}

}  // namespace dovivi
