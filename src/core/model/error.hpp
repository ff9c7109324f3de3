#pragma once
// The one failure type users see: what() is a Vietnamese sentence, UTF-8, shown as is.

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

}  // namespace dovivi
