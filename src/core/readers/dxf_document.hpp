#pragma once
// A DXF drawing as the reader needs it: header variables, the layer and linetype tables, the
// blocks, and the entities of model space in file order, each entity a span of its tags.
// Everything points into the file's bytes, which the document owns; texts are decoded only
// when asked for (document.text(tag)). A Document is immutable once read: any number of
// threads may read it at the same time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/readers/dxf_tokens.hpp"

namespace dovivi {
class Feedback;
}

namespace dovivi::dxf {

struct Entity {
    std::string_view type;  // "LINE", "INSERT", ... (the value of its code-0 tag, trimmed)
    // The entity's tags after its code-0 tag, in file order. An embedded object (from a code-101
    // tag on, as MTEXT of 2018 files carries) is left out, so its codes cannot shadow the entity's.
    std::span<const Tag> tags;
    // The VERTEX entities of a POLYLINE, the ATTRIB entities of an INSERT, in order; the closing
    // SEQEND is not included. Empty for every other entity.
    std::span<const Entity> subs;

    // The first tag with this code, or nullptr.
    const Tag* find(int code) const noexcept;
    // Raw bytes of the first tag with this code, or def when there is none.
    std::string_view raw(int code, std::string_view def = {}) const noexcept;
    // Number of the first tag with this code, or def when there is none; throws BadValue when
    // the tag is there but does not hold a number.
    double get_double(int code, double def) const;
    std::int64_t get_int(int code, std::int64_t def) const;
    // True when a tag with this code is present.
    bool has(int code) const noexcept { return find(code) != nullptr; }
};

// A block definition. Its entities are in block order, in the block's own coordinates.
struct Block {
    std::string name;           // decoded (UTF-8)
    std::string_view raw_name;  // as stored, for matching an INSERT's code-2 value
    double base_x = 0.0, base_y = 0.0, base_z = 0.0;
    std::int64_t flags = 0;  // code 70: 4 = external reference, 1 = anonymous, ...
    std::span<const Entity> entities;
};

struct Layer {
    std::string name;  // decoded (UTF-8)
    // Colour index as stored: negative marks a layer that is off; 7 when the table gives none.
    int color = 7;
    std::optional<std::uint32_t> true_color;  // code 420: 0xRRGGBB
    std::string linetype = "Continuous";      // decoded (UTF-8)
    bool frozen = false;                      // flag bit 1
    bool off = false;                         // colour index negative
    // False when any of the values above could not be read (the reader then uses white).
    bool readable = true;
};

struct Linetype {
    std::string name;  // decoded (UTF-8)
    // The dash lengths (code 49) as stored, in order, signed (> 0 dash, < 0 gap, 0 dot).
    // Complex elements keep their length; the text or shape drawn in them is dropped.
    std::vector<double> elements;
    // The simple line pattern: elements merged so that lengths alternate dash, gap, dash, ...
    // beginning with a dash (a leading gap gets a zero-length dash before it); signs kept. A
    // pattern of three or more that ends with a dash has that dash joined to its first one, so
    // the count is even and the pattern repeats as drawn.
    std::vector<double> pattern;
    bool readable = true;  // false when a length could not be read
};

class Document {
  public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // "$ACADVER" value ("AC1009" for R12 ... "AC1032" for 2018), empty when absent.
    std::string_view acadver() const;
    // "$DWGCODEPAGE" value as stored ("ANSI_1252", ...), empty when absent.
    std::string_view codepage() const;
    // True for AC1021 (2007) and later: texts are UTF-8 whatever the code page says.
    bool utf8() const;
    bool binary() const;
    // True when the strict read failed and this document came from the recovering read.
    bool recovered() const;
    // What the recovering read lost (the file ends early) or passed over (damaged records),
    // one Vietnamese sentence each with the line (or byte) where it happened; empty when the
    // file was read whole.
    std::span<const std::string> damage() const;

    // The tags of a header variable ("$LTSCALE", "$INSUNITS", ...) after its code-9 tag; empty
    // when the header does not have it.
    std::span<const Tag> header(std::string_view name) const;
    // The first numeric value of a header variable; no value when absent or not a number.
    std::optional<double> header_double(std::string_view name) const;

    // Entities of model space in file order: the ENTITIES section without paper-space entities
    // (code 67 = 1); when that section holds none, the entities of the *Model_Space block.
    std::span<const Entity> model_space() const;

    std::span<const Layer> layers() const;
    std::span<const Linetype> linetypes() const;
    std::span<const Block> blocks() const;
    // The layer of this decoded name (exact match), or nullptr.
    const Layer* layer(std::string_view name) const;
    // The linetype of this decoded name, letter case ignored, or nullptr.
    const Linetype* linetype(std::string_view name) const;
    // The block whose stored name matches raw_name (ASCII letter case ignored), or nullptr.
    const Block* block(std::string_view raw_name) const;

    // A text value decoded to UTF-8: UTF-8 for 2007 and later files (bytes that are not valid
    // UTF-8 fall back to the declared code page), otherwise the $DWGCODEPAGE code page
    // (Windows-1252 when none is declared), with \U+XXXX and \M+nXXXX escapes resolved.
    std::string text(const Tag& tag) const;
    std::string text(std::string_view raw) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m;
    friend struct DocumentAccess;
};

// Reads a DXF file: the strict read, then on any failure other than a file-system error the
// recovering read. Throws Error (Vietnamese) when the file cannot be read, StructureError when
// even the recovering read finds no DXF in it, Cancelled when the feedback is cancelled.
Document read_document(const std::filesystem::path& path, Feedback* feedback = nullptr);

// The same from bytes already in memory (the document keeps them).
Document read_document(std::string bytes);

// One read in the given mode. Strict throws StructureError on any fault; recovering throws it
// only when the bytes hold no DXF structure at all.
Document read_document_bytes(std::string bytes, Mode mode);

// Windows-1252 / Windows-1258 / other code page name as DXF writes it ("ANSI_1258", "dos850")
// to the Windows code page number; 1252 for an empty or unknown name.
unsigned codepage_number(std::string_view dwgcodepage);

}  // namespace dovivi::dxf
