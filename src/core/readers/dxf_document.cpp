/*
 * Turns the bytes of a DXF drawing into a Document: header variables, layers, linetypes, blocks
 * and model-space entities. The bytes are loaded into Impl, build() cuts them into a flat array of
 * tags, Builder walks that array once with a single cursor, and finish() decodes names and fills
 * the lookup maps. Little is copied: entities are spans over the tag array, and tags point into
 * the bytes, so Impl has to keep both alive. The read_document functions try a strict pass first
 * and, if it throws, clear the result and walk the same bytes again in recovering mode, noting the
 * damage for the user.
 */
#include "core/readers/dxf_document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <new>

#include "core/model/feedback.hpp"
#include "core/model/text.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_codepage.hpp"
#include "core/readers/dxf_buffer.hpp"
#include "core/readers/dxf_text.hpp"

namespace dovivi::dxf {

namespace {

// Entity types that mark a record outside any section as drawing data worth keeping.
bool known_entity(std::string_view v) {
    static constexpr std::array<std::string_view, 24> KNOWN = {
        "LINE",   "LWPOLYLINE", "POLYLINE", "CIRCLE", "ARC",   "ELLIPSE", "SPLINE", "TEXT",
        "MTEXT",  "INSERT",     "HATCH",    "POINT",  "SOLID", "3DFACE",  "TRACE",  "DIMENSION",
        "LEADER", "ATTDEF",     "VIEWPORT", "RAY",    "XLINE", "REGION",  "IMAGE",  "MLINE"};
    return std::find(KNOWN.begin(), KNOWN.end(), v) != KNOWN.end();
}

// Gives the number after "AC", so "AC1015" becomes 1015; parsing stops at the first character that
// is not a digit. Anything without that prefix or number gives 0, which finish() treats as an old
// version that is not UTF-8.
int version_number(std::string_view acadver) {
    if (acadver.size() < 3 || acadver.substr(0, 2) != "AC") return 0;
    int v = 0;
    auto [p, ec] = std::from_chars(acadver.data() + 2, acadver.data() + acadver.size(), v);
    (void)p;
    return ec == std::errc() ? v : 0;
}

}  // namespace

// Everything a Document owns. It lives on the heap, so views into it, even into a short string
// held in `owned`, survive a move of the Document.
struct Document::Impl {
    // The file's bytes: either read straight into `file` or handed over in `owned`.
    detail::BigBuffer file;
    std::string owned;
    // Views whichever of `file` and `owned` holds the drawing. Tags point into it, and byte
    // offsets for damage messages are measured from its start.
    std::string_view bytes;
    detail::BigBuffer tag_memory;
    std::span<const Tag> tags;
    detail::HugeVector<Entity> model;      // model space, contiguous
    detail::HugeVector<Entity> in_blocks;  // all block entities, contiguous per block
    detail::HugeVector<Entity> subs;       // VERTEX / ATTRIB, contiguous per parent
    // What model_space() returns: normally all of `model`, but the entities of the *MODEL_SPACE
    // block when `model` is empty.
    std::span<const Entity> model_span;

    // One header variable: the text of its code 9 tag, with the leading "$", and the tags that
    // follow up to the next code 9 or code 0.
    struct HeaderVar {
        std::string_view name;
        std::span<const Tag> tags;
    };
    std::vector<HeaderVar> header;

    std::vector<Layer> layers;
    // Kept parallel to `layers`: entry k belongs to layer k. Names stay raw during the walk
    // because the code page is not settled until finish() has looked through the whole header.
    std::vector<std::string_view> layer_raw_names, layer_raw_ltypes;
    std::vector<Linetype> linetypes;
    std::vector<std::string_view> ltype_raw_names;
    std::vector<Block> blocks;
    // The keys differ: layers by decoded name exactly as written, linetypes by decoded name in
    // upper case, blocks by raw name trimmed and in upper case. Lookups must build their keys the
    // same way.
    std::unordered_map<std::string, std::size_t> layer_index, ltype_index, block_index;

    std::string_view acadver, codepage;
    bool utf8 = false, binary = false, recovered = false;
    std::vector<std::string> damage;
    TextDecoder decoder;

    // Drops what a failed strict pass left behind but keeps `file`, `owned` and `bytes`, which the
    // recovering pass reads again. The decoder needs no reset, as finish() assigns a new one.
    void clear() {
        tag_memory = {};
        tags = {};
        model = {};
        in_blocks = {};
        subs = {};
        model_span = {};
        header.clear();
        layers.clear();
        layer_raw_names.clear();
        layer_raw_ltypes.clear();
        linetypes.clear();
        ltype_raw_names.clear();
        blocks.clear();
        layer_index.clear();
        ltype_index.clear();
        block_index.clear();
        acadver = codepage = {};
        utf8 = binary = recovered = false;
        damage.clear();
    }
};

namespace {

constexpr const char* NO_EOF = "File DXF bị cắt cụt: thiếu dòng kết thúc EOF.";

// What a recovering walk passed over, for telling the user what the drawing lacks.
struct Passed {
    std::size_t first_fault = SIZE_MAX;  // byte offset of the first record passed over mid-stream
    bool cut = false;                    // the stream ended inside a section, table or block
    bool no_eof = false;
    bool entities = false;         // an ENTITIES section was met
    std::string_view cut_section;  // the section the stream ended in
    std::size_t read_to = 0;       // byte offset of the last line (text) or past the last tag (binary)
};

// Walks the tag stream section by section. In strict mode every fault throws; in recovering
// mode a fault is passed over and the walk goes on at the next record it can make sense of.
class Builder {
  public:
    // Takes its view of the tags here, so d.tags must already be filled in.
    Builder(Document::Impl& d, Mode mode) : d_(d), mode_(mode), t_(d.tags), n_(d.tags.size()) {}

    void run() {
        std::size_t records = 0;
        // Each entity or sub-entity uses up a code 0 tag of its own, so the count of those tags is
        // an upper bound for each of the three vectors.
        for (const Tag& t : t_) records += t.code == 0;
        // Spans into these vectors are handed out while they fill, so they must never reallocate.
        d_.model.reserve(records);
        d_.in_blocks.reserve(records);
        d_.subs.reserve(records);

        bool eof = false;
        while (i_ < n_) {
            const Tag& t = t_[i_];
            if (t.code != 0) {
                fault("File DXF bị hỏng: dữ liệu nằm ngoài các mục (SECTION).");
                ++i_;
                continue;
            }
            std::string_view v = t.trimmed();
            if (v == "EOF") {
                eof = true;
                // Set once something recognisable as DXF turns up. If it is still false after the
                // walk, even a recovering read throws instead of returning an empty drawing.
                seen_ = true;
                break;
            }
            if (v == "SECTION") {
                seen_ = true;
                std::string_view name;
                if (i_ + 1 < n_ && t_[i_ + 1].code == 2) {
                    name = t_[i_ + 1].trimmed();
                    // Steps over both the SECTION tag and its name, so the section reader starts
                    // at the first tag of the contents.
                    i_ += 2;
                } else {
                    fault("File DXF bị hỏng: mục (SECTION) không có tên.");
                    ++i_;
                }
                // A section without a name arrives here with an empty one and is skipped up to its
                // end marker.
                section(name);
                continue;
            }
            fault("File DXF bị hỏng: dữ liệu nằm ngoài các mục (SECTION).");
            // Records outside any section: take them for what they look like.
            if (v == "TABLE") {
                seen_ = true;
                tables();
            } else if (v == "BLOCK") {
                seen_ = true;
                blocks();
            } else if (known_entity(v)) {
                seen_ = true;
                entities();
            } else {
                i_ = next0(i_);
            }
        }
        if (!eof) {
            passed_.no_eof = true;
            if (mode_ == Mode::strict) throw StructureError(NO_EOF);
        }
        if (!seen_) throw StructureError("Không tìm thấy dữ liệu DXF trong file.");
        d_.model_span = std::span<const Entity>(d_.model.data(), d_.model.size());
        // A text file is read to its last line (tags the reader never uses included); a binary
        // one only up to the first tag it could not read.
        if (!d_.binary) {
            // Offset of the last character that is not a line break, so that line_at() names the
            // last line with content and not the empty one after it.
            const std::size_t last = d_.bytes.find_last_not_of("\r\n");
            passed_.read_to = last == std::string_view::npos ? 0 : last;
        } else if (n_ > 0) {
            // The end of the last tag's data, as a distance from the start of the file.
            passed_.read_to = static_cast<std::size_t>(t_[n_ - 1].data + t_[n_ - 1].size - d_.bytes.data());
        }
    }

    const Passed& passed() const { return passed_; }

  private:
    // Throws in strict mode; in recovering mode it only takes notes and returns, so the caller
    // must itself move on or leave its loop. The cursor should still stand on the offending tag,
    // since its position decides between a cut and a damaged stretch and supplies the offset. Only
    // the first offset is kept.
    void fault(const char* msg) {
        if (mode_ == Mode::strict) throw StructureError(msg);
        // A fault at the end of the stream is the stream ending early; one before it, a stretch
        // passed over.
        if (i_ >= n_) {
            if (!passed_.cut) passed_.cut_section = section_;
            passed_.cut = true;
        } else if (passed_.first_fault == SIZE_MAX) {
            passed_.first_fault = static_cast<std::size_t>(t_[i_].data - d_.bytes.data());
        }
    }

    // Index of the next code 0 tag after j, or n_ when there is none. The tag at j itself is not
    // examined, so calling it on the start of a record skips that whole record.
    std::size_t next0(std::size_t j) const {
        ++j;
        while (j < n_ && t_[j].code != 0) ++j;
        return j;
    }

    // Half-open: the tag at b is included, the one at e is not.
    std::span<const Tag> range(std::size_t b, std::size_t e) const { return {t_.data() + b, e - b}; }

    // SECTION and EOF count as ends too, so a section that lost its ENDSEC does not swallow the
    // one after it.
    static bool ends_section(std::string_view v) { return v == "ENDSEC" || v == "SECTION" || v == "EOF"; }

    void section(std::string_view name) {
        section_ = name;
        if (name == "ENTITIES") passed_.entities = true;
        if (name == "HEADER")
            header();
        else if (name == "TABLES")
            tables();
        else if (name == "BLOCKS")
            blocks();
        else if (name == "ENTITIES")
            entities();
        else
            skip_section();
        // Each section reader stops on the end marker without consuming it. If that marker is not
        // ENDSEC, the cursor stays put and run() handles the record, for instance as the start of
        // the next section.
        if (i_ < n_ && t_[i_].code == 0 && t_[i_].trimmed() == "ENDSEC")
            ++i_;
        else
            fault("File DXF bị hỏng: thiếu ENDSEC ở cuối một mục.");
        // Cleared only after the fault above, which may still copy the name into cut_section.
        section_ = {};
    }

    void skip_section() {
        while (i_ < n_ && !(t_[i_].code == 0 && ends_section(t_[i_].trimmed()))) ++i_;
    }

    void header() {
        while (i_ < n_) {
            const Tag& t = t_[i_];
            if (t.code == 0) {
                if (ends_section(t.trimmed())) return;
                fault("File DXF bị hỏng: bản ghi lạ trong mục HEADER.");
                ++i_;
                continue;
            }
            // Values that come before the first variable name belong to nothing and are skipped
            // without a fault.
            if (t.code != 9) {
                ++i_;
                continue;
            }
            std::size_t j = i_ + 1;
            while (j < n_ && t_[j].code != 9 && t_[j].code != 0) ++j;
            d_.header.push_back({t.trimmed(), range(i_ + 1, j)});
            i_ = j;
        }
    }

    void tables() {
        bool in_table = false;
        while (i_ < n_) {
            const Tag& t = t_[i_];
            if (t.code != 0) {
                fault("File DXF bị hỏng: dữ liệu lạ trong mục TABLES.");
                ++i_;
                continue;
            }
            std::string_view v = t.trimmed();
            if (ends_section(v)) {
                if (in_table) fault("File DXF bị hỏng: bảng thiếu ENDTAB.");
                return;
            }
            // An entity or BLOCK here suggests that the end of TABLES was lost. The cursor stays
            // on the record, so section() notes the fault and run() then dispatches it by its
            // type.
            if (mode_ == Mode::recovering && (v == "BLOCK" || known_entity(v))) return;
            std::size_t j = next0(i_);
            if (v == "TABLE") {
                // A new TABLE while one is open means a lost ENDTAB. A recovering read simply
                // takes the new one as open, so in_table remains true.
                if (in_table) fault("File DXF bị hỏng: bảng thiếu ENDTAB.");
                in_table = true;
            } else if (v == "ENDTAB") {
                if (!in_table) fault("File DXF bị hỏng: ENDTAB thừa.");
                in_table = false;
            } else {
                // In recovering mode a LAYER or LTYPE outside a table is noted as a fault but
                // still read below.
                if (!in_table) fault("File DXF bị hỏng: bản ghi nằm ngoài bảng.");
                if (v == "LAYER")
                    add_layer(range(i_ + 1, j));
                else if (v == "LTYPE")
                    add_linetype(range(i_ + 1, j));
            }
            i_ = j;
        }
        if (in_table) fault("File DXF bị hỏng: bảng thiếu ENDTAB.");
    }

    // Reads one LAYER record. A value that can't be parsed, or that is out of range, marks the
    // layer as not readable and leaves the field at its default instead of raising a fault.
    void add_layer(std::span<const Tag> tags) {
        Layer l;
        std::string_view name, ltype;
        bool has_name = false;
        for (const Tag& t : tags) {
            switch (t.code) {
                case 2:
                    // The first code 2 wins; later ones in the same record are ignored.
                    if (!has_name) name = t.raw(), has_name = true;
                    break;
                case 6:
                    ltype = t.raw();
                    break;
                case 62:
                    // Limited to the 16-bit signed range, which also makes the cast to int
                    // lossless. Negative values are accepted because the sign carries the off
                    // state.
                    if (auto c = t.to_int(); c && *c >= -32768 && *c <= 32767)
                        l.color = static_cast<int>(*c);
                    else
                        l.readable = false;
                    break;
                case 70:
                    if (auto f = t.to_int())
                        l.frozen = (*f & 1) != 0;
                    else
                        l.readable = false;
                    break;
                case 420:
                    if (auto c = t.to_int(); c && *c >= 0)
                        l.true_color = static_cast<std::uint32_t>(*c & 0xFFFFFF);
                    else
                        l.readable = false;
                    break;
                default:
                    break;
            }
        }
        // A record without a name is dropped before anything is pushed, so the three parallel
        // vectors keep equal lengths.
        if (!has_name) return;
        // Colour -7 therefore means colour 7 switched off; l.color keeps its sign.
        l.off = l.color < 0;
        d_.layers.push_back(std::move(l));
        d_.layer_raw_names.push_back(name);
        d_.layer_raw_ltypes.push_back(ltype);
    }

    void add_linetype(std::span<const Tag> tags) {
        Linetype lt;
        std::string_view name;
        bool has_name = false;
        for (const Tag& t : tags) {
            if (t.code == 2 && !has_name) {
                name = t.raw();
                has_name = true;
            } else if (t.code == 49) {
                // A length that can't be parsed is left out of the elements and flagged, so the
                // remaining ones close up around it.
                if (auto v = t.to_double())
                    lt.elements.push_back(*v);
                else
                    lt.readable = false;
            }
        }
        if (!has_name) return;
        // Lengths alternate dash, gap, ...: neighbours of the same sign (a gap split by an
        // embedded text, say) are one length, and a pattern that opens with a gap gets a dot.
        for (double e : lt.elements) {
            bool dash = e >= 0.0;
            // Lengths of -1, 2, -0.5, -0.5 become 0, -1, 2, -1: a dot is put in front of the
            // opening gap, and the last two gaps are added together. Gaps keep their negative
            // sign.
            if (lt.pattern.empty() && !dash) lt.pattern.push_back(0.0);
            // Entry 0 is always a dash and the entries alternate, so an odd count means that the
            // last one is a dash.
            bool last_is_dash = lt.pattern.size() % 2 == 1;
            if (!lt.pattern.empty() && dash == last_is_dash)
                lt.pattern.back() += e;
            else
                lt.pattern.push_back(e);
        }
        // The pattern repeats, so a closing dash runs on into the opening one: one dash of both
        // lengths (the pattern starts that much earlier). Left odd, a dash array would be read
        // with dashes and gaps swapped on every second repeat.
        if (lt.pattern.size() >= 3 && lt.pattern.size() % 2 == 1) {
            // For example 3, -1, 2 becomes 5, -1. A pattern of one single dash is not touched, as
            // it has no second dash to join.
            lt.pattern.front() += lt.pattern.back();
            lt.pattern.pop_back();
        }
        d_.linetypes.push_back(std::move(lt));
        d_.ltype_raw_names.push_back(name);
    }

    void blocks() {
        while (i_ < n_) {
            const Tag& t = t_[i_];
            if (t.code != 0) {
                fault("File DXF bị hỏng: dữ liệu lạ trong mục BLOCKS.");
                ++i_;
                continue;
            }
            std::string_view v = t.trimmed();
            if (ends_section(v)) return;
            if (v != "BLOCK") {
                fault("File DXF bị hỏng: đối tượng nằm ngoài khối (BLOCK).");
                // Leaves the entity for run(), which reads it and its followers as model-space
                // entities. Records of other types are passed over.
                if (mode_ == Mode::recovering && known_entity(v)) return;
                i_ = next0(i_);
                continue;
            }
            std::size_t j = next0(i_);
            Block b;
            std::string_view raw_name;
            for (const Tag& h : range(i_ + 1, j)) {
                switch (h.code) {
                    case 2:
                        raw_name = h.raw();
                        break;
                    case 3:
                        // Code 3 only fills in for a missing name: a code 2 overwrites it
                        // whichever of the two comes first.
                        if (raw_name.empty()) raw_name = h.raw();
                        break;
                    case 10:
                        b.base_x = h.to_double().value_or(0.0);
                        break;
                    case 20:
                        b.base_y = h.to_double().value_or(0.0);
                        break;
                    case 30:
                        b.base_z = h.to_double().value_or(0.0);
                        break;
                    case 70:
                        b.flags = h.to_int().value_or(0);
                        break;
                    default:
                        break;
                }
            }
            i_ = j;
            // An index, not a pointer, marks where this block begins. What entity_list() appends
            // from here on is this block's alone, because it returns at the next BLOCK instead of
            // nesting.
            std::size_t start = d_.in_blocks.size();
            entity_list(true, d_.in_blocks);
            b.raw_name = raw_name;
            b.entities = std::span<const Entity>(d_.in_blocks.data() + start, d_.in_blocks.size() - start);
            // Stored before the ENDBLK check, so a recovering read keeps the entities of a block
            // that was cut short.
            d_.blocks.push_back(std::move(b));
            if (i_ < n_ && t_[i_].code == 0 && t_[i_].trimmed() == "ENDBLK")
                i_ = next0(i_);
            else
                fault("File DXF bị hỏng: khối (BLOCK) thiếu ENDBLK.");
        }
    }

    void entities() { entity_list(false, d_.model); }

    // The record whose code-0 tag is at i, read in one pass: where the next record starts, its
    // tags (up to an embedded object, code 101) and whether it lies in paper space (its first
    // code 67 among those tags is 1).
    struct Record {
        std::size_t end;
        std::span<const Tag> tags;
        bool paper = false;
    };
    Record record(std::size_t i) const {
        std::size_t j = i + 1;
        std::size_t cut = 0;
        bool cut_found = false;
        const Tag* space = nullptr;
        for (; j < n_ && t_[j].code != 0; ++j) {
            // Tags after the embedded object are ignored, but the loop must go on to find the next
            // record. With the record at 10, a code 101 at 20 and the next code 0 at 35, `tags`
            // covers 11 to 19 and `end` is 35.
            if (cut_found) continue;
            if (t_[j].code == 101) {
                cut = j;
                cut_found = true;
            } else if (t_[j].code == 67 && space == nullptr) {
                space = &t_[j];
            }
        }
        return {j, range(i + 1, cut_found ? cut : j), space != nullptr && space->to_int().value_or(0) == 1};
    }

    // Appends entities to dst until a section end or, inside a block, until BLOCK or ENDBLK; that
    // marker is left for the caller. VERTEX and ATTRIB records go to d_.subs and are reached
    // through the parent's `subs` span, so they don't appear in dst themselves.
    void entity_list(bool in_block, detail::HugeVector<Entity>& dst) {
        while (i_ < n_) {
            const Tag& t = t_[i_];
            if (t.code != 0) {
                fault("File DXF bị hỏng: dữ liệu lạ giữa các đối tượng.");
                ++i_;
                continue;
            }
            std::string_view v = t.trimmed();
            if (ends_section(v)) return;
            if (v == "ENDBLK" || v == "BLOCK") {
                if (in_block) return;
                fault("File DXF bị hỏng: khối (BLOCK) nằm trong mục ENTITIES.");
                if (mode_ == Mode::recovering && v == "BLOCK") return;  // the caller reads it as a block
                i_ = next0(i_);
                continue;
            }
            // Children of a POLYLINE or INSERT are consumed together with their parent further
            // down, so one met here has no parent.
            if (v == "VERTEX" || v == "ATTRIB" || v == "SEQEND") {
                fault("File DXF bị hỏng: VERTEX, ATTRIB hoặc SEQEND không thuộc đối tượng nào.");
                i_ = next0(i_);
                continue;
            }
            const Record rec = record(i_);
            Entity e;
            e.type = v;
            e.tags = rec.tags;
            // The cursor moves past the parent first, because its children and SEQEND are separate
            // records that follow it.
            i_ = rec.end;
            if (v == "POLYLINE" || v == "INSERT") {
                const std::string_view sub = v == "POLYLINE" ? "VERTEX" : "ATTRIB";
                // Remembers where this parent's children begin. Nothing else is added to d_.subs
                // until they are all read, so they form one unbroken run.
                std::size_t s0 = d_.subs.size();
                while (i_ < n_ && t_[i_].code == 0 && t_[i_].trimmed() == sub) {
                    const Record r = record(i_);
                    Entity s;
                    s.type = sub;
                    s.tags = r.tags;
                    d_.subs.push_back(s);
                    i_ = r.end;
                }
                bool had_subs = d_.subs.size() > s0;
                // POLYLINE must be closed by SEQEND even with no vertices; an INSERT needs it only
                // if ATTRIB records followed.
                if (i_ < n_ && t_[i_].code == 0 && t_[i_].trimmed() == "SEQEND")
                    i_ = next0(i_);
                else if (v == "POLYLINE" || had_subs)
                    fault("File DXF bị hỏng: thiếu SEQEND sau POLYLINE hoặc ATTRIB.");
                e.subs = std::span<const Entity>(d_.subs.data() + s0, d_.subs.size() - s0);
            }
            // Paper-space entities are dropped only now, after their children have been consumed;
            // leaving earlier would turn those children into orphan faults. Inside a block the
            // paper flag is ignored.
            if (!in_block && rec.paper) continue;
            dst.push_back(e);
        }
    }

    Document::Impl& d_;
    Mode mode_;
    std::span<const Tag> t_;
    std::size_t n_;
    std::size_t i_ = 0;
    bool seen_ = false;
    std::string_view section_;
    Passed passed_;
};

// Settles everything that needs the whole header. Version and code page come first, since the
// decoder is built from them and every name below goes through it.
void finish(Document::Impl& d) {
    for (const auto& h : d.header) {
        if (h.name == "$ACADVER" && !h.tags.empty() && d.acadver.empty()) d.acadver = h.tags[0].trimmed();
        if (h.name == "$DWGCODEPAGE" && !h.tags.empty() && d.codepage.empty()) d.codepage = h.tags[0].trimmed();
    }
    // AC1021 is the first version whose text is stored as UTF-8. A missing or unreadable version
    // counts as 0 and so falls back to the code page.
    d.utf8 = version_number(d.acadver) >= 1021;
    d.decoder = TextDecoder(codepage_number(d.codepage), d.utf8);

    for (std::size_t k = 0; k < d.layers.size(); ++k) {
        Layer& l = d.layers[k];
        l.name = d.decoder.decode(d.layer_raw_names[k]);
        if (!d.layer_raw_ltypes[k].empty()) l.linetype = d.decoder.decode(d.layer_raw_ltypes[k]);
        // emplace() leaves an existing key alone, so among layers with the same name the first is
        // the one found. The linetype and block maps below behave the same way.
        d.layer_index.emplace(l.name, k);
    }
    for (std::size_t k = 0; k < d.linetypes.size(); ++k) {
        Linetype& lt = d.linetypes[k];
        lt.name = d.decoder.decode(d.ltype_raw_names[k]);
        d.ltype_index.emplace(upper_ascii(lt.name), k);
    }
    for (std::size_t k = 0; k < d.blocks.size(); ++k) {
        Block& b = d.blocks[k];
        b.name = d.decoder.decode(b.raw_name);
        // Keyed by the raw name, so that block() can look up the undecoded name taken from another
        // tag.
        d.block_index.emplace(upper_ascii(trim_ascii(b.raw_name)), k);
    }
    // Some drawings keep their model space only as a block. The span then points into in_blocks,
    // and paper-space flags have not been filtered out there.
    if (d.model.empty()) {
        auto it = d.block_index.find("*MODEL_SPACE");
        if (it != d.block_index.end()) d.model_span = d.blocks[it->second].entities;
    }
}

// Progress of a read as measured on a 50 MB drawing: the bytes from disk take a fifth, the tags
// most of the rest, the sections the last part.
constexpr double READ_SHARE = 0.2;
// On the scale of the whole read the tags are finished at 0.2 + 0.85 * 0.8 = 0.88.
constexpr double TOKENS_SHARE = 0.85;  // of what follows the bytes
// The file is read in pieces of this size, so that a cancel is seen within a fraction of a second.
constexpr std::size_t READ_CHUNK = std::size_t(8) << 20;

std::string percent_of(std::size_t part, std::size_t whole) {
    if (whole == 0) return "0";
    // Never "100" for a part that is not the whole, never "0" for one that is something.
    std::size_t p = static_cast<std::size_t>(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
    // So 999 of 1000 gives 99, and 1 of 1000, truncated to 0 above, gives 1.
    if (part < whole) p = std::min<std::size_t>(p, 99);
    if (part > 0) p = std::max<std::size_t>(p, 1);
    return std::to_string(p);
}

std::size_t line_at(std::string_view bytes, std::size_t offset) {
    return 1 +
           static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + std::min(offset, bytes.size()), '\n'));
}

// Where an offset lies, as the user can find it: a line of a text file, a byte of a binary one.
std::string place_of(const Document::Impl& d, std::size_t offset) {
    return d.binary ? "byte " + std::to_string(offset) : "dòng " + std::to_string(line_at(d.bytes, offset));
}

// What the recovering read lost or passed over, one sentence each, for the user. A file that
// only lacks its closing EOF after a whole ENTITIES section has lost nothing that is drawn.
std::vector<std::string> damage_of(const Document::Impl& d, const Passed& p, std::string_view strict_fault) {
    std::vector<std::string> out;
    if (p.first_fault != SIZE_MAX)
        out.push_back("File DXF bị hỏng từ " + place_of(d, p.first_fault) + " (khoảng " +
                      percent_of(p.first_fault, d.bytes.size()) +
                      "% file): phần hỏng đã bị bỏ qua, phần còn lại vẫn được đọc.");
    // A missing EOF alone is reported only if no ENTITIES section was met; a stream that ended
    // inside a structure is always reported.
    if (p.cut || (p.no_eof && !p.entities)) {
        std::string s = "File bị cắt cụt: chỉ đọc được đến " + place_of(d, p.read_to);
        // Only a binary file gets a percentage here, as a byte offset alone says little about how
        // much was read.
        if (d.binary) s += " (khoảng " + percent_of(p.read_to, d.bytes.size()) + "% file)";
        if (!p.cut_section.empty()) s += ", giữa mục " + std::string(p.cut_section);
        s += "; phần sau đó của bản vẽ đã mất.";
        out.push_back(std::move(s));
    }
    // Lines the tokenizer passed over leave no trace in the walk; the strict read named the first.
    if (out.empty() && !strict_fault.empty() && strict_fault != NO_EOF)
        out.push_back(std::string(strict_fault) + " Phần hỏng đã bị bỏ qua, phần còn lại vẫn được đọc.");
    return out;
}

// Runs one complete pass over d.bytes, which must be set, into an Impl whose other members are
// empty. Throws on structural errors; in recovering mode that still happens when there are no tags
// or nothing recognisable.
void build(Document::Impl& d, Mode mode, Feedback* feedback, std::string_view strict_fault = {}) {
    std::string_view bytes = d.bytes;
    d.binary = is_binary_dxf(bytes);
    // Sized for the most tags the bytes could hold; pages never written are never touched.
    d.tag_memory = detail::BigBuffer(detail::max_tags(bytes) * sizeof(Tag));
    // The tokenizers write Tag objects straight into this raw memory, and tag_memory must live as
    // long as d.tags.
    Tag* out = reinterpret_cast<Tag*>(d.tag_memory.data());
    std::size_t count =
        d.binary ? detail::tokenize_binary_into(bytes, mode, out) : detail::tokenize_ascii_into(bytes, mode, out);
    d.tags = std::span<const Tag>(out, count);
    if (d.tags.empty()) throw StructureError("Không tìm thấy dữ liệu DXF trong file.");
    check_cancel(feedback);
    report(feedback, TOKENS_SHARE);
    Builder builder(d, mode);
    builder.run();
    check_cancel(feedback);
    finish(d);
    d.recovered = mode == Mode::recovering;
    // A strict pass that gets this far met no fault, so its damage list stays empty.
    if (d.recovered) d.damage = damage_of(d, builder.passed(), strict_fault);
}

}  // namespace

// First tag with this code, or null. Repeated codes, such as the vertices of an LWPOLYLINE, have
// to be read by walking `tags` instead.
const Tag* Entity::find(int code) const noexcept {
    for (const Tag& t : tags)
        if (t.code == code) return &t;
    return nullptr;
}

std::string_view Entity::raw(int code, std::string_view def) const noexcept {
    const Tag* t = find(code);
    return t ? t->raw() : def;
}

double Entity::get_double(int code, double def) const {
    const Tag* t = find(code);
    // The default stands in only for a missing tag; one that is present goes through as_double()
    // whatever it contains.
    return t ? t->as_double() : def;
}

std::int64_t Entity::get_int(int code, std::int64_t def) const {
    const Tag* t = find(code);
    return t ? t->as_int() : def;
}

Document::Document() : m(std::make_unique<Impl>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

std::string_view Document::acadver() const {
    return m->acadver;
}
std::string_view Document::codepage() const {
    return m->codepage;
}
bool Document::utf8() const {
    return m->utf8;
}
bool Document::binary() const {
    return m->binary;
}
bool Document::recovered() const {
    return m->recovered;
}
std::span<const std::string> Document::damage() const {
    return m->damage;
}

// Needs the exact name including "$" and returns the first match. An unknown variable and one
// without values both give an empty span.
std::span<const Tag> Document::header(std::string_view name) const {
    for (const auto& h : m->header)
        if (h.name == name) return h.tags;
    return {};
}

std::optional<double> Document::header_double(std::string_view name) const {
    for (const Tag& t : header(name))
        if (t.type != ValueType::text || t.code >= 10) return t.to_double();
    return std::nullopt;
}

std::span<const Entity> Document::model_space() const {
    return m->model_span;
}
std::span<const Layer> Document::layers() const {
    return m->layers;
}
std::span<const Linetype> Document::linetypes() const {
    return m->linetypes;
}
std::span<const Block> Document::blocks() const {
    return m->blocks;
}

const Layer* Document::layer(std::string_view name) const {
    auto it = m->layer_index.find(std::string(name));
    return it == m->layer_index.end() ? nullptr : &m->layers[it->second];
}

const Linetype* Document::linetype(std::string_view name) const {
    auto it = m->ltype_index.find(upper_ascii(name));
    return it == m->ltype_index.end() ? nullptr : &m->linetypes[it->second];
}

const Block* Document::block(std::string_view raw_name) const {
    // Repeats the key built in finish(), so ASCII case and surrounding blanks make no difference.
    auto it = m->block_index.find(upper_ascii(trim_ascii(raw_name)));
    return it == m->block_index.end() ? nullptr : &m->blocks[it->second];
}

std::string Document::text(const Tag& tag) const {
    return m->decoder.decode(tag.raw());
}
std::string Document::text(std::string_view raw) const {
    return m->decoder.decode(raw);
}

// Gives the file-local functions below access to the Impl without adding an accessor to Document's
// public interface.
struct DocumentAccess {
    static Document::Impl& impl(Document& d) { return *d.m; }
};

namespace {

Document::Impl& I(Document& d) {
    return DocumentAccess::impl(d);
}

// Strict pass first, recovering pass only if that one throws. The Impl must already have its bytes
// set; errors from the second pass go to the caller.
Document read_checked(Document doc, Feedback* feedback) {
    Feedback::Stage stage(feedback, READ_SHARE, 1.0);
    std::string strict_fault;
    try {
        build(I(doc), Mode::strict, feedback);
        return doc;
    } catch (const std::bad_alloc&) {
        // Rethrown because a second pass would ask for the same large buffers again.
        throw;
    } catch (const Cancelled&) {
        // A cancel is the user's wish, not a fault in the file, and must not start another pass.
        // Both handlers have to stand before the one for std::exception, or it could catch them
        // first.
        throw;
    } catch (const std::exception& e) {
        // Whatever the strict read tripped on, the recovering read gets its chance.
        strict_fault = e.what();
    }
    // The strict pass may have stopped halfway, and its layers, blocks and entities would
    // otherwise show up twice.
    I(doc).clear();
    build(I(doc), Mode::recovering, feedback, strict_fault);
    return doc;
}

}  // namespace

// Makes a single pass in the given mode: a strict failure reaches the caller without a recovering
// attempt.
Document read_document_bytes(std::string bytes, Mode mode) {
    Document doc;
    I(doc).owned = std::move(bytes);
    I(doc).bytes = I(doc).owned;
    build(I(doc), mode, nullptr);
    return doc;
}

Document read_document(std::string bytes) {
    Document doc;
    I(doc).owned = std::move(bytes);
    // Taken from `owned` after the move and not from the parameter, whose characters may sit
    // inside the string object itself when it is short.
    I(doc).bytes = I(doc).owned;
    return read_checked(std::move(doc), nullptr);
}

Document read_document(const std::filesystem::path& path, Feedback* feedback) {
    auto fail = [&] { return Error("Không đọc được file: " + platform::path_to_utf8(path)); };
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fail();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw fail();
    Document doc;
    I(doc).file = detail::BigBuffer(static_cast<std::size_t>(size));
    {
        // Scoped to the loading loop, which reports 0 to 1 of its own share; the report after the
        // block is on the full scale again.
        Feedback::Stage stage(feedback, 0.0, READ_SHARE);
        report(feedback, 0.0, "Đang đọc file…");
        // A 20 MiB file is read in pieces of 8, 8 and 4 MiB. An empty file skips the loop, and
        // with it the division by size.
        for (std::size_t done = 0; done < size;) {
            check_cancel(feedback);
            const std::size_t n = std::min<std::size_t>(READ_CHUNK, static_cast<std::size_t>(size) - done);
            in.read(I(doc).file.data() + done, static_cast<std::streamsize>(n));
            // A short read counts as failure too, for instance when the file shrank after its size
            // was taken; otherwise the rest of the buffer would be uninitialised memory.
            if (in.bad() || static_cast<std::size_t>(in.gcount()) != n) throw fail();
            done += n;
            report(feedback, static_cast<double>(done) / static_cast<double>(size));
        }
    }
    I(doc).bytes = std::string_view(I(doc).file.data(), static_cast<std::size_t>(size));
    report(feedback, READ_SHARE, "Đang phân tích dữ liệu DXF…");
    return read_checked(std::move(doc), feedback);
}

}  // namespace dovivi::dxf
