#pragma once
// Numbers as the user reads them: "." as decimal mark and, where asked, "," between groups of
// three digits, whatever the system's locale.

#include <cstddef>
#include <string>

namespace dovivi {

// v with exactly `decimals` digits after the point ("12.50"); "nan", "inf", "-inf" as such.
std::string fmt_fixed(double v, int decimals);

// fmt_fixed with "," between groups of three integer digits ("12,345.6").
std::string fmt_grouped(double v, int decimals);

// A count with "," between groups of three digits ("1,234,567"), exact however large.
std::string group_thousands(std::size_t n);

}  // namespace dovivi
