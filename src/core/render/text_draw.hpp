#pragma once
// The text pass of the renderer: anchored, rotated, multi-line blocks, with a halo when drawn
// over imagery. Vector output gets cairo's text (real, searchable text in a PDF); rasters get
// the font's unhinted outlines, cached per glyph and only scaled and turned for each text.

#include <cairo.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/render/renderer.hpp"

namespace dovivi::detail {

// Draws the texts of the scene with these indices, in order.
void draw_texts(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o,
                std::span<const std::uint32_t> texts, bool on_map);

// s as cairo takes it: valid UTF-8 in which every byte that is not, and every Unicode
// noncharacter (U+FDD0–U+FDEF and the last two code points of each plane, which cairo
// refuses by putting the whole context into an error state), is replaced by U+FFFD.
std::string cairo_text(std::string_view s);

// Offsets of the first baseline's start from the anchor point, for a block of tw × th
// (th from the first baseline to the last) at font size fs.
Point anchor_offset(std::string_view anchor, double tw, double th, double fs);

}  // namespace dovivi::detail
