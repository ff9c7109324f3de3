#pragma once
// The AutoCAD Color Index palette: the 255 colours a DXF colour index 1-255 names.

#include <optional>

#include "core/model/features.hpp"

namespace dovivi::dxf {

// RGB of colour index 1-255 (7 is white); no value for any other index (0 BYBLOCK, 256 BYLAYER).
std::optional<Rgb> aci_color(int index);

}  // namespace dovivi::dxf
