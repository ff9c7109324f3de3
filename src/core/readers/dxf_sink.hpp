#pragma once
// Where the DXF walk puts its features while the document is still in memory. A feature
// record of a drawing is several times larger than the drawing's own bytes for it, so the
// walk keeps them compact and the full records are only made after the document is gone
// (peak memory stays a small multiple of the file). The points are kept in the ring the walk
// made, and move on into the record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/features.hpp"
#include "core/readers/dxf_buffer.hpp"

namespace dovivi::dxf {

class FeatureSink {
  public:
    void reserve(std::size_t features) { m_items.reserve(features); }

    // Takes the feature apart; its source must be one the DXF reader makes.
    void add(Feature&& f);

    // The texts of the text features in the order they were added, for the TCVN3 repair.
    detail::HugeVector<std::string>& texts() { return m_texts; }
    std::size_t size() const { return m_items.size(); }

    // Appends the full records to out, skipping texts left empty, and empties the sink.
    void emit(std::vector<Feature>& out);

  private:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    struct Packed {
        Ring coords;
        Kind kind = Kind::line;
        bool has_color = false;
        Rgb color;
        std::uint8_t source = 0;
        std::uint8_t anchor = 0;
        std::uint32_t layer = 0;
        std::uint32_t text = NONE;
        std::uint32_t extra = NONE;
        double height = 0.0;
        double angle = 0.0;
    };
    struct Extra {
        BoxedOptional<std::vector<double>> dash;
        BoxedOptional<std::vector<Ring>> holes;
        BoxedOptional<std::vector<HatchLine>> hatch;
    };

    std::uint32_t intern(const std::string& layer);

    detail::HugeVector<Packed> m_items;
    detail::HugeVector<std::string> m_texts;
    std::vector<Extra> m_extras;
    std::vector<std::string> m_layers;
    std::unordered_map<std::string, std::uint32_t> m_layer_index;
};

}  // namespace dovivi::dxf
