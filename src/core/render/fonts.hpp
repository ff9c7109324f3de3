#pragma once
// The font families that cairo's simple text interface is asked for. Every Windows has Arial
// and Segoe UI; where one is missing (Wine, a stripped-down system) the open font delivered
// beside the program takes its place. On Linux fontconfig makes that substitution by itself, so
// the names are passed on unchanged.

namespace dovivi {

// Drawing texts, labels and printed pages: "Arial", or "Liberation Sans" (the same widths).
const char* text_font_family();

// Small interface texts drawn into frames (the scale bar, the imagery credit): "Segoe UI", or
// "DejaVu Sans".
const char* ui_font_family();

}  // namespace dovivi
